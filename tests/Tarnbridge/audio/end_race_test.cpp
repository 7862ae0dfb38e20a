// ZuEndAudio while other threads feed the same stream with ZuSendAudio,
// round after round (one clip each). A piece taken with 0 is played in its
// own clip, before the clip's end of play; a piece given once the end has
// taken the clip is refused with ZU_ERR_AUDIO_NOT_STARTED. Nothing reaches
// the endpoint after an end (where it would read the bytes as commands:
// the simulator logs them as "STRAY"), and nothing of one clip is held
// over into the next. Each round is short, so many fit in a few seconds
// even under ThreadSanitizer.
#include <algorithm>
#include <array>
#include <thread>

#include "audio_fixture.h"

using namespace audiotest;

namespace {

constexpr int kPiece = 560;  // not a divisor of the 1024-byte send threshold

// The byte value of one feeder's pieces in one round (never 0x10, so no
// piece holds a frame's start, and bytes outside the audio stay stray).
std::uint8_t valueOf(int round, int feeder) {
  return std::uint8_t(0x20 + (round * 2 + feeder) % 0x5e);
}

struct RaceCase {
  const char* name;
  int feeders;
  int rounds;
};

class EndRace : public AudioTest, public ::testing::WithParamInterface<RaceCase> {};

}  // namespace

TEST_P(EndRace, NothingAcceptedGoesAfterTheEndOrIntoTheNextClip) {
  const RaceCase& c = GetParam();
  connectOne(0, {"--caps", "0x0105"});
  std::vector<std::array<int, 2>> accepted(std::size_t(c.rounds), {0, 0});
  for (int r = 0; r < c.rounds; ++r) {
    SCOPED_TRACE(r);
    ASSERT_EQ(ZuStartAudio(handle, id, 0), 0);
    std::atomic<int> taken{0}, unexpected{0};
    auto feed = [&](int f) {
      std::vector<std::uint8_t> piece(kPiece, valueOf(r, f));
      // Bounded: the end comes after a few pieces.
      for (int k = 0; k < 20000; ++k) {
        int result = ZuSendAudio(handle, id, piece.data(), kPiece);
        if (result == ZU_ERR_AUDIO_NOT_STARTED) return;
        if (result != 0) {
          ++unexpected;
          return;
        }
        ++accepted[std::size_t(r)][std::size_t(f)];
        ++taken;
      }
    };
    // The end comes after one to six pieces, while the feeders go on.
    const int target = 1 + r % 6;
    std::atomic<int> ended{-99};
    std::thread ender([&] {
      while (taken.load() < target) std::this_thread::yield();
      ended = ZuEndAudio(handle, id, 0);
    });
    std::vector<std::thread> feeders;
    for (int f = 0; f < c.feeders; ++f) feeders.emplace_back(feed, f);
    for (auto& t : feeders) t.join();
    ender.join();
    EXPECT_EQ(ended.load(), 0);
    EXPECT_EQ(unexpected.load(), 0);
  }
  ASSERT_TRUE(waitFor([&] { return simutil::countLines(one.text(), {"AUDIO END"}) == c.rounds; }, 30000))
      << one.text();
  for (int r = 0; r < c.rounds; ++r) {
    SCOPED_TRACE(r);
    std::vector<std::uint8_t> got = one.session(r + 1);
    int expected = 0;
    for (int f = 0; f < c.feeders; ++f) {
      int n = accepted[std::size_t(r)][std::size_t(f)];
      EXPECT_EQ(std::count(got.begin(), got.end(), valueOf(r, f)), n * kPiece) << "feeder " << f;
      expected += n * kPiece;
    }
    EXPECT_EQ(int(got.size()), expected) << "bytes of another clip";
  }
  // A moment for anything sent after the last end to arrive; nothing may.
  std::uint8_t marker[3] = {0x10, 0x5A, 0x99};
  ASSERT_EQ(ZuSendCmd(handle, id, marker, 3), 0);
  ASSERT_TRUE(waitFor([&] { return one.text().find("RECV FRAME 105a99") != std::string::npos; }, 30000));
  EXPECT_EQ(simutil::countLines(one.text(), {"STRAY"}), 0) << one.text();
  EXPECT_EQ(simutil::countLines(one.text(), {"AUDIO START"}), c.rounds);
}

INSTANTIATE_TEST_SUITE_P(Feeders, EndRace,
                         ::testing::Values(RaceCase{"one_feeder", 1, 40}, RaceCase{"two_feeders", 2, 40}),
                         [](const ::testing::TestParamInfo<RaceCase>& i) {
                           return std::string(i.param.name);
                         });
