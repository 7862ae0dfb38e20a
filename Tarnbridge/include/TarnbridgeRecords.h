/*
 * Tarnbridge: the records a host and the library exchange.
 *
 * The endpoint configuration record (IcomConfig, at most 1024 bytes) and the
 * audio-profile block (462 bytes) pass through ZuSetIntercom,
 * ZuSetIntercomAudioProfile and the EVENT_IMIN / EVENT_SETC / EVENT_IMIA
 * callbacks. This header is the one description of their sizes, their byte
 * map and the valid-length rule; the library and its hosts both use it.
 *
 * Offsets are byte positions from the start of the record. Multi-byte
 * addresses are IPv4 in network order (as in struct in_addr); ports 19 and
 * 25 are network order, the SIP ports from byte 242 on are little-endian.
 */
#ifndef TARNBRIDGE_RECORDS_H
#define TARNBRIDGE_RECORDS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Sizes of the records and of the payloads of the longer datagrams. */
enum {
  ZU_ICOM_CONFIG_MAX = 1024,   /* IcomConfig, the largest version */
  ZU_ICOM_CONFIG_MIN = 42,     /* smallest valid length of any version */
  ZU_AUDIO_PROFILE_SIZE = 462, /* AudioProfileBlock */
  ZU_IMI2_PAYLOAD_SIZE = 342,
  ZU_IMIW_PAYLOAD_SIZE = 522
};

/* The IcomConfig byte map. */
/* clang-format off */
enum {
  ZU_REC_MAC = 0,                 /* 6 bytes; bytes 3-5 are the Device ID */
  ZU_REC_MAC_SIZE = 6,
  ZU_REC_SIP_MODE = 6,            /* 4: SIP stand-alone device */
  ZU_REC_IP_ADDRESS = 7,
  ZU_REC_SUBNET_MASK = 11,
  ZU_REC_GATEWAY = 15,
  ZU_REC_PORT1 = 19,              /* network order */
  ZU_REC_PORT2 = 25,              /* network order */
  ZU_REC_VERSION = 40,            /* firmware major */
  ZU_REC_SUB_VERSION = 41,        /* firmware minor */
  ZU_REC_DHCP = 42,
  ZU_REC_NAME = 46,               /* location name */
  ZU_REC_NAME_SIZE = 48,          /* characters, without a terminator */
  ZU_REC_FLAGS_112 = 112,         /* bit 3 default to listen, 4 door relay, 5 relay on speaker */
  ZU_REC_FLAGS_113 = 113,         /* bit 0 relay on mic, 2 call button, 3 relay on PTT,
                                     6 (0x40) the device password is in use */
  ZU_REC_DEVICE_PASSWORD_IN_USE = 0x40, /* bit of ZU_REC_FLAGS_113 */
  ZU_REC_RELAY_SECONDS = 114,
  ZU_REC_FIRMWARE_THIRD = 115,
  ZU_REC_FLAGS_116 = 116,         /* bit 2 line-in microphone, 5 ST/ADA mode */
  ZU_REC_DNS = 117,
  ZU_REC_FIRMWARE_FOURTH = 122,
  ZU_REC_TRACKING = 123,
  ZU_REC_TRACKING_ADDRESS = 124,
  ZU_REC_AUDIO_CODING = 129,      /* 7: u-law */
  ZU_REC_FIRMWARE_FIFTH = 136,
  ZU_REC_FLAGS_137 = 137,         /* bit 3 handset, 4 +speaker, 6 audio profiles, 7 listed */
  ZU_REC_FLAGS_139 = 139,         /* bit 2 disable AGC, 3-4 call end */
  ZU_REC_FLAGS_140 = 140,         /* bits 0 and 7: line-in idle audio */
  ZU_REC_ANSWERS_PINGS = 0x08,    /* bit 3 of ZU_REC_FLAGS_140: the endpoint expects its pings answered */
  ZU_REC_MIC_LEVEL = 141,         /* 0-63 */
  ZU_REC_DEVICE_PASSWORD = 152,   /* the endpoint's own login password */
  ZU_REC_DEVICE_PASSWORD_SIZE = 15, /* characters, without a terminator */
  ZU_REC_FLAGS_172 = 172,         /* bit 0 always connected, 5 registrar is proxy, 6 external address */
  ZU_REC_FLAGS_173 = 173,         /* bit 0 SIP over TCP, 7 re-REGISTER */
  ZU_REC_FLAGS_192 = 192,         /* bit 0 SIP, 1 outdial, 2 full duplex, 3 peer-to-peer */
  ZU_REC_SIP_ALLOWED = 0x01,      /* bit of ZU_REC_FLAGS_192 */
  ZU_REC_REGISTRAR1 = 194,        /* address texts are ZU_REC_ADDRESS_TEXT_SIZE bytes */
  ZU_REC_REGISTRAR1_PORT = 242,
  ZU_REC_SERVER1 = 244,
  ZU_REC_SERVER1_PORT = 292,
  ZU_REC_SIP_LOCAL_PORT = 294,
  ZU_REC_RTP_PORT = 296,
  ZU_REC_SIP_EXTENSION = 298,     /* long texts: 16 bytes here, the rest in a continuation */
  ZU_REC_SIP_PASSWORD = 314,
  ZU_REC_OUTDIAL = 330,
  ZU_REC_REGISTRAR2 = 346,
  ZU_REC_REGISTRAR2_PORT = 394,
  ZU_REC_SERVER2 = 396,
  ZU_REC_SERVER2_PORT = 444,
  ZU_REC_DOOR_CODE = 446,         /* up to 4 digits, unterminated when 4 long */
  ZU_REC_DOOR_CODE_SIZE = 4,
  ZU_REC_CALL_TIMEOUT = 450,
  ZU_REC_SIP_AUTHENTICATION = 451,
  ZU_REC_OUTDIAL_MORE = 467,      /* continuations are 32 bytes */
  ZU_REC_KEEP_ALIVE = 499,        /* period minus 30 seconds */
  ZU_REC_REGISTER_RETRY = 500,
  ZU_REC_SIP_EXTENSION_MORE = 512,
  ZU_REC_SIP_PASSWORD_MORE = 544,
  ZU_REC_SIP_AUTHENTICATION_MORE = 576,
  ZU_REC_EXTERNAL_ADDRESS = 659,  /* firmware 7.1.0.0 and later */
  ZU_REC_ADDRESS_TEXT_SIZE = 48,
  ZU_REC_LONG_TEXT_HEAD = 16,
  ZU_REC_LONG_TEXT_MORE = 32
};
/* clang-format on */

/* The AudioProfileBlock byte map. */
enum {
  ZU_PROFILE_MAC = 0,     /* 6 bytes */
  ZU_PROFILE_NUMBER = 6,  /* 16-bit; 0xFFFF "None", 0 "Custom" */
  ZU_PROFILE_OPTIONS = 8, /* 6 option bytes */
  ZU_PROFILE_NAME = 14,   /* 64 characters */
  ZU_PROFILE_NAME_SIZE = 64,
  ZU_PROFILE_ENTRIES = 78, /* 128 entries of a 16-bit register and an 8-bit value */
  ZU_PROFILE_ENTRY_COUNT = 128
};

/*
 * The number of meaningful bytes of a record of firmware version `version`
 * and sub-version `sub` (bytes 40 and 41). This is the length ZuSetIntercom
 * accepts and the length the library sends:
 *   v3: 117 for sub 66 or >= 68, 44 for sub 4 or 67, else 42;  v4: 144;
 *   v5: 144 for sub <= 2, else 192;  v6: 512;  v7: 512 for sub 0, else 1024;
 *   v8: 1024;  any other version: 42.
 */
static inline int ZuIcomConfigLength(uint8_t version, uint8_t sub) {
  switch (version) {
    case 3:
      if (sub == 66 || sub >= 68) return 117;
      if (sub == 4 || sub == 67) return 44;
      return 42;
    case 4:
      return 144;
    case 5:
      return sub <= 2 ? 144 : 192;
    case 6:
      return 512;
    case 7:
      return sub == 0 ? 512 : 1024;
    case 8:
      return 1024;
    default:
      return 42;
  }
}

#ifdef __cplusplus
}
#endif

#endif /* TARNBRIDGE_RECORDS_H */
