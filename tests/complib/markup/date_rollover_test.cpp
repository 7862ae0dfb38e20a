// The ISO 8601 and RFC 822 readers on fields beyond their ranges, as a
// program meets them: both give one instant for one text (Python's
// calendar.timegm rolls the fields over the same way), and what the writer
// prints for it is a real date that Python's datetime reads back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "complib/core/log_sink.h"
#include "complib/core/text_buffer.h"
#include "complib/markup/calendar_time.h"
#include "complib/markup/date_text.h"
#include "date_test_support.h"

namespace complib {
namespace {

struct Case {
  const char* iso;
  const char* rfc;
  const char* fields;  // "Y M D h m s offsetMinutes" for timegm
};

const Case kCases[] = {
    {"2024-02-30T00:00:00Z", "30 Feb 2024 00:00:00 GMT", "2024 2 30 0 0 0 0"},
    {"2023-02-29T12:00:00Z", "29 Feb 2023 12:00:00 GMT", "2023 2 29 12 0 0 0"},
    {"2024-05-10T24:00:00Z", "10 May 2024 24:00:00 GMT", "2024 5 10 24 0 0 0"},
    {"2024-12-31T23:59:60Z", "31 Dec 2024 23:59:60 GMT", "2024 12 31 23 59 60 0"},
    {"2024-04-31T10:61:00+02:00", "31 Apr 2024 10:61:00 +0200", "2024 4 31 10 61 0 120"},
    {"2024-06-31T25:00:00-0130", "31 Jun 2024 25:00:00 -0130", "2024 6 31 25 0 0 -90"},
    {"20240230T2400Z", "30 Feb 2024 24:00:00 GMT", "2024 2 30 24 0 0 0"},
    {"2024-05-10T14:05:09Z", "Fri, 10 May 2024 14:05:09 GMT", "2024 5 10 14 5 9 0"},
};

TEST(DateRollover, IsoAndRfc822ReadersAgreeAndTheWriterPrintsARealDate) {
  std::vector<std::string> rows;
  for (const Case& c : kCases) rows.push_back(c.fields);
  const std::vector<std::string> want = date_test::oracle("timegm", rows);
  std::vector<std::string> written;
  std::vector<std::string> seconds;
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    const Case& c = kCases[i];
    SCOPED_TRACE(c.iso);
    CalendarTime iso;
    ASSERT_TRUE(parseIso8601Date(TextBuffer(c.iso), iso));
    EXPECT_EQ(std::to_string(iso.toUnixSeconds()), want[i]);
    CalendarTime rfc;
    SilentLog log;
    ASSERT_TRUE(parseRfc822Date(c.rfc, rfc, log));
    EXPECT_EQ(std::to_string(rfc.toUnixSeconds()), want[i]);
    // The writer prints the instant as a real date, which reads back.
    TextBuffer text;
    formatIso8601Utc(iso, text);
    CalendarTime again;
    ASSERT_TRUE(parseIso8601Date(text, again));
    EXPECT_EQ(again.toUnixSeconds(), iso.toUnixSeconds());
    EXPECT_TRUE(iso.month >= 1 && iso.month <= 12 && iso.day >= 1 && iso.day <= 31 && iso.hour < 24 &&
                iso.minute < 60 && iso.second < 60);
    written.push_back(text.getString());
    seconds.push_back(want[i]);
  }
  // Python's datetime, which refuses 30 February and 24:00, reads every
  // written text, as the same instant.
  EXPECT_EQ(date_test::oracle("iso", written), seconds);
}

TEST(DateRollover, WhatNeitherReaderTakes) {
  for (const char* text : {"2024-02-32T00:00:00Z", "2024-02-00T00:00:00Z", "2024-13-01T00:00:00Z",
                           "2024-00-10T00:00:00Z", "10000-01-01T00:00:00Z", "2024-02-10"}) {
    CalendarTime value;
    EXPECT_FALSE(parseIso8601Date(TextBuffer(text), value)) << text;
  }
  CalendarTime value;
  SilentLog log;
  EXPECT_FALSE(parseRfc822Date("32 Feb 2024 00:00:00 GMT", value, log));
  EXPECT_FALSE(parseRfc822Date("0 Feb 2024 00:00:00 GMT", value, log));
}

}  // namespace
}  // namespace complib
