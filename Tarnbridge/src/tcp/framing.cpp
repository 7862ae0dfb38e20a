#include "tcp/framing.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "TarnbridgeEvents.h"
#include "auth/digest.h"
#include "auth/passwords.h"
#include "devices/device_io.h"
#include "devices/guards.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "records/config_record.h"
#include "runtime/diagnostics.h"
#include "runtime/events.h"
#include "runtime/session.h"
#include "tcp/connection.h"

namespace tarnbridge {

namespace {

constexpr const char kBannerStart[] = "CONNECT-HV5 client";
constexpr int kBannerStartLength = 18;
constexpr int kMaxNameOnWire = 50;
constexpr int kMaxSerialData = 64;
constexpr int kMaxToneLength = 128;

int audioState(const DeviceRecord& d) { return static_cast<int>(d.identity.status & 0xff); }

void sendFrame(DeviceRecord& d, const std::uint8_t* bytes, int length) {
  sendUnblocked(d, bytes, length, 0, false);
}

void raiseDevice(DeviceRecord& d, int code, void* data = nullptr) {
  raiseEvent(code, d.deviceId.load(), &d.identity, data);
}

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

void setStatus(DeviceRecord& d, std::uint32_t base) { d.identity.status = makeDeviceStatus(d, base); }

// Stops a running audio play thread before the endpoint starts talking.
void stopPlayThread(DeviceRecord& d, const char* line) {
  if (d.threadID.load() == 0) return;
  d.stopEvent.set();
  while (d.threadID.load() != 0 && !d.bAbort.load()) platform::sleepMs(10);
  debugText(line, d.socket.load(), d.deviceId.load());
}

void talkOn(DeviceRecord& d, bool dleAudio, int format, const char* killLine, const char* talkLine) {
  TcpLink& t = d.tcp;
  t.talkMode = true;
  t.dleAudio = dleAudio;
  t.audioFormat = format;
  stopPlayThread(d, killLine);
  debugText(talkLine, d.socket.load(), d.deviceId.load());
  setStatus(d, audioState(d) == 2 ? 5 : 3);
  raiseDevice(d, EVENT_MIC_ON);
}

// Audio state 4 (waiting for the endpoint): it is ready again.
bool readyAgain(DeviceRecord& d, const char* name) {
  if (audioState(d) != 4) return false;
  if (d.tcp.talkMode) {
    debugText("%s: resetting Listening State for socket %d", name, d.deviceId.load());
    setStatus(d, 3);
  } else {
    debugText("%s: ready for commands for socket %d", name, d.deviceId.load());
    setStatus(d, 1);
  }
  return true;
}

void doPing(DeviceRecord& d) {
  TcpLink& t = d.tcp;
  if (readyAgain(d, "doPing")) {
    t.matchArmed = false;
    raiseDevice(d, EVENT_STATUS_CHANGE);
  }
  if (d.hasIcomConfig.load()) {
    if (icomConfigBit(d, ZU_REC_FLAGS_140, ZU_REC_ANSWERS_PINGS)) {
      std::uint64_t now = platform::monotonicMs();
      if (!t.awaitingDevicePing.load() && now - t.lastPingAnsweredMs >= 1000) {
        static const std::uint8_t ping[2] = {DLE, 0x06};
        sendFrame(d, ping, 2);
        t.lastPingAnsweredMs = now;
      }
      t.awaitingDevicePing = false;
    }
  } else if (firmwareVersionWord(d) > 0x40000000) {
    debugText("doPing: Configuration was NULL for device '%s', can't tell if we are supposed to respond to PING",
              d.identity.name);
  }
}

void doMICOFF(DeviceRecord& d) {
  TcpLink& t = d.tcp;
  if (!t.talkMode) return;
  sendMicData(d);
  const char* use = d.inUse.load() ? "InUse" : "Idle";
  int s = audioState(d);
  if (s == 4 || s == 3) {
    debugText("DLL doMICOFF: Idle for socket %d (%d) with status 0x%x and %s", d.socket.load(), d.deviceId.load(),
              d.identity.status, use);
    setStatus(d, 1);
  } else if (s == 5) {
    debugText("DLL doMICOFF: Was FDX setting TALKING for socket %d (%d) with status 0x%x and %s", d.socket.load(),
              d.deviceId.load(), d.identity.status, use);
    setStatus(d, 2);
  } else {
    debugText("DLL doMICOFF: Not changing status for socket %d (%d) status 0x%x and %s", d.socket.load(),
              d.deviceId.load(), d.identity.status, use);
  }
  t.talkMode = false;
  raiseDevice(d, EVENT_MIC_OFF);
}

void storeName(DeviceRecord& d, const std::uint8_t* p, int n) {
  int keep = std::min<int>(n, sizeof d.identity.name - 1);
  std::memset(d.identity.name, 0, sizeof d.identity.name);
  std::memcpy(d.identity.name, p, static_cast<size_t>(keep));
}

bool macKnown(const DeviceRecord& d) {
  static const std::uint8_t zero[6] = {};
  return std::memcmp(d.identity.mac, zero, 6) != 0;
}

void doAuthentication(DeviceRecord& d, const std::uint8_t* p) {
  int sub = p[0];
  const std::uint8_t* text = p + 1;
  SessionPtr owner = d.owner.lock();
  switch (sub) {
    case kAuthChallenge: {
      if (owner) {
        if (auto rec = owner->passwords.find(d.identity.mac)) {
          std::memset(d.buf.password, 0, sizeof d.buf.password);
          std::memcpy(d.buf.password, rec->password, std::min(sizeof d.buf.password - 1, strlen(rec->password)));
        }
      }
      std::string response = endpointResponse(d.identity.name, d.buf.password, wireText(text));
      std::uint8_t frame[kAuthFrameSize];
      buildAuthFrame(kAuthAnswer, response, frame);
      sendFrame(d, frame, kAuthFrameSize);
      break;
    }
    case kAuthAnswer: {
      if (d.buf.nonce[0] == 0) {
        // Nothing was asked: an answer without a challenge proves nothing.
        debugText("doAuthentication: Answer without a challenge from socket %d (%d) ignored", d.socket.load(),
                  d.deviceId.load());
        break;
      }
      if (checkAuthAnswer(d.identity.name, d.buf.password, d.buf.nonce, text)) {
        d.authenticated = 1;
        if (owner) owner->passwords.endpointReported(d.identity.mac);
      } else {
        d.state = STATE_FAILED_AUTHENTICATION;
      }
      break;
    }
    case kAuthRefused: {
      ZuTextCode data{"Authentication from device failed", 2};
      raiseDevice(d, EVENT_AUTHENTICATION_FAILED, &data);
      break;
    }
    default:
      debugText("doAuthentication: Command was not 0, 1, or 2; it was %d", sub);
  }
}

void doRCCommands(DeviceRecord& d, const std::uint8_t* p, int n) {
  int sub = p[0];
  const std::uint8_t* data = p + 3;
  switch (sub) {
    case 0: {
      if (n < 2) break;
      std::uint32_t caps = le16(data);
      d.capabilities = caps;
      if (caps & 0x0800) {
        SessionPtr owner = d.owner.lock();
        int k = owner ? owner->keepAliveSeconds.load() : 5;
        std::uint8_t frame[7] = {DLE, 0x78, 0x0C, 0x02, 0x00, static_cast<std::uint8_t>(k & 0xff),
                                 static_cast<std::uint8_t>((k >> 8) & 0xff)};
        sendFrame(d, frame, 7);
      }
      break;
    }
    case 2:
    case 4: {
      // A record longer than 1024 bytes keeps its first 1024; a shorter one
      // is zero-filled.
      int take = std::min<int>(n, ZU_ICOM_CONFIG_MAX);
      if (take < static_cast<int>(ZU_ICOM_CONFIG_MIN)) {
        debugText("doRCCommands: Record of %d bytes from socket %d (%d) is too short", n, d.socket.load(),
                  d.deviceId.load());
        break;
      }
      // Built here, stored under the record's lock, and handed to the host
      // as this copy: the host never sees the shared buffer.
      std::uint8_t copy[ZU_ICOM_CONFIG_MAX] = {};
      std::memcpy(copy, data, static_cast<size_t>(take));
      if (SessionPtr owner = d.owner.lock()) {
        if (auto rec = owner->passwords.find(copy)) {
          std::memset(copy + ZU_REC_DEVICE_PASSWORD, 0, ZU_REC_DEVICE_PASSWORD_SIZE + 1);
          std::memcpy(copy + ZU_REC_DEVICE_PASSWORD, rec->password, strnlen(rec->password, ZU_REC_DEVICE_PASSWORD_SIZE));
        }
      }
      storeIcomConfig(d, copy, sizeof copy);
      const char* kind = sub == 2 ? "IMIN" : "SETC";
      std::string name = recordName(copy, ZU_ICOM_CONFIG_MAX);
      debugText("doRCCommands:RC_%s: %s MAC=%02x:%02x:%02x:%02x:%02x:%02x Ver=%d.%d Name='%s'", kind, kind, copy[0],
                copy[1], copy[2], copy[3], copy[4], copy[5], copy[ZU_REC_VERSION], copy[ZU_REC_SUB_VERSION],
                name.c_str());
      raiseEvent(sub == 2 ? EVENT_IMIN : EVENT_SETC, d.deviceId.load(), nullptr, copy);
      break;
    }
    case 8:
    case 14: {
      int size = sub == 8 ? static_cast<int>(ZU_AUDIO_PROFILE_SIZE) : static_cast<int>(ZU_IMIW_PAYLOAD_SIZE);
      if (n < size) {
        debugText("doRCCommands: Answer %d of %d bytes from socket %d (%d) is too short", sub, n, d.socket.load(),
                  d.deviceId.load());
        break;
      }
      std::vector<std::uint8_t> copy(data, data + size);
      raiseEvent(sub == 8 ? EVENT_IMIA : EVENT_IMIW, d.deviceId.load(), nullptr, copy.data());
      break;
    }
    default:
      debugText("doRCCommands:default: Command %d not supported", sub);
  }
}

std::uint32_t sipRegisterValue(int code) {
  switch (code) {
    case 0: return 0;
    case 1: return 1;
    case 2: case 100: return 3;
    case 10: return 2;
    default: return 0xFFFFFFFFu;
  }
}

std::uint32_t sipInviteValue(int code) {
  switch (code) {
    case 0: return 0;
    case 5: case 18: case 19: return 3;
    case 10: case 11: return 1;
    case 12: case 20: return 2;
    case 15: return 4;
    default: return 0xFFFFFFFFu;
  }
}

// Runs command `code` whose data (length bytes, all present) starts at p.
void runCommand(DeviceRecord& d, std::uint8_t code, const std::uint8_t* p, int length) {
  TcpLink& t = d.tcp;
  int id = d.deviceId.load();
  int sock = d.socket.load();
  switch (code) {
    case 1:
      talkOn(d, false, 1, "doMICON: Killing Play Audio Thread for socket %d (%d) ***",
             "DLL doMICON: Talking for socket %d (%d).  Status set to LISTENING");
      break;
    case 2: debugText("DLL doPMON_L: Start Listening to socket %d", id); break;
    case 4: doMICOFF(d); break;
    case 6: doPing(d); break;
    case 12:
      talkOn(d, true, p[0], "doMicOnDLE: Killing Play Audio Thread for socket %d (%d) ***",
             "DLL doMicOnDLE: Talking for socket %d (%d).  Status set to LISTENING");
      break;
    case 15: {
      std::uint8_t frame[3] = {DLE, 0x0F, p[0]};
      sendFrame(d, frame, 3);
      if (t.inResync) debugText("doSync: Sync packet responded to during resync");
      break;
    }
    case 16:
      if (t.talkMode) putMicData(d, DLE);
      break;
    case 17: {
      t.resyncValue = p[0];
      std::uint8_t frame[3] = {DLE, 0x0F, 0x00};
      sendFrame(d, frame, 3);
      debugText("doResync: Resync packet sent");
      raiseDevice(d, EVENT_RESYNC, d.buf.recvBuffer);
      break;
    }
    case 22: {
      ZuKeyPress key{p[0] == 250 ? 250 : p[0] == 251 ? 251 : -1, p[1]};
      raiseDevice(d, EVENT_KEY_PRESS, &key);
      break;
    }
    case 44: {
      std::memcpy(d.identity.mac, p, 6);
      debugText("Tarnbridge:Found MAC=%s from socket %d (%d) state=%s", macText(d.identity.mac).c_str(), sock, id,
                connectionStateName(d.state.load()).c_str());
      if (d.state.load() == STATE_NOTHING && d.identity.name[0]) d.state = STATE_WAITING;
      break;
    }
    case 46: {
      if (length == 0) break;  // a name longer than the wire allows: nothing taken
      storeName(d, p + 1, p[0]);
      debugText("Tarnbridge:Found Name '%s' from socket %d (%d) current state=%s", d.identity.name, sock, id,
                connectionStateName(d.state.load()).c_str());
      if (d.state.load() == STATE_NOTHING && macKnown(d)) d.state = STATE_WAITING;
      break;
    }
    case 48: std::memcpy(d.versionBytes, p, 3); break;
    case 52:
    case 83:
      if (readyAgain(d, "doCommandIdle")) raiseDevice(d, EVENT_STATUS_CHANGE);
      break;
    case 61:
    case 62: {
      int v = code == 61 ? 1 : 0;
      raiseDevice(d, EVENT_COMMAND_61_62, &v);
      break;
    }
    case 64: {
      int n = p[0];
      if (n >= kMaxToneLength) {
        debugText("Invalid Tone Length %d", n);
        break;
      }
      std::string bytes = "Tone Data = ";
      char one[8];
      for (int i = 0; i < n; ++i) {
        std::snprintf(one, sizeof one, "0x%x ", p[1 + i]);
        bytes += one;
      }
      debugText("doPlayTone: Received tone of %d bytes long (%s)", n, bytes.c_str());
      break;
    }
    case 70: {
      int n = le16(p + 1);
      debugText("doStatusCommand: Sending %d bytes of status / health for device <id:%d/>", n, id);
      ZuDataBlock block{p + 3, n};
      raiseDevice(d, EVENT_HEALTH, &block);
      break;
    }
    case 72: doAuthentication(d, p); break;
    case 75: t.volume = p[0]; break;
    case 85:
      if (audioState(d) == 2) {
        d.identity.status |= 0x2000;
        bumpStatusSequence(d.identity);
        debugText("doAudioTimeout: device '%s', socket %d (%d)", d.identity.name, sock, id);
      }
      break;
    case 90: {
      int v = p[0];
      d.inUse = v;
      setStatus(d, 1);
      raiseDevice(d, EVENT_COMMAND_90, &v);
      raiseDevice(d, EVENT_STATUS_CHANGE);
      break;
    }
    case 94:
      talkOn(d, true, p[0], "doMicOnRTP: Killed Play Audio Thread ***",
             "DLL doMicOnRTP: Talking for socket %d (%d).  Status set to LISTENING");
      break;
    case 101: {
      int v[4] = {p[0] >> 4, (p[0] >> 3) & 1, p[0] & 7, p[1]};
      raiseDevice(d, EVENT_GPIO_VALUES, v);
      break;
    }
    case 103: {
      t.extBoards[0] = p[0];
      t.extBoards[1] = p[1] | (p[2] << 16);
      t.extBoards[2] = p[3];
      int v[3] = {t.extBoards[0], t.extBoards[1], t.extBoards[2]};
      d.answerFlags |= 1u;
      raiseDevice(d, EVENT_EXT_BOARDS, v);
      break;
    }
    case 105:
      t.extBank[(p[0] >> 3) & 15] = p[1];
      d.answerFlags |= 2u;
      break;
    case 108: {
      int n = p[1];
      if (n > kMaxSerialData) {
        debugText("doExtSerialData: Invalid data length of %d received", n);
        break;
      }
      ZuSerialData data{p[0], n, p + 2};
      raiseDevice(d, EVENT_SERIAL_DATA, &data);
      break;
    }
    case 109:
      debugText("doZCcommand: zone controller answer of type %d (%d bytes) from socket %d (%d) not handled", p[0],
                p[1], sock, id);
      break;
    case 111: debugText("Audio jitter reported by socket %d (%d)", sock, id); break;
    case 117:
      ++t.counter117;
      raiseDevice(d, EVENT_COMMAND_117);
      break;
    case 119:
      ++t.counter119;
      raiseDevice(d, EVENT_COMMAND_119);
      break;
    case 120: doRCCommands(d, p, le16(p + 1)); break;
    case 122: {
      int n = p[0];
      const std::uint8_t* codes = p + 1;
      // Each code is read only when the command carries it.
      if (n >= 1) {
        std::uint32_t v = sipRegisterValue(codes[0]);
        if (v != 0xFFFFFFFFu) d.identity.status = sipRegisterStatusWord(d, v);
      }
      if (n >= 2) {
        std::uint32_t v = sipInviteValue(codes[1]);
        if (v != 0xFFFFFFFFu) d.identity.status = sipInviteStatusWord(d, v);
      }
      bumpStatusSequence(d.identity);
      raiseDevice(d, EVENT_STATUS_CHANGE);
      break;
    }
    case 129:
      talkOn(d, false, 7, "doMICONuLaw: Killing Play Audio Thread for socket %d (%d) ***",
             "DLL doMICONuLaw: Talking for socket %d (%d).  Status set to LISTENING");
      break;
    case 130: {
      int n = le16(p + 1);
      std::string text(reinterpret_cast<const char*>(p + 3), static_cast<size_t>(n));
      ZuDeviceText data{n, p[0], text.data()};
      raiseEvent(EVENT_COMMAND_130, id, nullptr, &data);
      break;
    }
    case 140: {
      if (p[0] != 1) break;
      if (p[1] < 1) {
        debugText("WiFi firmware answer without its step byte from socket %d (%d)", sock, id);
        break;
      }
      int progress = p[2];
      t.firmwareProgress = progress;
      if (SessionPtr owner = d.owner.lock())
        raiseSessionEvent(owner.get(), EVENT_FIRMWARE_STATUS, id, &d.identity, &progress);
      break;
    }
    case 201:
      if (p[0] == 2) {
        t.codecRegister = p[1] | (p[2] << 8);
        t.codecValue = p[3];
        d.answerFlags |= 4u;
        ZuRegisterValue v{t.codecRegister, t.codecValue};
        raiseEvent(EVENT_COMMAND_201, id, nullptr, &v);
      }
      break;
    case 203:
      if (p[0] == 2) {
        t.zcRegister = p[1];
        t.zcValue = p[2];
        d.answerFlags |= 8u;
        ZuRegisterValue v{t.zcRegister, t.zcValue};
        raiseEvent(EVENT_COMMAND_203, id, nullptr, &v);
      }
      break;
    case 5: case 43: case 50: case 63: case 67: case 69:
      break;  // known, nothing to do
    default:
      debugText("Unsupported Command %d received from socket %d (%d)", code, sock, id);
  }
}

// One out-of-band byte: the banner text, status texts and the end-of-audio
// reports "PWM off!" and "PWM_tout".
void outOfBand(DeviceRecord& d, std::uint8_t b) {
  TcpLink& t = d.tcp;
  t.oobd[t.oobdPos++] = static_cast<char>(b);
  if (t.oobdPos >= kOobdSize) t.oobdPos = 0;
  t.oobd[t.oobdPos] = 0;
  std::memmove(t.window, t.window + 1, 7);
  t.window[7] = b;

  static const char kEnd[] = "PWM off!";
  static const char kTimeout[] = "PWM_tout";
  if (b == static_cast<std::uint8_t>(kEnd[t.matchPos]) || b == static_cast<std::uint8_t>(kTimeout[t.matchPos])) {
    if (++t.matchPos < 8) return;
  } else {
    t.matchPos = (t.matchArmed.load() && b == 'P') ? 1 : 0;
    return;
  }
  if (t.matchArmed.load() && b == '!') {
    debugText("Tarnbridge: processRecv EOT status = IDLE for socket %d (%d)", d.socket.load(), d.deviceId.load());
    setStatus(d, 1);
  } else {
    debugText("Tarnbridge: processRecv TIMEOUT status = TIMEOUT for socket %d (%d)", d.socket.load(),
              d.deviceId.load());
    if (audioState(d) == 2) setStatus(d, 0x2002);
  }
  t.matchPos = 0;
  t.matchArmed = false;
  raiseDevice(d, EVENT_STATUS_CHANGE);
}

void bannerCheck(DeviceRecord& d) {
  TcpLink& t = d.tcp;
  int n = d.recvFill;
  if (n <= 24) return;
  const char* p = reinterpret_cast<const char*>(d.buf.recvBuffer);
  if (std::memcmp(p, kBannerStart, kBannerStartLength) != 0) {
    t.bannerCheckDone = true;
    return;
  }
  if (std::memcmp(p + kBannerStartLength, " v1.8.", 6) == 0) debugText("Invalid V1.8 PIC found");
}

// Reads a decimal number at text[i..end); false when no digit is there.
bool readDecimal(const char* text, int end, int& i, int& out) {
  if (i >= end || !std::isdigit(static_cast<unsigned char>(text[i]))) return false;
  long v = 0;
  while (i < end && std::isdigit(static_cast<unsigned char>(text[i]))) {
    if (v < 100000) v = v * 10 + (text[i] - '0');
    ++i;
  }
  out = static_cast<int>(v);
  return true;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Up to two hex digits at text[i..end).
int readHex(const char* text, int end, int& i) {
  int v = 0;
  for (int k = 0; k < 2 && i < end && hexDigit(text[i]) >= 0; ++k) v = v * 16 + hexDigit(text[i++]);
  return v;
}

// "-hi[.lo]" starting at the next '-' from i; false when the text ends first.
bool readPair(const char* text, int end, int& i, std::uint8_t& hi, std::uint8_t& lo) {
  while (i < end && text[i] != '-') ++i;
  if (i >= end) return false;
  ++i;
  if (i >= end) return false;
  hi = static_cast<std::uint8_t>(readHex(text, end, i));
  lo = 0;
  if (i < end && text[i] == '.') {
    ++i;
    if (i >= end) return false;
    lo = static_cast<std::uint8_t>(readHex(text, end, i));
  }
  return true;
}

void stateConnected(DeviceRecord& d);

}  // namespace

bool parseBanner(char* text, int length, Banner& out, bool* certain) {
  if (certain) *certain = true;
  // The eighth byte of a parsed banner is rewritten to '=': accept both.
  auto isBannerStart = [&] {
    if (length < kBannerStartLength) return false;
    char saved = text[7];
    text[7] = '-';
    bool same = std::memcmp(text, kBannerStart, kBannerStartLength) == 0;
    text[7] = saved;
    return same;
  };
  bool prefixed = isBannerStart();
  int start = prefixed ? kBannerStartLength : 0;
  int i;
  if (start < length && text[start] == 'v')
    i = start + 1;
  else if (start + 1 < length && text[start + 1] == 'v')
    i = start + 2;
  else
    return false;
  Banner b;
  for (int k = 0; k < 4; ++k) {
    if (!readDecimal(text, length, i, b.ver[k])) {
      if (i >= length) return false;  // more to come
      b.ver[k] = 0;
    }
    if (i >= length) return false;
    ++i;  // the separator
  }
  if (i >= length) return false;
  if (b.ver[0] < 5) {
    b.ver[4] = static_cast<unsigned char>(text[i++]);
  } else if (!readDecimal(text, length, i, b.ver[4])) {
    if (i >= length) return false;
  }
  if (!readPair(text, length, i, b.opHi, b.opLo)) return false;
  int ftStart = i;
  if (!readPair(text, length, i, b.ftHi, b.ftLo)) return false;
  // The text may stop in the middle of the last number: only a byte after
  // it, or a full two-digit low part, makes the banner certainly whole.
  if (certain && i >= length) {
    int dot = -1;
    for (int k = ftStart; k < length; ++k)
      if (text[k] == '.') dot = k;
    *certain = dot >= 0 && length - dot - 1 >= 2;
  }
  if (prefixed) text[7] = '=';
  out = b;
  return true;
}

namespace {

void stateConnected(DeviceRecord& d) {
  TcpLink& t = d.tcp;
  if (t.oobdPos <= 7) return;
  Banner b;
  bool certain = true;
  if (!parseBanner(t.oobd, t.oobdPos, b, &certain)) return;
  if (!certain && t.bannerSeenAt != t.oobdPos) {
    // Maybe cut short: take it as it is only if the next chunk adds nothing.
    t.bannerSeenAt = t.oobdPos;
    return;
  }
  std::memcpy(t.ver, b.ver, sizeof t.ver);
  t.opHi = b.opHi;
  t.opLo = b.opLo;
  t.ftHi = b.ftHi;
  t.ftLo = b.ftLo;
  for (int k = 0; k < 4; ++k) d.version[k] = b.ver[k];
  if (t.ftLo & 0x08) {
    t.hookCapable = true;
    t.onHook = true;
  }
  SessionPtr owner = d.owner.lock();
  // Audio over RTP needs both RTP capability bits; the per-connection RTP
  // socket is made only for sessions that asked for it.
  t.rtpPerConnection = owner && owner->udpRtpPerConnection && (d.capabilities.load() & 0x6) == 0x6;
  int sock = d.socket.load(), id = d.deviceId.load();
  debugText("processRecv: Started intercom '%s', socket %d (%d), v%d.%d.%d.%d.%d op=%02x.%02x ft=%02x.%02x",
            d.identity.name, sock, id, t.ver[0], t.ver[1], t.ver[2], t.ver[3], t.ver[4], t.opHi, t.opLo, t.ftHi,
            t.ftLo);
  if (t.ver[0] < 5 && t.opHi == 46) {
    debugText("Found v%d.%d.%d.%d.%d op=%02x.%02x ft=%02x.%02x", t.ver[0], t.ver[1], t.ver[2], t.ver[3], t.ver[4],
              t.opHi, t.opLo, t.ftHi, t.ftLo);
    debugText("Searched '%s'", t.oobd);
    static const std::uint8_t first[5] = {DLE, 0xFC, 0xFD, 0xFD, 0x00};
    static const std::uint8_t second[6] = {DLE, 0xFD, 0x00, 0x00, 0x00, 0x00};
    sendFrame(d, first, 5);
    platform::sleepMs(connectionTimings().oldDevicePauseMs);
    sendFrame(d, second, 6);
    d.bAbort = 1;
    return;
  }
  if (t.ver[0] == 0) {
    debugText("Resetting Connection for socket %d (%d).  Bad initial version info received.  OOBDpos = %d, curPos = %d",
              sock, id, t.oobdPos, d.recvFill);
    for (int k = 0; k < t.oobdPos; ++k) {
      unsigned char c = static_cast<unsigned char>(t.oobd[k]);
      debugText("Byte %d of OOBD = 0x%02x '(%c)'", k, c, std::isalnum(c) ? c : '*');
    }
    d.bAbort = 1;
    d.state = STATE_NOTHING;
    return;
  }
  sendDeviceTime(d, true);
  if (t.ftLo & 0x20) {
    static const std::uint8_t f1[6] = {DLE, 0x13, 0x1E, 0x00, 0x00, 0x00};
    static const std::uint8_t f2[5] = {DLE, 0x78, 0x00, 0x00, 0x00};
    static const std::uint8_t f3[5] = {DLE, 0x78, 0x01, 0x00, 0x00};
    sendFrame(d, f1, 6);
    sendFrame(d, f2, 5);
    sendFrame(d, f3, 5);
  }
  std::optional<PasswordRecord> rec;
  if (owner) rec = owner->passwords.find(d.identity.mac);
  if (!rec) {
    d.state = STATE_TEST_RECONNECT;
  } else if ((rec->flags & kPasswordTemporary) || rec->password[0] == 0) {
    owner->passwords.remove(d.identity.mac);
    d.state = STATE_TEST_RECONNECT;
  } else {
    std::memset(d.buf.password, 0, sizeof d.buf.password);
    std::memcpy(d.buf.password, rec->password, strnlen(rec->password, kPasswordMax));
    d.authenticated = 0;
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    std::string nonce = libraryChallenge(d.identity.name, d.buf.password, tm.tm_hour, tm.tm_min, tm.tm_sec);
    std::memset(d.buf.nonce, 0, sizeof d.buf.nonce);
    std::memcpy(d.buf.nonce, nonce.data(), std::min(nonce.size(), kDigestTextLength));
    std::uint8_t frame[kAuthFrameSize];
    buildAuthFrame(kAuthChallenge, nonce, frame);
    sendUnblocked(d, frame, kAuthFrameSize, 0, false);
    d.state = STATE_WAIT_RESPONSE;
  }
}

// Keeps the bytes from `from` to the end of the chunk for the next one.
void carryRest(DeviceRecord& d, int from) {
  int n = d.recvFill - from;
  if (n <= 0) return;
  std::memmove(d.buf.carryOver + d.carryLen, d.buf.recvBuffer + from, static_cast<size_t>(n));
  d.carryLen += n;
}

}  // namespace

int doCheckBuffer(DeviceRecord& d, int position, int needed) {
  int fill = d.recvFill;
  if (position >= 0 && needed >= 0 && fill >= position + needed) return needed;
  if (position < 0) position = 0;
  if (position > fill) position = fill;
  if (position < 2) debugText("*** doCheckBuffer: Can not save original 2 bytes");
  if (d.carryLen > 0) debugText("*** doCheckBuffer: Already have saved data of %d len.", d.carryLen);
  // Nothing saved yet: keep the command bytes too (as far as they are in the
  // buffer). Already saved: append the partial data.
  int from = d.carryLen > 0 ? position : (position >= 2 ? position - 2 : 0);
  int count = fill - from;
  int newLen = d.carryLen + count;
  int kept = 0;
  if (newLen > kCarryOverSize) {
    debugText("*** doCheckBuffer: Socket %d (%d) Would overflow %d > %d (%d-%d), %d", d.socket.load(),
              d.deviceId.load(), newLen, kCarryOverSize, fill, position, d.carryLen);
    d.carryLen = 0;
    // The incomplete command cannot be kept; it is skipped as a whole.
    kept = fill - (position >= 2 ? position - 2 : 0);
  } else {
    std::memmove(d.buf.carryOver + d.carryLen, d.buf.recvBuffer + from, static_cast<size_t>(count));
    d.carryLen = newLen;
    ++d.savedCount;
    kept = count;
  }
  testBufferOverrunCheck("doCheckBuffer", d);
  return 1 - kept;
}

CommandLength commandLength(std::uint8_t code, const std::uint8_t* p, int available) {
  CommandLength r;
  auto fixed = [&](int n) {
    r.known = true;
    r.length = n;
    return r;
  };
  auto need = [&](int header) {
    r.header = header;
    return available >= header;
  };
  switch (code) {
    case 5: case 22: case 101: case 105: return fixed(2);
    case 12: case 15: case 17: case 50: case 67: case 69: case 75: case 90: case 94: return fixed(1);
    case 43: case 48: case 203: return fixed(3);
    case 44: return fixed(6);
    case 72: return fixed(1 + static_cast<int>(kDigestTextLength));
    case 103: case 201: return fixed(4);
    case 46:
      if (!need(1)) return r;
      return fixed(p[0] <= kMaxNameOnWire ? 1 + p[0] : 0);
    case 64:
      if (!need(1)) return r;
      return fixed(p[0] < kMaxToneLength ? 1 + p[0] : 1);
    case 122:
      if (!need(1)) return r;
      return fixed(1 + p[0]);
    case 108:
      if (!need(2)) return r;
      return fixed(p[1] <= kMaxSerialData ? 2 + p[1] : 2);
    case 109: case 140:
      if (!need(2)) return r;
      return fixed(2 + p[1]);
    case 70: case 120: case 130:
      if (!need(3)) return r;
      return fixed(3 + le16(p + 1));
    default: return fixed(0);
  }
}

void processRecv(DeviceRecord& d) {
  TcpLink& t = d.tcp;
  if (!t.bannerCheckDone) bannerCheck(d);
  const std::uint8_t* buf = d.buf.recvBuffer;
  const int n = d.recvFill;
  int i = 0;
  if (t.skipRemaining) {
    int k = static_cast<int>(std::min<std::uint32_t>(t.skipRemaining, static_cast<std::uint32_t>(n)));
    i += k;
    t.skipRemaining -= static_cast<std::uint32_t>(k);
  }
  while (i < n) {
    std::uint8_t b = buf[i];
    if (t.dleSeen) {
      t.dleSeen = false;
      t.matchPos = 0;
      if (t.talkMode && !t.dleAudio && b != 4) {
        putMicData(d, DLE);
        putMicData(d, b);
        ++i;
        continue;
      }
      int pos = i + 1;
      CommandLength len = commandLength(b, buf + pos, n - pos);
      if (!len.known) {
        // The length field itself is not here yet: keep the command.
        doCheckBuffer(d, pos, len.header);
        break;
      }
      if (2 + len.length > kMaxFrame) {
        debugText("processRecv: Command %d of %d bytes from socket %d (%d) is too long, skipped", b, len.length,
                  d.socket.load(), d.deviceId.load());
        int have = std::min(len.length, n - pos);
        t.skipRemaining = static_cast<std::uint32_t>(len.length - have);
        i = pos + have;
        continue;
      }
      if (doCheckBuffer(d, pos, len.length) != len.length) break;  // kept for the next read
      runCommand(d, b, buf + pos, len.length);
      i = pos + len.length;
      continue;
    }
    if (b == DLE) {
      if (i + 1 == n) {
        // A DLE at the end of the chunk: its code comes with the next one.
        carryRest(d, i);
        break;
      }
      t.dleSeen = true;
    } else if (t.talkMode) {
      putMicData(d, b);
    } else if (!(firmwareVersionWord(d) >= 0x05030316 && (t.opHi & 1))) {
      outOfBand(d, b);
    }
    ++i;
  }

  sendMicData(d);

  switch (d.state.load()) {
    case STATE_WAITING: {
      static const std::uint8_t ask[2] = {DLE, 0x2A};
      sendFrame(d, ask, 2);
      d.state = STATE_CONNECTED;
      break;
    }
    case STATE_CONNECTED: stateConnected(d); break;
    case STATE_WAIT_RESPONSE:
      if (d.authenticated.load()) d.state = STATE_TEST_RECONNECT;
      break;
    case STATE_TEST_RECONNECT: testReconnect(d); break;
    default: break;
  }
}

void processReceived(DeviceRecord& d, int n) {
  int carried = d.carryLen;
  if (carried) {
    std::memcpy(d.buf.recvBuffer, d.buf.carryOver, static_cast<size_t>(carried));
    d.carryLen = 0;
  }
  d.recvFill = n + carried;
  processRecv(d);
}

void processChunk(DeviceRecord& d, const std::uint8_t* data, int n) {
  while (n > 0) {
    int room = kRecvBufferSize - d.carryLen;
    int take = std::min(n, room);
    std::memcpy(d.buf.recvBuffer + d.carryLen, data, static_cast<size_t>(take));
    processReceived(d, take);
    data += take;
    n -= take;
  }
}

void bumpStatusSequence(DeviceIdentity& identity) {
  if (identity.statusSequence + 1 > 100000)
    identity.statusSequence = 0;
  else
    ++identity.statusSequence;
}

std::uint32_t makeDeviceStatus(DeviceRecord& d, std::uint32_t base) {
  bumpStatusSequence(d.identity);
  if (base == 0) return 0;
  std::uint32_t s = base | (d.identity.status & ~0xC0FFu);
  if (d.inUse.load()) s |= 0x8000;
  if (d.tcp.onHook && (d.tcp.hookCapable || d.tcp.ver[4] == 15)) s |= 0x4000;
  return s;
}

std::uint32_t sipInviteStatusWord(DeviceRecord& d, std::uint32_t value) {
  if (value > 15) debugText("sipInviteStatusWord: Invalid status > 0xf (0x%x)", value);
  return (value << 16) | (d.identity.status & ~0xF0000u);
}

std::uint32_t sipRegisterStatusWord(DeviceRecord& d, std::uint32_t value) {
  if (value > 15) debugText("sipRegisterStatusWord: Invalid status > 0xf (0x%x)", value);
  return (value << 20) | (d.identity.status & 0xFF0FFFFFu);
}

void putMicData(DeviceRecord& d, std::uint8_t b) {
  TcpLink& t = d.tcp;
  if (t.micCount >= kMicBufferSize) sendMicData(d);
  if (t.micCount >= kMicBufferSize) {
    debugText("putMicData: Buffer Overflow");
    return;
  }
  t.mic[t.micCount++] = b;
}

void sendMicData(DeviceRecord& d) {
  TcpLink& t = d.tcp;
  if (t.micCount == 0) return;
  if (!t.talkMode) debugText("sendMicData: Sending received MIC data while NOT in Talk mode");
  if (t.inResync) debugText("sendMicData: Sending MIC data while in resync");
  ZuMicData data{t.mic, t.micCount, t.audioFormat};
  raiseDevice(d, EVENT_MIC_DATA, &data);
  t.micCount = 0;
}

void deviceTimeFrame(std::time_t now, bool dst, std::uint8_t out[10]) {
  std::tm u{};
  gmtime_r(&now, &u);
  int seconds = u.tm_hour * 3600 + u.tm_min * 60 + u.tm_sec;
  out[0] = DLE;
  out[1] = 0x5C;
  out[2] = static_cast<std::uint8_t>(u.tm_yday & 0xff);
  out[3] = static_cast<std::uint8_t>((u.tm_yday >> 8) & 0xff);
  out[4] = static_cast<std::uint8_t>(u.tm_year & 0xff);
  out[5] = static_cast<std::uint8_t>(u.tm_wday);
  out[6] = static_cast<std::uint8_t>(seconds & 0xff);
  out[7] = static_cast<std::uint8_t>((seconds >> 8) & 0xff);
  out[8] = static_cast<std::uint8_t>((seconds >> 16) & 0xff);
  out[9] = dst ? 1 : 0;
}

void sendDeviceTime(DeviceRecord& d, bool force) {
  if (d.tcp.ver[0] < 5) return;
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  int dst = local.tm_isdst > 0 ? 1 : 0;
  if (!force && dst == d.tcp.dstSent) return;
  std::uint8_t frame[10];
  deviceTimeFrame(now, dst != 0, frame);
  d.tcp.dstSent = dst;
  int seconds = frame[6] | (frame[7] << 8) | (frame[8] << 16);
  debugText("%sSystem Time Sent to %d as %d DoY, %d Year, %d DoW, %d Seconds since Midnight %s",
            force ? "Force " : "", d.deviceId.load(), frame[2] | (frame[3] << 8), frame[4], frame[5], seconds,
            dst ? "DST" : "Std");
  sendUnblocked(d, frame, 10, 0, false);
}

int DLEencodeBuffer(std::uint8_t* buffer, int limit, int count, int deviceId, int* samplesTaken) {
  if (samplesTaken) *samplesTaken = count;
  if (count <= 0) return count < 0 ? 0 : count;
  int dles = static_cast<int>(std::count(buffer, buffer + count, DLE));
  if (dles == 0 && count <= limit) return count;
  std::vector<std::uint8_t> encoded;
  encoded.reserve(static_cast<size_t>(count + dles));
  int taken = 0;
  for (; taken < count; ++taken) {
    int size = buffer[taken] == DLE ? 2 : 1;
    if (static_cast<int>(encoded.size()) + size > limit) break;
    encoded.push_back(buffer[taken]);
    if (size == 2) encoded.push_back(DLE);
  }
  if (taken < count)
    debugText("DLEencodeBuffer: DLE Encode BufferOverrun for socket %d, adjusting %d samples to %d", deviceId, count,
              taken);
  std::memcpy(buffer, encoded.data(), encoded.size());
  if (samplesTaken) *samplesTaken = taken;
  return static_cast<int>(encoded.size());
}

}  // namespace tarnbridge
