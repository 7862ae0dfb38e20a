// Handlers of the answers of firmware transfers and of the zone controller
// attached to an endpoint.
#include "TarnbridgeEvents.h"
#include "runtime/session.h"
#include "tcp/handlers.h"

namespace tarnbridge {

void onZoneController(DeviceRecord& d, const CommandFrame& c) {
  debugText("doZCcommand: zone controller answer of type %d (%d bytes) from socket %d (%d) not handled",
            c.data[0], c.data[1], d.socket.load(), d.deviceId.load());
}

void onZcRegister(DeviceRecord& d, const CommandFrame& c) {
  const std::uint8_t* p = c.data;
  if (p[0] != wire(RegisterAnswer::Read)) return;
  TcpLink& t = d.tcp;
  t.zcRegister = p[1];
  t.zcValue = p[2];
  d.answerFlags |= 8u;
  ZuRegisterValue v{t.zcRegister.load(), t.zcValue.load()};
  raiseEvent(EVENT_COMMAND_203, d.deviceId.load(), nullptr, &v);
}

void onWifiFirmware(DeviceRecord& d, const CommandFrame& c) {
  const std::uint8_t* p = c.data;
  if (p[0] != wire(WifiFirmwareAnswer::Progress)) return;
  int id = d.deviceId.load();
  if (p[1] < 1) {
    debugText("WiFi firmware answer without its step byte from socket %d (%d)", d.socket.load(), id);
    return;
  }
  int progress = p[2];
  d.tcp.firmwareProgress = progress;
  if (SessionPtr owner = d.owner.lock()) {
    DeviceIdentity who = d.identitySnapshot();
    raiseSessionEvent(owner.get(), EVENT_FIRMWARE_STATUS, id, &who, &progress);
  }
}

}  // namespace tarnbridge
