// The operations of the core that write into or read from TextBuffers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "complib/core/library_globals.h"
#include "complib/core/log_sink.h"
#include "complib/core/ptr_array.h"
#include "complib/core/str_util.h"
#include "complib/core/text_buffer.h"

using namespace complib;

namespace {
// Starts each operation from a known buffer, so the result shows whether it appends or replaces:
// the decimal text and the user name keep their prefix, while the computer name overwrites what
// was there. The string array logs into this sink, which keeps tag and value pairs in call order
// for an exact comparison.
struct TagLog : LogSink {
  std::vector<std::string> entries;
  bool logData(const char* tag, const char* value) override {
    entries.push_back(std::string(tag) + "=" + value);
    return true;
  }
};
} // namespace

TEST(TextForms, AppendDecimalAtTheLimits) {
  struct Case { std::int64_t v; const char* text; };
  const Case cases[] = {{0, "0"}, {-1, "-1"}, {INT64_MAX, "9223372036854775807"},
                        {INT64_MIN, "-9223372036854775808"}, {4294967296ll, "4294967296"}};
  for (const Case& c : cases) {
    TextBuffer t("n=");
    ASSERT_TRUE(Int64Text::appendDecimal(c.v, t));
    EXPECT_EQ(std::string(t.getString()), std::string("n=") + c.text);
  }
}

TEST(TextForms, PtrArrayOfStrings) {
  PtrArray a;
  a.append(TextBuffer::createFrom("one"));
  // A null entry keeps its slot, so "three" sits at index 2 and index 3 is past the end. Both the
  // null slot and the index past the end read as nullptr, and logStrings passes over the null.
  a.append(nullptr);
  a.append(TextBuffer::createFrom("three"));
  EXPECT_STREQ(a.stringAt(0)->getString(), "one");
  EXPECT_EQ(a.stringAt(1), nullptr);
  EXPECT_EQ(a.stringAt(3), nullptr);
  TagLog log;
  a.logStrings(log, "item");
  EXPECT_EQ(log.entries, (std::vector<std::string>{"item=one", "item=three"}));
  a.releaseAllStrings();  // leak checking confirms they are gone
  EXPECT_EQ(a.getSize(), 0);
}

TEST(TextForms, UserAndComputerNames) {
  TextBuffer user("u:");
  ASSERT_TRUE(currentUserName(user));
  EXPECT_EQ(std::string(user.getString()), std::string("u:") + currentUserNameCached());
  TextBuffer host("replaced");
  ASSERT_TRUE(computerName(host));
  EXPECT_STREQ(host.getString(), computerNameCached());
}
