// Years of every length in the date texts: the reader's year rule against
// RFC 5322 section 4.3 and Python's email.utils, and every text the library
// writes for the days 0100-01-01 .. 9999-12-31 read back to its instant.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "complib/core/multi_form_text.h"
#include "complib/core/text_buffer.h"
#include "complib/markup/calendar_time.h"
#include "complib/markup/date_text.h"
#include "complib/markup/date_time_component.h"
#include "date_log_recorder.h"
#include "date_test_support.h"

using namespace complib;
using date_test::oracle;
using date_test::RecordingLog;

namespace {

CalendarTime utcInstant(std::int64_t seconds) {
  CalendarTime c;
  UnixTime64(seconds).toCalendarTime(c);
  return c;
}

std::string ymdOf(const CalendarTime& c) {
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", c.year, c.month, c.day, c.hour, c.minute,
                c.second);
  return text;
}

}  // namespace

// A year written with one or two digits takes the window (00-49 are 20xx,
// 50-99 19xx), one with three digits is years since 1900, one with four is
// the year itself (RFC 5322 section 4.3). Python's email.utils agrees but
// for three rules of its own: its window puts 50-68 in 20xx, it takes a
// three-digit year as it stands, and it applies the window to the value of
// a four-digit year below 0100. The instant of the year the RFC names comes
// from Python's datetime (ISO text of the same fields).
TEST(DateYears, DigitCountsAgainstRfc5322AndPython) {
  struct Row {
    const char* year;  // as written
    int rfc;           // the year RFC 5322 reads
    bool pythonAgrees;
  };
  const Row rows[] = {
      {"0", 2000, true},     {"5", 2005, true},       {"9", 2009, true},     {"00", 2000, true},
      {"07", 2007, true},    {"49", 2049, true},      {"50", 1950, false},   {"68", 1968, false},
      {"69", 1969, true},    {"99", 1999, true},      {"000", 1900, false},  {"049", 1949, false},
      {"099", 1999, true},   {"100", 2000, false},    {"105", 2005, false},  {"850", 2750, false},
      {"999", 2899, false},  {"0000", 0, false},      {"0001", 1, false},    {"0049", 49, false},
      {"0099", 99, false},   {"0100", 100, true},     {"0999", 999, true},   {"1000", 1000, true},
      {"1582", 1582, true},  {"1600", 1600, true},    {"1752", 1752, true},  {"1850", 1850, true},
      {"1899", 1899, true},  {"1900", 1900, true},    {"1901", 1901, true},  {"1969", 1969, true},
      {"1970", 1970, true},  {"2000", 2000, true},    {"2038", 2038, true},  {"2049", 2049, true},
      {"2050", 2050, true},  {"2100", 2100, true},    {"9999", 9999, true},  {"00100", 100, true},
  };
  // Offsets as the RFC 822 tests write them: numeric, named and military.
  struct Zone {
    const char* text;
    const char* iso;
  };
  const Zone zones[] = {{"GMT", "+00:00"},   {"+0000", "+00:00"}, {"-0030", "-00:30"}, {"+0545", "+05:45"},
                        {"+1245", "+12:45"}, {"-1200", "-12:00"}, {"EST", "-05:00"},   {"PDT", "-07:00"},
                        {"+1400", "+14:00"}};
  std::vector<std::string> texts, isoTexts;
  std::vector<const Row*> rowOf;
  for (const Row& r : rows) {
    for (const Zone& z : zones) {
      // Mid-year, so no offset carries the date into another year.
      texts.push_back(std::string("14 Jul ") + r.year + " 13:25:47 " + z.text);
      char iso[64];
      std::snprintf(iso, sizeof iso, "%04d-07-14T13:25:47%s", r.rfc, z.iso);
      isoTexts.push_back(iso);
      rowOf.push_back(&r);
    }
  }
  const auto python = oracle("rfc822", texts);
  const auto pythonIso = oracle("iso", isoTexts);
  int comparedWithPython = 0;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(texts[i]);
    const Row& r = *rowOf[i];
    CalendarTime c;
    RecordingLog log;
    ASSERT_TRUE(parseRfc822Date(texts[i].c_str(), c, log));
    EXPECT_TRUE(log.lines.empty());
    EXPECT_EQ(c.isLocalTime, 0);
    // The date part of the fields read back in the text's own zone.
    CalendarTime written = c;
    if (r.rfc == 0) {
      // Before Python's first year: the fields themselves.
      const std::string zone = texts[i].substr(texts[i].rfind(' ') + 1);
      if (zone == "GMT" || zone == "+0000") {
        EXPECT_EQ(ymdOf(c), "0000-07-14 13:25:47");
      }
      continue;
    }
    ASSERT_NE(pythonIso[i], "None") << isoTexts[i];
    EXPECT_EQ(c.toUnixSeconds(), std::stoll(pythonIso[i])) << "year read as " << written.year;
    if (r.pythonAgrees) {
      ++comparedWithPython;
      ASSERT_NE(python[i], "None");
      EXPECT_EQ(c.toUnixSeconds(), std::stoll(python[i]));
    } else {
      EXPECT_NE(python[i], std::to_string(c.toUnixSeconds())) << "Python now agrees: move the row";
    }
  }
  EXPECT_GT(comparedWithPython, 200);
}

// The reader's failures at the ends of the four-digit range.
TEST(DateYears, InstantsBeforeYearZeroAreRefused) {
  struct Row {
    const char* text;
    bool ok;
    const char* utc;
  };
  const Row rows[] = {
      {"01 Jan 0000 00:30:00 +0100", false, ""},
      {"01 Jan 0000 01:00:00 +0100", true, "0000-01-01 00:00:00"},
      {"01 Jan 0000 00:00:00 -0100", true, "0000-01-01 01:00:00"},
      {"31 Dec 9999 23:59:59 GMT", true, "9999-12-31 23:59:59"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    CalendarTime c;
    RecordingLog log;
    EXPECT_EQ(parseRfc822Date(r.text, c, log), r.ok);
    if (r.ok) {
      EXPECT_EQ(ymdOf(c), r.utc);
    } else {
      EXPECT_EQ(log.lines, (std::vector<std::string>{"E parseRfc822Date: date out of range",
                                                     "E Returning current date/time"}));
      EXPECT_EQ(c.isLocalTime, 1);
    }
  }
  CalendarTime iso;
  EXPECT_FALSE(parseIso8601Date(TextBuffer("0000-01-01T00:30:00+01:00"), iso));
  EXPECT_TRUE(parseIso8601Date(TextBuffer("0000-01-01T01:30:00+01:00"), iso));
  EXPECT_EQ(ymdOf(iso), "0000-01-01 00:30:00");
}

// Every day from 0100-01-01 to 9999-12-31, at a time of day that moves from
// day to day: the RFC 822 and ISO 8601 texts of the UTC value, and the RFC
// 822 text of the local value, read back to the instant. A local time the
// clock passes twice has no single instant and is left out; where the
// zone's offset has seconds (local mean time, before standard time), the
// text's offset holds whole minutes and the instant read differs by
// exactly those seconds; local times in the year 10000 have no text the
// reader takes. The component's forms are checked on every 97th
// day, and Python reads every 997th day's texts.
TEST(DateYears, EveryDayReadsBackToItsInstant) {
  const std::int64_t first = daysFromCivil(100, 1, 1);
  const std::int64_t last = daysFromCivil(9999, 12, 31);
  int failures = 0;
  auto fail = [&failures](const std::string& what) {
    if (++failures <= 10) ADD_FAILURE() << what;
  };
  std::int64_t ambiguous = 0, secondOffsets = 0;
  std::vector<std::string> pyRfc, pyIso;
  std::vector<std::int64_t> pyInstants;
  TextBuffer text;
  RecordingLog log;
  for (std::int64_t day = first; day <= last; ++day) {
    const std::int64_t t = day * 86400 + ((day * 7919 + 12345) % 86400 + 86400) % 86400;
    const CalendarTime utc = utcInstant(t);

    CalendarTime value = utc;
    formatRfc822Date(value, text);
    CalendarTime back;
    if (!parseRfc822Date(text.getString(), back, log) || back.toUnixSeconds() != t)
      fail(std::string("RFC 822 ") + text.getString() + " read as " + ymdOf(back));
    const std::string rfc = text.getString();

    value = utc;
    formatIso8601Utc(value, text);
    if (!parseIso8601Date(text, back) || back.toUnixSeconds() != t)
      fail(std::string("ISO 8601 ") + text.getString() + " read as " + ymdOf(back));
    if (!parseRfc822Date(text.getString(), back, log) || back.toUnixSeconds() != t)
      fail(std::string("ISO 8601 through the RFC 822 reader ") + text.getString());
    if (day % 997 == 0) {
      pyRfc.push_back(rfc);
      pyIso.push_back(text.getString());
      pyInstants.push_back(t);
    }

    CalendarTime local = utc;
    local.toLocal();
    CalendarTime check = local;
    check.toUtc();
    if (check.toUnixSeconds() != t) {
      ++ambiguous;
      continue;
    }
    // East of Greenwich the last hours are local times in 10000, a year the
    // reader refuses as too long.
    if (local.year > 9999) continue;
    const std::int32_t offset = local.utcOffsetSeconds();
    if (offset % 60 != 0) ++secondOffsets;
    formatRfc822Date(local, text);
    if (!parseRfc822Date(text.getString(), back, log) || back.toUnixSeconds() != t + offset % 60)
      fail(std::string("local RFC 822 ") + text.getString() + " of " + ymdOf(utc) + " read as " + ymdOf(back));

    if (day % 97 == 0) {
      DateTimeComponent component;
      component.setCalendarTime(utc);
      MultiFormText m;
      DateTimeComponent reader;
      if (!component.getRfc822(false, m) || !reader.SetFromRfc822(m) ||
          reader.calendarTime().toUnixSeconds() != t)
        fail(std::string("component RFC 822 ") + m.getUtf8());
      component.setCalendarTime(utc);
      if (!component.getRfc822(true, m) || !reader.SetFromRfc822(m) ||
          reader.calendarTime().toUnixSeconds() != t + offset % 60)
        fail(std::string("component local RFC 822 ") + m.getUtf8());
      component.setCalendarTime(utc);
      component.saveToText(m);
      reader.loadFromText(m);
      if (reader.calendarTime().toUnixSeconds() != t) fail(std::string("seven numbers ") + m.getUtf8());
    }
  }
  EXPECT_EQ(failures, 0);
  // At most one span a year is passed twice.
  EXPECT_LE(ambiguous, 9900);
  if (date_test::underUtc() || date_test::zoneName()[0] == '<') {
    EXPECT_EQ(secondOffsets + ambiguous, 0);
  }

  auto py = oracle("rfc822", pyRfc);
  auto pyIsoAnswers = oracle("iso", pyIso);
  for (std::size_t i = 0; i < pyRfc.size(); ++i) {
    EXPECT_EQ(py[i], std::to_string(pyInstants[i])) << pyRfc[i];
    EXPECT_EQ(pyIsoAnswers[i], std::to_string(pyInstants[i])) << pyIso[i];
  }
}
