// Handlers of the endpoint's reports about itself: its MAC, name and board
// version, keys and inputs, extension boards, serial data, counters, the
// codec register and texts.
#include <algorithm>
#include <cstring>
#include <string>

#include "TarnbridgeEvents.h"
#include "devices/key_debounce.h"
#include "runtime/diagnostics.h"
#include "tcp/handlers.h"
#include "devices/status_words.h"

namespace tarnbridge {

namespace {

// Keeps at most sizeof id.name - 1 bytes and zeroes the whole field first, so the stored name
// stays terminated and no tail of a longer earlier name survives. A name that does not fit is cut,
// not refused.
void storeName(DeviceRecord& d, const std::uint8_t* p, int n) {
  d.updateIdentity([&](DeviceIdentity& id) {
    int keep = std::min<int>(n, sizeof id.name - 1);
    std::memset(id.name, 0, sizeof id.name);
    std::memcpy(id.name, p, static_cast<size_t>(keep));
  });
}

}  // namespace

// A negative result of offerAnswer, or one equal to key, is silent; another value is the key the
// waiting request asked for, and only that mismatch is logged. Callers use separate answer bits: 2
// for a bank place, 4 for a codec register, 8 for a zone controller register.
void offerNamedAnswer(DeviceRecord& d, std::uint32_t bit, int key, int value, const char* what) {
  int asked = d.offerAnswer(bit, key, value);
  if (asked >= 0 && asked != key)
    debugText("%s 0x%x from socket %d (%d) not taken: the waiting request asked for 0x%x", what, key,
              d.socket.load(), d.deviceId.load(), asked);
}

void onMac(DeviceRecord& d, const CommandFrame& c) {
  // A connection's first MAC is its MAC: the password it is challenged
  // with, and the record it may take over, are that MAC's. Another MAC,
  // whether during the identification, the login or once running, ends
  // the connection (an endpoint whose MAC was reset comes back with its
  // new one on a new connection). The same MAC again is taken as ever.
  if (d.macKnown() && !d.hasMac(c.data)) {
    // The flag keeps further foreign MACs on this connection from being logged again; the abort
    // flags below are set each time.
    if (!d.tcp.identityRefused) {
      d.tcp.identityRefused = true;
      debugText("Tarnbridge: Connection socket %d (%d) MAC=%s announced MAC=%s %s - disconnecting",
                d.socket.load(), d.deviceId.load(), d.macString().c_str(), macText(c.data).c_str(),
                d.identified.load() ? "after identifying itself" : "while identifying itself");
    }
    d.bAbort = 1;
    d.bAbortSend = 1;
    return;
  }
  d.updateIdentity([&](DeviceIdentity& id) { std::memcpy(id.mac, c.data, 6); });
  debugText("Tarnbridge:Found MAC=%s from socket %d (%d) state=%s", d.macString().c_str(), d.socket.load(),
            d.deviceId.load(), connectionStateName(d.state.load()).c_str());
  // MAC and name may come in either order: whichever completes the pair moves STATE_NOTHING to
  // STATE_WAITING, here or in onName. Any other state is left alone, so a repeated MAC does not
  // set the connection back.
  if (d.state.load() == STATE_NOTHING && !d.name().empty()) d.state = STATE_WAITING;
}

// The data is a length byte followed by that many characters. An oversized name arrives with
// length 0, so not even the length byte belongs to the frame until that has been ruled out.
void onName(DeviceRecord& d, const CommandFrame& c) {
  if (c.length == 0) return;  // a name longer than the wire allows: nothing taken
  storeName(d, c.data + 1, c.data[0]);
  debugText("Tarnbridge:Found Name '%s' from socket %d (%d) current state=%s", d.name().c_str(),
            d.socket.load(), d.deviceId.load(), connectionStateName(d.state.load()).c_str());
  if (d.state.load() == STATE_NOTHING && d.macKnown()) d.state = STATE_WAITING;
}

void onBoardVersion(DeviceRecord& d, const CommandFrame& c) {
  for (int k = 0; k < 3; ++k) d.versionBytes[k] = c.data[k];
}

void onKeyState(DeviceRecord& d, const CommandFrame& c) {
  // -1 stands for a byte that is neither press nor release. It is passed on as well, so
  // doNewSwitchState must expect it.
  int state = -1;
  if (c.data[0] == wire(KeyState::Press)) state = 0;
  if (c.data[0] == wire(KeyState::Release)) state = 1;
  doNewSwitchState(d, state, c.data[1]);
}

void onInUse(DeviceRecord& d, const CommandFrame& c) {
  int v = c.data[0];
  d.inUse = v;
  // The audio status becomes idle whatever value was reported, and it is set before both events so
  // that their receivers find it in place.
  setStatus(d, kAudioIdle);
  raiseDevice(d, EVENT_COMMAND_90, &v);
  raiseDevice(d, EVENT_STATUS_CHANGE);
}

void onVolume(DeviceRecord& d, const CommandFrame& c) {
  d.tcp.volume = c.data[0];
}

void onStatusHealth(DeviceRecord& d, const CommandFrame& c) {
  int n = le16(c.data + 1);
  debugText("doStatusCommand: Sending %d bytes of status / health for device <id:%d/>", n, d.deviceId.load());
  // The block points straight into the received frame, without a copy. commandLength counted these
  // n bytes after the 3-byte header, so they are all present.
  ZuDataBlock block{c.data + 3, n};
  raiseDevice(d, EVENT_HEALTH, &block);
}

void onGpioValues(DeviceRecord& d, const CommandFrame& c) {
  const std::uint8_t* p = c.data;
  // The first byte holds three fields: 0x5B gives 5 (high four bits), 1 (bit 3) and 3 (low three
  // bits).
  int v[4] = {p[0] >> 4, (p[0] >> 3) & 1, p[0] & 7, p[1]};
  raiseDevice(d, EVENT_GPIO_VALUES, v);
}

void onExtBoards(DeviceRecord& d, const CommandFrame& c) {
  const std::uint8_t* p = c.data;
  TcpLink& t = d.tcp;
  t.extBoards[0] = p[0];
  t.extBoards[1] = p[1] | (p[2] << 16);
  t.extBoards[2] = p[3];
  int v[3] = {t.extBoards[0].load(), t.extBoards[1].load(), t.extBoards[2].load()};
  // Set after the three fields are stored, so whoever sees answer bit 1 finds the new values.
  d.setAnswer(1u);
  raiseDevice(d, EVENT_EXT_BOARDS, v);
}

void onExtBoardBank(DeviceRecord& d, const CommandFrame& c) {
  // The place is bits 3 to 6 of the first byte: 0x2A gives 5. The other bits of that byte are
  // ignored.
  offerNamedAnswer(d, 2u, (c.data[0] >> 3) & 15, c.data[1], "doExtBoardBank: answer for bank place");
}

void onExtSerialData(DeviceRecord& d, const CommandFrame& c) {
  int n = c.data[1];
  // For such a length commandLength took only the two header bytes, so the data is not part of
  // this frame and must not be read.
  if (n > kMaxSerialData) {
    debugText("doExtSerialData: Invalid data length of %d received", n);
    return;
  }
  ZuSerialData data{c.data[0], n, c.data + 2};
  raiseDevice(d, EVENT_SERIAL_DATA, &data);
}

void onCommand61Or62(DeviceRecord& d, const CommandFrame& c) {
  int v = c.code == EndpointCommand::Command61 ? 1 : 0;
  raiseDevice(d, EVENT_COMMAND_61_62, &v);
}

void onCounter(DeviceRecord& d, const CommandFrame& c) {
  if (c.code == EndpointCommand::Counter117) {
    ++d.tcp.counter117;
    raiseDevice(d, EVENT_COMMAND_117);
  } else {
    ++d.tcp.counter119;
    raiseDevice(d, EVENT_COMMAND_119);
  }
}

void onCodecRegister(DeviceRecord& d, const CommandFrame& c) {
  const std::uint8_t* p = c.data;
  if (p[0] != wire(RegisterAnswer::Read)) return;
  // The register number comes low byte first: 0x34, 0x12 gives 0x1234. The event below is raised
  // even when no request takes the answer.
  ZuRegisterValue v{p[1] | (p[2] << 8), p[3]};
  offerNamedAnswer(d, 4u, v.reg, v.value, "doCodecRegister: answer for register");
  raiseDeviceDataEvent(d, EVENT_COMMAND_201, &v);
}

void onText(DeviceRecord& d, const CommandFrame& c) {
  int n = le16(c.data + 1);
  // The copy gives the text a terminator, which the frame does not have; it lives only until this
  // handler returns.
  std::string text(reinterpret_cast<const char*>(c.data + 3), static_cast<size_t>(n));
  ZuDeviceText data{n, c.data[0], text.data()};
  raiseDeviceDataEvent(d, EVENT_COMMAND_130, &data);
}

// Gives a code a route without an action: its data is consumed by length and it is not logged as
// unsupported.
void onSkipped(DeviceRecord&, const CommandFrame&) {}

}  // namespace tarnbridge
