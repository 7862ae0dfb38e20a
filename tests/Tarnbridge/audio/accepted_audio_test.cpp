// Every byte ZuSendAudio takes with 0 reaches the endpoint, in its clip
// and in the endpoint's own audio form: pieces of any length, answers of
// any length, a host faster than an RTP stream, two threads giving the
// first pieces at once, a clip started before the endpoint said what it
// takes, and a clip answered from another thread. What the endpoint got is
// read back from the simulator: its audio per session, the start and the
// end of each, and any byte that reached its command reader outside a
// frame ("STRAY").
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <thread>

#include "audio_fixture.h"

using namespace audiotest;

namespace {

constexpr int kPlainForm = 0x0105;  // no DLE audio
constexpr int kDleForm = 0x0107;    // DLE audio (and RTP capable)

std::vector<std::uint8_t> quiet(std::size_t n) {
  return std::vector<std::uint8_t>(n, 0x7f);
}

std::vector<std::uint8_t> joined(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> all;
  for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

std::string hexCaps(int caps) {
  char t[16];
  std::snprintf(t, sizeof t, "0x%x", caps);
  return t;
}

// Audio that holds the end-of-play pattern and lone 0x10 bytes: in DLE
// audio they are escaped and play as audio; sent as plain audio the
// pattern would end the play half-way and the rest would reach the
// endpoint's command reader.
std::vector<std::uint8_t> audioWithEndPattern(std::size_t n) {
  std::vector<std::uint8_t> v = pattern(n, 3);
  for (std::size_t k = 0; k < n; ++k)
    if (v[k] == 0x10) v[k] = 0x11;
  const std::uint8_t end[8] = {0x10, 0x03, 0x10, 0x03, 0x10, 0x03, 0x10, 0x03};
  std::copy(end, end + 8, v.begin() + 256);
  v[1000] = 0x10;
  return v;
}

int strayLines(const std::string& log) {
  return simutil::countLines(log, {"STRAY"});
}

}  // namespace

// A stream piece is taken whole, whatever its length: two one-second
// pieces (8000 bytes each, the natural size at 8000 bytes/s) and a small
// one reach the endpoint, every byte of them, plain and DLE-escaped.
class WholePieces : public AudioTest, public ::testing::WithParamInterface<int> {};

TEST_P(WholePieces, StreamPiecesOfAnyLengthArriveWhole) {
  connectOne(0, {"--caps", hexCaps(GetParam())});
  std::vector<std::uint8_t> a = pattern(8000, 1), b = pattern(8000, 50), c = pattern(300, 9);
  ASSERT_EQ(ZuStartAudio(handle, id, 0), 0);
  ASSERT_EQ(ZuSendAudio(handle, id, a.data(), int(a.size())), 0);
  ASSERT_EQ(ZuSendAudio(handle, id, b.data(), int(b.size())), 0);
  ASSERT_EQ(ZuSendAudio(handle, id, c.data(), int(c.size())), 0);
  ASSERT_EQ(ZuEndAudio(handle, id, 0), 0);
  ASSERT_TRUE(waitFor([&] { return one.text().find("AUDIO END") != std::string::npos; }, 30000))
      << one.text();
  EXPECT_EQ(one.session(1), joined({a, b, c}));
  EXPECT_EQ(strayLines(one.text()), 0) << one.text();
}

INSTANTIATE_TEST_SUITE_P(Forms, WholePieces, ::testing::Values(kPlainForm, kDleForm),
                         [](const ::testing::TestParamInfo<int>& i) {
                           return std::string(i.param == kPlainForm ? "plain" : "dle");
                         });

// File mode: each request answered with 8000 bytes; the clip plays whole,
// framed by its silence.
TEST_F(AudioTest, FileAnswersOfAnyLengthPlayWhole) {
  connectOne(0, {"--caps", "0x0105"});
  std::vector<std::uint8_t> clip = pattern(20000, 7);
  host.piece = 8000;
  host.setClip(clip);
  ASSERT_EQ(ZuStartAudio(handle, id, 1), 0);
  ASSERT_TRUE(waitFor([&] { return host.count(EVENT_AUDIO_DONE) == 1; }, 30000)) << one.text();
  ASSERT_TRUE(waitFor([&] { return one.text().find("AUDIO END") != std::string::npos; }, 30000));
  EXPECT_EQ(one.session(1), joined({quiet(4096), clip, quiet(4096)}));
  {
    std::lock_guard<std::mutex> g(host.clipLock);
    EXPECT_EQ(host.requestResults, (std::vector<int>{0, 0, 0, 0}));  // three answers and the end
  }
}

// A host faster than the stream: 24,000 bytes (three seconds) handed to an
// RTP endpoint in 800-byte calls without a pause. The calls wait at the
// stream's pace; every byte is played, in one unbroken stream.
TEST_F(AudioTest, RtpStreamTakesAFastHostAtItsPace) {
  connectOne(ZU_OPEN_UDP_RTP, {"--caps", "0x0107"});
  std::vector<std::uint8_t> audio = pattern(24000, 21);
  ASSERT_EQ(ZuStartAudio(handle, id, 0), 0);
  for (std::size_t k = 0; k < audio.size(); k += 800)
    ASSERT_EQ(ZuSendAudio(handle, id, audio.data() + k, 800), 0) << k;
  ASSERT_EQ(ZuEndAudio(handle, id, 0), 0);
  ASSERT_TRUE(waitFor([&] { return one.text().find("RTP STOP speaker") != std::string::npos; }, 30000))
      << one.text();
  EXPECT_EQ(readBytes(one.rtp), audio);
  std::vector<RtpSeen> p = rtpPackets(one.text());
  ASSERT_EQ(p.size(), audio.size() / 160 + 1);
  for (const RtpSeen& r : p) EXPECT_EQ(r.verdict, "ok");
  EXPECT_EQ(linesWith("Overspeed Reduction"), 0);
}

// Two threads give the first pieces of a clip at once: one of them starts
// the stream, the other's piece waits for that start and follows it. Both
// pieces are in the clip, in every round.
TEST_F(AudioTest, PiecesGivenWhileTheStreamStartsArePlayed) {
  connectOne(0, {"--caps", "0x0105"});
  constexpr int kRounds = 6;
  for (int r = 0; r < kRounds; ++r) {
    SCOPED_TRACE(r);
    std::vector<std::uint8_t> a(600, std::uint8_t(0x21 + r)), b(600, std::uint8_t(0x41 + r));
    ASSERT_EQ(ZuStartAudio(handle, id, 0), 0);
    std::atomic<int> ready{0};
    std::atomic<int> results[2] = {-99, -99};
    auto give = [&](int k, const std::vector<std::uint8_t>& v) {
      ++ready;
      while (ready.load() < 2) std::this_thread::yield();
      results[k] = ZuSendAudio(handle, id, v.data(), int(v.size()));
    };
    std::thread t1(give, 0, std::cref(a)), t2(give, 1, std::cref(b));
    t1.join();
    t2.join();
    EXPECT_EQ(results[0].load(), 0);
    EXPECT_EQ(results[1].load(), 0);
    ASSERT_EQ(ZuEndAudio(handle, id, 0), 0);
    ASSERT_TRUE(waitFor([&] { return simutil::countLines(one.text(), {"AUDIO END"}) == r + 1; }, 30000));
    std::vector<std::uint8_t> got = one.session(r + 1);
    EXPECT_EQ(got.size(), 1200u);
    EXPECT_EQ(std::count(got.begin(), got.end(), std::uint8_t(0x21 + r)), 600);
    EXPECT_EQ(std::count(got.begin(), got.end(), std::uint8_t(0x41 + r)), 600);
  }
}

// An endpoint that takes DLE audio and reports so a second after its
// banner, later than the host hears of the connection.
class EarlyStart : public AudioTest {
 protected:
  std::vector<std::string> slowCaps = {"--caps", "0x0107", "--caps-delay", "1.0"};
  // Starts the endpoint and returns its id once the host was told of it
  // (its capability word still to come).
  int announce() {
    if (!one.start("02:54:42:00:01:11", slowCaps)) return 0;
    int found = 0;
    waitFor(
        [&] {
          for (auto& ev : host.of(EVENT_NEW_CONNECTION)) found = ev.id;
          return found != 0;
        },
        30000);
    return found;
  }
  // The endpoint's log says the capability word went before the audio
  // started, and the audio was DLE-escaped.
  void expectDleAfterCaps() {
    std::string log = one.text();
    std::size_t caps = log.find("SENT CAPS"), start = log.find("AUDIO START");
    ASSERT_NE(caps, std::string::npos) << log;
    ASSERT_NE(start, std::string::npos) << log;
    EXPECT_LT(caps, start);
    EXPECT_NE(log.find("AUDIO START mode=dle code=1 session=1"), std::string::npos) << log;
    EXPECT_EQ(strayLines(log), 0) << log;
  }
};

// A clip started from EVENT_NEW_CONNECTION: the play thread waits for the
// capability word before its start command, and the clip, end pattern and
// all, plays as DLE audio.
TEST_F(EarlyStart, ClipStartedFromTheAnnouncementUsesTheEndpointsForm) {
  std::vector<std::uint8_t> clip = audioWithEndPattern(3000);
  host.setClip(clip);
  auto started = std::make_shared<std::atomic<int>>(-99);
  host.onEvent = [this, started](int code, int device) {
    if (code == EVENT_NEW_CONNECTION) *started = ZuStartAudio(host.handle, device, 1);
  };
  open(0);
  id = announce();
  ASSERT_NE(id, 0);
  ASSERT_TRUE(waitFor([&] { return host.count(EVENT_AUDIO_DONE) == 1; }, 30000)) << one.text();
  EXPECT_EQ(started->load(), 0);
  ASSERT_TRUE(waitFor([&] { return one.text().find("AUDIO END") != std::string::npos; }, 30000));
  EXPECT_EQ(one.session(1), joined({quiet(4096), clip, quiet(4096)}));
  expectDleAfterCaps();
}

// A stream started at once after the announcement: its first piece waits
// for the capability word, then starts the DLE stream.
TEST_F(EarlyStart, StreamStartedAtOnceWaitsForTheEndpointsForm) {
  open(0);
  id = announce();
  ASSERT_NE(id, 0);
  std::vector<std::uint8_t> audio = audioWithEndPattern(4096);
  ASSERT_EQ(ZuStartAudio(handle, id, 0), 0);
  ASSERT_EQ(ZuSendAudio(handle, id, audio.data(), int(audio.size())), 0);
  ASSERT_EQ(ZuEndAudio(handle, id, 0), 0);
  ASSERT_TRUE(waitFor([&] { return one.text().find("AUDIO END") != std::string::npos; }, 30000))
      << one.text();
  EXPECT_EQ(one.session(1), audio);
  expectDleAfterCaps();
}

// From a callback on the endpoint's own connection thread the form cannot
// be waited for (that thread reads it): the stream's first piece is refused
// with ZU_ERR_BUSY and nothing is sent. Given again from another thread, it
// plays as DLE audio.
TEST_F(EarlyStart, FirstPieceOnTheConnectionsOwnThreadIsRefused) {
  std::vector<std::uint8_t> audio = audioWithEndPattern(2048);
  auto results = std::make_shared<std::vector<int>>();
  auto lock = std::make_shared<std::mutex>();
  host.onEvent = [this, results, lock, audio](int code, int device) {
    if (code != EVENT_NEW_CONNECTION) return;
    int a = ZuStartAudio(host.handle, device, 0);
    int b = ZuSendAudio(host.handle, device, audio.data(), int(audio.size()));
    std::lock_guard<std::mutex> g(*lock);
    *results = {a, b};
  };
  open(0);
  id = announce();
  ASSERT_NE(id, 0);
  ASSERT_TRUE(waitFor([&] {
    std::lock_guard<std::mutex> g(*lock);
    return results->size() == 2;
  }));
  {
    std::lock_guard<std::mutex> g(*lock);
    EXPECT_EQ(*results, (std::vector<int>{0, ZU_ERR_BUSY}));
  }
  ASSERT_EQ(ZuSendAudio(handle, id, audio.data(), int(audio.size())), 0);
  ASSERT_EQ(ZuEndAudio(handle, id, 0), 0);
  ASSERT_TRUE(waitFor([&] { return one.text().find("AUDIO END") != std::string::npos; }, 30000))
      << one.text();
  EXPECT_EQ(one.session(1), audio) << "only the piece taken";
  expectDleAfterCaps();
}

// A clip answered from another thread: the play thread wakes on each
// answer (and on the end) instead of on its next look. Its longest wait
// between looks is made a minute here, so a thread that only looked would
// not play the clip within the test's bound.
TEST_F(AudioTest, ClipAnsweredFromAnotherThreadPlaysAtOnce) {
  tarnbridge::audioTimings().hostPollMs = 60000;
  // Requests are answered by the test's own thread, not in the callback.
  struct Requests {
    std::mutex m;
    std::condition_variable cv;
    int pending = 0;
  };
  auto requests = std::make_shared<Requests>();
  host.onEvent = [requests](int code, int) {
    if (code != EVENT_AUDIO_REQUEST) return;
    {
      std::lock_guard<std::mutex> g(requests->m);
      ++requests->pending;
    }
    requests->cv.notify_all();
  };
  connectOne(0, {"--caps", "0x0105"});
  host.setClip({}, false);
  std::vector<std::uint8_t> clip = pattern(5 * 2048, 13);
  ASSERT_EQ(ZuStartAudio(handle, id, 1), 0);
  for (std::size_t at = 0; at <= clip.size(); at += 2048) {
    std::unique_lock<std::mutex> g(requests->m);
    ASSERT_TRUE(requests->cv.wait_for(g, std::chrono::seconds(30), [&] { return requests->pending > 0; }))
        << "no request after " << at << " bytes";
    --requests->pending;
    g.unlock();
    if (at < clip.size())
      ASSERT_EQ(ZuSendAudio(handle, id, clip.data() + at, 2048), 0);
    else
      ASSERT_EQ(ZuEndAudio(handle, id, 0), 0);
  }
  ASSERT_TRUE(waitFor([&] { return host.count(EVENT_AUDIO_DONE) == 1; }, 30000)) << one.text();
  ASSERT_TRUE(waitFor([&] { return one.text().find("AUDIO END") != std::string::npos; }, 30000));
  EXPECT_EQ(one.session(1), joined({quiet(4096), clip, quiet(4096)}));
}
