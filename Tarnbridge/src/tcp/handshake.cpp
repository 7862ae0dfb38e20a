#include "tcp/handshake.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include "TarnbridgeEvents.h"
#include "rtp/device_rtp.h"
#include "auth/digest.h"
#include "auth/passwords.h"
#include "devices/device_io.h"
#include "platform/thread.h"
#include "runtime/diagnostics.h"
#include "runtime/events.h"
#include "runtime/session.h"
#include "protocol/commands.h"
#include "devices/status_words.h"
#include "tcp/device_time.h"
#include "tcp/reconnect.h"
#include "tcp/timings.h"

namespace tarnbridge {

namespace {

constexpr const char kBannerStart[] = "CONNECT-HV5 client";
constexpr int kBannerStartLength = 18;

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

}  // namespace

void bannerCheck(DeviceRecord& d) {
  TcpLink& t = d.tcp;
  int n = d.recvFill;
  if (n <= 24) return;
  const char* p = reinterpret_cast<const char*>(d.stream->recvBuffer);
  if (std::memcmp(p, kBannerStart, kBannerStartLength) != 0) {
    t.bannerCheckDone = true;
    return;
  }
  if (std::memcmp(p + kBannerStartLength, " v1.8.", 6) == 0) debugText("Invalid V1.8 PIC found");
}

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

// The banner is complete: take the version, turn old devices away, send
// the time and the follow-up frames, and challenge the endpoint when its
// session has a password for it.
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
  t.hookReports = t.hookCapable || t.ver[4] == 15;
  SessionPtr owner = d.owner.lock();
  // Audio over RTP needs both RTP capability bits and the RTP socket (made
  // for sessions that asked for one per connection or share a port); the
  // capability word usually follows the banner, and decides it again.
  decideRtpAudio(d);
  int sock = d.socket.load(), id = d.deviceId.load();
  debugText("processRecv: Started intercom '%s', socket %d (%d), v%d.%d.%d.%d.%d op=%02x.%02x ft=%02x.%02x",
            d.name().c_str(), sock, id, t.ver[0], t.ver[1], t.ver[2], t.ver[3], t.ver[4], t.opHi.load(),
            t.opLo, t.ftHi, t.ftLo);
  if (t.ver[0] < 5 && t.opHi == 46) {
    debugText("Found v%d.%d.%d.%d.%d op=%02x.%02x ft=%02x.%02x", t.ver[0], t.ver[1], t.ver[2], t.ver[3],
              t.ver[4], t.opHi.load(), t.opLo, t.ftHi, t.ftLo);
    debugText("Searched '%s'", t.oobd);
    static const std::uint8_t first[5] = {DLE, wire(HostCommand::OldDeviceFirst), 0xFD, 0xFD, 0x00};
    static const std::uint8_t second[6] = {DLE, wire(HostCommand::OldDeviceSecond), 0x00, 0x00, 0x00, 0x00};
    sendUnblocked(d, first, 5, 0, false);
    platform::sleepMs(connectionTimings().oldDevicePauseMs);
    sendUnblocked(d, second, 6, 0, false);
    d.bAbort = 1;
    return;
  }
  if (t.ver[0] == 0) {
    debugText(
        "Resetting Connection for socket %d (%d).  Bad initial version info received.  OOBDpos = %d, curPos "
        "= %d",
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
  // An endpoint not asked for its capability word keeps the word 0.
  if (!(t.ftLo & 0x20)) d.capabilitiesKnown = true;
  if (t.ftLo & 0x20) {
    static const std::uint8_t f1[6] = {DLE, wire(HostCommand::BannerFollowUp), 0x1E, 0x00, 0x00, 0x00};
    static const std::uint8_t f2[5] = {DLE, wire(HostCommand::RcRequest), wire(RcRequest::Capabilities), 0x00,
                                       0x00};
    static const std::uint8_t f3[5] = {DLE, wire(HostCommand::RcRequest), wire(RcRequest::Identify), 0x00,
                                       0x00};
    sendUnblocked(d, f1, 6, 0, false);
    sendUnblocked(d, f2, 5, 0, false);
    sendUnblocked(d, f3, 5, 0, false);
  }
  std::array<std::uint8_t, 6> mac = d.mac();
  std::optional<PasswordRecord> rec;
  if (owner) rec = owner->passwords.find(mac.data());
  if (!rec) {
    d.state = STATE_TEST_RECONNECT;
  } else if ((rec->flags & kPasswordTemporary) || rec->password[0] == 0) {
    owner->passwords.remove(mac.data());
    d.state = STATE_TEST_RECONNECT;
  } else {
    d.setPassword(rec->password, strnlen(rec->password, kPasswordMax));
    d.authenticated = 0;
    std::optional<std::string> nonce = libraryChallenge();
    if (!nonce) {
      // Without a nonce nobody can be let in: the connection ends.
      debugText("processRecv: No random challenge for socket %d (%d) MAC=%s - the system's random source failed",
                sock, id, d.macString().c_str());
      d.bAbort = 1;
      return;
    }
    std::memset(d.buf.nonce, 0, sizeof d.buf.nonce);
    std::memcpy(d.buf.nonce, nonce->data(), std::min(nonce->size(), kDigestTextLength));
    // Out before it is sent: a peer that hands it back at once is not answered.
    t.challenge.hold(*nonce);
    std::uint8_t frame[kAuthFrameSize];
    buildAuthFrame(AuthSub::Challenge, *nonce, frame);
    sendUnblocked(d, frame, kAuthFrameSize, 0, false);
    d.state = STATE_WAIT_RESPONSE;
  }
}

}  // namespace

void connectionStateStep(DeviceRecord& d) {
  switch (d.state.load()) {
    case STATE_WAITING: {
      static const std::uint8_t ask[2] = {DLE, wire(HostCommand::VersionRequest)};
      sendUnblocked(d, ask, 2, 0, false);
      d.state = STATE_CONNECTED;
      break;
    }
    case STATE_CONNECTED:
      stateConnected(d);
      break;
    case STATE_WAIT_RESPONSE:
      if (d.authenticated.load()) d.state = STATE_TEST_RECONNECT;
      break;
    case STATE_TEST_RECONNECT:
      testReconnect(d);
      break;
    default:
      break;
  }
}

bool doConnectionState(DeviceRecord& d, std::uint64_t nowMs) {
  TcpLink& t = d.tcp;
  const ConnectionTimings& timings = connectionTimings();
  int sock = d.socket.load(), id = d.deviceId.load();
  int state = d.state.load();
  // Whatever the step, a connection that has not finished its handshake in
  // time is ended: a peer that stops half-way must not keep a thread and a
  // descriptor for ever.
  if (state != STATE_FAILED_AUTHENTICATION && nowMs > t.startMs &&
      nowMs - t.startMs > static_cast<std::uint64_t>(timings.handshakeMs)) {
    debugText(
        "doConnectionState: Handshake not finished after %d ms (state %d), disconnecting from socket %d (%d) "
        "MAC=%s",
        timings.handshakeMs, state, sock, id, d.macString().c_str());
    return false;
  }
  switch (state) {
    case STATE_NOTHING: {
      if (nowMs - t.nameRequestMs <= static_cast<std::uint64_t>(timings.identifyMs)) return true;
      if (!d.macKnown()) {
        static const std::uint8_t bye[2] = {DLE, wire(HostCommand::Goodbye)};
        sendUnblocked(d, bye, 2, 0, false);
        platform::sleepMs(timings.noMacPauseMs);
        debugText(
            "doConnectionState: No MAC address received after 10 seconds, disconnecting from socket %d (%d)",
            sock, id);
        return false;
      }
      if (t.nameRequests < 3) {
        ++t.nameRequests;
        t.nameRequestMs = nowMs;
        debugText("doConnectionState: Re-requesting intercom name from socket %d (%d)", sock, id);
        static const std::uint8_t ask[2] = {DLE, wire(HostCommand::NameRequest)};
        sendUnblocked(d, ask, 2, 0, false);
      }
      return true;
    }
    case STATE_WAIT_RESPONSE:
      if (nowMs - t.startMs > static_cast<std::uint64_t>(timings.authenticationMs)) {
        debugText(
            "doConnectionState: No Authentication Response recieved after 10 seconds, disconnecting from "
            "Socket %d (%d)",
            sock, id);
        // The host hears of the refused login, as of a wrong answer.
        setStatus(d, 0);
        raiseLoginFailed(d, "No authentication answer from device");
        return false;
      }
      return true;
    case STATE_TEST_RECONNECT:
      // The handshake's last step came with the last chunk read (the
      // banner, or the endpoint's login answer): the reconnect test runs now
      // instead of when the endpoint next sends something, which a quiet
      // endpoint does only when pinged.
      testReconnect(d);
      return true;
    case STATE_FAILED_AUTHENTICATION: {
      debugText(
          "doConnectionState: BAD Authenication receved for intercom '%s', socket %d (%d), disconnecting",
          d.name().c_str(), sock, id);
      setStatus(d, 0);  // refused: not usable, whatever the connection had said
      raiseLoginFailed(d, "Authentication from Server failed");
      return false;
    }
    default:
      return true;
  }
}

}  // namespace tarnbridge
