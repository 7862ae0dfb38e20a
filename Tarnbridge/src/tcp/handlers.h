// The handlers of the endpoint's commands, one per command family. The
// dispatch table (dispatch.cpp) names the handler of each code; a handler
// gets the command's data whole (the reader checked its length).
#pragma once

#include <cstdint>

#include "devices/device_io.h"
#include "devices/device_record.h"
#include "runtime/events.h"
#include "protocol/commands.h"

namespace tarnbridge {

struct CommandFrame {
  EndpointCommand code;
  const std::uint8_t* data;  // the bytes after the code
  int length;                // how many of them belong to the command
};
using CommandHandler = void (*)(DeviceRecord& d, const CommandFrame& c);

// An event of this device to every session (with a snapshot of its
// identity).
inline void raiseDevice(DeviceRecord& d, int code, void* data = nullptr) {
  raiseDeviceEvent(d, code, data);
}
// A frame to the device, waiting for room as long as it takes (10 s at most).
inline void sendFrame(DeviceRecord& d, const std::uint8_t* bytes, int length) {
  sendUnblocked(d, bytes, length, 0, false);
}
// An answer that names what it answers (a register, a bank place): it
// completes the waiting request only when that asked for it; otherwise a
// line says whose answer it was and what was asked (device_handlers.cpp).
void offerNamedAnswer(DeviceRecord& d, std::uint32_t bit, int key, int value, const char* what);

// Audio (audio_handlers.cpp).
void onMicOn(DeviceRecord& d, const CommandFrame& c);  // MicOn, MicOnDle, MicOnRtp, MicOnULaw
void onMicOff(DeviceRecord& d, const CommandFrame& c);
void onPmonListen(DeviceRecord& d, const CommandFrame& c);
void onPing(DeviceRecord& d, const CommandFrame& c);
void onCommandIdle(DeviceRecord& d, const CommandFrame& c);  // CommandIdle, CommandIdle83
void onSync(DeviceRecord& d, const CommandFrame& c);
void onDleDle(DeviceRecord& d, const CommandFrame& c);
void onResync(DeviceRecord& d, const CommandFrame& c);
void onAudioTimeout(DeviceRecord& d, const CommandFrame& c);
void onAudioJitter(DeviceRecord& d, const CommandFrame& c);
void onPlayTone(DeviceRecord& d, const CommandFrame& c);

// The device: identity, inputs, boards and counters (device_handlers.cpp).
void onMac(DeviceRecord& d, const CommandFrame& c);
void onName(DeviceRecord& d, const CommandFrame& c);
void onBoardVersion(DeviceRecord& d, const CommandFrame& c);
void onKeyState(DeviceRecord& d, const CommandFrame& c);
void onInUse(DeviceRecord& d, const CommandFrame& c);
void onVolume(DeviceRecord& d, const CommandFrame& c);
void onStatusHealth(DeviceRecord& d, const CommandFrame& c);
void onGpioValues(DeviceRecord& d, const CommandFrame& c);
void onExtBoards(DeviceRecord& d, const CommandFrame& c);
void onExtBoardBank(DeviceRecord& d, const CommandFrame& c);
void onExtSerialData(DeviceRecord& d, const CommandFrame& c);
void onCommand61Or62(DeviceRecord& d, const CommandFrame& c);
void onCounter(DeviceRecord& d, const CommandFrame& c);  // Counter117, Counter119
void onCodecRegister(DeviceRecord& d, const CommandFrame& c);
void onText(DeviceRecord& d, const CommandFrame& c);
// Codes the library knows and skips (their data is consumed).
void onSkipped(DeviceRecord& d, const CommandFrame& c);

// Firmware and the zone controller (firmware_handlers.cpp).
void onZoneController(DeviceRecord& d, const CommandFrame& c);
void onZcRegister(DeviceRecord& d, const CommandFrame& c);
void onWifiFirmware(DeviceRecord& d, const CommandFrame& c);

// Authentication, records and SIP (session_handlers.cpp).
void onAuthentication(DeviceRecord& d, const CommandFrame& c);
void onRcAnswer(DeviceRecord& d, const CommandFrame& c);
void onSipStatus(DeviceRecord& d, const CommandFrame& c);

}  // namespace tarnbridge
