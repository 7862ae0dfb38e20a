// Host audio to endpoints that take RTP: every packet is read back by the
// simulated endpoint's own parser (its log line per packet) and checked
// here against RFC 3550's fixed header: version 2, the payload type of the
// audio type, the marker on the first packet only, sequence numbers from
// 0, timestamps of 160 per packet, one SSRC (start seconds | session
// handle), the payloads equal to the audio, and the closing packet
// (payload type 126, the endpoint's MAC).
#include <algorithm>
#include <chrono>
#include <ctime>
#include <numeric>
#include <thread>

#include "audio_fixture.h"

using namespace audiotest;

namespace {

constexpr int kUdpRtp = ZU_OPEN_UDP_RTP;
const std::vector<std::string> kRtpCaps = {"--caps", "0x0107"};

// The packets of one stream (up to its closing packet) are in order and
// whole; returns the audio payload count.
void expectStream(const std::vector<RtpSeen>& p, int payloadType, int handle, std::time_t t0, std::time_t t1,
                  std::size_t audioPackets) {
  ASSERT_EQ(p.size(), audioPackets + 1);
  for (std::size_t k = 0; k < p.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(p[k].verdict, "ok");
    EXPECT_EQ(p[k].seq, int(k));
    EXPECT_EQ(p[k].marker, k == 0 ? 1 : 0);
    EXPECT_EQ(p[k].ts, 160u * k);
    EXPECT_EQ(p[k].ssrc, p[0].ssrc);
    if (k < audioPackets) {
      EXPECT_EQ(p[k].type, payloadType);
      EXPECT_EQ(p[k].length, 160);
    }
  }
  EXPECT_EQ(p.back().type, 126);
  EXPECT_EQ(p.back().length, 6);
  // SSRC: the stream's start second, or'ed with the session handle.
  std::uint32_t ssrc = p[0].ssrc;
  EXPECT_EQ(ssrc & std::uint32_t(handle), std::uint32_t(handle));
  bool inRange = false;
  for (std::time_t t = t0 - 1; t <= t1 + 1; ++t)
    inRange = inRange || (std::uint32_t(t) | std::uint32_t(handle)) == ssrc;
  EXPECT_TRUE(inRange) << std::hex << ssrc;
}

struct RtpStreamCase {
  const char* name;
  std::uint32_t type;
  int payloadType;
  int code;
};

class RtpStream : public AudioTest, public ::testing::WithParamInterface<RtpStreamCase> {};

}  // namespace

// Stream mode: what the host sends is cut into 160-byte packets, the
// first ten 10 ms apart (the endpoint's jitter buffer), then 20 ms.
TEST_P(RtpStream, PacketsCarryTheAudio) {
  const RtpStreamCase& c = GetParam();
  connectOne(kUdpRtp, kRtpCaps);
  std::vector<std::uint8_t> audio = pattern(160 * 30, 5);
  std::time_t t0 = std::time(nullptr);
  ASSERT_EQ(ZuStartAudio(handle, id, c.type), 0);
  for (std::size_t k = 0; k < audio.size(); k += 800)
    ASSERT_EQ(ZuSendAudio(handle, id, audio.data() + k, 800), 0);
  ASSERT_EQ(ZuEndAudio(handle, id, 0), 0);
  std::time_t t1 = std::time(nullptr);
  // ZuEndAudio waited for the stream to go out, closing packet and all,
  // before it told the endpoint to stop.
  ASSERT_TRUE(waitFor([&] { return one.text().find("RTP STOP speaker") != std::string::npos; }, 10000))
      << one.text();
  std::vector<RtpSeen> p = rtpPackets(one.text());
  ASSERT_FALSE(p.empty()) << one.text();
  ASSERT_EQ(p.back().type, 126) << one.text();
  expectStream(p, c.payloadType, handle, t0, t1, 30);
  EXPECT_EQ(readBytes(one.rtp), audio);
  // The first ZuSendAudio told the endpoint where from and in what code.
  char start[64];
  std::snprintf(start, sizeof start, "RTP START speaker code=%d", c.code);
  EXPECT_NE(one.text().find(start), std::string::npos) << one.text();
  // Pacing, loosely: the first ten packets come faster than the rest. The
  // typical (median) gap of each part: a loaded machine stretches a gap
  // now and then, and the packets it made late are made up at twice the
  // pace, so an average could show the steady part as fast as the first.
  auto medianGap = [&](std::size_t from, std::size_t to) {
    std::vector<double> gaps;
    for (std::size_t k = from + 1; k <= to; ++k) gaps.push_back(p[k].t - p[k - 1].t);
    std::nth_element(gaps.begin(), gaps.begin() + std::ptrdiff_t(gaps.size() / 2), gaps.end());
    return gaps[gaps.size() / 2];
  };
  double fill = medianGap(0, 9), steady = medianGap(12, 29);
  EXPECT_LT(fill, 0.8 * steady) << fill << " s per packet at first, then " << steady;
  EXPECT_GT(steady, 0.015);
  // Nothing went over TCP.
  EXPECT_EQ(one.text().find("AUDIO START"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Types, RtpStream,
                         ::testing::Values(RtpStreamCase{"linear", 0, 100, 1}, RtpStreamCase{"ulaw", 2, 0, 7}),
                         [](const ::testing::TestParamInfo<RtpStreamCase>& i) {
                           return std::string(i.param.name);
                         });

// File mode: the clip framed by silence, and a last page of silence before
// the stream closes; one EVENT_AUDIO_DONE.
TEST_F(AudioTest, RtpFileClip) {
  connectOne(kUdpRtp, kRtpCaps);
  std::vector<std::uint8_t> clip = pattern(3200, 9);
  host.setClip(clip);
  std::time_t t0 = std::time(nullptr);
  ASSERT_EQ(ZuStartAudio(handle, id, 1), 0);
  ASSERT_TRUE(waitFor([&] { return host.count(EVENT_AUDIO_DONE) == 1; }, 20000)) << one.text();
  std::time_t t1 = std::time(nullptr);
  std::vector<std::uint8_t> want(4096, 0x7f);
  want.insert(want.end(), clip.begin(), clip.end());
  want.insert(want.end(), 4096 + 2048, 0x7f);
  ASSERT_EQ(want.size() % 160, 0u);
  std::vector<RtpSeen> p = rtpPackets(one.text());
  expectStream(p, 100, handle, t0, t1, want.size() / 160);
  EXPECT_EQ(readBytes(one.rtp), want);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(host.count(EVENT_AUDIO_DONE), 1);
}

// A stream whose length is not a whole number of packets: its last 50
// bytes go out in a last packet filled up with silence, before the closing
// one (every byte the host gave is played).
TEST_F(AudioTest, RtpStreamPlaysItsLastPartPacket) {
  connectOne(kUdpRtp, kRtpCaps);
  std::vector<std::uint8_t> audio = pattern(160 * 12 + 50, 21);
  std::time_t t0 = std::time(nullptr);
  ASSERT_EQ(ZuStartAudio(handle, id, 0), 0);
  ASSERT_EQ(ZuSendAudio(handle, id, audio.data(), int(audio.size())), 0);
  ASSERT_EQ(ZuEndAudio(handle, id, 0), 0);
  std::time_t t1 = std::time(nullptr);
  ASSERT_TRUE(waitFor([&] { return one.text().find("RTP STOP speaker") != std::string::npos; }, 10000))
      << one.text();
  std::vector<RtpSeen> p = rtpPackets(one.text());
  expectStream(p, 100, handle, t0, t1, 13);
  std::vector<std::uint8_t> want = audio;
  want.resize(13 * 160, 0x7f);
  EXPECT_EQ(readBytes(one.rtp), want);
}

// Fewer bytes than a packet: nothing is sent, and the sender says once
// that it starves.
TEST_F(AudioTest, RtpSenderStarvesOnce) {
  connectOne(kUdpRtp, kRtpCaps);
  ASSERT_EQ(ZuStartAudio(handle, id, 0), 0);
  std::vector<std::uint8_t> audio = pattern(159, 1);
  ASSERT_EQ(ZuSendAudio(handle, id, audio.data(), 159), 0);
  ASSERT_TRUE(waitFor([&] { return linesWith("threadRTPsend: Starved for socket") >= 1; }, 10000));
  std::this_thread::sleep_for(std::chrono::milliseconds(400));  // a packet or line more would have come
  EXPECT_TRUE(rtpPackets(one.text()).empty());
  EXPECT_EQ(linesWith("threadRTPsend: Starved for socket"), 1);
}

// One shared RTP port, two endpoints: each receives only its own stream,
// whichever of the sockets on that port sent it.
TEST_F(AudioTest, SharedPortEachEndpointGetsItsOwn) {
  SimEndpoint two{2, "two"};
  ASSERT_TRUE(two.ns.ok()) << two.ns.error();
  open(0, [&] { ASSERT_EQ(ZuRTPConfig(handle, 20100, 1), 0); });
  int a = connect(one, "02:54:42:00:01:11", kRtpCaps);
  int b = connect(two, "02:54:42:00:01:22", kRtpCaps);
  ASSERT_NE(a, 0);
  ASSERT_NE(b, 0);
  std::vector<std::uint8_t> toA = pattern(160 * 12, 1), toB = pattern(160 * 8, 100);
  ASSERT_EQ(ZuStartAudio(handle, a, 0), 0);
  ASSERT_EQ(ZuStartAudio(handle, b, 2), 0);
  ASSERT_EQ(ZuSendAudio(handle, a, toA.data(), int(toA.size())), 0);
  ASSERT_EQ(ZuSendAudio(handle, b, toB.data(), int(toB.size())), 0);
  std::thread endA([&] { EXPECT_EQ(ZuEndAudio(handle, a, 0), 0); });
  EXPECT_EQ(ZuEndAudio(handle, b, 0), 0);
  endA.join();
  // Each stream ended with its closing packet before its endpoint was told
  // to stop.
  for (SimEndpoint* e : {&one, &two}) {
    ASSERT_TRUE(waitFor([&] { return e->text().find("RTP STOP speaker") != std::string::npos; }, 10000))
        << e->text();
    EXPECT_NE(e->text().find("RTP CLOSED"), std::string::npos) << e->text();
  }
  EXPECT_NE(one.text().find("port=20100"), std::string::npos);
  std::vector<RtpSeen> pa = rtpPackets(one.text()), pb = rtpPackets(two.text());
  ASSERT_EQ(pa.size(), 13u);
  ASSERT_EQ(pb.size(), 9u);
  for (auto& p : pa) EXPECT_EQ(p.verdict, "ok");
  for (auto& p : pb) EXPECT_EQ(p.verdict, "ok");
  EXPECT_EQ(pa[0].type, 100);
  EXPECT_EQ(pb[0].type, 0);
  EXPECT_EQ(readBytes(one.rtp), toA);
  EXPECT_EQ(readBytes(two.rtp), toB);
}
