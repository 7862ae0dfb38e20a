/*
 * Checks the convenience methods of LogSink, which format a value and pass it on to logError or
 * logData. Most tests call them on a RecordingLog and compare the kind, tag and value of the
 * entries it kept. SilentLog and FailingLog cover the results at either extreme, all true and all
 * false. Table rows hold lambdas without captures, which convert to plain function pointers, so
 * one loop can run many methods.
 */
#include "complib/core/log_sink.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "complib/core/testing/alloc_testing.h"
#include "complib/core/library_globals.h"
#include "complib/core/text_buffer.h"
#include "recording_log.h"

namespace complib {
namespace {

using test::RecordingLog;
using Entry = RecordingLog::Entry;

// A log whose every operation fails: shows the silent log and the base are
// not it, and that conveniences pass the last call's result through.
struct FailingLog : LogSink {
  // Just these two are overridden, as the conveniences called on this log end in them. Other
  // operations keep the behaviour of LogSink.
  bool logError(const char*) override { return false; }
  bool logData(const char*, const char*) override { return false; }
};

TEST(SilentLog, EveryEntryOperationReportsTrue) {
  SilentLog silent;
  LogSink& log = silent;
  EXPECT_TRUE(log.saveXmlFile(0, "/nonexistent/dir/log.xml"));
  EXPECT_TRUE(log.logError("e"));
  EXPECT_TRUE(log.logInfo("i"));
  EXPECT_TRUE(log.logRaw("<raw/>"));
  EXPECT_TRUE(log.clearLog());
  EXPECT_TRUE(log.enterContext("method", 1));
  EXPECT_TRUE(log.leaveContext());
  EXPECT_TRUE(log.logData("tag", "value"));
  EXPECT_TRUE(log.logData(nullptr, nullptr));
  // Conveniences over the silent log report true as well.
  EXPECT_TRUE(log.logDataInt("n", -5));
  EXPECT_TRUE(log.logAllocFailure(3, 100));
  EXPECT_TRUE(log.logDataBracketed("b", "x"));
}

TEST(LogSink, VerboseWordStartsAtZeroAndIsCopied) {
  SilentLog a;
  EXPECT_EQ(a.verbose(), 0u);
  a.setVerbose(1);
  // Copies only the LogSink part of the silent log, so the verbose word has to live in the base.
  LogSink b(a);
  EXPECT_EQ(b.verbose(), 1u);
}

TEST(LogSink, NumberConveniences) {
  struct Case {
    const char* name;
    bool (*log)(LogSink&);
    const char* value;
  } cases[] = {
      {"int zero", [](LogSink& l) { return l.logDataInt("t", 0); }, "0"},
      {"int min", [](LogSink& l) { return l.logDataInt("t", INT32_MIN); }, "-2147483648"},
      {"uint max", [](LogSink& l) { return l.logDataUInt("t", UINT32_MAX); }, "4294967295"},
      {"int64 min", [](LogSink& l) { return l.logDataInt64("t", INT64_MIN); },
       "-9223372036854775808"},
      {"hex zero", [](LogSink& l) { return l.logDataHex("t", 0); }, "0x0"},
      {"hex lower case", [](LogSink& l) { return l.logDataHex("t", 0xDEADBEEF); }, "0xdeadbeef"},
      {"bracketed", [](LogSink& l) { return l.logDataBracketed("t", "a b"); }, "[a b]"},
      {"bracketed null", [](LogSink& l) { return l.logDataBracketed("t", nullptr); }, "[]"},
      {"trimmed", [](LogSink& l) { return l.logDataTrimmed("t", " \t\r\nx y\n\r\t "); }, "x y"},
      {"trimmed all blank", [](LogSink& l) { return l.logDataTrimmed("t", " \t "); }, ""},
  };
  for (const auto& c : cases) {
    // A new log for each row, so exactly one entry shows that the convenience made a single call.
    RecordingLog log;
    EXPECT_TRUE(c.log(log)) << c.name;
    ASSERT_EQ(log.entries.size(), 1u) << c.name;
    EXPECT_EQ(log.entries[0], (Entry{"data", "t", c.value})) << c.name;
  }
}

TEST(LogSink, HexDumpsAndBuffers) {
  // The values 0xAB and 0xFF show that dumps use upper-case digits, unlike logDataHex. Bytes are
  // grouped in pairs, so the first three give "0001 AB".
  const std::uint8_t sixteen[16] = {0x00, 0x01, 0xAB, 0xFF, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  TextBuffer text("  \t padded text\r\n");
  struct Case {
    const char* name;
    bool (*log)(LogSink&, const std::uint8_t*, const TextBuffer&);
    Entry entry;
  } cases[] = {
      {"dump of three", [](LogSink& l, const std::uint8_t* b, const TextBuffer&) {
         return l.logDataHexDump("t", b, 3); }, {"data", "t", "0001 AB"}},
      {"dump of a full line is trimmed", [](LogSink& l, const std::uint8_t* b, const TextBuffer&) {
         // Sixteen bytes fill a line, which ends in a newline. This method trims it, while
         // logDataHexOrError keeps it.
         return l.logDataHexDump("t", b, 16); },
       {"data", "t", "0001 ABFF 0405 0607 0809 0A0B 0C0D 0E0F"}},
      {"dump of nothing", [](LogSink& l, const std::uint8_t* b, const TextBuffer&) {
         // Nothing to dump is still a data entry here; logDataHexOrError logs an error for the
         // same input.
         return l.logDataHexDump("t", b, 0); }, {"data", "t", "(empty)"}},
      {"dump or error keeps the line end", [](LogSink& l, const std::uint8_t* b, const TextBuffer&) {
         return l.logDataHexOrError("t", b, 16); },
       {"data", "t", "0001 ABFF 0405 0607 0809 0A0B 0C0D 0E0F\n"}},
      {"dump or error of nothing", [](LogSink& l, const std::uint8_t* b, const TextBuffer&) {
         return l.logDataHexOrError("t", b, 0); }, {"error", "", "No binary data to log"}},
      {"dump or error of null", [](LogSink& l, const std::uint8_t*, const TextBuffer&) {
         // The length is 4, so it is the null pointer alone that leads to the error.
         return l.logDataHexOrError("t", nullptr, 4); }, {"error", "", "No binary data to log"}},
      {"buffer", [](LogSink& l, const std::uint8_t*, const TextBuffer& t) {
         return l.logDataBuffer("t", t); }, {"data", "t", "  \t padded text\r\n"}},
      {"buffer trimmed", [](LogSink& l, const std::uint8_t*, const TextBuffer& t) {
         return l.logDataBufferTrimmed("t", t); }, {"data", "t", "padded text"}},
  };
  for (const auto& c : cases) {
    RecordingLog log;
    // Rows that log an error expect true as well: the result tells whether logging worked, not
    // whether there was data.
    EXPECT_TRUE(c.log(log, sixteen, text)) << c.name;
    ASSERT_EQ(log.entries.size(), 1u) << c.name;
    EXPECT_EQ(log.entries[0], c.entry) << c.name;
  }
}

TEST(LogSink, LongValuesAreNotCut) {
  std::string big(5000, 'q');
  RecordingLog log;
  EXPECT_TRUE(log.logDataBracketed("t", big.c_str()));
  EXPECT_EQ(log.entries.at(0).value, "[" + big + "]");
  EXPECT_TRUE(log.logDataTrimmed("t", ("  " + big + "  ").c_str()));
  EXPECT_EQ(log.entries.at(1).value, big);
}

TEST(LogSink, LongValueWithoutMemoryReportsFalseAndLogsNothing) {
  std::string big(5000, 'q');
  RecordingLog log;
  // Armed after the string and the log are built, so the first library allocation under the hook
  // is the one logDataBracketed needs for its long value.
  alloc_testing::ScopedFailNth fail(1);
  EXPECT_FALSE(log.logDataBracketed("t", big.c_str()));
  EXPECT_TRUE(log.entries.empty());
}

TEST(LogSink, TrimmedRefusesNullTag) {
  RecordingLog log;
  // The refusal comes before logData is reached; RecordingLog would otherwise have kept an entry
  // tagged "(null)".
  EXPECT_FALSE(log.logDataTrimmed(nullptr, "x"));
  EXPECT_TRUE(log.entries.empty());
}

TEST(LogSink, AllocFailureLogsErrorPointAndSize) {
  RecordingLog log;
  EXPECT_TRUE(log.logAllocFailure(12, 20000));
  EXPECT_EQ(log.entries, (std::vector<Entry>{{"error", "", "Memory allocation failed."},
                                             {"data", "failurePoint", "12"},
                                             {"data", "numBytes", "20000"}}));
  RecordingLog big;
  // Needs more than 32 bits: cut to 32, the size would be logged as 1705032704.
  big.logAllocFailure(1, 6000000000ull);
  EXPECT_EQ(big.entries.at(2).value, "6000000000");
}

TEST(LogSink, ConveniencesReturnTheLastCallsResult) {
  FailingLog log;
  EXPECT_FALSE(log.logDataInt("t", 1));
  // The last of its three entries goes through logData, so that call's false is what comes back.
  EXPECT_FALSE(log.logAllocFailure(1, 1));
}

TEST(LogSink, ElapsedLogsOnlyAPlausibleInterval) {
  std::uint32_t now = tickCount();
  RecordingLog log;
  EXPECT_TRUE(log.logElapsed("t", now));
  ASSERT_EQ(log.entries.size(), 1u);
  // Allow for a tick passing between the two reads.
  EXPECT_EQ(log.entries[0].value.rfind("Elapsed time: ", 0), 0u) << log.entries[0].value;
  // The prefix "Elapsed time: " is 14 characters long, so the number starts there, and stoul stops
  // at the space after it. In "Elapsed time: 3 millisec" it reads 3.
  EXPECT_LT(std::stoul(log.entries[0].value.substr(14)), 1000u);
  EXPECT_EQ(log.entries[0].value.substr(log.entries[0].value.size() - 9), " millisec");

  RecordingLog none;
  // Taken as an unsigned difference, this start would give about 4294907296 milliseconds. Such an
  // interval is skipped without an entry, yet the call still reports true.
  EXPECT_TRUE(none.logElapsed("t", now + 60000));  // start in the future
  EXPECT_TRUE(none.entries.empty());
  // The upper bound can only be reached once the tick count has passed it.
  if (now > 900000000u + 1000u) {
    // The condition above keeps this subtraction from wrapping below zero. The interval is at
    // least 1000 over the limit, so nothing is logged.
    EXPECT_TRUE(none.logElapsed("t", now - 900000000u - 1000u));
    EXPECT_TRUE(none.entries.empty());
    // Ten seconds under the limit, which leaves room for ticks that pass before logElapsed reads
    // the clock.
    EXPECT_TRUE(none.logElapsed("t", now - 899990000u));
    EXPECT_EQ(none.entries.size(), 1u);
  }
}

TEST(LogSink, HeapInUseOnlyWhenAsked) {
  RecordingLog log;
  EXPECT_TRUE(log.logHeapInUse("heap", false));
  EXPECT_TRUE(log.entries.empty());
  EXPECT_TRUE(log.logHeapInUse("heap", true));
  ASSERT_EQ(log.entries.size(), 1u);
  EXPECT_EQ(log.entries[0].tag, "heap");
  // The amount varies from run to run, so only its form is checked: decimal digits and nothing
  // else.
  EXPECT_EQ(log.entries[0].value.find_first_not_of("0123456789"), std::string::npos);
}

TEST(LogSink, TickCountIsHex) {
  RecordingLog log;
  EXPECT_TRUE(log.logTickCount("tick"));
  const std::string& v = log.entries.at(0).value;
  // Checked separately because find_first_not_of also returns npos for an empty string. The
  // allowed set has no x, so a "0x" prefix, as logDataHex writes, would fail.
  EXPECT_FALSE(v.empty());
  EXPECT_EQ(v.find_first_not_of("0123456789abcdef"), std::string::npos) << v;
}

}  // namespace
}  // namespace complib
