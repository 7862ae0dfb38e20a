// Handlers of the answers of firmware transfers and of the zone controller
// attached to an endpoint.
#include "TarnbridgeEvents.h"
#include "runtime/session.h"
#include "tcp/handlers.h"
#include "devices/status_words.h"

namespace tarnbridge {

namespace {

// The zone controller's types of code 109.
constexpr std::uint8_t kZcHookStatus = 254;
constexpr std::uint8_t kZcFirmwareStep = 255;

// An event of this device to the session that owns its connection only.
void raiseToOwner(DeviceRecord& d, int code, void* data) {
  SessionPtr owner = d.owner.lock();
  if (!owner || !mayRaiseDeviceEvent(d, code)) return;
  DeviceIdentity who = d.identitySnapshot();
  raiseSessionEvent(owner.get(), code, d.deviceId.load(), &who, data);
}

// A firmware step: kept as the record's answer for the transfer that waits
// for it, which reports it (a step outside a transfer means nothing).
void firmwareStep(DeviceRecord& d, std::uint8_t step) {
  d.firmwareAnswer = step;
}

// A frame of type, length and data whose length is 0 carries no step.
bool emptyFrame(DeviceRecord& d, const CommandFrame& c, const char* what) {
  if (c.data[1] != 0) return false;
  debugText("%s: type %d without data from socket %d (%d)", what, c.data[0], d.socket.load(),
            d.deviceId.load());
  return true;
}

}  // namespace

void onZoneController(DeviceRecord& d, const CommandFrame& c) {
  const std::uint8_t* p = c.data;
  if (p[0] != kZcHookStatus && p[0] != kZcFirmwareStep) return;  // consumed
  if (emptyFrame(d, c, "doZCcommand")) return;
  if (p[0] == kZcFirmwareStep) {
    firmwareStep(d, p[2]);
    return;
  }
  d.tcp.onHook = p[2] == 0;
  setStatus(d, audioState(d));
  std::uint32_t status = d.status();
  debugText("doZCcommand: onhook status %d (0x%x) for device %d (%d) '%s'", p[2] == 0 ? 1 : 0, status,
            d.socket.load(), d.deviceId.load(), d.name().c_str());
  raiseToOwner(d, EVENT_STATUS_CHANGE, nullptr);
}

void onZcRegister(DeviceRecord& d, const CommandFrame& c) {
  const std::uint8_t* p = c.data;
  if (p[0] != wire(RegisterAnswer::Read)) return;
  ZuRegisterValue v{p[1], p[2]};
  offerNamedAnswer(d, 8u, v.reg, v.value, "doZCRegister: answer for register");
  raiseDeviceDataEvent(d, EVENT_COMMAND_203, &v);
}

void onWifiFirmware(DeviceRecord& d, const CommandFrame& c) {
  if (c.data[0] != wire(WifiFirmwareAnswer::Progress)) return;  // consumed
  if (emptyFrame(d, c, "WiFi firmware answer")) return;
  int step = c.data[2];
  d.tcp.firmwareProgress = step;
  firmwareStep(d, static_cast<std::uint8_t>(step));
}

}  // namespace tarnbridge
