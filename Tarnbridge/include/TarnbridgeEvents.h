/*
 * Data handed to the host callback with the events of the endpoints' TCP
 * connections. Everything belongs to the library and is valid only during
 * the callback.
 */
#ifndef TARNBRIDGE_EVENTS_H
#define TARNBRIDGE_EVENTS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* EVENT_AUTHENTICATION_FAILED: a text and the value 2 (the texts, and what
 * a host sees of a connection before it is announced: "Endpoint
 * connections" in Tarnbridge.h). */
typedef struct ZuTextCode {
  const char* text;
  int code;
} ZuTextCode;

/* EVENT_MIC_DATA: microphone audio from the endpoint. */
typedef struct ZuMicData {
  const uint8_t* data;
  int count;
  int format; /* 1 plain, 7 u-law, or the format the endpoint announced */
} ZuMicData;

/* EVENT_HEALTH: the endpoint's status/health bytes. */
typedef struct ZuDataBlock {
  const uint8_t* data;
  int count;
} ZuDataBlock;

/* EVENT_KEY_PRESS: state 0 press, 1 release, -1 other. */
typedef struct ZuKeyPress {
  int state;
  int key;
} ZuKeyPress;

/* EVENT_KEY_DEBOUNCE: a key's debounce time was set (MAC padded to 8;
 * milliseconds -1 masks the key off). */
typedef struct ZuKeyDebounce {
  uint8_t mac[8];
  int key;
  int milliseconds;
} ZuKeyDebounce;

/* EVENT_SERIAL_DATA: bytes from an extension board's serial port. */
typedef struct ZuSerialData {
  int channel;
  int count;
  const uint8_t* data;
} ZuSerialData;

/* EVENT_COMMAND_201 and EVENT_COMMAND_203: a register and its value. */
typedef struct ZuRegisterValue {
  int reg;
  int value;
} ZuRegisterValue;

/* EVENT_COMMAND_130: a text from the endpoint (NUL-terminated copy). */
typedef struct ZuDeviceText {
  int count;
  int kind;
  char* text;
} ZuDeviceText;

/* EVENT_AUDIO_REQUEST: the library playing a clip (ZuStartAudio with the
 * file bit) asks for its next bytes; the host answers with ZuSendAudio, and
 * ends the clip with ZuEndAudio. */
typedef struct ZuAudioRequest {
  int wanted;   /* bytes asked for (2048) */
  int sequence; /* number of this request within the clip, from 0 */
  int received; /* bytes of the clip received so far */
} ZuAudioRequest;

#ifdef __cplusplus
}
#endif

#endif /* TARNBRIDGE_EVENTS_H */
