// Date texts (RFC 822, ISO 8601, the current-time texts), formatTm and OLE
// dates against Python's standard library, GNU date and glibc.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "complib/core/byte_buffer.h"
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

// Fixes the wall clock for one test.
class FixedClock {
 public:
  // The fixed time is process-wide, not held in this object, so any code that reads the wall clock
  // while the object lives sees it. Give the object a scope that covers both the call under test
  // and the code that builds the expected value.
  FixedClock(std::int64_t seconds, std::int32_t ms = 0) { platform::fixWallClockForTesting(seconds, ms); }
  // Releasing in the destructor matters because a failed ASSERT returns from the test body at
  // once; the clock is still given back before the next test runs.
  ~FixedClock() { platform::releaseWallClockForTesting(); }
};

// Gives "YYYY-MM-DD hh:mm:ss wN", with N counting from 0 for Sunday. The first 19 characters are
// the date and time alone, which the UTCTime test relies on. Milliseconds and isLocalTime are not
// in the text, so tests that care about them check them separately. A default CalendarTime prints
// as "0000-00-00 00:00:00 w0".
std::string fieldsOf(const CalendarTime& c) {
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d w%d", c.year, c.month, c.day, c.hour,
                c.minute, c.second, c.dayOfWeek);
  return text;
}

// Passing an instant plus a zone offset gives the wall-clock fields of that zone. The random tests
// below build their local times this way, without depending on the zone the process runs under.
CalendarTime utcAt(std::int64_t seconds) {
  CalendarTime c;
  UnixTime64(seconds).toCalendarTime(c);
  return c;
}

const std::int64_t k1901 = -2177452800;  // 1901-01-01 00:00:00 UTC
// Used as an exclusive upper limit: the last second below it is 2099-12-31 23:59:59.
const std::int64_t k2100 = 4102444800;   // 2100-01-01 00:00:00 UTC

}  // namespace

// ---------------------------------------------------------------- RFC 822

TEST(Rfc822Parse, EdgeCasesAndFailures) {
  const std::int64_t now = 1700000000;  // 2023-11-14 22:13:20 UTC
  FixedClock clock(now);
  CalendarTime nowLocal;
  // Has to come after the clock is fixed. Failing rows are compared with these fields to the
  // second, so both readings must see the same instant.
  nowLocal.setNowLocal();
  struct Row {
    const char* text;
    bool ok;
    const char* fields;  // UTC fields on success; "now" for the current local time, "kept" untouched
    const char* error;   // the first error logged, or ""
  };
  // Worked row: "02:05:09 pm pacific daylight time" is 14:05:09 at seven hours west, so 21:05:09
  // UTC. "10 may 24 14:05 edt" takes 24 as 2024 and the missing seconds as 0, then adds four hours
  // to give 18:05:00. Blank texts and a lone weekday fail in a different way from the other bad
  // rows: they neither log nor write the result.
  const Row rows[] = {
      {"Fri, 10 May 2024 14:05:09 +0200", true, "2024-05-10 12:05:09 w5", ""},
      {"10 may 24 14:05 edt", true, "2024-05-10 18:05:00 w5", ""},
      {"Friday, 10-May-2024 02:05:09 pm pacific daylight time", true, "2024-05-10 21:05:09 w5", ""},
      {"10 Mai 2024 14:05:09 GMT", true, "2024-05-10 14:05:09 w5", ""},
      {"\"Fri, 10 May 2024 14:05:09 GMT\"", true, "2024-05-10 14:05:09 w5", ""},
      {"2024-05-10T14:05:09Z", true, "2024-05-10 14:05:09 w5", ""},
      {"10 Xyz 2024 14:05:09 GMT", false, "now", "parseRfc822Date: invalid month abbreviation"},
      {"20240510T140509", false, "now", "parseRfc822Date: day part contains non-numeric chars"},
      {"32 May 2024 14:05:09 GMT", false, "now", "parseRfc822Date: day out of range (1-31)"},
      {"10 Septem 2024 14:05:09 GMT", false, "now", "parseRfc822Date: month string is too long"},
      {"10 May 1234567 14:05:09 GMT", false, "now", "parseRfc822Date: year string is too long"},
      // Six digits fit the field but not the 16-bit year.
      {"10 May 99999 14:05:09 GMT", false, "now", "parseRfc822Date: year string is too long"},
      {"10 May 10000 14:05:09 GMT", false, "now", "parseRfc822Date: year string is too long"},
      {"10 May 9999 14:05:09 GMT", true, "9999-05-10 14:05:09 w1", ""},
      {"10 May 2024 noon", false, "now", "parseRfc822Date: HH:MM:SS not found"},
      {"10 May 2024 14:05:09 -x", false, "now", "parseRfc822Date: invalid timezone"},
      {"   ", false, "kept", ""},
      {"Fri,", false, "kept", ""},
      {"Fri, ", false, "kept", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    CalendarTime c;
    // A marker year that no row produces, so an output left alone can be told from one that was
    // written.
    c.year = 1234;
    RecordingLog log;
    EXPECT_EQ(parseRfc822Date(r.text, c, log), r.ok);
    std::string want = r.fields;
    if (want == "now") {
      EXPECT_EQ(fieldsOf(c), fieldsOf(nowLocal));
      // The fallback value is local time, while a successful parse leaves UTC fields with the flag
      // at 0. A caller that ignores the return value still gets a usable date, but of the other
      // kind.
      EXPECT_EQ(c.isLocalTime, 1);
    } else if (want == "kept") {
      EXPECT_EQ(c.year, 1234);
      EXPECT_TRUE(log.lines.empty());
    } else {
      EXPECT_EQ(fieldsOf(c), want);
      EXPECT_EQ(c.isLocalTime, 0);
    }
    // Only the first and last entries are compared, because a failure may log details between
    // them, as the month case below does.
    if (*r.error != '\0') {
      ASSERT_GE(log.lines.size(), 2u);
      EXPECT_EQ(log.lines.front(), std::string("E ") + r.error);
      EXPECT_EQ(log.lines.back(), "E Returning current date/time");
    }
  }
  // The month word that failed is logged between the two errors.
  CalendarTime c;
  RecordingLog log;
  parseRfc822Date("10 Xyz 2024 14:05:09 GMT", c, log);
  // The word is logged in lower case, "xyz" for "Xyz", so the reader folds case before it looks
  // the month up.
  EXPECT_EQ(log.lines, (std::vector<std::string>{"E parseRfc822Date: invalid month abbreviation",
                                                 "T monthAbbrev=xyz", "E Returning current date/time"}));
  // A null text.
  RecordingLog nullLog;
  // Null counts as an error with a log and the current time as result, unlike the blank texts in
  // the table, which are silent and keep the old value.
  EXPECT_FALSE(parseRfc822Date(nullptr, c, nullLog));
  EXPECT_EQ(nullLog.lines,
            (std::vector<std::string>{"E parseRfc822Date: empty string", "E Returning current date/time"}));
  EXPECT_EQ(fieldsOf(c), fieldsOf(nowLocal));
  // Verbose logs show the text and the zone word.
  RecordingLog verbose;
  verbose.setVerbose(1);
  parseRfc822Date("10 May 2024 14:05:09 EDT", c, verbose);
  EXPECT_EQ(verbose.lines,
            (std::vector<std::string>{"T parseRfc822Date=10 May 2024 14:05:09 EDT", "T zoneStr=edt"}));
}

// Rows both Python and GNU date read give the same instant as ours; rows
// where this reader deliberately differs assert its own value.
TEST(Rfc822Parse, TableAgainstPythonAndGnuDate) {
  // The two-digit years here are ones where all three readers agree: 70 and 99 are 19YY, 00 and 49
  // are 20YY. A year such as 55 belongs in the second table, since Python and GNU date place it in
  // 2055.
  const std::vector<std::string> agreed = {
      "Fri, 10 May 2024 14:05:09 +0200",  "Fri, 10 May 2024 14:05:09 GMT",   "10 May 2024 14:05:09 UT",
      "10 May 2024 14:05:09 Z",           "10 May 2024 14:05:09 EST",        "10 May 2024 14:05:09 EDT",
      "10 May 2024 14:05:09 CST",         "10 May 2024 14:05:09 CDT",        "10 May 2024 14:05:09 MST",
      "10 May 2024 14:05:09 MDT",         "10 May 2024 14:05:09 PST",        "10 May 2024 14:05:09 PDT",
      "10 May 2024 14:05:09 -0030",       "10 May 2024 14:05:09 +0545",      "10 May 2024 14:05:09 +1245",
      "10 May 2024 14:05:09 +1400",       "10 May 2024 14:05:09 -1200",      "10 May 2024 14:05 +0100",
      "1 Jan 2000 00:00:00 GMT",          "31 Dec 1999 23:59:59 -0000",      "29 Feb 2024 12:00:00 +0000",
      "Mon, 01 Jan 1901 00:00:00 +0000",  "Thu, 31 Dec 2099 23:59:59 +0000", "01 jan 70 00:00:00 gmt",
      "01 JAN 99 00:00:00 GMT",           "01 Jan 00 00:00:00 GMT",          "01 Jan 49 00:00:00 GMT",
      "Sunday, 12 May 2024 10:00:00 GMT", "Tue, 14 May 2024 10:00:00 EST",
  };
  std::vector<std::string> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::vector<std::string> rows = agreed;
  // Runs each English month name once; 08:09:10 at +0300 is 05:09:10 UTC, so the day stays the
  // 15th.
  for (int m = 0; m < 12; ++m) rows.push_back("15 " + months[m] + " 2023 08:09:10 +0300");
  auto py = oracle("rfc822", rows);
  // Both references answer the whole batch in one run, and their answers are matched to the rows
  // by index.
  auto gnu = date_test::gnuDateSeconds(rows);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i]);
    CalendarTime c;
    RecordingLog log;
    ASSERT_TRUE(parseRfc822Date(rows[i].c_str(), c, log));
    // Python's refusal arrives as the word "None", on which std::stoll would throw, so this check
    // must stop the test before the conversion. The same goes for the empty optional before it is
    // dereferenced.
    ASSERT_NE(py[i], "None");
    ASSERT_TRUE(gnu[i].has_value());
    EXPECT_EQ(c.toUnixSeconds(), std::stoll(py[i]));
    EXPECT_EQ(c.toUnixSeconds(), *gnu[i]);
  }

  // Deliberate behaviours (the references answer otherwise or not at all).
  struct Mine {
    const char* text;
    const char* utc;
  };
  // The zone letters move the time this way: a adds one hour (14:05:09 becomes 15:05:09 UTC), m
  // adds twelve and so reaches 11 May, n takes one away and y twelve. A year of up to three digits
  // is an offset: 105 gives 1900 + 105 = 2005. The offset "+5" is five hours, not five minutes.
  const Mine mine[] = {
      {"01 Jan 55 00:00:00 GMT", "1955-01-01 00:00:00 w6"},   // 50-99 are 19xx
      {"01 Jan 105 00:00:00 GMT", "2005-01-01 00:00:00 w6"},  // three digits get 1900 too
      {"01 Jan 5 00:00:00 GMT", "2005-01-01 00:00:00 w6"},
      {"10 May 2024 14:05:09 a", "2024-05-10 15:05:09 w5"},  // military zones
      {"10 May 2024 14:05:09 m", "2024-05-11 02:05:09 w6"},
      {"10 May 2024 14:05:09 n", "2024-05-10 13:05:09 w5"},
      {"10 May 2024 14:05:09 y", "2024-05-10 02:05:09 w5"},
      {"10 May 2024 14:05:09 b", "2024-05-10 14:05:09 w5"},  // any other word is +0000
      {"10 May 2024 14:05:09 CET", "2024-05-10 14:05:09 w5"},
      {"10 May 2024 12:30:00 am", "2024-05-10 12:30:00 w5"},  // "am" changes nothing
      {"10 May 2024 12:30:00 pm", "2024-05-10 12:30:00 w5"},  // "pm" only below 12
      {"10 May 2024 01:30:00 pm", "2024-05-10 13:30:00 w5"},
      {"10 May 2024 02:05:09 pm eastern standard time", "2024-05-10 19:05:09 w5"},
      {"10 May 2024 02:05:09 pm central daylight time", "2024-05-10 19:05:09 w5"},
      {"10 May 2024 02:05:09 pm mountain standard time", "2024-05-10 21:05:09 w5"},
      {"10 May 2024 02:05:09 pm pacific standard time", "2024-05-10 22:05:09 w5"},
      {"10 May 2024 02:05:09 pacific standard time", "2024-05-10 02:05:09 w5"},  // only after am/pm
      {"01 Ian 2024 00:00:00 GMT", "2024-01-01 00:00:00 w1"},                    // second month set
      {"01 Fev 2024 00:00:00 GMT", "2024-02-01 00:00:00 w4"},
      {"01 Set 2024 00:00:00 GMT", "2024-09-01 00:00:00 w0"},
      {"01 Okt 2024 00:00:00 GMT", "2024-10-01 00:00:00 w2"},
      {"01 Dez 2024 00:00:00 GMT", "2024-12-01 00:00:00 w0"},
      {"31 Apr 2024 10:00:00 GMT", "2024-05-01 10:00:00 w3"},  // rolls over as timegm does
      {"10 May 2024 14:05:09 +05:30", "2024-05-10 08:35:09 w5"},
      {"10 May 2024 14:05:09 +5", "2024-05-10 09:05:09 w5"},
  };
  for (const Mine& m : mine) {
    SCOPED_TRACE(m.text);
    CalendarTime c;
    RecordingLog log;
    ASSERT_TRUE(parseRfc822Date(m.text, c, log));
    EXPECT_EQ(fieldsOf(c), m.utc);
  }
}

// 10,000 texts of random instants 1901-2099 in forms all three readers take.
TEST(Rfc822Parse, RandomTextsAgainstPythonAndGnuDate) {
  // The fixed seed makes a run repeatable. Adding, removing or moving a gen() call changes all the
  // texts drawn after it.
  std::mt19937_64 gen(20240510);
  struct Zone {
    const char* text;
    int minutes;
  };
  // Minutes are counted east of UTC and must match the text beside them: "+0545" is 5 * 60 + 45 =
  // 345, and EST is -300.
  const Zone zones[] = {{"+0000", 0},    {"-0030", -30}, {"+0545", 345},  {"+1245", 765}, {"+1400", 840},
                        {"-1200", -720}, {"+0530", 330}, {"-0930", -570}, {"+0100", 60},  {"GMT", 0},
                        {"UT", 0},       {"EST", -300},  {"EDT", -240},   {"CST", -360},  {"CDT", -300},
                        {"MST", -420},   {"MDT", -360},  {"PST", -480},   {"PDT", -420}};
  const char* const monthForms[12][2] = {{"Jan", "JAN"}, {"Feb", "feb"}, {"Mar", "MAR"}, {"Apr", "apr"},
                                         {"May", "MAY"}, {"Jun", "jun"}, {"Jul", "JUL"}, {"Aug", "aug"},
                                         {"Sep", "SEP"}, {"Oct", "oct"}, {"Nov", "NOV"}, {"Dec", "dec"}};
  std::vector<std::string> rows;
  std::vector<std::int64_t> instants;
  const std::int64_t end2099 = 4102444799;
  for (int i = 0; i < 10000; ++i) {
    // The remainder is taken unsigned because gen() returns 64-bit unsigned values; it is smaller
    // than the span, so the cast back to signed cannot overflow.
    std::int64_t t = k1901 + static_cast<std::int64_t>(gen() % static_cast<std::uint64_t>(end2099 - k1901));
    const Zone& z = zones[gen() % (sizeof zones / sizeof zones[0])];
    bool withSeconds = gen() % 4 != 0;
    // Texts without seconds need an instant on a whole minute. Before 1970 t is negative and %
    // keeps the sign, so the remainder is first brought into 0-59. For t = -1 that is 59, giving
    // -60; a plain t % 60 would round up to 0.
    if (!withSeconds) t -= ((t % 60) + 60) % 60;
    CalendarTime local = utcAt(t + z.minutes * 60);
    // The zone shift can push an instant near either end into 1900 or 2100, outside the range
    // under test. Such a draw is dropped before anything is stored, so rows and instants stay
    // aligned.
    if (local.year < 1901 || local.year > 2099) continue;
    char text[128];
    int pos = 0;
    // The weekday comes from the local fields, because it names the day printed in the text, which
    // may differ from the UTC day.
    if (gen() % 2)
      pos += std::snprintf(text + pos, sizeof text - pos, "%s, ", kWeekdayAbbrevOut[local.dayOfWeek]);
    char year[8];
    // Two digits are used only where the pivots agree. This reader turns 50-99 into 19YY, while
    // Python and GNU date start 19YY at 69, so 1950 written as "50" would come back from them as
    // 2050.
    bool twoDigits = (local.year >= 1969 && local.year <= 1999) || (local.year >= 2000 && local.year <= 2049);
    if (twoDigits && gen() % 3 == 0)
      std::snprintf(year, sizeof year, "%02d", local.year % 100);
    else
      std::snprintf(year, sizeof year, "%d", local.year);
    pos += std::snprintf(text + pos, sizeof text - pos, gen() % 2 ? "%02d %s %s " : "%d %s %s ", local.day,
                         monthForms[local.month - 1][gen() % 2], year);
    if (withSeconds)
      pos += std::snprintf(text + pos, sizeof text - pos, "%02d:%02d:%02d %s", local.hour, local.minute,
                           local.second, z.text);
    else
      pos += std::snprintf(text + pos, sizeof text - pos, "%02d:%02d %s", local.hour, local.minute, z.text);
    rows.push_back(text);
    instants.push_back(t);
  }
  auto py = oracle("rfc822", rows);
  auto gnu = date_test::gnuDateSeconds(rows);
  int checked = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i]);
    CalendarTime c;
    RecordingLog log;
    ASSERT_TRUE(parseRfc822Date(rows[i].c_str(), c, log));
    ASSERT_EQ(c.toUnixSeconds(), instants[i]);
    ASSERT_EQ(std::to_string(instants[i]), py[i]);
    ASSERT_TRUE(gnu[i].has_value());
    ASSERT_EQ(*gnu[i], instants[i]);
    ++checked;
  }
  // Dropped draws lower the count, so it is not exactly 10,000. The floor makes sure the loop did
  // not pass by checking few or no rows.
  EXPECT_GT(checked, 9900);
}

// ---------------------------------------------------------------- ISO 8601

TEST(Iso8601Parse, EdgeCases) {
  struct Row {
    const char* text;
    bool ok;
    const char* fields;
  };
  // An offset is subtracted to reach UTC: 23:30 at -01:00 becomes 00:30 on the next day, here also
  // the next year. The extended form needs its seconds, so "14:05" is refused with the time left
  // at zero, whereas the compact "1405" is taken with seconds 0. Text after a complete offset is
  // ignored.
  const Row rows[] = {
      {"2024-05-10T14:05:09Z", true, "2024-05-10 14:05:09 w5"},
      {"2024-12-31T23:30:00-01:00", true, "2025-01-01 00:30:00 w3"},
      {"2025-01-01T00:30:00+01:00", true, "2024-12-31 23:30:00 w2"},
      {"2024-02-28T23:00:00-01:00", true, "2024-02-29 00:00:00 w4"},
      {"2024-03-01T00:10:00+0030", true, "2024-02-29 23:40:00 w4"},
      {"2024-05-10T14:05:09", true, "2024-05-10 14:05:09 w5"},  // no zone: UTC
      {"2024-05-10T14:05:09+05", true, "2024-05-10 09:05:09 w5"},
      {"20240510T140509Z", true, "2024-05-10 14:05:09 w5"},  // compact date and time
      {"20240510T1405Z", true, "2024-05-10 14:05:00 w5"},
      {"20240510T140509-0030", true, "2024-05-10 14:35:09 w5"},
      {"2024-05-10", false, "2024-05-10 00:00:00 w5"},  // the date is stored
      {"2024-05-10T14:05", false, "2024-05-10 00:00:00 w5"},
      // A month outside 1-12 is refused before any table is read.
      {"2024-99-01T00:00Z", false, "0000-00-00 00:00:00 w0"},
      {"2024-00-01T00:00:00Z", false, "0000-00-00 00:00:00 w0"},
      {"2024-13-01T00:00:00Z", false, "0000-00-00 00:00:00 w0"},
      {"2024-12-31T23:30:00-01:00x", true, "2025-01-01 00:30:00 w3"},
      {"garbage", false, "0000-00-00 00:00:00 w0"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    CalendarTime c;
    EXPECT_EQ(parseIso8601Date(TextBuffer(r.text), c), r.ok);
    EXPECT_EQ(fieldsOf(c), r.fields);
  }
}

TEST(Iso8601Parse, RandomAgainstPythonFromIsoformat) {
  std::mt19937_64 gen(8601);
  std::vector<std::string> rows;
  for (int i = 0; i < 10000; ++i) {
    std::int64_t t = k1901 + static_cast<std::int64_t>(gen() % static_cast<std::uint64_t>(k2100 - k1901));
    int form = static_cast<int>(gen() % 4);  // 0 extended, 1 basic, 2 "Z", 3 no zone
    // gen() % 113 gives 0-112, so the factor runs from -56 to 56 quarter hours, or -840 to 840
    // minutes. The cast to int comes before the subtraction, because an unsigned value less 56
    // would wrap round.
    int offset = form >= 2 ? 0 : (static_cast<int>(gen() % 113) - 56) * 15;  // -14:00..+14:00
    CalendarTime l = utcAt(t + offset * 60);
    if (l.year < 1901 || l.year > 2099) continue;
    // Hours and minutes are printed from the magnitude and the sign separately. With -30, the hour
    // part is 0 and could not carry the minus of "-00:30".
    int a = offset < 0 ? -offset : offset;
    char text[96];
    if (form == 1)
      std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02d%c%02d%02d", l.year, l.month, l.day, l.hour,
                    l.minute, l.second, offset < 0 ? '-' : '+', a / 60, a % 60);
    else if (form == 0)
      std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", l.year, l.month, l.day,
                    l.hour, l.minute, l.second, offset < 0 ? '-' : '+', a / 60, a % 60);
    else
      std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%s", l.year, l.month, l.day, l.hour,
                    l.minute, l.second, form == 2 ? "Z" : "");
    rows.push_back(text);
  }
  auto py = oracle("iso", rows);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i]);
    CalendarTime c;
    ASSERT_TRUE(parseIso8601Date(TextBuffer(rows[i].c_str()), c));
    ASSERT_EQ(std::to_string(c.toUnixSeconds()), py[i]);
    // Rebuilding the fields from the instant catches a reader that gets the seconds right but
    // leaves an hour of 25 or a stale weekday in the struct.
    CalendarTime back = utcAt(c.toUnixSeconds());
    ASSERT_EQ(fieldsOf(c), fieldsOf(back));  // fields and weekday normalised
  }
}

// ASN.1 UTCTime: YY 50-99 are 19YY, 00-49 20YY (the RFC 5280 pivot).
TEST(Iso8601Parse, UtcTimeTexts) {
  struct Row {
    const char* text;
    bool ok;
    const char* fields;
  };
  // The closing Z may be absent, but the seconds may not: "2405101405" is refused. The pivot shows
  // in the first two rows, where 49 gives 2049 and 50 gives 1950.
  const Row rows[] = {
      {"491231235959Z", true, "2049-12-31 23:59:59"},
      {"500101000000Z", true, "1950-01-01 00:00:00"},
      {"991231235959Z", true, "1999-12-31 23:59:59"},
      {"000101000000Z", true, "2000-01-01 00:00:00"},
      {"240510140509", true, "2024-05-10 14:05:09"},
      {"2405101405", false, "1111-01-01 00:00:00"},
      {"", false, "1111-01-01 00:00:00"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    CalendarTime c;
    c.year = 1111;
    c.month = c.day = 1;
    // The fields and the flag are preset so that a failing text shows what it touches: the date
    // stays 1111-01-01, yet isLocalTime is cleared whether the text is good or bad.
    c.isLocalTime = 1;
    RecordingLog log;
    EXPECT_EQ(c.setFromUtcTimeText(r.text, log), r.ok);
    // Cuts the weekday off, since the rows do not state one.
    EXPECT_EQ(fieldsOf(c).substr(0, 19), r.fields);
    EXPECT_EQ(c.isLocalTime, 0);
    if (!r.ok) {
      EXPECT_EQ(log.lines,
                (std::vector<std::string>{"E Invalid UTC date/time", std::string("T utctime=") + r.text}));
    }
  }
}

// ---------------------------------------------------------------- writing

// Texts written for random instants, from local and UTC values, read back
// by Python to the same instant under every zone.
TEST(DateFormat, Rfc822TextsReadBackByPython) {
  std::mt19937_64 gen(822);
  std::vector<std::string> rows;
  std::vector<std::int64_t> instants;
  for (int i = 0; i < 2000; ++i) {
    // Stopping a day short of 2100 keeps the local form of each instant inside 2099 even in zones
    // ahead of UTC.
    std::int64_t t =
        k1901 + static_cast<std::int64_t>(gen() % static_cast<std::uint64_t>(k2100 - k1901 - 86400));
    CalendarTime utc = utcAt(t);
    TextBuffer text;
    formatRfc822Date(utc, text);
    rows.push_back(text.getString());
    instants.push_back(t);
    CalendarTime local = utc;
    local.toLocal();
    // When clocks go back, one local time names two instants an hour apart, and the conversion to
    // UTC can pick only one of them. If it picks the other, only the local row is skipped; the UTC
    // row for this instant is already stored.
    CalendarTime back = local;
    back.toUtc();
    if (back.toUnixSeconds() != t) continue;  // the local time is ambiguous
    if (local.utcOffsetSeconds() % 60 != 0)
      continue;  // an offset of seconds (before 1906 in Kolkata) has no text
    formatRfc822Date(local, text);
    rows.push_back(text.getString());
    instants.push_back(t);
  }
  // The current-time texts at fixed instants.
  for (std::int64_t t : {std::int64_t{0}, std::int64_t{1715349909}, std::int64_t{2524608000},
                         std::int64_t{-1000000000}, std::int64_t{4000000000}}) {
    // Lives for one pass of the loop, so each instant is released before the next is fixed.
    FixedClock clock(t);
    TextBuffer text;
    currentRfc822Date(text);
    rows.push_back(text.getString());
    instants.push_back(t);
    currentRfc822DateGmt(text);
    rows.push_back(text.getString());
    instants.push_back(t);
  }
  auto py = oracle("rfc822", rows);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i]);
    EXPECT_EQ(py[i], std::to_string(instants[i]));
    CalendarTime c;
    RecordingLog log;
    ASSERT_TRUE(parseRfc822Date(rows[i].c_str(), c, log));
    EXPECT_EQ(c.toUnixSeconds(), instants[i]);
  }
}

TEST(DateFormat, FixedFormsAndStoredBackFields) {
  CalendarTime c = utcAt(1715349909);  // 2024-05-10 14:05:09 UTC
  TextBuffer text;
  formatRfc822Date(c, text);
  EXPECT_STREQ(text.getString(), "Fri, 10 May 2024 14:05:09 GMT");
  // A weekday or month outside its range is printed as Sun or Jan, and the corrected value is
  // written into the caller's struct. Formatting can therefore change its argument.
  c.dayOfWeek = 9;
  c.month = 13;
  formatRfc822Date(c, text);
  EXPECT_STREQ(text.getString(), "Sun, 10 Jan 2024 14:05:09 GMT");
  EXPECT_EQ(c.dayOfWeek, 0);
  EXPECT_EQ(c.month, 1);
  c.month = 0;
  formatRfc822Date(c, text);
  EXPECT_EQ(c.month, 1);

  // The ISO writer converts its argument in place: v goes in as local time and comes out as UTC
  // with the flag cleared. Pass a copy if the local fields are still needed.
  CalendarTime v = utcAt(1715349909);
  v.toLocal();
  formatIso8601Utc(v, text);
  EXPECT_STREQ(text.getString(), "2024-05-10T14:05:09Z");
  EXPECT_EQ(v.isLocalTime, 0);

  // Unlike the writers above, which replace what the buffer held, this one appends, so the "x " in
  // front must survive.
  text.setString("x ");
  formatUsDateTime(UnixTime64(1715349909), text);
  EXPECT_STREQ(text.getString(), "x 05/10/2024 14:05:09");
}

// The current-time texts carry the offset of their own local time, with the
// sign of the whole offset (30 minutes west is "-0030").
TEST(DateFormat, CurrentTextsAndOffsetSign) {
  const std::int64_t t = 1715349909;
  // The quarter second must leave no trace, since none of the expected texts below has a fraction.
  FixedClock clock(t, 250);
  // The expected fields and offset come from Python for the same zone name, so the test holds
  // under whatever TZ the process was started with.
  auto answer = oracle("zone", {std::to_string(t)}, date_test::zoneName());
  std::istringstream in(answer[0]);
  int y, mo, d, h, mi, s, off, dst;
  in >> y >> mo >> d >> h >> mi >> s >> off >> dst;
  char offsetText[16];
  // Works in whole minutes without the sign. An offset of -1800 seconds gives a = 30 and the text
  // "-0030"; 19800 gives 330 and "+0530".
  int a = off < 0 ? -off / 60 : off / 60;
  std::snprintf(offsetText, sizeof offsetText, "%c%02d%02d", off < 0 ? '-' : '+', a / 60, a % 60);
  char want[128];
  TextBuffer text;
  currentRfc822Date(text);
  // The oracle's answer has no weekday, so it is taken from the shifted instant. Python's months
  // start at 1 and the name table at 0, hence mo - 1.
  std::snprintf(want, sizeof want, "%s, %02d %s %d %02d:%02d:%02d %s",
                kWeekdayAbbrevOut[(utcAt(t + off)).dayOfWeek], d, kMonthAbbrevOut[mo - 1], y, h, mi, s,
                offsetText);
  EXPECT_STREQ(text.getString(), want);
  currentCtimeDate(text);
  std::snprintf(want, sizeof want, "%s %s %02d %d %02d:%02d:%02d %s",
                kWeekdayAbbrevOut[(utcAt(t + off)).dayOfWeek], kMonthAbbrevOut[mo - 1], d, y, h, mi, s,
                offsetText);
  EXPECT_STREQ(text.getString(), want);
  currentIso8601Local(text);
  std::snprintf(want, sizeof want, "%04d-%02d-%02dT%02d:%02d:%02d%s", y, mo, d, h, mi, s, offsetText);
  EXPECT_STREQ(text.getString(), want);
  auto iso = oracle("iso", {text.getString()});
  EXPECT_EQ(iso[0], std::to_string(t));
  currentRfc822DateGmt(text);
  // The current-time writer ends in "+0000", whereas formatRfc822Date ends a UTC value in "GMT".
  EXPECT_STREQ(text.getString(), "Fri, 10 May 2024 14:05:09 +0000");
  EXPECT_EQ(currentUtcOffsetSeconds(), off);

  CalendarTime local = utcAt(t);
  local.toLocal();
  formatRfc822Date(local, text);
  std::string rfc = text.getString();
  // A local value whose offset is zero minutes also ends in "GMT", so the tail to compare is three
  // characters long in that case and five otherwise.
  EXPECT_EQ(rfc.substr(rfc.size() - (off / 60 == 0 ? 3 : 5)),
            off / 60 == 0 ? std::string("GMT") : offsetText);

  char buf[32];
  std::tm tm{};
  // The tm is all zeros, yet %z has to print the offset of the current local time.
  ASSERT_GT(formatTm(buf, sizeof buf, "%z", tm), 0u);
  EXPECT_STREQ(buf, offsetText);
  // POSIX zone strings count westward, so "+00:30" in TZ means half an hour behind UTC. It is the
  // case where the hours are 0 and the sign is easily lost.
  if (date_test::zoneName() == "<-0030>+00:30") {
    EXPECT_EQ(off, -1800);
    EXPECT_STREQ(offsetText, "-0030");
    EXPECT_EQ(rfc.substr(rfc.size() - 5), "-0030");
  }
}

TEST(DateFormat, AppendCurrentFileTime) {
  FixedClock clock(0);
  ByteBuffer b;
  b.appendInt32(7);
  appendCurrentFileTime(b);
  // Four bytes were in the buffer beforehand and the size is 8 rather than 12, so the call
  // replaces the contents despite its name.
  ASSERT_EQ(b.getSize(), 8u);
  std::uint64_t v = 0;
  // Reads the value as little-endian by starting at the highest byte, whatever the byte order of
  // the host.
  for (int i = 7; i >= 0; --i) v = v << 8 | static_cast<const std::uint8_t*>(b.getData())[i];
  // File times count 100-nanosecond steps from 1601. The Unix epoch lies 11644473600 seconds
  // later, which times ten million is this number.
  EXPECT_EQ(v, 116444736000000000ull);
}

// ---------------------------------------------------------------- formatTm

// Every conversion but the deliberately different ones equals glibc's
// strftime in the C locale, on every day 1900-2100 at three times.
TEST(FormatTm, EqualsStrftimeEveryDay) {
  if (!date_test::underUtc()) GTEST_SKIP() << "exhaustive check runs under UTC";
  // Leaves out %p, %r, %z and %Z, whose output differs on purpose and is checked in other tests.
  // The lone percent sign at the end is compared too.
  const char* format =
      "%a|%A|%b|%h|%B|%C|%c|%D|%x|%d|%e|%F|%G|%g|%V|%H|%k|%I|%l|%j|%M|%S|%m|%n|%t|%R|%T|%X|%U|%u|%w|%W|"
      "%Y|%y|%%|%Ec|%Od|%s|x%";
  const std::int64_t first = -2208988800;  // 1900-01-01
  const std::int64_t last = 4133894400;    // 2101-01-01
  // Midnight and the time after noon exercise both turns of the 12-hour clock, where hour 0 and
  // hour 12 each print as 12.
  const int times[3] = {0, 12 * 3600 + 34 * 60 + 56, 23 * 3600 + 59 * 60 + 59};
  char ours[512], theirs[512];
  for (std::int64_t day = first; day < last; day += 86400) {
    for (int t : times) {
      time_t s = static_cast<time_t>(day + t);
      std::tm tm{};
      gmtime_r(&s, &tm);
      std::size_t n = formatTm(ours, sizeof ours, format, tm);
      std::size_t m = std::strftime(theirs, sizeof theirs, format, &tm);
      ASSERT_EQ(n, m) << theirs;
      ASSERT_STREQ(ours, theirs);
    }
  }
}

TEST(FormatTm, DeliberateFormsAndBuffers) {
  std::tm tm{};
  tm.tm_year = 121;  // 2021-01-03, a Sunday
  tm.tm_mon = 0;
  tm.tm_mday = 3;
  tm.tm_yday = 2;
  tm.tm_wday = 0;
  tm.tm_hour = 0;
  tm.tm_min = 5;
  char buf[128];
  // An ISO week belongs to the year that holds its Thursday. The Thursday before this Sunday is 31
  // December 2020, so the date falls in week 53 of 2020. %u gives Sunday as 7 although tm_wday is
  // 0.
  ASSERT_GT(formatTm(buf, sizeof buf, "%G %V %u", tm), 0u);
  EXPECT_STREQ(buf, "2020 53 7");
  struct Row {
    int hour;
    const char* format;
    const char* want;
  };
  // The half-day marks are lower case. An unknown conversion prints its letter without the percent
  // sign.
  const Row rows[] = {
      {0, "%p %r", "am 12:05:00 am"},
      {11, "%p", "am"},
      {12, "%p %r", "pm 12:05:00 pm"},
      {23, "%r", "11:05:00 pm"},
      {0, "%Z", "?"},
      {0, "100%", "100%"},
      {0, "%Q", "Q"},
      {0, "%E%", "%"},
      {0, "", ""},
  };
  for (const Row& r : rows) {
    tm.tm_hour = r.hour;
    // An empty format returns 0, the same value as output that does not fit, so the return value
    // alone cannot tell the two apart.
    std::size_t n = formatTm(buf, sizeof buf, r.format, tm);
    EXPECT_EQ(n, std::strlen(r.want)) << r.format;
    EXPECT_STREQ(buf, r.want) << r.format;
  }
  tm.tm_hour = 0;
  // Out-of-range names.
  std::tm odd = tm;
  // Weekdays end at 6 and months at 11, so these are the first values past the name tables; each
  // of the four names becomes one "?".
  odd.tm_wday = 7;
  odd.tm_mon = 12;
  ASSERT_GT(formatTm(buf, sizeof buf, "%a%A%b%B", odd), 0u);
  EXPECT_STREQ(buf, "????");
  // Null format is "%c".
  ASSERT_GT(formatTm(buf, sizeof buf, nullptr, tm), 0u);
  EXPECT_STREQ(buf, "Sun Jan  3 00:05:00 2021");
  // Output that fills the buffer: 0 and nothing written past it.
  char guard[8];
  std::memset(guard, '#', sizeof guard);
  // Four digits leave no room for the terminator in four bytes. The call reports 0 but the digits
  // are already written and not terminated, so the buffer must not be read as a string afterwards.
  // With five bytes the same format succeeds and returns 4, not counting the terminator.
  EXPECT_EQ(formatTm(guard, 4, "%Y", tm), 0u);
  EXPECT_EQ(std::string(guard, 8), "2021####");
  EXPECT_EQ(formatTm(guard, 5, "%Y", tm), 4u);
  EXPECT_STREQ(guard, "2021");
  EXPECT_EQ(formatTm(guard, 0, "%Y", tm), 0u);
  EXPECT_EQ(formatTm(guard, 3, "%c", tm), 0u);
  EXPECT_EQ(std::string(guard, 3), "Sun");
}

// %s is the signed seconds of the tm as local time: before 1970 negative.
TEST(FormatTm, SecondsAreSigned) {
  for (int year : {1901, 1960, 1969, 1970, 2024, 2050}) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = 6;
    tm.tm_mday = 1;
    tm.tm_hour = 12;
    // Lets mktime decide whether summer time applies on 1 July in the current zone; a fixed 0
    // would be an hour out where it does.
    tm.tm_isdst = -1;
    // mktime normalises the struct it is given, so it works on a copy and formatTm sees the
    // original fields.
    std::tm copy = tm;
    long long want = static_cast<long long>(std::mktime(&copy));
    char buf[64];
    ASSERT_GT(formatTm(buf, sizeof buf, "%s", tm), 0u);
    EXPECT_EQ(std::string(buf), std::to_string(want)) << year;
    if (year < 1970) {
      EXPECT_EQ(buf[0], '-');
    }
  }
}

// ---------------------------------------------------------------- OLE dates

TEST(OleDate, EdgeCases) {
  // Starts at a value no call here yields, so the 0.0 below proves that the result was written.
  double d = -1;
  EXPECT_TRUE(calendarFieldsToOleDate(1899, 12, 30, 0, 0, 0, d));
  EXPECT_EQ(d, 0.0);
  EXPECT_TRUE(calendarFieldsToOleDate(1900, 1, 1, 12, 0, 0, d));
  // Day 0 is 30 December 1899, so 1 January 1900 is day 2 and noon adds one half.
  EXPECT_EQ(d, 2.5);
  EXPECT_FALSE(calendarFieldsToOleDate(2024, 2, 30, 1, 2, 3, d));
  // d held 2.5 before, so the failing call did write: it leaves 2.0, midnight on 1 January 1900,
  // and drops the time that was passed.
  EXPECT_EQ(d, 2.0);
  EXPECT_FALSE(calendarFieldsToOleDate(2023, 2, 29, 0, 0, 0, d));
  EXPECT_TRUE(calendarFieldsToOleDate(2024, 2, 29, 0, 0, 0, d));
  EXPECT_FALSE(calendarFieldsToOleDate(10000, 1, 1, 0, 0, 0, d));
  EXPECT_FALSE(calendarFieldsToOleDate(2024, 0, 1, 0, 0, 0, d));
  EXPECT_FALSE(calendarFieldsToOleDate(2024, 13, 1, 0, 0, 0, d));
  EXPECT_TRUE(calendarFieldsToOleDate(1900, 1, 1, 24, 60, 60, d));  // out-of-range times count as 0
  EXPECT_EQ(d, 2.0);

  OleDateFields f;
  // Below zero the whole part counts days back and the fraction still counts forward within the
  // day: -1.25 is day -1, 29 December, plus a quarter day, 06:00.
  ASSERT_TRUE(oleDateToFields(-1.25, f));
  EXPECT_EQ(std::vector<int>({f.year, f.month, f.day, f.hour, f.minute, f.second}),
            std::vector<int>({1899, 12, 29, 6, 0, 0}));
  ASSERT_TRUE(oleDateToFields(2.0, f));
  EXPECT_EQ(std::vector<int>({f.year, f.month, f.day, f.dayOfWeek, f.dayOfYear}),
            std::vector<int>({1900, 1, 1, 1, 1}));
  // The limits are the midnights of the first and last days, so noon on 31 December 9999 is
  // already outside.
  EXPECT_FALSE(oleDateToFields(2958465.5, f));
  EXPECT_FALSE(oleDateToFields(-657434.5, f));
  // NaN compares false with both limits, so a check for "too low or too high" alone would let it
  // through.
  EXPECT_FALSE(oleDateToFields(NAN, f));
  ASSERT_TRUE(oleDateToFields(2958465.0, f));
  EXPECT_EQ(std::vector<int>({f.year, f.month, f.day, f.dayOfYear}), std::vector<int>({9999, 12, 31, 365}));
  ASSERT_TRUE(oleDateToFields(-657434.0, f));
  EXPECT_EQ(std::vector<int>({f.year, f.month, f.day}), std::vector<int>({100, 1, 1}));

  // Day numbers start at 1 January of year 0, which counts as a leap year. The year 100 therefore
  // begins at 100 * 365 + 25 = 36525, and 0.0 maps to 693959.
  EXPECT_EQ(oleDayNumber(0.0), 693959);
  EXPECT_EQ(oleDayNumber(-657434.0), 36525);
  EXPECT_EQ(oleDayNumber(2958465.0), 3652424);
  EXPECT_EQ(oleDayNumber(2958465.0001), -1);
  EXPECT_EQ(oleDayNumber(-657434.0001), -1);
  EXPECT_EQ(oleDayNumber(1.99999999), 693961);  // rounds to the nearest second first

  EXPECT_EQ(leapDaysBefore(1), 1);
  EXPECT_EQ(leapDaysBefore(2001), 1 + 2000 / 4 - 20 + 5);
  EXPECT_TRUE(isLeapYear(2000));
  EXPECT_FALSE(isLeapYear(1900));
  EXPECT_TRUE(isLeapYear(-4));
  EXPECT_FALSE(isLeapYear(-100));
  // A bad month gives 0, which is also the answer for Sunday, so callers must check the month
  // themselves.
  EXPECT_EQ(dayOfWeek(2024, 0, 1), 0);
  EXPECT_EQ(dayOfWeek(2024, 13, 1), 0);
}

// Every day 0100-01-01..9999-12-31 at midnight and at a time of day that
// varies with the day: bit-identical to Python's days + secs / 86400.0; and
// oleDateToFields gives the fields back.
TEST(OleDate, EveryDayExactAgainstPython) {
  if (!date_test::underUtc()) GTEST_SKIP() << "exhaustive check runs under UTC";
  const std::int64_t firstDay = daysFromCivil(100, 1, 1), lastDay = daysFromCivil(9999, 12, 31);
  const std::int64_t ordinalOf1970 = 719163;  // Python's date(1970, 1, 1).toordinal()
  std::vector<double> values;
  // Two doubles for each of 3,615,900 days, reserved at once to avoid repeated growth and copying.
  values.reserve(static_cast<std::size_t>(2 * (lastDay - firstDay + 1)));
  int failures = 0;
  // Gives up after five failures, since one systematic mistake would otherwise print millions of
  // messages.
  for (std::int64_t d = firstDay; d <= lastDay && failures < 5; ++d) {
    std::int64_t y;
    int m, dd;
    civilFromDays(d, y, m, dd);
    // The time moves on by 7919 seconds a day. As 7919 shares no factor with 86400, each second of
    // the day comes up once in every 86400 days. The sum is positive throughout the range, so the
    // remainder is never negative.
    const int secs = static_cast<int>(((d + ordinalOf1970) * 7919 + 12345) % 86400);
    const int h = secs / 3600, mi = secs / 60 % 60, s = secs % 60;
    double midnight = 0, timed = 0;
    bool ok = calendarFieldsToOleDate(y, m, dd, 0, 0, 0, midnight) &&
              calendarFieldsToOleDate(y, m, dd, h, mi, s, timed);
    values.push_back(midnight);
    values.push_back(timed);
    OleDateFields f;
    ok = ok && oleDateToFields(midnight, f) && f.year == y && f.month == m && f.day == dd && f.hour == 0 &&
         f.minute == 0 && f.second == 0 && f.dayOfYear == d - daysFromCivil(y, 1, 1) + 1 &&
         f.dayOfWeek == dayOfWeek(static_cast<int>(y), m, dd);
    // The range ends at the midnights of its first and last days.
    if (d != firstDay && d != lastDay)
      ok = ok && oleDateToFields(timed, f) && f.year == y && f.month == m && f.day == dd && f.hour == h &&
           f.minute == mi && f.second == s;
    if (!ok) {
      ++failures;
      ADD_FAILURE() << y << "-" << m << "-" << dd << " " << secs;
    }
  }
  ASSERT_EQ(failures, 0);
  date_test::ScratchFile file;
  {
    // The inner block closes the stream, so all the data has reached the file before Python opens
    // it.
    std::ofstream out(file.path(), std::ios::binary);
    // Written as raw bytes, because the comparison is bit for bit and decimal text could round.
    out.write(reinterpret_cast<const char*>(values.data()),
              static_cast<std::streamsize>(values.size() * sizeof(double)));
  }
  auto lines =
      date_test::runLines(std::string("python3 ") + DATE_ORACLE_SCRIPT + " olecheck " + file.path(), {});
  // runLines discards error output, so a script that failed to start shows up only as an empty
  // answer.
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "0");
  for (std::size_t i = 1; i < lines.size(); ++i) ADD_FAILURE() << lines[i];
}

TEST(OleDate, EverySecondOfFourDaysRoundTrips) {
  // The days lie on both sides of zero: 29 December 1899 has negative values, 30 December has day
  // part 0, and the other two are positive.
  const int dates[4][3] = {{1899, 12, 29}, {1899, 12, 30}, {1900, 1, 1}, {2024, 2, 29}};
  for (auto& dt : dates) {
    for (int s = 0; s < 86400; ++s) {
      double v = 0;
      // Most seconds have no exact value as a fraction of a day, so the way back has to round to
      // the nearest second; cutting off would lose one now and then.
      ASSERT_TRUE(calendarFieldsToOleDate(dt[0], dt[1], dt[2], s / 3600, s / 60 % 60, s % 60, v));
      OleDateFields f;
      ASSERT_TRUE(oleDateToFields(v, f));
      ASSERT_EQ(std::vector<int>({f.year, f.month, f.day, f.hour, f.minute, f.second}),
                std::vector<int>({dt[0], dt[1], dt[2], s / 3600, s / 60 % 60, s % 60}));
    }
  }
}

TEST(OleDate, DayOfWeekEveryDayAgainstPython) {
  if (!date_test::underUtc()) GTEST_SKIP() << "exhaustive check runs under UTC";
  auto lines = date_test::runLines(std::string("python3 ") + DATE_ORACLE_SCRIPT + " weekdays", {});
  ASSERT_EQ(lines.size(), 1u);
  const std::string& digits = lines[0];
  std::size_t i = 0;
  for (int y = 1; y <= 9999; ++y)
    for (int m = 1; m <= 12; ++m) {
      // The table is indexed by month from 1 and also has an entry for 13, which gives December
      // its length. February is 59 - 31 = 28, plus 1 in leap years.
      int len = kDaysBeforeMonth[m + 1] - kDaysBeforeMonth[m] + (m == 2 && isLeapYear(y) ? 1 : 0);
      for (int d = 1; d <= len; ++d, ++i) {
        // Guards the read on the next line if Python's answer is shorter than the calendar walked
        // here; the check after the loops catches one that is longer.
        ASSERT_LT(i, digits.size());
        ASSERT_EQ(dayOfWeek(y, m, d), digits[i] - '0') << y << "-" << m << "-" << d;
      }
    }
  EXPECT_EQ(i, digits.size());
}

TEST(OleDate, CalendarConversions) {
  CalendarTime c;
  c.year = 2024;
  c.month = 5;
  c.day = 10;
  c.hour = 12;
  // Marked as local, the fields go into the OLE date without a zone shift, and the way back marks
  // its result as local too.
  c.isLocalTime = 1;
  double d = calendarToOleDate(c);
  double want = 0;
  calendarFieldsToOleDate(2024, 5, 10, 12, 0, 0, want);
  EXPECT_EQ(d, want);
  CalendarTime back;
  oleDateToCalendar(&d, back);
  EXPECT_EQ(fieldsOf(back), "2024-05-10 12:00:00 w5");
  EXPECT_EQ(back.isLocalTime, 1);
  std::uint16_t dosDate = 0, dosTime = 0;
  oleDateToDosDateTime(&d, dosDate, dosTime);
  // DOS dates pack the day in the low five bits, the month in the next four and the years since
  // 1980 above them: 2024 - 1980 = 44. The hour starts at bit 11 of the time.
  EXPECT_EQ(dosDate, 10 | 5 << 5 | 44 << 9);
  EXPECT_EQ(dosTime, 12 << 11);
  // Out of range: the current UTC time.
  FixedClock clock(1715349909);
  double bad = 3e6;
  oleDateToCalendar(&bad, back);
  EXPECT_EQ(fieldsOf(back), "2024-05-10 14:05:09 w5");
  EXPECT_EQ(back.isLocalTime, 0);
  oleDateToCalendar(nullptr, back);
  EXPECT_EQ(fieldsOf(back), "2024-05-10 14:05:09 w5");
}

TEST(OleDate, SanitizeCalendarFields) {
  FixedClock clock(1715349909, 321);  // 2024-05-10 14:05:09.321 UTC, a Friday
  CalendarTime c;
  // Each value except the day lies outside its range and is replaced from the clock. Day 31 is
  // judged after the month has become May, so it stays. 10 and 31 May 2024 are both Fridays, so w5
  // fits either.
  c.year = 1959;
  c.month = 13;
  c.dayOfWeek = 7;
  c.day = 31;
  c.hour = 24;
  c.minute = 60;
  c.second = 60;
  c.milliseconds = 10000;
  CalendarTime& r = sanitizeCalendarFields(c);
  EXPECT_EQ(&r, &c);
  EXPECT_EQ(fieldsOf(c), "2024-05-31 14:05:09 w5");
  EXPECT_EQ(c.milliseconds, 321);
  // The day is checked against the length of its month: 30 February becomes 1, not the clock's 10,
  // while 29 stays because 2024 is a leap year.
  c.month = 2;
  c.day = 30;
  sanitizeCalendarFields(c);
  EXPECT_EQ(c.day, 1);
  c.day = 29;
  sanitizeCalendarFields(c);
  EXPECT_EQ(c.day, 29);
}
