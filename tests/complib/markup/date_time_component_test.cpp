// DateTimeComponent's getter and setter pairs under the zone this process
// runs in, and DateTimeValue's text form.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <random>
#include <string>

#include "complib/core/multi_form_text.h"
#include "complib/core/testing/alloc_testing.h"
#include "complib/markup/calendar_time.h"
#include "complib/markup/date_text.h"
#include "complib/markup/date_time_component.h"
#include "date_test_support.h"
#include "platform/wall_clock.h"

using namespace complib;

namespace {

// Checks that a date component gives the same instant back in each of its forms, and that the
// seven-number value reads, clamps and prints its fields. The round-trip test fills one component
// from a UTC instant, reads a form from it, hands that form to a second component and compares the
// second one's UTC seconds with the start. The helpers here build the starting values and drop
// instants whose local time is ambiguous. The test of construction and current time needs the wall
// clock fixed before the component is created and released after its last use.
CalendarTime utcAt(std::int64_t seconds) {
  CalendarTime c;
  UnixTime64(seconds).toCalendarTime(c);
  return c;
}

// Whether the local time of the instant names it alone (not in a span the
// clock passes twice).
bool localTimeIsUnique(std::int64_t t) {
  // Converts to local fields and back; an instant whose fields come back as a different one gives
  // false, and the round-trip test skips it.
  CalendarTime local = utcAt(t);
  local.toLocal();
  return local.toUnixSeconds() == t;
}

std::string textOf(MultiFormText& m) {
  return m.getUtf8();
}

}  // namespace

// Each getter's result, given to its setter in the same form, names the
// same instant again; for random instants 1910-2100, both forms.
TEST(DateTimeComponent, GetterSetterPairsRoundTrip) {
  // The seed depends on the zone name, not on the clock, so the draws don't change with the time
  // of the run.
  std::mt19937_64 gen(std::hash<std::string>()(date_test::zoneName()) + 1);
  const std::int64_t from = -1893456000;  // 1910-01-01
  const std::int64_t to = 4102444800;     // 2100-01-01
  int checked = 0;
  for (int i = 0; i < 1500; ++i) {
    // The remainder runs from 0 to to - from - 1, so 2100-01-01 itself is never drawn.
    std::int64_t t = from + static_cast<std::int64_t>(gen() % static_cast<std::uint64_t>(to - from));
    if (!localTimeIsUnique(t)) continue;
    for (bool asLocal : {false, true}) {
      SCOPED_TRACE(std::to_string(t) + (asLocal ? " local" : " utc"));
      DateTimeComponent a, b;
      a.setCalendarTime(utcAt(t));
      // The expected count in the requested form: the local clock reading counted as if it were
      // UTC. Two hours east of UTC, 1715349909 becomes 1715357109.
      const std::int64_t wall = asLocal ? utcToLocalSeconds(t) : t;

      std::int64_t s64 = a.getTimeT64(asLocal);
      ASSERT_EQ(s64, wall);
      b.setFromTimeT64(asLocal, s64);
      ASSERT_EQ(b.getTimeT64(false), t);
      ASSERT_EQ(b.getTimeT64(asLocal), s64);

      // Tests wall, not t, because the zone offset can push the local count past 2147483647
      // (2038-01-19 03:14:07) while t still fits.
      if (wall >= INT32_MIN && wall <= INT32_MAX) {
        std::int32_t s32 = a.getTimeT32(asLocal);
        ASSERT_EQ(s32, wall);
        b.setFromTimeT32(asLocal, s32);
        ASSERT_EQ(b.getTimeT64(false), t);
        ASSERT_EQ(b.getTimeT32(asLocal), s32);
      }

      double d = a.getSecondsDouble(asLocal);
      ASSERT_EQ(d, static_cast<double>(wall));
      b.setFromSecondsDouble(asLocal, d);
      ASSERT_EQ(b.getTimeT64(false), t);

      SystemTime st;
      a.getSystemTime(asLocal, st);
      b.setFromSystemTime(asLocal, st);
      ASSERT_EQ(b.getTimeT64(false), t);

      DateTimeValue v;
      a.toDateTimeValue(asLocal, v);
      // The value carries its own UTC flag, the inverse of asLocal, which is why the setter below
      // takes no asLocal argument.
      ASSERT_EQ(v.getUtc(), asLocal ? 0 : 1);
      b.setFromDateTimeValue(v);
      ASSERT_EQ(b.getTimeT64(false), t);

      std::tm tm{};
      // The returned number is the UTC instant in both forms; only the fields in tm follow
      // asLocal.
      ASSERT_EQ(a.getCrtTm(asLocal, tm), t);
      b.setFromCrtTm(asLocal, tm);
      ASSERT_EQ(b.getTimeT64(false), t);

      FileTime ft;
      a.getFileTime(asLocal, ft);
      // The shift is in seconds, so it is added before scaling to 100-nanosecond units; the ticks
      // below scale first and add a shift already in ticks.
      ASSERT_EQ(static_cast<std::int64_t>(ft.value()), (wall + 11644473600LL) * 10000000LL);
      b.setFromFileTime(asLocal, ft);
      ASSERT_EQ(b.getTimeT64(false), t);

      std::int64_t ticks = a.getDotNetTicks(asLocal);
      ASSERT_EQ(ticks, wall * 10000000LL + 621355968000000000LL);
      b.setFromDotNetTicks(asLocal, ticks);
      ASSERT_EQ(b.getTimeT64(false), t);

      double ole = a.getOleDate(asLocal);
      // An OLE date is a double counting days, and most seconds are not exact fractions of a day,
      // so the setter must land on the whole second for t to match.
      ASSERT_TRUE(b.setFromOleDate(asLocal, ole));
      ASSERT_EQ(b.getTimeT64(false), t);

      CalendarTime fields = utcAt(wall);
      // DOS times start in 1980 and store seconds in steps of two, so an odd second such as 9
      // could not come back. The limits apply to the fields in the requested form.
      if (fields.year >= 1980 && fields.year <= 2037 && fields.second % 2 == 0) {
        std::uint32_t dos = a.getDosDateTime(asLocal);
        ASSERT_EQ(a.getDosDate(asLocal), dos >> 16);
        ASSERT_EQ(a.getDosTime(asLocal), dos & 0xFFFF);
        b.setFromDosDateTimeDword(asLocal, dos);
        ASSERT_EQ(b.getTimeT64(false), t);
        b.setFromDosDateTime(asLocal, static_cast<std::uint16_t>(dos >> 16), static_cast<std::uint16_t>(dos));
        ASSERT_EQ(b.getTimeT64(false), t);
      }

      MultiFormText text;
      ASSERT_TRUE(a.getRfc822(asLocal, text));
      // The text's offset holds whole minutes. With a local offset of 1172 seconds the last 32
      // would be lost, so only the writing is checked then.
      if (!asLocal || a.utcOffsetSeconds() % 60 == 0) {
        ASSERT_TRUE(b.SetFromRfc822(text)) << textOf(text);
        ASSERT_EQ(b.getTimeT64(false), t) << textOf(text);
      }

      ASSERT_TRUE(a.saveToText(text));
      ASSERT_TRUE(b.loadFromText(text));
      ASSERT_EQ(b.getTimeT64(false), t);
      ++checked;
    }
  }
  // 1500 draws in two forms give at most 3000 passes; more than 2900 means no more than 49
  // instants were skipped.
  EXPECT_GT(checked, 2900);
}

// The 64-bit and double forms carry instants outside the 32-bit range
// whole; only the 32-bit form is cut to the low 32 bits.
TEST(DateTimeComponent, SecondsBeyondThe32BitRange) {
  for (std::int64_t t : {std::int64_t{3000000000}, std::int64_t{4102444800}, std::int64_t{-3000000000}}) {
    DateTimeComponent c;
    c.setCalendarTime(utcAt(t));
    EXPECT_EQ(c.getTimeT64(false), t);
    EXPECT_EQ(c.getSecondsDouble(false), static_cast<double>(t));
    // 3000000000 wraps to -1294967296, and -3000000000 to 1294967296.
    EXPECT_EQ(c.getTimeT32(false), static_cast<std::int32_t>(static_cast<std::uint32_t>(t)));
    CalendarTime local = utcAt(t);
    local.toLocal();
    c.setCalendarTime(local);
    EXPECT_EQ(c.getTimeT64(false), t);
  }
}

TEST(DateTimeComponent, ConstructionNowAndTexts) {
  // The fixed instant is 2024-05-10 14:05:09 UTC, which the texts and offsets below are worked out
  // from.
  platform::fixWallClockForTesting(1715349909, 0);
  DateTimeComponent* c = DateTimeComponent::create();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->getTimeT64(false), 1715349909);
  EXPECT_EQ(c->calendarTime().isLocalTime, 0);
  c->calendarTime().toLocal();
  MultiFormText text;
  EXPECT_TRUE(c->saveToText(text));
  EXPECT_EQ(textOf(text), "2024 5 10 14 5 9 1");  // always UTC
  text.setUtf8("2024 5 10 16 5 9 1");
  c->loadFromText(text);
  EXPECT_EQ(c->getTimeT64(false), 1715349909 + 7200);

  // setFromTimeT32 with local seconds gives them back.
  std::int32_t localNow = static_cast<std::int32_t>(utcToLocalSeconds(1715349909));
  c->setFromTimeT32(true, localNow);
  EXPECT_EQ(c->calendarTime().isLocalTime, 1);
  EXPECT_EQ(c->getTimeT32(true), localNow);

  // A text that cannot be read leaves the current local time and says why
  // in the component's log.
  text.setUtf8("10 Xyz 2024 14:05:09 GMT");
  EXPECT_FALSE(c->SetFromRfc822(text));
  EXPECT_EQ(c->calendarTime().isLocalTime, 1);
  EXPECT_EQ(c->getTimeT64(false), 1715349909);
  MultiFormText log;
  c->getLogText(log);
  std::string logText = textOf(log);
  EXPECT_NE(logText.find("SetFromRfc822"), std::string::npos) << logText;
  EXPECT_NE(logText.find("parseRfc822Date: invalid month abbreviation"), std::string::npos) << logText;
  text.setUtf8("Fri, 10 May 2024 14:05:09 -0030");
  EXPECT_TRUE(c->SetFromRfc822(text));
  // 14:05:09 at thirty minutes behind UTC is 14:35:09 UTC, hence the added 1800 seconds.
  EXPECT_EQ(c->getTimeT64(false), 1715349909 + 1800);
  c->setNowUtc();
  EXPECT_EQ(c->getTimeT64(false), 1715349909);
  c->addDays(1);
  EXPECT_EQ(c->calendarTime().isLocalTime, 1);
  UnixTime64 u;
  c->toUnixTime(u);
  EXPECT_EQ(u.seconds, c->getTimeT64(false));
  EXPECT_EQ(c->isDaylightSaving(), c->calendarTime().isDaylightSaving());
  delete c;
  platform::releaseWallClockForTesting();

  // With the next allocation made to fail, create must return null; the failure is armed again for
  // the second class.
  alloc_testing::failNext();
  EXPECT_EQ(DateTimeComponent::create(), nullptr);
  alloc_testing::failNext();
  EXPECT_EQ(DateTimeValue::create(), nullptr);
  alloc_testing::reset();
}

TEST(DateTimeValue, FieldsAndTextForm) {
  DateTimeValue v;
  MultiFormText text;
  EXPECT_TRUE(v.toText(text));
  EXPECT_EQ(textOf(text), "1900 1 1 0 0 0 0");
  EXPECT_EQ(v.getMonthIndex(), 0);
  EXPECT_EQ(v.getYearSince1900(), 0);
  v.setMonthIndex(11);
  v.setYearSince1900(124);
  // The index counts months from 0, so 11 is December, and 124 years since 1900 is 2024.
  EXPECT_EQ(v.getMonth(), 12);
  EXPECT_EQ(v.getYear(), 2024);

  // Clamped fields are written and kept.
  v.setMonth(13);
  v.setSecond(-5);
  v.setDay(40);
  v.setHour(-1);
  v.setMinute(60);
  v.setYear(0);
  v.setUtc(7);
  v.toText(text);
  // Each field goes to its nearest limit: year 0 to 1, month 13 to 12, day 40 to 31, hour -1 to 0,
  // minute 60 to 59, second -5 to 0; the UTC flag 7 becomes 1.
  EXPECT_EQ(textOf(text), "1 12 31 0 59 0 1");
  EXPECT_EQ(v.getMonth(), 12);
  EXPECT_EQ(v.getSecond(), 0);
  EXPECT_EQ(v.getYear(), 1);
  v.setYear(12345);
  v.toText(text);
  EXPECT_EQ(v.getYear(), 9999);

  struct Row {
    const char* text;
    const char* after;  // the fields read back through toText (clamps nothing here)
  };
  const Row rows[] = {
      {"2024 5 10", "2024 5 10 23 59 0 0"},  // the rest kept, utc 0
      {"2024 5 10 14 5 9 1", "2024 5 10 14 5 9 1"},
      {"2024 5 10 14 5 9 0", "2024 5 10 14 5 9 0"},
      {"2024 5 10 14 5 9 -3", "2024 5 10 14 5 9 1"},
      {"x", "9999 12 31 23 59 0 0"},
      {"", "9999 12 31 23 59 0 0"},
  };
  for (const Row& r : rows) {
    DateTimeValue w;
    // Starting fields that differ from the texts show which ones fromText replaced. The flag
    // starts at 1, so a final 0 proves that a text without a seventh number clears it.
    w.setYear(9999);
    w.setMonth(12);
    w.setDay(31);
    w.setHour(23);
    w.setMinute(59);
    w.setUtc(1);
    MultiFormText in;
    in.setUtf8(r.text);
    // Succeeds even for "x" and the empty text, which leave the date and time fields alone.
    EXPECT_TRUE(w.fromText(in));
    MultiFormText out;
    w.toText(out);
    EXPECT_EQ(textOf(out), r.after) << r.text;
  }
  // fromText does not clamp.
  DateTimeValue raw;
  MultiFormText in;
  in.setUtf8("2024 13 40 25 61 -5 1");
  raw.fromText(in);
  // Month 13 survives here, whereas setMonth(13) above stored 12.
  EXPECT_EQ(raw.getMonth(), 13);
  EXPECT_EQ(raw.getDay(), 40);
  EXPECT_EQ(raw.getSecond(), -5);
  EXPECT_EQ(raw.getUtc(), 1);
}
