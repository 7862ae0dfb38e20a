// The command-stream reader against a record whose socket is one end of a
// socket pair: what the host is told, what the library answers, and how
// the stream survives split, over-long and short frames.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Tarnbridge.h"
#include "TarnbridgeEvents.h"
#include "auth/digest.h"
#include "devices/collector.h"
#include "devices/device_io.h"
#include "devices/device_list.h"
#include "devices/device_record.h"
#include "discovery/discovery.h"
#include "host_events.h"
#include "records/config_record.h"
#include "runtime/session.h"
#include "tcp/connection.h"
#include "tcp/device_time.h"
#include "tcp/firmware_progress.h"
#include "tcp/framing.h"
#include "tcp/handshake.h"
#include "tcp/reconnect.h"
#include "devices/status_words.h"
#include "tcp/timings.h"

using namespace tarnbridge;
using Bytes = std::vector<std::uint8_t>;
using tcptest::Host;
using tcptest::Seen;

namespace {

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

const Bytes kMac = {0x02, 0x54, 0x42, 0x00, 0x00, 0x42};

Bytes record1024() {
  Bytes r(1024, 0);
  std::memcpy(r.data(), kMac.data(), 6);
  r[40] = 8;
  std::strcpy(reinterpret_cast<char*>(r.data() + 46), "Lobby");
  for (int i = 200; i < 1024; ++i) r[size_t(i)] = std::uint8_t(i * 7);
  return r;
}

// Frames from the endpoint are built from the command names; what the
// library sends back is checked against the bytes themselves.
using C = EndpointCommand;

// 0x10, the command's code, its data.
Bytes cmd(EndpointCommand code, const Bytes& data = {}) {
  Bytes f = {DLE, wire(code)};
  f.insert(f.end(), data.begin(), data.end());
  return f;
}

// A command with a 16-bit length after its first data byte.
Bytes withLength(EndpointCommand code, std::uint8_t first, const Bytes& data) {
  return cat({cmd(code, {first, std::uint8_t(data.size() & 0xff), std::uint8_t(data.size() >> 8)}), data});
}

// An RC answer: 10 78 sub, 16-bit length, data.
Bytes rc(RcAnswer sub, const Bytes& data) {
  return withLength(C::RcAnswer, wire(sub), data);
}

class Stream : public ::testing::Test {
 protected:
  Host host;
  int handle = 0;
  int peer = -1;
  DevicePtr d;

  void SetUp() override {
    int flags = 0;
    ZuOpen(&handle, &flags, &Host::callback, &host);  // only the callback is needed
    ASSERT_GT(handle, 0);
    connectionTimings().oldDevicePauseMs = 0;
    d = fresh();
  }
  void TearDown() override {
    if (peer >= 0) ::close(peer);
    if (d && d->socket.load() >= 0) ::close(d->socket.load());
    resetConnectionTimings();
    ZuClose(handle);
  }
  DevicePtr fresh() {
    if (peer >= 0) ::close(peer);
    int sv[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, sv), 0);
    auto r = newDeviceRecord("test");
    r->socket = sv[0];
    peer = sv[1];
    r->deviceId = 77;
    r->owner = findSession(handle);
    r->identity.status = 1;
    return r;
  }
  // What the library sent to the endpoint so far.
  Bytes sent() {
    Bytes out;
    std::uint8_t b[8192];
    for (;;) {
      ssize_t n = ::recv(peer, b, sizeof b, 0);
      if (n <= 0) break;
      out.insert(out.end(), b, b + n);
    }
    return out;
  }
  void feed(const Bytes& b) { processChunk(*d, b.data(), int(b.size())); }
  std::vector<Seen> nonDebug() {
    std::lock_guard<std::mutex> g(host.m);
    return host.events;
  }
};

// A stream that exercises most command shapes: fixed, length byte,
// 16-bit length, records, talk mode with audio and a doubled DLE.
Bytes richStream() {
  Bytes health = withLength(C::StatusHealth, 0x01, {'h', 'e', 0x10, 'l', 'o'});
  return cat({cmd(C::Mac, kMac),
              cmd(C::Name, {5}),
              text("Lobby"),
              rc(RcAnswer::Capabilities, {0x05, 0x01}),
              rc(RcAnswer::Imin, record1024()),
              health,
              cmd(C::KeyState, {wire(KeyState::Press), 7}),
              cmd(C::InUse, {0x10}),
              {0x34},  // in use 0x10 (the status reads idle), a text byte
              cmd(C::MicOnDle, {0x03}),
              {'a', 0x10, 0x10, 'b'},
              cmd(C::MicOff),  // DLE-audio talk
              cmd(C::MicOn),
              {'x', 0x10, 0x05, 'y'},
              cmd(C::MicOff),                  // plain talk
              cmd(C::SipStatus, {2, 1, 5})});  // SIP status
}

}  // namespace

// Split into two reads at every position, the stream tells the host exactly
// what it tells in one read, and the endpoint sees the same answers.
TEST_F(Stream, AFrameSplitAtEveryPositionIsHandledOnce) {
  // Audio may be handed over in more pieces when split; everything else
  // must be identical, and the audio bytes the same in total.
  auto summary = [&](Bytes& audio) {
    std::vector<Seen> out;
    for (auto& e : nonDebug()) {
      if (e.code == EVENT_MIC_DATA)
        audio.insert(audio.end(), e.data.begin(), e.data.end() - 1);
      else
        out.push_back(e);
    }
    return out;
  };
  Bytes s = richStream();
  feed(s);
  Bytes audioWhole;
  std::vector<Seen> whole = summary(audioWhole);
  Bytes answersWhole = sent();
  ASSERT_GE(whole.size(), 10u);
  EXPECT_EQ(d->capabilities.load(), 0x105u);
  EXPECT_STREQ(d->identity.name, "Lobby");

  for (size_t cut = 1; cut < s.size(); ++cut) {
    d = fresh();
    host.clear();
    processChunk(*d, s.data(), int(cut));
    processChunk(*d, s.data() + cut, int(s.size() - cut));
    Bytes audio;
    std::vector<Seen> split = summary(audio);
    ASSERT_EQ(split.size(), whole.size()) << "cut at " << cut;
    for (size_t i = 0; i < split.size(); ++i) {
      EXPECT_EQ(split[i].code, whole[i].code) << "cut at " << cut << " event " << i;
      EXPECT_EQ(split[i].data, whole[i].data) << "cut at " << cut << " event " << i;
    }
    EXPECT_EQ(audio, audioWhole) << "cut at " << cut;
    EXPECT_EQ(sent(), answersWhole) << "cut at " << cut;
    EXPECT_EQ(d->carryLen, 0);
  }
}

TEST_F(Stream, TheHostSeesEachCommandWithItsData) {
  feed(richStream());
  auto imin = host.of(EVENT_IMIN);
  ASSERT_EQ(imin.size(), 1u);
  EXPECT_EQ(imin[0].data, record1024());
  EXPECT_EQ(imin[0].id, 77);
  auto health = host.of(EVENT_HEALTH);
  ASSERT_EQ(health.size(), 1u);
  EXPECT_EQ(health[0].data, (Bytes{'h', 'e', 0x10, 'l', 'o'}));
  auto key = host.of(EVENT_KEY_PRESS);
  ASSERT_EQ(key.size(), 1u);
  ZuKeyPress k;
  std::memcpy(&k, key[0].data.data(), sizeof k);
  EXPECT_EQ(k.state, 0);  // a press
  EXPECT_EQ(k.key, 7);
  auto mic = host.of(EVENT_MIC_DATA);
  Bytes audio;
  for (auto& m : mic) audio.insert(audio.end(), m.data.begin(), m.data.end() - 1);
  // DLE-audio mode: 10 10 is one 0x10. Plain talk mode: 10 05 is audio.
  EXPECT_EQ(audio, (Bytes{'a', 0x10, 'b', 'x', 0x10, 0x05, 'y'}));
  EXPECT_EQ(mic.front().data.back(), 3);  // the format of code 12
  EXPECT_EQ(host.of(EVENT_MIC_ON).size(), 2u);
  EXPECT_EQ(host.of(EVENT_MIC_OFF).size(), 2u);
  EXPECT_EQ(host.of(EVENT_COMMAND_90).size(), 1u);
  // SIP: register code 1 -> 1 in bits 20-23, invite code 5 -> 3 in 16-19.
  EXPECT_EQ((d->identity.status >> 20) & 0xf, 1u);
  EXPECT_EQ((d->identity.status >> 16) & 0xf, 3u);
  EXPECT_EQ(d->identity.status & 0x8000, 0x8000u);  // in use
}

// A frame longer than the reader can hold is skipped by its length, across
// reads, and the frames after it are read normally; nothing inside it is
// taken for a command.
TEST_F(Stream, AnOverLongFrameIsSkippedByItsLength) {
  Bytes body(6000, 0x41);
  Bytes inner = cmd(C::Mac, {0x02, 0x54, 0x42, 9, 9, 9});
  std::copy(inner.begin(), inner.end(), body.begin() + 3000);
  Bytes s = cat({withLength(C::StatusHealth, 0x00, body), cmd(C::Mac, kMac)});
  for (size_t step : {size_t(1000), size_t(4096), s.size()}) {
    d = fresh();
    host.clear();
    for (size_t i = 0; i < s.size(); i += step)
      processChunk(*d, s.data() + i, int(std::min(step, s.size() - i)));
    EXPECT_EQ(Bytes(d->identity.mac, d->identity.mac + 6), kMac) << step;
    EXPECT_TRUE(host.of(EVENT_HEALTH).empty());
    EXPECT_TRUE(host.saw("processRecv: Command 70 of 6003 bytes"));
    EXPECT_EQ(d->tcp.skipRemaining, 0u);
  }
  // The largest frame that fits (a 4091-byte health block) is read whole,
  // even split.
  d = fresh();
  host.clear();
  Bytes big(4091, 0x55);
  Bytes f = withLength(C::StatusHealth, 0x00, big);
  ASSERT_EQ(f.size(), size_t(kMaxFrame));
  processChunk(*d, f.data(), 100);
  processChunk(*d, f.data() + 100, int(f.size() - 100));
  auto h = host.of(EVENT_HEALTH);
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0].data, big);
}

// Every command's length is checked before its fields are read.
TEST_F(Stream, ShortAndOverLongFieldsAreBounded) {
  // A name of 50 characters fits the wire but not the field: 48 are kept.
  std::string fifty(50, 'N');
  feed(cat({cmd(C::Name, {50}), text(fifty)}));
  EXPECT_EQ(std::string(d->identity.name), std::string(48, 'N'));
  // 51 is over the wire limit: only the code is taken, the rest is text.
  d = fresh();
  feed(cat({cmd(C::Name, {51}), text("abc")}));
  EXPECT_EQ(d->identity.name[0], 0);
  EXPECT_EQ(std::string(d->tcp.oobd, 4), std::string("3abc"));

  // SIP status without codes, with one code, and register code 100 -> 3.
  d = fresh();
  std::uint32_t before = d->identity.status;
  feed(cmd(C::SipStatus, {0}));
  EXPECT_EQ(d->identity.status, before);
  feed(cmd(C::SipStatus, {1, 100}));
  EXPECT_EQ((d->identity.status >> 20) & 0xf, 3u);
  EXPECT_EQ(host.of(EVENT_STATUS_CHANGE).size(), 2u);

  // A WiFi firmware answer without its step byte reports nothing.
  host.clear();
  feed(cat({cmd(C::WifiFirmware, {wire(WifiFirmwareAnswer::Progress), 0}), cmd(C::WifiFirmware, {2, 1, 9})}));
  EXPECT_TRUE(host.of(EVENT_FIRMWARE_STATUS).empty());

  // Records: a short one is refused, a long one keeps 1024 bytes.
  feed(rc(RcAnswer::Imin, Bytes(20, 1)));
  EXPECT_TRUE(host.of(EVENT_IMIN).empty());
  Bytes longer = cat({record1024(), Bytes(100, 0xEE)});
  feed(rc(RcAnswer::Setc, longer));
  auto setc = host.of(EVENT_SETC);
  ASSERT_EQ(setc.size(), 1u);
  EXPECT_EQ(setc[0].data, record1024());
  feed(rc(RcAnswer::AudioProfile, Bytes(461, 1)));
  EXPECT_TRUE(host.of(EVENT_IMIA).empty());

  // Serial data over 64 bytes and a tone of 128 are refused.
  feed(cmd(C::ExtSerialData, {1, 65}));
  EXPECT_TRUE(host.saw("doExtSerialData: Invalid data length of 65 received"));
  feed(cmd(C::PlayTone, {128}));
  EXPECT_TRUE(host.saw("Invalid Tone Length 128"));
  EXPECT_EQ(d->firstBadGuard(), 0);
}

// A record that arrives only over TCP is the device's record for everyone
// who reads its flags, and the host gets a copy of its own, not the
// device's shared buffer.
TEST_F(Stream, ARecordOverTcpIsStoredAndTheHostGetsACopy) {
  ASSERT_FALSE(d->hasIcomConfig.load());
  Bytes r = record1024();
  r[ZU_REC_FLAGS_192] = ZU_REC_SIP_ALLOWED;
  r[ZU_REC_FLAGS_140] = ZU_REC_ANSWERS_PINGS;  // the endpoint expects its pings answered
  feed(rc(RcAnswer::Imin, r));
  auto imin = host.of(EVENT_IMIN);
  ASSERT_EQ(imin.size(), 1u);
  EXPECT_EQ(imin[0].data, r);
  EXPECT_NE(imin[0].raw, static_cast<const void*>(d->icomConfig.get()));
  EXPECT_TRUE(d->hasIcomConfig.load());
  EXPECT_TRUE(icomConfigBit(*d, ZU_REC_FLAGS_192, ZU_REC_SIP_ALLOWED));
  EXPECT_TRUE(icomConfigBit(*d, ZU_REC_FLAGS_140, ZU_REC_ANSWERS_PINGS));

  // A shorter record replaces it and the rest of the copy is zero.
  Bytes shorter(r.begin(), r.begin() + 300);
  shorter[ZU_REC_FLAGS_140] = 0;
  feed(rc(RcAnswer::Setc, shorter));
  auto setc = host.of(EVENT_SETC);
  ASSERT_EQ(setc.size(), 1u);
  Bytes expected = shorter;
  expected.resize(1024, 0);
  EXPECT_EQ(setc[0].data, expected);
  EXPECT_EQ(Bytes(d->icomConfig.get(), d->icomConfig.get() + 1024), expected);
  EXPECT_FALSE(icomConfigBit(*d, ZU_REC_FLAGS_140, ZU_REC_ANSWERS_PINGS));
}

// An endpoint that reported itself in use and then dropped its connection:
// once the connection thread has ended, the collector frees the record (and
// with it its descriptor), as it does for one that was idle.
TEST_F(Stream, AnEndedConnectionIsCollectedWhetherInUseOrIdle) {
  for (bool inUse : {true, false}) {
    SCOPED_TRACE(inUse ? "in use" : "idle");
    d = fresh();
    if (inUse) {
      feed(cmd(C::InUse, {0x05}));  // in use by 5
      ASSERT_EQ(d->inUse.load(), 5);
    }
    d->started = true;
    d->bAbort = 1;  // the connection loop ends at once
    threadConnection(d.get());
    EXPECT_EQ(d->threadIcomID.load(), 0u);
    EXPECT_EQ(d->inUse.load(), 0);
    d->timeDeleted = std::time(nullptr) - 3600;  // ended an hour ago
    linkDevice(d, "test");
    std::weak_ptr<DeviceRecord> weak = d;
    d.reset();
    doGarbageCollection();
    EXPECT_TRUE(weak.expired());
  }
}

// With the keep-alive capability the host tells the endpoint its interval.
TEST_F(Stream, KeepAliveCapabilityGetsTheInterval) {
  ASSERT_EQ(ZuSetKeepAliveInterval(handle, 300), 0);
  feed(rc(RcAnswer::Capabilities, {0x00, 0x08}));
  EXPECT_EQ(d->capabilities.load(), 0x800u);
  EXPECT_EQ(sent(), (Bytes{0x10, 0x78, 0x0C, 0x02, 0x00, 300 & 0xff, 300 >> 8}));
  feed(rc(RcAnswer::Capabilities, {0x05, 0x01}));
  EXPECT_TRUE(sent().empty());
}

TEST_F(Stream, EndOfAudioPatterns) {
  d->tcp.matchArmed = true;
  d->identity.status = 2;  // talking
  feed(text("xxPWM off!"));
  EXPECT_EQ(d->identity.status & 0xff, 1u);
  EXPECT_EQ(host.of(EVENT_STATUS_CHANGE).size(), 1u);
  EXPECT_FALSE(d->tcp.matchArmed.load());
  EXPECT_TRUE(host.saw("processRecv EOT status = IDLE"));

  // Not armed: a time-out report while talking sets bit 0x2000.
  host.clear();
  d->identity.status = 2;
  feed(text("PWM_tout"));
  EXPECT_EQ(d->identity.status & 0x20ff, 0x2002u);
  EXPECT_EQ(host.of(EVENT_STATUS_CHANGE).size(), 1u);
}

// Identification, version request, banner, device time and the reconnect
// test, as the endpoint drives them.
TEST_F(Stream, IdentificationBannerAndAnnouncement) {
  feed(cat({cmd(C::Mac, kMac), cmd(C::Name, {5}), text("Lobby")}));
  EXPECT_EQ(d->state.load(), STATE_CONNECTED);
  EXPECT_EQ(sent(), (Bytes{0x10, 0x2A}));
  feed(text("CONNECT-HV5 client v7.2.0.22.1-01.00-00.28"));
  EXPECT_EQ(d->state.load(), STATE_TEST_RECONNECT);
  EXPECT_EQ(d->tcp.ver[0], 7);
  EXPECT_EQ(d->tcp.ver[3], 22);
  EXPECT_EQ(d->tcp.ver[4], 1);
  EXPECT_EQ(d->tcp.opHi, 1);
  EXPECT_EQ(d->tcp.ftLo, 0x28);
  EXPECT_TRUE(d->tcp.hookCapable);
  Bytes out = sent();
  ASSERT_EQ(out.size(), 10u + 6 + 5 + 5);
  EXPECT_EQ(out[0], 0x10);
  EXPECT_EQ(out[1], 0x5C);
  EXPECT_EQ(Bytes(out.begin() + 10, out.end()),
            (Bytes{0x10, 0x13, 0x1E, 0, 0, 0, 0x10, 0x78, 0, 0, 0, 0x10, 0x78, 1, 0, 0}));
  // The next chunk runs the reconnect test and announces the connection.
  feed(cmd(C::CommandIdle));
  EXPECT_EQ(d->state.load(), STATE_RUNNING);
  ASSERT_EQ(host.of(EVENT_NEW_CONNECTION).size(), 1u);
  EXPECT_EQ(host.of(EVENT_NEW_CONNECTION)[0].id, 77);
  EXPECT_EQ(d->identity.status & 0x4000, 0x4000u);  // on hook, hook-capable
}

// An endpoint that sends its banner and then nothing more is announced by
// the connection's next pass, without waiting for more data.
TEST_F(Stream, AHandshakeEndingWithTheLastChunkIsAnnouncedWithoutMoreData) {
  feed(cat({cmd(C::Mac, kMac), cmd(C::Name, {5}), text("Lobby")}));
  feed(text("CONNECT-HV5 client v7.2.0.22.1-01.00-00.00"));
  ASSERT_EQ(d->state.load(), STATE_TEST_RECONNECT);
  EXPECT_TRUE(host.of(EVENT_NEW_CONNECTION).empty());
  EXPECT_TRUE(doConnectionState(*d, d->tcp.startMs));
  EXPECT_EQ(d->state.load(), STATE_RUNNING);
  ASSERT_EQ(host.of(EVENT_NEW_CONNECTION).size(), 1u);
  EXPECT_EQ(host.of(EVENT_NEW_CONNECTION)[0].id, 77);
}

TEST_F(Stream, BannerParsing) {
  struct Case {
    const char* text;
    bool complete;
    bool certain;
    int major, fifth;
    int opHi, opLo, ftHi, ftLo;
  } cases[] = {
      {"CONNECT-HV5 client v7.2.0.22.1-01.00-00.28", true, true, 7, 1, 0x01, 0x00, 0x00, 0x28},
      {"CONNECT=HV5 client v7.2.0.22.1-01.00-00.28", true, true, 7, 1, 0x01, 0x00, 0x00,
       0x28},  // parsed before
      {"CONNECT-HV5 client v5.3.3.22.15-3-a.7", true, false, 5, 15, 0x03, 0, 0x0a, 0x07},
      {"CONNECT-HV5 client v5.3.3.22.15-3-a.7\r\n", true, true, 5, 15, 0x03, 0, 0x0a, 0x07},
      {"xv4.1.2.3.Q-2e.01-00.20", true, true, 4, 'Q', 0x2e, 0x01, 0x00, 0x20},
      {"CONNECT-HV5 client v7.2", false, false, 0, 0, 0, 0, 0, 0},
      {"CONNECT-HV5 client v7.2.0.22.1-01.00", false, false, 0, 0, 0, 0, 0, 0},
      {"no version here", false, false, 0, 0, 0, 0, 0, 0},
  };
  for (auto& c : cases) {
    std::string t = c.text;
    Banner b;
    bool certain = false;
    EXPECT_EQ(parseBanner(t.data(), int(t.size()), b, &certain), c.complete) << c.text;
    if (!c.complete) continue;
    EXPECT_EQ(certain, c.certain) << c.text;
    EXPECT_EQ(b.ver[0], c.major) << c.text;
    EXPECT_EQ(b.ver[4], c.fifth) << c.text;
    EXPECT_EQ(b.opHi, c.opHi) << c.text;
    EXPECT_EQ(b.opLo, c.opLo) << c.text;
    EXPECT_EQ(b.ftHi, c.ftHi) << c.text;
    EXPECT_EQ(b.ftLo, c.ftLo) << c.text;
  }
}

TEST_F(Stream, BadAndOldBannersAbortTheConnection) {
  d->state = STATE_CONNECTED;
  feed(text("v0.0.0.0.0-00-00"));
  EXPECT_FALSE(d->bAbort.load());  // it may go on; the next chunk decides
  feed(cmd(C::CommandIdle));
  EXPECT_TRUE(d->bAbort.load());
  EXPECT_EQ(d->state.load(), STATE_NOTHING);
  EXPECT_TRUE(host.saw("Bad initial version info received"));
  EXPECT_TRUE(host.saw("Byte 0 of OOBD = 0x76 '(v)'"));

  d = fresh();
  d->state = STATE_CONNECTED;
  feed(text("CONNECT-HV5 client v4.1.0.9.X-2e.00-00.00"));
  EXPECT_TRUE(d->bAbort.load());
  // sendUnblocked sends nothing once aborted, so both frames went first.
  EXPECT_EQ(sent(), (Bytes{0x10, 0xFC, 0xFD, 0xFD, 0x00, 0x10, 0xFD, 0, 0, 0, 0}));
}

// The host challenges an endpoint that has a password; the endpoint's
// answer is the digest Python's hashlib computes (see the end-to-end test);
// a wrong answer fails the connection with event 35.
TEST_F(Stream, AuthenticationAnswerDecidesTheState) {
  SessionPtr s = findSession(handle);
  s->passwords.create(kMac.data(), "Lobby", "secret");
  feed(cat({cmd(C::Mac, kMac), cmd(C::Name, {5}), text("Lobby")}));
  sent();
  feed(text("CONNECT-HV5 client v7.2.0.22.1-01.00-00.00"));
  EXPECT_EQ(d->state.load(), STATE_WAIT_RESPONSE);
  Bytes out = sent();
  ASSERT_EQ(out.size(), 10u + 35);
  EXPECT_EQ(Bytes(out.begin() + 10, out.begin() + 13), (Bytes{0x10, 0x48, 0x00}));
  std::string nonce(out.begin() + 13, out.end());
  EXPECT_EQ(nonce, std::string(d->buf.nonce));
  // Handed back as the endpoint's own challenge, it is not answered (the
  // answer would be the one it wants).
  feed(cmd(C::Authentication, cat({{wire(AuthSub::Challenge)}, Bytes(nonce.begin(), nonce.end())})));
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(host.saw("repeats a challenge of the library's - not answered"));

  Bytes wrong = cmd(C::Authentication, cat({{wire(AuthSub::Answer)}, Bytes(32, '0')}));
  feed(wrong);
  EXPECT_EQ(d->state.load(), STATE_FAILED_AUTHENTICATION);
  EXPECT_FALSE(doConnectionState(*d, 0));
  auto failed = host.of(EVENT_AUTHENTICATION_FAILED);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(std::string(failed[0].data.begin(), failed[0].data.end()), "Authentication from Server failed");
  EXPECT_EQ(failed[0].status, 0u);  // refused: not usable
  EXPECT_EQ(d->status(), 0u);

  // The endpoint refusing the host's answer to its challenge is reported
  // too, once for that answer; a refusal of an answer the host never gave
  // is not.
  host.clear();
  feed(cmd(C::Authentication, cat({{wire(AuthSub::Refused)}, Bytes(32, 'x')})));
  EXPECT_TRUE(host.of(EVENT_AUTHENTICATION_FAILED).empty());
  feed(cmd(C::Authentication, cat({{wire(AuthSub::Challenge)}, Bytes(32, '7')})));
  out = sent();
  ASSERT_EQ(out.size(), 35u);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 3), (Bytes{0x10, 0x48, 0x01}));
  feed(cmd(C::Authentication, cat({{wire(AuthSub::Refused)}, Bytes(32, 'x')})));
  feed(cmd(C::Authentication, cat({{wire(AuthSub::Refused)}, Bytes(32, 'x')})));
  failed = host.of(EVENT_AUTHENTICATION_FAILED);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(std::string(failed[0].data.begin(), failed[0].data.end()), "Authentication from device failed");
  EXPECT_EQ(failed[0].status, 0u);

  // No answer at all within its time: refused as well, and the host hears
  // of it.
  d = fresh();
  host.clear();
  feed(cat({cmd(C::Mac, kMac), cmd(C::Name, {5}), text("Lobby")}));
  feed(text("CONNECT-HV5 client v7.2.0.22.1-01.00-00.00"));
  ASSERT_EQ(d->state.load(), STATE_WAIT_RESPONSE);
  EXPECT_TRUE(doConnectionState(*d, d->tcp.startMs));
  EXPECT_FALSE(doConnectionState(*d, d->tcp.startMs + std::uint64_t(connectionTimings().authenticationMs) + 1));
  failed = host.of(EVENT_AUTHENTICATION_FAILED);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(std::string(failed[0].data.begin(), failed[0].data.end()), "No authentication answer from device");
  EXPECT_EQ(failed[0].status, 0u);
}

// A connection's first MAC is its own: another one, in any state (the
// password it is challenged with is its first MAC's), ends the connection,
// and the record keeps the MAC it gave first.
TEST_F(Stream, AnotherMacEndsTheConnectionInEveryState) {
  const Bytes kOther = {0x02, 0x54, 0x42, 0x00, 0x00, 0x43};
  SessionPtr s = findSession(handle);
  s->passwords.create(kMac.data(), "Lobby", "secret");
  Bytes banner = text("CONNECT-HV5 client v7.2.0.22.1-01.00-00.00");
  Bytes identify = cat({cmd(C::Mac, kMac), cmd(C::Name, {5}), text("Lobby")});
  struct Case {
    const char* name;
    std::vector<Bytes> chunks;  // what brings the connection to the state
    int state;
  } cases[] = {
      {"MAC only", {cmd(C::Mac, kMac)}, STATE_NOTHING},
      {"MAC and name", {identify}, STATE_CONNECTED},
      {"challenged", {identify, banner}, STATE_WAIT_RESPONSE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    d = fresh();
    d->tcp.nConnectionNumber = 3;
    for (const Bytes& chunk : c.chunks) feed(chunk);
    ASSERT_EQ(d->state.load(), c.state);
    feed(cmd(C::Mac, kMac));  // the same MAC again is taken as ever
    EXPECT_FALSE(d->bAbort.load());
    feed(cmd(C::Mac, kOther));
    EXPECT_TRUE(d->bAbort.load());
    EXPECT_TRUE(d->tcp.identityRefused);
    EXPECT_TRUE(d->hasMac(kMac.data()));
    EXPECT_TRUE(host.saw("announced MAC=02:54:42:00:00:43 while identifying itself - disconnecting"));
    EXPECT_FALSE(d->authenticated.load());
  }
}

// Until the host is told of a connection nothing of it reaches the host:
// its talk, keys, status and answers are dropped, its record is held and
// follows the announcement under the id announced, and lookups do not find
// it. Once announced, everything is raised as ever.
TEST_F(Stream, NothingOfAConnectionReachesTheHostBeforeItIsAnnounced) {
  SessionPtr s = findSession(handle);
  s->passwords.create(kMac.data(), "Lobby", "secret");
  d->tcp.nConnectionNumber = 4;
  linkDevice(d, "test");
  struct Unlink {
    ~Unlink() { takeAllDevices("test"); }
  } unlink;
  feed(cat({cmd(C::Mac, kMac), cmd(C::Name, {5}), text("Lobby")}));
  feed(text("CONNECT-HV5 client v7.2.0.22.1-01.00-00.00"));
  ASSERT_EQ(d->state.load(), STATE_WAIT_RESPONSE);
  Bytes r = record1024();
  Bytes talk(500, 0x41);
  feed(cat({rc(RcAnswer::Imin, r), cmd(C::MicOn), talk, cmd(C::MicOff), cmd(C::KeyState, {wire(KeyState::Press), 5}),
            withLength(C::StatusHealth, 0x01, {'h', 'i'}), cmd(C::InUse, {0x00}), cmd(C::Counter117),
            cmd(C::CodecRegister, {0x02, 0x01, 0x00, 0x07}), withLength(C::Text, 0x01, {'t'}),
            cmd(C::GpioValues, {0x12, 0x34}), cmd(C::Command61)}));
  EXPECT_TRUE(nonDebug().empty());
  EXPECT_TRUE(host.saw("dropped until the host is told of the connection"));
  EXPECT_EQ(findDeviceById(77), nullptr);
  EXPECT_EQ(findDeviceByMac(kMac.data()), nullptr);
  EXPECT_EQ(findDeviceByMac(kMac.data(), true), nullptr);

  // The right answer: the connection is announced, and its record follows.
  std::string answer = endpointResponse("Lobby", "secret", std::string(d->buf.nonce));
  feed(cmd(C::Authentication, cat({{wire(AuthSub::Answer)}, Bytes(answer.begin(), answer.end())})));
  EXPECT_TRUE(doConnectionState(*d, d->tcp.startMs));
  ASSERT_EQ(d->state.load(), STATE_RUNNING);
  auto seen = nonDebug();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].code, EVENT_NEW_CONNECTION);
  EXPECT_EQ(seen[0].id, 77);
  EXPECT_EQ(seen[1].code, EVENT_IMIN);
  EXPECT_EQ(seen[1].id, 77);
  Bytes expected = r;
  std::memset(expected.data() + ZU_REC_DEVICE_PASSWORD, 0, ZU_REC_DEVICE_PASSWORD_SIZE + 1);
  std::memcpy(expected.data() + ZU_REC_DEVICE_PASSWORD, "secret", 6);
  EXPECT_EQ(seen[1].data, expected);
  EXPECT_EQ(findDeviceById(77), d);
  EXPECT_EQ(findDeviceByMac(kMac.data()), d);

  // Announced: the endpoint is heard.
  host.clear();
  feed(cat({cmd(C::MicOn), talk, cmd(C::MicOff), cmd(C::KeyState, {wire(KeyState::Press), 5})}));
  EXPECT_EQ(host.of(EVENT_MIC_ON).size(), 1u);
  EXPECT_EQ(host.of(EVENT_MIC_OFF).size(), 1u);
  EXPECT_EQ(host.of(EVENT_KEY_PRESS).size(), 1u);
  ASSERT_FALSE(host.of(EVENT_MIC_DATA).empty());
}

TEST_F(Stream, DleEncodingDoublesEveryDleAndNeverSplitsAPair) {
  struct Case {
    Bytes in;
    int limit;
    Bytes out;
    int taken;
  } cases[] = {
      {{1, 2, 3}, 8, {1, 2, 3}, 3},
      {{0x10}, 8, {0x10, 0x10}, 1},
      {{1, 0x10, 2, 0x10}, 8, {1, 0x10, 0x10, 2, 0x10, 0x10}, 4},
      // Only 4 bytes of room: the second DLE would not fit whole.
      {{1, 0x10, 2, 0x10}, 4, {1, 0x10, 0x10, 2}, 3},
      {{0x10, 0x10, 0x10}, 5, {0x10, 0x10, 0x10, 0x10}, 2},
  };
  for (auto& c : cases) {
    Bytes buf(size_t(std::max<int>(c.limit, int(c.in.size()))), 0xAA);
    std::copy(c.in.begin(), c.in.end(), buf.begin());
    int taken = -1;
    int n = DLEencodeBuffer(buf.data(), c.limit, int(c.in.size()), 1, &taken);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + n), c.out);
    EXPECT_EQ(taken, c.taken);
  }
}

TEST_F(Stream, StatusWordAndDeviceTime) {
  d->identity.status = 0x2F0003;
  d->inUse = 5;
  EXPECT_EQ(makeDeviceStatus(*d, 1), 0x2F8001u);
  EXPECT_EQ(makeDeviceStatus(*d, 0), 0u);
  d->identity.statusSequence = 100000;
  makeDeviceStatus(*d, 1);
  EXPECT_EQ(d->identity.statusSequence, 0u);
  EXPECT_EQ(sipRegisterStatusWord(*d, 3), 0x3F0003u);
  EXPECT_EQ(sipInviteStatusWord(*d, 4), 0x240003u);

  // 2026-12-12 10:40:32 UTC; the values are Python's time.gmtime (day of
  // year from 0, weekday from Sunday = 0).
  std::uint8_t f[10];
  deviceTimeFrame(1797072032, true, f);
  EXPECT_EQ(Bytes(f, f + 10), (Bytes{0x10, 0x5C, 345 & 0xff, 345 >> 8, 126, 6, 38432 & 0xff,
                                     (38432 >> 8) & 0xff, 38432 >> 16, 1}));
}

// The reconnect test against records in the device list.
// The zone controller's hook status reaches the session that owns the
// connection only; its firmware steps and those of a WiFi endpoint are kept
// for the transfer; empty frames are consumed without a byte read.
TEST_F(Stream, ZoneControllerAndFirmwareSteps) {
  Host other;
  int second = 0, flags = 0;
  ASSERT_EQ(ZuOpen(&second, &flags, &Host::callback, &other), 0);
  d->tcp.hookReports = true;
  feed(cmd(C::ZoneController, {254, 1, 0}));
  EXPECT_EQ(d->identity.status & kStatusOnHook, kStatusOnHook);
  EXPECT_EQ(host.of(EVENT_STATUS_CHANGE).size(), 1u);
  EXPECT_TRUE(other.of(EVENT_STATUS_CHANGE).empty());
  feed(cmd(C::ZoneController, {254, 1, 1}));
  EXPECT_EQ(d->identity.status & kStatusOnHook, 0u);

  // Firmware steps are kept for the transfer that waits for them, which
  // reports them; the dispatch itself raises nothing (a late or stray step
  // could otherwise follow a transfer's final status).
  struct Step {
    EndpointCommand code;
    std::uint8_t type, step;
  };
  const Step steps[] = {
      {C::ZoneController, 255, 1}, {C::ZoneController, 255, 3}, {C::ZoneController, 255, 0},
      {C::ZoneController, 255, 7}, {C::WifiFirmware, 1, 1},     {C::WifiFirmware, 1, 3},
      {C::WifiFirmware, 1, 0},     {C::WifiFirmware, 1, 7},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(int(wire(s.code)) * 1000 + s.step);
    host.clear();
    other.clear();
    d->firmwareAnswer = -1;
    feed(cmd(s.code, {s.type, 1, s.step}));
    EXPECT_EQ(d->firmwareAnswer.load(), s.step);
    EXPECT_TRUE(host.of(EVENT_FIRMWARE_STATUS).empty());
    EXPECT_TRUE(other.of(EVENT_FIRMWARE_STATUS).empty());
  }

  // Length 0: consumed with a line; the next frame is read as ever.
  host.clear();
  feed(cat({cmd(C::ZoneController, {255, 0}), cmd(C::WifiFirmware, {1, 0}), cmd(C::Counter117)}));
  EXPECT_TRUE(host.of(EVENT_FIRMWARE_STATUS).empty());
  EXPECT_EQ(host.of(EVENT_COMMAND_117).size(), 1u);
  EXPECT_TRUE(host.saw("doZCcommand: type 255 without data"));
  ZuClose(second);
}

// An answer the transfer goes on after is progress: 1 before anything was
// sent, else 100 + the percentage, below 200 (the transfer is not over
// while it waits for answers); never a final status.
TEST(FirmwareProgress, AnswersMapToProgressOnly) {
  EXPECT_EQ(firmwareProgressValue(1, 3), 133);
  EXPECT_EQ(firmwareProgressValue(5, 5), 199);
  EXPECT_EQ(firmwareProgressValue(9, 5), 199);  // never past the whole image
  EXPECT_EQ(firmwareProgressValue(0, 5), 1);
  EXPECT_EQ(firmwareProgressValue(5, 0), 1);  // no total: nothing counted
  EXPECT_EQ(firmwareProgressValue(std::uint64_t(1) << 40, std::uint64_t(1) << 41), 150);
  for (std::uint64_t total = 1; total <= 300; ++total)
    for (std::uint64_t sent = 0; sent <= total; ++sent) {
      int v = firmwareProgressValue(sent, total);
      ASSERT_TRUE(v == 1 || (v >= 100 && v <= 199)) << sent << " of " << total << ": " << v;
    }
}

class Reconnect : public Stream {
 protected:
  void TearDown() override {
    takeAllDevices("test");
    Stream::TearDown();
  }
  DevicePtr listed(std::uint64_t number, int id, int state) {
    auto r = newDeviceRecord("test");
    r->updateIdentity([&](DeviceIdentity& who) { std::memcpy(who.mac, kMac.data(), 6); });
    r->tcp.nConnectionNumber = number;
    r->deviceId = id;
    r->state = state;
    r->identity.statusSequence = 4242;
    linkDevice(r, "test");
    return r;
  }
};

// A running older record hands its id to the newer one: one
// EVENT_DISCONNECT for it, then EVENT_RECONNECT with the same id.
TEST_F(Reconnect, ANewerConnectionTakesOverTheRunningOne) {
  DevicePtr old = listed(5, 31, STATE_RUNNING);
  d->updateIdentity([&](DeviceIdentity& who) { std::memcpy(who.mac, kMac.data(), 6); });
  d->tcp.nConnectionNumber = 6;
  linkDevice(d, "test");
  EXPECT_EQ(highestConnectionNumber(*old), 6u);
  d->state = STATE_TEST_RECONNECT;
  feed(cmd(C::CommandIdle));
  EXPECT_EQ(d->state.load(), STATE_RUNNING);
  EXPECT_EQ(d->deviceId.load(), 31);
  // The host counts the id's status on from the old record's last.
  EXPECT_EQ(d->identity.statusSequence, 4243u);
  EXPECT_EQ(host.of(EVENT_RECONNECT).at(0).sequence, 4243u);
  EXPECT_TRUE(old->bAbort.load());
  EXPECT_EQ(old->state.load(), STATE_NOTHING);
  auto gone = host.of(EVENT_DISCONNECT);
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_EQ(gone[0].id, 31);
  auto back = host.of(EVENT_RECONNECT);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].id, 31);
  EXPECT_TRUE(host.of(EVENT_NEW_CONNECTION).empty());
  // Lookups by id now find the new record only.
  EXPECT_EQ(findDeviceById(31).get(), d.get());
}

// An older connection that reaches the test after a newer one exists is
// aborted and announces nothing.
TEST_F(Reconnect, AnOlderConnectionGivesWay) {
  DevicePtr newer = listed(9, 40, STATE_CONNECTED);
  d->updateIdentity([&](DeviceIdentity& who) { std::memcpy(who.mac, kMac.data(), 6); });
  d->tcp.nConnectionNumber = 8;
  linkDevice(d, "test");
  d->state = STATE_TEST_RECONNECT;
  feed(cmd(C::CommandIdle));
  EXPECT_TRUE(d->bAbort.load());
  EXPECT_NE(d->state.load(), STATE_RUNNING);
  EXPECT_FALSE(newer->bAbort.load());
  EXPECT_TRUE(host.of(EVENT_NEW_CONNECTION).empty());
  EXPECT_TRUE(host.of(EVENT_RECONNECT).empty());
  EXPECT_TRUE(host.saw("processRecv: Not latest connection (8<9)"));
}

// Sending on a connection whose endpoint reads slowly: frames from several
// threads arrive whole, and a frame a caller would rather give up is either
// not sent at all or sent whole.
class SlowReader : public ::testing::Test {
 protected:
  static constexpr size_t kFrame = 64 * 1024;
  int fds[2] = {-1, -1};
  DevicePtr r;
  std::atomic<bool> stop{false};
  Bytes got;
  std::thread reader;

  void SetUp() override {
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
    int small = 4096;
    ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ::setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    r = newDeviceRecord("test");
    r->socket = fds[0];
    // Fill the connection so that the senders meet a full buffer.
    Bytes filler(1024, 'F');
    while (::send(fds[0], filler.data(), filler.size(), MSG_DONTWAIT) > 0) {
    }
  }
  void TearDown() override {
    stopReading();
    if (r) r->socket = -1;
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
  // Reads 512 bytes about every millisecond until stopped, then the rest.
  void startReading() {
    reader = std::thread([this] {
      std::uint8_t b[512];
      for (;;) {
        bool last = stop.load();
        ssize_t n = ::recv(fds[1], b, sizeof b, 0);
        if (n > 0) got.insert(got.end(), b, b + n);
        if (n <= 0 && last) break;
        if (!last) std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
    });
  }
  void stopReading() {
    if (!reader.joinable()) return;
    stop = true;
    reader.join();
  }
  static Bytes frame(std::uint8_t fill) {
    Bytes f(kFrame, fill);
    f[0] = 0x10;
    f[1] = 0x78;
    return f;
  }
  // How many bytes of the frame filled with c arrived, and whether they
  // arrived in one piece.
  std::pair<size_t, bool> received(std::uint8_t c) const {
    auto first = std::find(got.begin(), got.end(), c);
    if (first == got.end()) return {0, true};
    auto last = std::find(got.rbegin(), got.rend(), c).base();
    size_t n = size_t(std::count(first, last, c));
    return {n, n == size_t(last - first)};
  }
};

TEST_F(SlowReader, FramesFromSeveralThreadsArriveWhole) {
  startReading();
  Bytes a = frame('A'), b = frame('B');
  std::atomic<int> senders{2};
  int sentA = 0, sentB = 0, pings = 0;
  std::thread ta([&] {
    sentA = sendUnblocked(*r, a.data(), int(a.size()), 0, false);
    --senders;
  });
  std::thread tb([&] {
    sentB = sendUnblocked(*r, b.data(), int(b.size()), 0, false);
    --senders;
  });
  std::thread tp([&] {
    static const std::uint8_t ping[2] = {0x10, 0x06};
    for (int i = 0; i < 2000 && senders.load() > 0; ++i) {
      if (sendUnblocked(*r, ping, 2, 0, i % 2 == 0) == 2) ++pings;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  ta.join();
  tb.join();
  tp.join();
  stopReading();
  EXPECT_EQ(sentA, int(kFrame));
  EXPECT_EQ(sentB, int(kFrame));
  // Every frame whole: kFrame - 2 fill bytes in one run each.
  for (std::uint8_t c : {'A', 'B'}) {
    auto [n, whole] = received(c);
    EXPECT_EQ(n, kFrame - 2) << c;
    EXPECT_TRUE(whole) << "bytes of another frame inside frame " << c;
  }
  // Each ping arrived as its own two bytes.
  size_t pingPairs = 0;
  for (size_t i = 0; i + 1 < got.size(); ++i)
    if (got[i] == 0x10 && got[i + 1] == 0x06) ++pingPairs;
  EXPECT_EQ(pingPairs, size_t(pings));
}

TEST_F(SlowReader, AFrameAlreadyStartedIsFinishedEvenWhenTheCallerWouldGiveUp) {
  // Room for part of the frame only: the first send goes out in part.
  std::uint8_t b[8192];
  ASSERT_GT(::recv(fds[1], b, sizeof b, 0), 0);
  startReading();
  Bytes c = frame('C');
  int sent = sendUnblocked(*r, c.data(), int(c.size()), 0, true);
  stopReading();
  auto [n, whole] = received('C');
  EXPECT_TRUE(whole);
  if (sent == 0) {
    EXPECT_EQ(n, 0u) << "a frame given up was sent in part";
  } else {
    EXPECT_EQ(n, kFrame - 2);
  }
  EXPECT_EQ(sent, int(kFrame)) << "the frame started and was abandoned";
}
