// The paced RTP sender: every packet read back field by field here (not
// with the library's reader), as RFC 3550 section 5.1 lays the header out.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "protocol/rtp_sender.h"

using namespace tarnbridge;

namespace {

struct Seen {
  std::vector<std::uint8_t> bytes;
};

struct Capture {
  std::mutex m;
  std::vector<Seen> packets;
  std::vector<std::string> lines;

  RtpSender::Stream stream(std::uint8_t type) {
    RtpSender::Stream s;
    s.send = [this](const std::uint8_t* p, std::size_t n) {
      std::lock_guard<std::mutex> g(m);
      packets.push_back({std::vector<std::uint8_t>(p, p + n)});
    };
    s.log = [this](const std::string& l) {
      std::lock_guard<std::mutex> g(m);
      lines.push_back(l);
    };
    s.ssrc = 0x5f123401;
    s.payloadType = type;
    s.closing = {0x02, 0x54, 0x42, 0x00, 0x01, 0x11};
    s.name = "socket 7 (1)";
    return s;
  }
  std::size_t count() {
    std::lock_guard<std::mutex> g(m);
    return packets.size();
  }
  int linesWith(const std::string& part) {
    std::lock_guard<std::mutex> g(m);
    int n = 0;
    for (auto& l : lines) n += l.find(part) != std::string::npos;
    return n;
  }
};

bool waitFor(const std::function<bool()>& f, int ms) {
  for (int k = 0; k < ms / 10; ++k) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return f();
}

std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

}  // namespace

TEST(RtpSender, StreamOfPacketsThenTheClosingOne) {
  Capture c;
  RtpSender s;
  ASSERT_TRUE(s.start(c.stream(100)));
  std::vector<std::uint8_t> audio(12 * 160 + 50);
  for (std::size_t k = 0; k < audio.size(); ++k) audio[k] = std::uint8_t(k * 13 + k / 256);
  // Pieces of uneven sizes, then the end.
  const std::size_t cuts[] = {1, 159, 161, 700, 31, 918};
  std::size_t at = 0;
  for (std::size_t n : cuts) {
    ASSERT_TRUE(s.post(audio.data() + at, n, false));
    at += n;
  }
  ASSERT_EQ(at, audio.size());
  ASSERT_TRUE(s.post(nullptr, 0, true));
  ASSERT_TRUE(waitFor([&] { return c.count() >= 14; }, 10000));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  s.stop();
  std::lock_guard<std::mutex> g(c.m);
  // Thirteen of audio (the last 50 bytes filled up with silence to a
  // whole packet: every byte posted is sent), then the closing one.
  ASSERT_EQ(c.packets.size(), 14u);
  std::vector<std::uint8_t> payloads;
  for (std::size_t k = 0; k < 13; ++k) {
    SCOPED_TRACE(k);
    const std::vector<std::uint8_t>& p = c.packets[k].bytes;
    ASSERT_EQ(p.size(), 12u + 160u);
    EXPECT_EQ(p[0], 0x80);                      // V=2, P=0, X=0, CC=0
    EXPECT_EQ(p[1] & 0x80, k == 0 ? 0x80 : 0);  // marker on the first only
    EXPECT_EQ(p[1] & 0x7f, 100);
    EXPECT_EQ(p[2] << 8 | p[3], int(k));
    EXPECT_EQ(be32(&p[4]), 160u * k);
    EXPECT_EQ(be32(&p[8]), 0x5f123401u);
    payloads.insert(payloads.end(), p.begin() + 12, p.end());
  }
  std::vector<std::uint8_t> want = audio;
  want.resize(13 * 160, 0x7f);
  EXPECT_EQ(payloads, want);
  const std::vector<std::uint8_t>& last = c.packets[13].bytes;
  ASSERT_EQ(last.size(), 18u);
  EXPECT_EQ(last[1], 126);
  EXPECT_EQ(last[2] << 8 | last[3], 13);
  EXPECT_EQ(be32(&last[4]), 13u * 160);
  EXPECT_EQ(std::vector<std::uint8_t>(last.begin() + 12, last.end()),
            (std::vector<std::uint8_t>{0x02, 0x54, 0x42, 0x00, 0x01, 0x11}));
}

TEST(RtpSender, UlawTypeAndStarvedOnce) {
  Capture c;
  RtpSender s;
  ASSERT_TRUE(s.start(c.stream(0)));
  std::vector<std::uint8_t> audio(159, 0xff);
  ASSERT_TRUE(s.post(audio.data(), audio.size(), false));
  ASSERT_TRUE(waitFor([&] { return c.linesWith("threadRTPsend: Starved for socket 7 (1) ***") >= 1; }, 10000));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a packet or line more would have come
  EXPECT_EQ(c.count(), 0u);
  EXPECT_EQ(c.linesWith("threadRTPsend: Starved for socket 7 (1) ***"), 1);
  ASSERT_TRUE(s.post(audio.data(), 1, false));
  ASSERT_TRUE(waitFor([&] { return c.count() == 1; }, 30000));
  EXPECT_EQ(c.linesWith("threadRTPsend: Not starved for socket 7 (1) ***"), 1);
  s.stop();
  std::lock_guard<std::mutex> g(c.m);
  EXPECT_EQ(c.packets[0].bytes[1], 0x80);  // marker, u-law
}

TEST(RtpSender, TooMuchQueuedDropsNodesAndStopEndsIt) {
  Capture c;
  RtpSender s;
  EXPECT_FALSE(s.post(nullptr, 0, true));  // not started
  ASSERT_TRUE(s.start(c.stream(100)));
  std::vector<std::uint8_t> node(1000, 1);
  for (int k = 0; k < 20; ++k) ASSERT_TRUE(s.post(node.data(), node.size(), false));
  ASSERT_TRUE(waitFor([&] { return c.linesWith("Overspeed Reduction") > 0; }, 30000));
  s.stop();
  EXPECT_FALSE(s.running());
  EXPECT_EQ(s.queued(), 0u);
  std::size_t sent = c.count();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(c.count(), sent);
  // It starts again with a new stream.
  ASSERT_TRUE(s.start(c.stream(100)));
  ASSERT_TRUE(s.post(node.data(), 160, false));
  ASSERT_TRUE(waitFor([&] { return c.count() == sent + 1; }, 30000));
  s.stop();
  std::lock_guard<std::mutex> g(c.m);
  EXPECT_EQ(c.packets.back().bytes[1], 0x80 | 100);
  EXPECT_EQ(c.packets.back().bytes[3], 0);
}

// A producer faster than the stream that posts at the stream's pace: each
// piece waits until the queue has room for it, so no node is dropped for
// overspeed and every byte goes out, in order, in one stream.
TEST(RtpSender, PacedPostsWaitInsteadOfBeingDropped) {
  Capture c;
  RtpSender s;
  std::vector<std::uint8_t> piece(1000);
  EXPECT_FALSE(s.postPaced(piece.data(), piece.size(), nullptr));  // not started
  ASSERT_TRUE(s.start(c.stream(100)));
  std::vector<std::uint8_t> audio(12000);
  for (std::size_t k = 0; k < audio.size(); ++k) audio[k] = std::uint8_t(k * 7 + k / 256);
  for (std::size_t at = 0; at < audio.size(); at += 1000) {
    ASSERT_TRUE(s.postPaced(audio.data() + at, 1000, nullptr));
    EXPECT_LE(s.queued(), kRtpOverspeedBytes);
  }
  EXPECT_FALSE(s.postPaced(audio.data(), kRtpPacedPiece + 1, nullptr))
      << "larger than the sender takes whole";
  ASSERT_TRUE(s.post(nullptr, 0, true));
  ASSERT_TRUE(waitFor([&] { return c.count() == audio.size() / 160 + 1; }, 30000));
  s.stop();
  EXPECT_EQ(c.linesWith("Overspeed Reduction"), 0);
  EXPECT_EQ(c.linesWith("Would have overflowed"), 0);
  std::lock_guard<std::mutex> g(c.m);
  std::vector<std::uint8_t> payloads;
  for (std::size_t k = 0; k + 1 < c.packets.size(); ++k) {
    const std::vector<std::uint8_t>& p = c.packets[k].bytes;
    EXPECT_EQ(p[2] << 8 | p[3], int(k));
    payloads.insert(payloads.end(), p.begin() + 12, p.end());
  }
  EXPECT_EQ(payloads, audio);
  EXPECT_EQ(c.packets.back().bytes[1], 126);
}

// The sender's thread held up for 400 ms once (a busy machine: here its
// own send of one packet takes that long). The packets after it go out
// late, and are made up: they follow each other half a period apart, never
// in a burst, until the stream is back on its clock, so the endpoint is not
// left 400 ms behind for the rest of the stream. A stream that stayed late
// would have no packet after the stall less late than the stall itself.
TEST(RtpSender, AStallIsMadeUpWithoutABurst) {
  using Clock = std::chrono::steady_clock;
  std::mutex m;
  std::vector<Clock::time_point> sent;
  RtpSender s;
  RtpSender::Stream st;
  constexpr std::size_t kStallAt = 20, kPackets = 150;
  st.send = [&](const std::uint8_t* p, std::size_t n) {
    if (n != 12 + 160 || (p[1] & 0x7f) != 100) return;
    std::size_t k;
    {
      std::lock_guard<std::mutex> g(m);
      sent.push_back(Clock::now());
      k = sent.size() - 1;
    }
    if (k == kStallAt) std::this_thread::sleep_for(std::chrono::milliseconds(400));
  };
  st.ssrc = 1;
  st.payloadType = 100;
  st.name = "socket 9 (2)";
  ASSERT_TRUE(s.start(std::move(st)));
  // A producer that keeps the queue full: the stream never starves.
  std::thread producer([&] {
    std::vector<std::uint8_t> piece(1600, 0x55);
    for (std::size_t k = 0; k < kPackets / 10; ++k) ASSERT_TRUE(s.postPaced(piece.data(), piece.size(), nullptr));
  });
  ASSERT_TRUE(waitFor(
      [&] {
        std::lock_guard<std::mutex> g(m);
        return sent.size() >= kPackets;
      },
      60000));
  producer.join();
  s.stop();
  std::lock_guard<std::mutex> g(m);
  // Lateness of packet k: its time less the stream's clock (the first ten
  // 10 ms apart, then 20 ms), from the first packet.
  auto late = [&](std::size_t k) {
    double ideal = k <= 10 ? 0.010 * double(k) : 0.100 + 0.020 * double(k - 10);
    return std::chrono::duration<double>(sent[k] - sent[0]).count() - ideal;
  };
  // Against the packet before the stall: the first packet, the origin of
  // these figures, may itself have gone out a little after its time.
  EXPECT_GE(late(kStallAt + 1) - late(kStallAt), 0.380) << "the stall did not hold the stream up";
  double least = 1e9;
  for (std::size_t k = kPackets - 40; k < kPackets; ++k) least = std::min(least, late(k));
  EXPECT_LT(least, 0.200) << "still " << least << " s behind its clock " << kPackets - kStallAt
                          << " packets after the stall";
  // Made up at twice the pace, not all at once.
  for (std::size_t k = kStallAt + 2; k < kStallAt + 40; ++k)
    EXPECT_GE(std::chrono::duration<double>(sent[k] - sent[k - 1]).count(), 0.008) << k;
}

// Streams started close together (a console playing chime, page, chime
// within a second) each get an SSRC none of the streams just before had,
// whatever bits the session handle sets, and a later stream's second never
// goes back.
TEST(StreamSsrcs, StreamsOfOneSecondEachTakeANewSsrc) {
  for (std::uint32_t handle : {1u, 2u, 3u, 5u, 0x10u}) {
    SCOPED_TRACE(handle);
    StreamSsrcs ssrcs;
    std::vector<std::uint32_t> seen;
    const std::uint32_t t = 1700000000u;
    // Ten streams in the first second, then the clock moves on one second.
    for (int k = 0; k < 12; ++k) seen.push_back(ssrcs.fresh(k < 10 ? t : t + 1, handle));
    for (std::size_t a = 0; a < seen.size(); ++a) {
      EXPECT_EQ(seen[a] & handle, handle) << a;
      for (std::size_t b = 0; b < a; ++b) EXPECT_NE(seen[a], seen[b]) << a << " took the SSRC of " << b;
    }
    // A running sender told of its stream keeps to the second, and the
    // next fresh one still differs from it.
    std::uint32_t kept = ssrcs.retuned(t + 1, handle);
    EXPECT_EQ(kept, (t + 1) | handle);
    EXPECT_NE(ssrcs.fresh(t + 1, handle), kept);
  }
}
