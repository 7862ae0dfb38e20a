// CalendarTime and UnixTime64: zone conversions against Python's zoneinfo
// under the zone this process runs in, the fixed forms (FILETIME, .NET
// ticks, DOS words) and the log conveniences.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "complib/core/log_sink.h"
#include "complib/core/multi_form_text.h"
#include "complib/core/text_buffer.h"
#include "complib/markup/calendar_time.h"
#include "complib/markup/date_text.h"
#include "date_log_recorder.h"
#include "date_test_support.h"
#include "platform/wall_clock.h"

using namespace complib;
using date_test::oracle;
using date_test::RecordingLog;

namespace {

// Pins the process-wide wall clock for the enclosing scope, and the destructor unpins it even when
// an ASSERT leaves the test early. The destructor has no earlier value to restore, so keep only
// one alive at a time.
class FixedClock {
 public:
  FixedClock(std::int64_t seconds, std::int32_t ms = 0) { platform::fixWallClockForTesting(seconds, ms); }
  ~FixedClock() { platform::releaseWallClockForTesting(); }
};

// The date and time fill the first 19 characters for four-digit years, so callers use substr(0,
// 19) to drop the weekday. Milliseconds and isLocalTime are not in the text and need their own
// checks.
std::string fieldsOf(const CalendarTime& c) {
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d w%d", c.year, c.month, c.day, c.hour,
                c.minute, c.second, c.dayOfWeek);
  return text;
}

// Serves as the expected value in many tests below. Its conversion is itself checked against
// gmtime_r in FileTimeAndTicks.
CalendarTime utcAt(std::int64_t seconds) {
  CalendarTime c;
  UnixTime64(seconds).toCalendarTime(c);
  return c;
}

// Leaves dayOfWeek and milliseconds as the constructor set them, so compare the weekday only after
// a call that recomputes it, such as toUtc or addDays.
CalendarTime localFields(int y, int mo, int d, int h, int mi, int s) {
  CalendarTime c;
  c.year = static_cast<std::uint16_t>(y);
  c.month = static_cast<std::uint16_t>(mo);
  c.day = static_cast<std::uint16_t>(d);
  c.hour = static_cast<std::uint16_t>(h);
  c.minute = static_cast<std::uint16_t>(mi);
  c.second = static_cast<std::uint16_t>(s);
  c.isLocalTime = 1;
  return c;
}

// The fields follow the column order of the oracle's "zone" rows. offset is in seconds and is
// added to UTC to get local time.
struct ZoneAnswer {
  int y, mo, d, h, mi, s, offset, dst;
};

// Sends the whole batch in one oracle call. Callers pair answers with instants by index, so the
// oracle must return one row per instant, in the same order.
std::vector<ZoneAnswer> zoneAnswers(const std::vector<std::int64_t>& instants) {
  std::vector<std::string> rows;
  for (auto t : instants) rows.push_back(std::to_string(t));
  std::vector<ZoneAnswer> out;
  for (auto& line : oracle("zone", rows, date_test::zoneName())) {
    // Zeroed first, so the fields after a failed read stay 0 instead of holding garbage.
    ZoneAnswer a{};
    std::istringstream in(line);
    in >> a.y >> a.mo >> a.d >> a.h >> a.mi >> a.s >> a.offset >> a.dst;
    out.push_back(a);
  }
  return out;
}

// The start of 1901 lies 25202 days before 1970, and 25202 * 86400 = 2177452800. Both bounds fall
// outside the signed 32-bit range, so the draws cross each of its ends. The upper bound itself is
// never drawn, because the remainder stays below the span.
const std::int64_t k1901 = -2177452800;
const std::int64_t k2100 = 4102444800;

}  // namespace

// ---------------------------------------------------------------- zones

// 10,000 random instants 1901-2100 (many after 2038): the local fields, the
// way back, the offset and the daylight-saving flag equal zoneinfo's.
TEST(CalendarZones, RandomInstantsAgainstZoneinfo) {
  // Seeding from the zone name gives different zones different samples.
  std::mt19937_64 gen(std::hash<std::string>()(date_test::zoneName()));
  std::vector<std::int64_t> instants;
  for (int i = 0; i < 10000; ++i)
    instants.push_back(k1901 + static_cast<std::int64_t>(gen() % static_cast<std::uint64_t>(k2100 - k1901)));
  auto answers = zoneAnswers(instants);
  int localChecked = 0;
  for (std::size_t i = 0; i < instants.size(); ++i) {
    std::int64_t t = instants[i];
    const ZoneAnswer& a = answers[i];
    SCOPED_TRACE(t);
    CalendarTime utc = utcAt(t);
    // A UTC value reports the offset of the process's zone at that instant, not 0.
    EXPECT_EQ(utc.utcOffsetSeconds(), a.offset);
    EXPECT_EQ(utc.isDaylightSaving(), a.dst);
    EXPECT_EQ(utcToLocalSeconds(t), t + a.offset);
    UnixTime64 u(t);
    // Changes seconds in place. Afterwards the object holds shifted local seconds and no longer
    // names the same instant.
    u.toLocalSeconds();
    EXPECT_EQ(u.seconds, t + a.offset);

    CalendarTime local = utc;
    local.toLocal();
    ASSERT_EQ(local.isLocalTime, 1);
    EXPECT_EQ(std::vector<int>({local.year, local.month, local.day, local.hour, local.minute, local.second}),
              std::vector<int>({a.y, a.mo, a.d, a.h, a.mi, a.s}));
    // The oracle sends no weekday, so it is derived by reading the shifted seconds as UTC. For
    // example, 1715380200 is Friday 22:30 UTC, and with an offset of 7200 it becomes Saturday
    // 00:30.
    EXPECT_EQ(local.dayOfWeek, utcAt(t + a.offset).dayOfWeek);

    // Local times the clock passes twice are read as one of the two.
    CalendarTime back = local;
    back.toUtc();
    // When a zone falls back from +7200 to +3600, one clock reading belongs to two instants 3600
    // seconds apart, and toUtc may pick the other one. Such draws are skipped here, and the count
    // after the loop limits how many may be.
    if (back.toUnixSeconds() != t) continue;
    ++localChecked;
    EXPECT_EQ(back.isLocalTime, 0);
    EXPECT_EQ(fieldsOf(back), fieldsOf(utc));
    EXPECT_EQ(local.toUnixSeconds(), t);
    // The 32-bit form keeps the low 32 bits and wraps: 2147483648 becomes -2147483648.
    EXPECT_EQ(local.toTimeT32(), static_cast<std::int32_t>(static_cast<std::uint32_t>(t)));
    EXPECT_EQ(local.utcOffsetSeconds(), a.offset);
    EXPECT_EQ(local.isDaylightSaving(), a.dst);
    std::tm tm{};
    EXPECT_EQ(local.toCrtTimeT(tm), t);
  }
  // Allows at most 99 skipped draws in 10,000, so a broken toUtc cannot pass by skipping
  // everything.
  EXPECT_GT(localChecked, 9900);
}

// Local times from 2038 on convert with the zone's rules like any other.
TEST(CalendarZones, LocalTimesAfter2038) {
  // The values sit on both sides of the signed 32-bit limits. There is no skip for repeated clock
  // times here, so an added instant must not fall in an hour that a tested zone passes twice.
  std::vector<std::int64_t> instants = {2147483647, 2147483648, 2500000000,  2700000000,
                                        3000000000, 4000000000, -2147483649, -2000000000};
  auto answers = zoneAnswers(instants);
  for (std::size_t i = 0; i < instants.size(); ++i) {
    const ZoneAnswer& a = answers[i];
    SCOPED_TRACE(instants[i]);
    // Built from the oracle's fields rather than by toLocal, so the way from local time to UTC is
    // tested without relying on the opposite conversion.
    CalendarTime local = localFields(a.y, a.mo, a.d, a.h, a.mi, a.s);
    EXPECT_EQ(local.toUnixSeconds(), instants[i]);
    EXPECT_EQ(local.utcOffsetSeconds(), a.offset);
    EXPECT_EQ(local.isDaylightSaving(), a.dst);
    local.toUtc();
    EXPECT_EQ(fieldsOf(local), fieldsOf(utcAt(instants[i])));
  }
}

TEST(CalendarZones, OffsetOfUtcValueEqualsItsLocalTwin) {
  std::mt19937_64 gen(5);
  for (int i = 0; i < 200; ++i) {
    std::int64_t t = static_cast<std::int64_t>(gen() % 4000000000ull);
    CalendarTime utc = utcAt(t);
    CalendarTime local = utc;
    local.toLocal();
    CalendarTime back = local;
    back.toUtc();
    if (back.toUnixSeconds() != t) continue;
    EXPECT_EQ(utc.utcOffsetSeconds(), local.utcOffsetSeconds()) << t;
  }
}

TEST(CalendarZones, NowAndOffsetChange) {
  FixedClock clock(1715349909, 123);
  CalendarTime utc;
  utc.setNowUtc();
  EXPECT_EQ(fieldsOf(utc), "2024-05-10 14:05:09 w5");
  EXPECT_EQ(utc.milliseconds, 123);
  EXPECT_EQ(utc.isLocalTime, 0);
  CalendarTime local;
  local.setNowLocal();
  EXPECT_EQ(local.milliseconds, 123);
  EXPECT_EQ(local.isLocalTime, 1);
  EXPECT_EQ(local.toUnixSeconds(), 1715349909);
  // The value and the pinned clock name the same instant, so the two offsets cancel in any zone.
  EXPECT_EQ(utc.offsetChangeSinceNow(), 0);
  EXPECT_EQ(currentUtcOffsetSeconds(), local.utcOffsetSeconds());

  UnixTime64 u;
  u.setNowUtc();
  EXPECT_EQ(u.seconds, 1715349909);
  u.setNowLocalSeconds();
  EXPECT_EQ(u.seconds, 1715349909 + local.utcOffsetSeconds());

  // Half a year away the offset may differ by the zone's shift.
  const std::int64_t winter = 1705000000;  // January 2024
  auto a = zoneAnswers({winter, 1715349909});
  CalendarTime w = utcAt(winter);
  // The change is the offset now minus the offset at the value's time. A zone at +3600 in January
  // and +7200 in May gives 3600, and a zone with one fixed offset gives 0.
  EXPECT_EQ(w.offsetChangeSinceNow(), a[1].offset - a[0].offset);
  UnixTime64 s(winter);
  // Subtracts only the change in offset since then, not the whole offset. With a change of 3600,
  // 1705000000 becomes 1704996400, and shiftFromLocal adds it back.
  s.shiftToLocal();
  EXPECT_EQ(s.seconds, winter - (a[1].offset - a[0].offset));
  s.shiftFromLocal();
  EXPECT_EQ(s.seconds, winter);
}

// ---------------------------------------------------------------- forms

TEST(CalendarForms, FileTimeAndTicks) {
  UnixTime64 u(0);
  FileTime ft = u.toFileTime();
  // FILETIME counts 100 ns units from 1601, so 1970 is 11644473600 * 10^7. The .NET ticks below
  // use the same unit from year 1, which gives 62135596800 * 10^7.
  EXPECT_EQ(ft.value(), 116444736000000000ull);
  EXPECT_EQ(u.fileTimeLow(), ft.low);
  EXPECT_EQ(u.fileTimeHigh(), ft.high);
  EXPECT_EQ(u.toDotNetTicks(), 621355968000000000LL);
  u.setFromFileTime(FileTime::fromValue(116444735990000000ull));
  EXPECT_EQ(u.seconds, -1);
  // The high word comes first here, while toFileTime(low, high) takes the low word first. A value
  // of 1 is -11644473599.9999999 seconds, and dropping the fraction gives -11644473599 where
  // rounding down would give -11644473600.
  u.setFromFileTimeParts(0, 1);  // 1601-01-01 plus 100 ns, truncated toward zero
  EXPECT_EQ(u.seconds, -11644473599);
  u.setFromFileTimeParts(0, 0);
  EXPECT_EQ(u.seconds, -11644473600);
  u.setFromDotNetTicks(0);
  EXPECT_EQ(u.seconds, -62135596800);
  // The second argument must not carry into the seconds, even at 999999999.
  u.setFromTimeT(1715349909, 999999999);
  EXPECT_EQ(u.seconds, 1715349909);

  // Random seconds within +-10^11 against Python's integer arithmetic.
  std::mt19937_64 gen(1601);
  std::vector<std::int64_t> seconds;
  std::vector<std::string> rows;
  for (int i = 0; i < 5000; ++i) {
    std::int64_t s = static_cast<std::int64_t>(gen() % 200000000001ull) - 100000000000LL;
    seconds.push_back(s);
    rows.push_back(std::to_string(s));
  }
  auto py = oracle("ticks", rows);
  for (std::size_t i = 0; i < seconds.size(); ++i) {
    UnixTime64 v(seconds[i]);
    std::uint32_t low = 0, high = 0;
    v.toFileTime(low, high);
    std::uint64_t fileTime = std::uint64_t{high} << 32 | low;
    std::ostringstream ours;
    // Ticks are negative before year 1 and FILETIME before 1601, so both are printed as unsigned
    // 64-bit patterns to match the oracle's text.
    ours << fileTime << " " << static_cast<std::uint64_t>(v.toDotNetTicks());
    ASSERT_EQ(ours.str(), py[i]) << seconds[i];
    UnixTime64 back;
    back.setFromFileTimeParts(high, low);
    ASSERT_EQ(back.seconds, seconds[i]);
    back.setFromDotNetTicks(v.toDotNetTicks());
    ASSERT_EQ(back.seconds, seconds[i]);
    // The UTC fields agree with glibc's gmtime.
    time_t tt = static_cast<time_t>(seconds[i]);
    std::tm g{};
    gmtime_r(&tt, &g);
    CalendarTime c;
    v.toCalendarTime(c);
    // The draws reach about 3,169 years either side of 1970, so some fall before year 1. Those
    // skip the field comparison, but their FILETIME and tick round trips are still checked above.
    if (g.tm_year + 1900 >= 1 && g.tm_year + 1900 <= 9999) {
      ASSERT_EQ(std::vector<int>({c.year, c.month, c.day, c.hour, c.minute, c.second, c.dayOfWeek}),
                std::vector<int>(
                    {g.tm_year + 1900, g.tm_mon + 1, g.tm_mday, g.tm_hour, g.tm_min, g.tm_sec, g.tm_wday}));
      ASSERT_EQ(c.toUnixSeconds(), seconds[i]);
    }
  }
}

// Times are ordered by their seconds, also before 1601 where FILETIME
// patterns are negative.
TEST(CalendarForms, CompareUnixTimes) {
  struct Row {
    std::int64_t a, b;
    int want;
  };
  // The last row lies one second either side of FILETIME zero. There the earlier time has the
  // pattern 2^64 - 10^7, so an unsigned comparison of patterns would put it last.
  const Row rows[] = {{0, 1, -1},
                      {1, 0, 1},
                      {5, 5, 0},
                      {-20000000000, 0, -1},
                      {0, -20000000000, 1},
                      {-20000000000, -19000000000, -1},
                      {-11644473601, -11644473600, -1}};
  for (const Row& r : rows) {
    EXPECT_EQ(compareUnixTimes(UnixTime64(r.a), UnixTime64(r.b)), r.want) << r.a << " " << r.b;
  }
  // Only the low 32 bits count, read as unsigned: 0x100000001 becomes 1 and sorts before 2, while
  // -1 becomes 4294967295 and sorts after it.
  EXPECT_EQ(compareLowSeconds(UnixTime64(0x100000001LL), UnixTime64(2)), -1);
  EXPECT_EQ(compareLowSeconds(UnixTime64(-1), UnixTime64(2)), 1);
  EXPECT_EQ(compareLowSeconds(UnixTime64(7), UnixTime64(0x100000007LL)), 0);
}

TEST(CalendarForms, DosWords) {
  FixedClock clock(1715349909);
  CalendarTime c;
  c.setFromDosDateTime(0x0000, 0x1234);  // day 0: now (UTC)
  EXPECT_EQ(fieldsOf(c), "2024-05-10 14:05:09 w5");
  EXPECT_EQ(c.isLocalTime, 0);
  // A date word holds the day in bits 0-4, the month in bits 5-8 and the year minus 1980 above
  // them, so 44 means 2024. An unusable month discards both words and falls back to the clock, as
  // day 0 does.
  c.setFromDosDateTime(10 | 13 << 5 | 44 << 9, 0);  // month 13
  EXPECT_EQ(fieldsOf(c), "2024-05-10 14:05:09 w5");
  // An out-of-range time field becomes 0 by itself. The 60 seconds do not carry into the minute,
  // and the hour and minute are kept.
  c.setFromDosDateTime(10 | 5 << 5 | 44 << 9, 12 << 11 | 34 << 5 | 30);  // second field 30: 60 s
  EXPECT_EQ(fieldsOf(c), "2024-05-10 12:34:00 w5");
  // DOS words carry no zone, so a usable date is marked as local time of unknown origin, unlike
  // the UTC fallback above.
  EXPECT_EQ(c.isLocalTime, 1);
  EXPECT_EQ(c.fromUnknownTimezone, 1);
  c.setFromDosDateTime(10 | 5 << 5 | 44 << 9, 31 << 11 | 63 << 5 | 31);  // all out of range
  EXPECT_EQ(fieldsOf(c).substr(0, 19), "2024-05-10 00:00:00");

  struct Row {
    int y, mo, d, h, mi, s;
    int wantY, wantMo, wantD, wantH, wantMi, wantS;
  };
  const Row rows[] = {
      {2024, 5, 10, 12, 34, 59, 2024, 5, 10, 12, 35, 0},   // 59 s carries
      {2024, 5, 10, 12, 34, 57, 2024, 5, 10, 12, 34, 58},  // odd seconds round up
      {2024, 5, 10, 12, 34, 58, 2024, 5, 10, 12, 34, 58},
      {2023, 12, 31, 23, 59, 59, 2024, 1, 1, 0, 0, 0},  // on into the year
      {2050, 6, 1, 1, 2, 4, 2037, 6, 1, 1, 2, 4},       // clamped
      {1975, 6, 1, 1, 2, 4, 1980, 6, 1, 1, 2, 4},
  };
  for (const Row& r : rows) {
    CalendarTime v = localFields(r.y, r.mo, r.d, r.h, r.mi, r.s);
    std::uint16_t date = 0, time = 0;
    v.toDosDateTime(date, time);
    // Shifts bind tighter than |, so no more parentheses are needed. For 2024-05-10 the word is 10
    // | 160 | 22528 = 22698.
    EXPECT_EQ(date, r.wantD | r.wantMo << 5 | (r.wantY - 1980) << 9) << r.y << " " << r.s;
    EXPECT_EQ(time, r.wantS / 2 | r.wantMi << 5 | r.wantH << 11) << r.y << " " << r.s;
  }
  // Date words to seconds, read as UTC, against glibc's timegm.
  std::mt19937 gen(1980);
  for (int i = 0; i < 2000; ++i) {
    // Raw random words include impossible dates such as 31 February. timegm rolls these into the
    // next month, and the function must do the same.
    std::uint16_t date = static_cast<std::uint16_t>(gen()), time = static_cast<std::uint16_t>(gen());
    int d = date & 31, m = (date >> 5) & 15;
    std::int64_t got = dosDateTimeToTimeT(date, time);
    if (d == 0 || m < 1 || m > 12) {
      EXPECT_EQ(got, 1715349909);
      continue;
    }
    std::tm tm{};
    tm.tm_year = 80 + (date >> 9);
    tm.tm_mon = m - 1;
    tm.tm_mday = d;
    tm.tm_hour = (time >> 11) > 23 ? 0 : time >> 11;
    tm.tm_min = ((time >> 5) & 63) >= 60 ? 0 : (time >> 5) & 63;
    tm.tm_sec = 2 * (time & 31) >= 60 ? 0 : 2 * (time & 31);
    EXPECT_EQ(got, static_cast<std::int64_t>(timegm(&tm))) << date << " " << time;
  }
}

// The POSIX formula reads tm_yday and tm_year as UTC, as timegm does, and
// answers -1 before 1970.
TEST(CalendarForms, PosixSecondsAndLocaltimeCopy) {
  std::mt19937_64 gen(1970);
  for (int i = 0; i < 2000; ++i) {
    time_t t = static_cast<time_t>(gen() % 4102444800ull);
    std::tm tm{};
    gmtime_r(&t, &tm);
    // The formula depends on tm_yday, which gmtime_r fills in. A tm built by hand must set it too,
    // or the result is off by whole days.
    ASSERT_EQ(posixSecondsFromTm(tm), static_cast<std::int64_t>(t));
  }
  std::tm before{};
  before.tm_year = 69;
  EXPECT_EQ(posixSecondsFromTm(before), -1);

  std::tm out{};
  std::int64_t t = 1715349909;
  EXPECT_EQ(localtimeCopy(&t, &out), &out);
  EXPECT_EQ(out.tm_year, 124);
  // A null time pointer still returns the output pointer, while a null output pointer returns
  // null.
  EXPECT_EQ(localtimeCopy(nullptr, &out), &out);
  EXPECT_EQ(localtimeCopy(&t, nullptr), nullptr);
  std::tm copy = out;
  // -1 makes the C library work out daylight saving itself. The next call but one passes the flag
  // that localtimeCopy stored, and both must reach the same instant.
  copy.tm_isdst = -1;
  EXPECT_EQ(mktimeAfterTzset(copy), t);
  EXPECT_EQ(localMakeTime(out), t);
}

TEST(CalendarForms, AddOneSecondAndDaysInMonth) {
  struct Row {
    int y, mo, d, h, mi, s;
    const char* want;
  };
  const Row rows[] = {
      {2023, 12, 31, 23, 59, 59, "2024-01-01 00:00:00"}, {2024, 2, 28, 23, 59, 59, "2024-02-29 00:00:00"},
      {2023, 2, 28, 23, 59, 59, "2023-03-01 00:00:00"},  {1900, 2, 28, 23, 59, 59, "1900-03-01 00:00:00"},
      {2000, 2, 28, 23, 59, 59, "2000-02-29 00:00:00"},  {2024, 4, 30, 23, 59, 59, "2024-05-01 00:00:00"},
      {2024, 5, 10, 12, 59, 59, "2024-05-10 13:00:00"},  {2024, 5, 10, 12, 34, 56, "2024-05-10 12:34:57"},
  };
  for (const Row& r : rows) {
    CalendarTime c = localFields(r.y, r.mo, r.d, r.h, r.mi, r.s);
    c.addOneSecond();
    EXPECT_EQ(fieldsOf(c).substr(0, 19), r.want);
  }
  CalendarTime c;
  c.year = 2024;
  c.month = 0;
  // daysInMonth also repairs the month in the object: 0 becomes 1 and 14 becomes 12.
  EXPECT_EQ(c.daysInMonth(), 31);
  EXPECT_EQ(c.month, 1);
  c.month = 14;
  EXPECT_EQ(c.daysInMonth(), 31);
  EXPECT_EQ(c.month, 12);
  c.month = 2;
  EXPECT_EQ(c.daysInMonth(), 29);
}

TEST(CalendarForms, FreshValuesSystemTimeTmAndOle) {
  CalendarTime c;
  EXPECT_EQ(c.carriedFlagA, 1);
  EXPECT_EQ(c.carriedFlagB, 1);
  EXPECT_EQ(c.fromUnknownTimezone, 0);
  EXPECT_EQ(c.dstCache, -1);
  // Requires isLocalTime to start right where a SystemTime would end, so the leading fields take
  // up exactly its size.
  static_assert(offsetof(CalendarTime, isLocalTime) == sizeof(SystemTime));
  UnixTime64 u;
  EXPECT_EQ(u.seconds, 0);
  EXPECT_EQ(u.carriedFlagA, 1);
  EXPECT_EQ(u.fromUnknownTimezone, 0);

  // The weekday stands between month and day: the second 5 is Friday and 10 is the day.
  SystemTime st{2024, 5, 5, 10, 14, 5, 9, 321};
  // Plants a stale flag to show that setting a new time resets the cache to -1, since the old
  // answer need not hold for the new date.
  c.dstCache = 1;
  c.setFromSystemTime(st, 1);
  EXPECT_EQ(c.dstCache, -1);
  EXPECT_EQ(c.milliseconds, 321);
  SystemTime out;
  c.copyToSystemTime(out);
  EXPECT_EQ(std::memcmp(&out, &st, sizeof st), 0);
  // Both flags are moved off their defaults, so a conversion that reset them instead of copying
  // them would fail.
  c.carriedFlagA = 0;
  c.fromUnknownTimezone = 1;
  UnixTime64 v;
  c.toUnixTime(v);
  EXPECT_EQ(v.carriedFlagA, 0);
  EXPECT_EQ(v.fromUnknownTimezone, 1);
  CalendarTime w;
  v.toCalendarTime(w);
  EXPECT_EQ(w.carriedFlagA, 0);
  EXPECT_EQ(w.fromUnknownTimezone, 1);
  v.toSystemTime(out);
  EXPECT_EQ(out.year, w.year);

  std::tm tm{};
  // Leaves tm_yday at 0 and tm_isdst at -1. toCrtTimeT below reuses this tm and must overwrite
  // both, with 130 and 0.
  c.fillCrtTm(tm);
  EXPECT_EQ(std::vector<int>({tm.tm_year, tm.tm_mon, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_wday,
                              tm.tm_yday, tm.tm_isdst}),
            std::vector<int>({124, 4, 10, 14, 5, 9, 5, 0, -1}));
  CalendarTime fromTm;
  fromTm.setFromCrtTm(0, tm);
  EXPECT_EQ(fieldsOf(fromTm), "2024-05-10 14:05:09 w5");
  EXPECT_EQ(fromTm.isLocalTime, 0);
  CalendarTime utc = utcAt(1715349909);
  EXPECT_EQ(utc.toCrtTimeT(tm), 1715349909);
  EXPECT_EQ(std::vector<int>({tm.tm_year, tm.tm_yday, tm.tm_wday, tm.tm_isdst}),
            std::vector<int>({124, 130, 5, 0}));

  CalendarTime o;
  // OLE dates count days from 1899-12-30, with the time of day as the fraction, so .5 is noon.
  EXPECT_TRUE(o.setFromOleDate(0, 45422.5));  // 2024-05-10 12:00
  EXPECT_EQ(fieldsOf(o), "2024-05-10 12:00:00 w5");
  EXPECT_EQ(o.toOleDate(), 45422.5);
  CalendarTime before = o;
  // 3e6 days runs past year 9999. A rejected date must leave the object as it was.
  EXPECT_FALSE(o.setFromOleDate(1, 3e6));
  EXPECT_EQ(fieldsOf(o), fieldsOf(before));
  CalendarTime later = o;
  later.second = 1;
  EXPECT_TRUE(later.isLaterThan(o));
  EXPECT_FALSE(o.isLaterThan(later));
  CalendarTime bad;
  // A default-built value converts to 2.0, which is 1900-01-01.
  EXPECT_EQ(bad.toOleDate(), 2.0);
}

TEST(CalendarForms, AddDaysAndDaysUntilNow) {
  FixedClock clock(1715349909);
  CalendarTime c = localFields(2024, 2, 28, 10, 0, 0);
  EXPECT_TRUE(c.addDays(2));
  EXPECT_EQ(fieldsOf(c), "2024-03-01 10:00:00 w5");
  EXPECT_EQ(c.isLocalTime, 1);
  // The span contains 29 February 2024, so 366 days lead back to the same date a year earlier.
  c.addDays(-366);
  EXPECT_EQ(fieldsOf(c), "2023-03-01 10:00:00 w3");
  CalendarTime now;
  now.setNowLocal();
  CalendarTime then = now;
  then.addDays(-10);
  EXPECT_EQ(then.daysUntilNow(), 10);
  EXPECT_EQ(daysSinceNow(then), 10);
  CalendarTime ancient;
  ancient.year = 50;
  ancient.month = 1;
  ancient.day = 1;
  ancient.isLocalTime = 1;
  // -9999 is a marker for a date that cannot be counted, not a number of days.
  EXPECT_EQ(ancient.daysUntilNow(), -9999);
}

// ---------------------------------------------------------------- texts and logs

TEST(CalendarLog, WriteToLogAndRfc822Members) {
  CalendarTime c = utcAt(1715349909);
  RecordingLog log;
  c.writeToLog(log);
  EXPECT_EQ(log.lines, (std::vector<std::string>{"C dateAndTime", "T dateTime=5/10/2024 14:05:09",
                                                 "T isLocalTime=0", "T fromUnknownTimezone=0", "L"}));
  TextBuffer text;
  c.formatRfc822(text);
  EXPECT_STREQ(text.getString(), "Fri, 10 May 2024 14:05:09 GMT");
  MultiFormText m;
  m.setUtf8("at ");
  // Appends to the text already there, hence the "at " put in first.
  c.getRfc822(m);
  EXPECT_STREQ(m.getUtf8(), "at Fri, 10 May 2024 14:05:09 GMT");
  CalendarTime p;
  // The +0200 offset is subtracted, so 16:05:09 becomes 14:05:09 UTC.
  EXPECT_TRUE(p.setFromRfc822("Fri, 10 May 2024 16:05:09 +0200", log));
  EXPECT_EQ(p.toUnixSeconds(), 1715349909);
}

TEST(CalendarLog, DateConveniences) {
  FixedClock clock(1715349909, 7);
  RecordingLog log;
  EXPECT_TRUE(log.logTimestamp(3));
  CalendarTime utc = utcAt(1715349909);
  // The formatter uses the stored weekday instead of deriving it from the date, and 9 comes out as
  // "Sun" in the expected line.
  utc.dayOfWeek = 9;  // formatting a copy leaves the caller's value alone
  EXPECT_TRUE(log.logDataDate("d", utc));
  EXPECT_EQ(utc.dayOfWeek, 9);
  utc.dayOfWeek = 5;
  CalendarTime local = utc;
  local.toLocal();
  EXPECT_TRUE(log.logDataDateUtc("u", local));
  EXPECT_EQ(local.isLocalTime, 1);
  EXPECT_TRUE(log.logDataUnixTime("x", UnixTime64(1715349909)));
  EXPECT_TRUE(log.logDataDateLocal("l", utc));
  // An ASSERT, because the checks below index into these lines.
  ASSERT_EQ(log.lines.size(), 5u);
  EXPECT_EQ(log.lines[0], "T Timestamp-3=14:05:09.007");
  EXPECT_EQ(log.lines[1], "T d=Sun, 10 May 2024 14:05:09 GMT");
  EXPECT_EQ(log.lines[2], "T u=Fri, 10 May 2024 14:05:09 GMT");
  EXPECT_EQ(log.lines[3], "T x=Fri, 10 May 2024 14:05:09 GMT");
  // Drops the four characters "T l=". The rest depends on the process's zone, so the oracle parses
  // it back to seconds instead of comparing it with fixed text.
  std::string localText = log.lines[4].substr(4);
  auto py = oracle("rfc822", {localText});
  EXPECT_EQ(py[0], "1715349909") << localText;
}
