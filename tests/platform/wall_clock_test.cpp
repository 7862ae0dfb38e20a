// The wall clock, its test hook, and the zone calls over 64-bit seconds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "platform/wall_clock.h"

namespace {

TEST(WallClock, RealClockAndFixedReading) {
  platform::WallClockReading before = platform::wallClockNow();
  time_t now = std::time(nullptr);
  EXPECT_LE(before.seconds, static_cast<std::int64_t>(now));
  EXPECT_GE(before.seconds, static_cast<std::int64_t>(now) - 2);
  EXPECT_GE(before.milliseconds, 0);
  EXPECT_LT(before.milliseconds, 1000);

  platform::fixWallClockForTesting(-5000000000LL, 999);
  platform::WallClockReading fixed = platform::wallClockNow();
  EXPECT_EQ(fixed.seconds, -5000000000LL);
  EXPECT_EQ(fixed.milliseconds, 999);
  platform::releaseWallClockForTesting();
  EXPECT_GE(platform::wallClockNow().seconds, before.seconds);
}

// The zone of this program is UTC unless TZ says otherwise; the calls are
// checked against the C library's own localtime_r and mktime.
TEST(WallClock, LocalTimeAndMakeLocalTimeOver64BitSeconds) {
  for (std::int64_t t : {std::int64_t{-1}, std::int64_t{0}, std::int64_t{-5000000000},
                         std::int64_t{4102444800}, std::int64_t{253402300799}}) {
    std::tm ours{};
    std::int32_t offset = 12345;
    ASSERT_TRUE(platform::localTimeOf(t, ours, &offset)) << t;
    time_t tt = static_cast<time_t>(t);
    std::tm theirs{};
    localtime_r(&tt, &theirs);
    EXPECT_EQ(ours.tm_year, theirs.tm_year);
    EXPECT_EQ(ours.tm_yday, theirs.tm_yday);
    EXPECT_EQ(ours.tm_sec, theirs.tm_sec);
    EXPECT_EQ(offset, static_cast<std::int32_t>(theirs.tm_gmtoff));
    std::tm back = ours;
    back.tm_isdst = -1;
    std::int64_t seconds = 0;
    ASSERT_TRUE(platform::makeLocalTime(back, seconds)) << t;
    EXPECT_EQ(seconds, t);
  }
  // One second before 1970 in UTC is -1, which mktime also uses for errors.
  setenv("TZ", "UTC", 1);
  tzset();
  std::tm last{};
  last.tm_year = 69;
  last.tm_mon = 11;
  last.tm_mday = 31;
  last.tm_hour = 23;
  last.tm_min = 59;
  last.tm_sec = 59;
  last.tm_isdst = -1;
  std::int64_t seconds = 0;
  EXPECT_TRUE(platform::makeLocalTime(last, seconds));
  EXPECT_EQ(seconds, -1);
  // An instant whose year no int holds.
  std::tm farOut{};
  EXPECT_FALSE(platform::localTimeOf(INT64_MAX, farOut));
}

}  // namespace
