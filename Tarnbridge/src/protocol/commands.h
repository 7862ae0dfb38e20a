// The codes of the endpoints' TCP command stream, one enum per family.
//
// A frame is DLE (0x10), a command code and the command's data; the codes
// of each direction and the sub-codes inside some commands are named here,
// and the library, its handlers and its tests use these names.
#pragma once

#include <cstdint>
#include <type_traits>

namespace tarnbridge {

constexpr std::uint8_t DLE = 0x10;

// Commands from the endpoint to the host.
enum class EndpointCommand : std::uint8_t {
  MicOn = 1,  // talk mode, plain audio
  PmonListen = 2,
  MicOff = 4,
  Skipped5 = 5,  // two data bytes, not used
  Ping = 6,
  MicOnDle = 12,  // talk mode, DLE-coded audio of the given format
  Sync = 15,
  DleDle = 16,  // in talk mode a 0x10 audio byte
  Resync = 17,
  KeyState = 22,
  Skipped43 = 43,
  Mac = 44,
  Name = 46,
  BoardVersion = 48,
  Skipped50 = 50,
  CommandIdle = 52,
  Command61 = 61,
  Command62 = 62,
  Skipped63 = 63,
  PlayTone = 64,
  Skipped67 = 67,
  Skipped69 = 69,
  StatusHealth = 70,
  Authentication = 72,  // sub-codes: AuthSub
  Volume = 75,
  CommandIdle83 = 83,
  AudioTimeout = 85,
  InUse = 90,
  MicOnRtp = 94,
  GpioValues = 101,
  ExtBoards = 103,
  ExtBoardBank = 105,
  ExtSerialData = 108,
  ZoneController = 109,
  AudioJitter = 111,
  Counter117 = 117,
  Counter119 = 119,
  RcAnswer = 120,  // sub-codes: RcAnswer
  SipStatus = 122,
  MicOnULaw = 129,
  Text = 130,
  WifiFirmware = 140,   // types: WifiFirmwareAnswer
  CodecRegister = 201,  // types: RegisterAnswer
  ZcRegister = 203,     // types: RegisterAnswer
};

// Commands from the host to the endpoint.
enum class HostCommand : std::uint8_t {
  Ping = 0x06,
  Goodbye = 0x08,         // no MAC after connecting: the host closes
  SyncAnswer = 0x0F,      // the answer to Sync (its byte) and to Resync (0)
  BannerFollowUp = 0x13,  // sent after the banner when the endpoint asks (ft lo 0x20)
  VersionRequest = 0x2A,
  NameRequest = 0x2F,
  Authentication = 0x48,  // sub-codes: AuthSub
  Select = 0x5A,
  DeviceTime = 0x5C,
  RcRequest = 0x78,       // sub-codes: RcRequest
  SipCall = 0x79,         // sub-codes: SipCall
  OldDeviceFirst = 0xFC,  // the two frames that turn away an old device
  OldDeviceSecond = 0xFD,
  // Device commands (commands/).
  OldVolumeRequest = 0x05,  // 03 00: old firmware answers with the text "vol=" and a byte
  ListenPlain = 0x07,
  ListenOff = 0x08,
  ListenDirect = 0x0D,  // the format follows (firmware with its own audio path)
  DoorPulse = 0x33,
  PlayTones = 0x40,      // length, then pairs
  HealthRequest = 0x46,  // section, 00 00
  DoorOn = 0x49,
  DoorOff = 0x4A,
  Volume = 0x4B,  // 01 value sets it, 00 asks for it
  Ring = 0x59,
  ExtBoardPort = 0x64,
  ExtBoardsRequest = 0x66,
  ExtBoardBankRequest = 0x68,
  SerialData = 0x6C,      // channel, count, bytes
  ZoneController = 0x6D,  // type, length, data
  // RTP (rtp/ and commands/rtp_exports.cpp): code, port (2), address (4),
  // port (2); ports low byte first, the address as it stands in memory.
  RtpMicTo = 0x5F,
  RtpSpeakerFrom = 0x60,
  RtpControl = 0x63,  // port + 1 (2), address (4), port + 1 (2), value (4)
  AudioEnd = 0x03,    // three of them stop the speaker
  ListenULaw = 0x87,
  CodecRegister = 0xC9,  // write flag, register (16 bits), value
  ZcRegister = 0xCB,     // write flag, register, value
};

// Sub-codes of the host's Volume command.
enum class VolumeSub : std::uint8_t { Ask = 0, Set = 1 };

// Sub-codes of the host's RcRequest (0x10 0x78 sub, 16-bit length, data).
enum class RcRequest : std::uint8_t {
  Capabilities = 0,  // asks for the capability word
  Identify = 1,      // asks for the configuration record
  Config = 3,        // a configuration record follows
  AudioProfile = 9,  // an audio profile block follows
  PasswordInUse = 10,
  Forward = 11,    // address (4) and port (2) the endpoint is to call
  KeepAlive = 12,  // the keep-alive interval follows (16-bit seconds)
  Reset = 13,      // the endpoint resets its connection
};

// Sub-codes of the endpoint's RcAnswer (code 120).
enum class RcAnswer : std::uint8_t {
  Capabilities = 0,  // the capability word
  Imin = 2,          // its configuration record, as asked
  Setc = 4,          // its configuration record, after a change
  AudioProfile = 8,
  Imiw = 14,
};

// Sub-codes of the authentication command, both directions.
enum class AuthSub : std::uint8_t {
  Challenge = 0,  // the 32 characters are the nonce
  Answer = 1,     // the 32 characters are the response
  Refused = 2,    // the endpoint refused the host's answer
};

// Sub-codes of the host's SipCall.
enum class SipCall : std::uint8_t {
  Extension = 1,  // a length byte and the extension follow
  Disconnect = 2,
  Outdial = 10,
};

// The first data byte of WifiFirmware.
enum class WifiFirmwareAnswer : std::uint8_t { Progress = 1 };
// The first data byte of CodecRegister and ZcRegister.
enum class RegisterAnswer : std::uint8_t { Read = 2 };
// The first data byte of KeyState; anything else reads as -1.
enum class KeyState : std::uint8_t { Press = 250, Release = 251 };

// Limits of length fields in the endpoint's commands; a longer one is not
// taken (see commandLength).
constexpr int kMaxNameOnWire = 50;   // Name
constexpr int kMaxSerialData = 64;   // ExtSerialData
constexpr int kMaxToneLength = 128;  // PlayTone: lengths below it

// The byte a code stands for on the wire.
template <class Code>
constexpr std::uint8_t wire(Code code) {
  static_assert(std::is_enum_v<Code> && sizeof(Code) == 1, "a one-byte code");
  return static_cast<std::uint8_t>(code);
}

// A 16-bit number of a command's data (little-endian).
inline std::uint16_t le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

}  // namespace tarnbridge
