/*
 * Checks the texts given for Windows error codes, by code, from the thread's last error and
 * through the log. The expected texts come from appendErrorText itself, so wording can change
 * without breaking the tests.
 */
#include <cstring>

#include <gtest/gtest.h>

#include "complib/core/library_globals.h"
#include "complib/core/multi_form_text.h"
#include "complib/core/text_buffer.h"
#include "io_test_support.h"

using namespace complib;

TEST(ErrorText, EveryCodeOfTheFileLayerHasOneLine) {
  const std::uint32_t codes[] = {2, 3, 4, 5, 8, 17, 18, 21, 31, 32, 38, 53, 80, 87, 112, 145, 183, 206};
  for (std::uint32_t code : codes) {
    TextBuffer t;
    t.appendErrorText(code);
    // More than one character, because an unknown code yields just "x".
    EXPECT_GT(t.getSize(), 1u) << code;
    EXPECT_EQ(std::strchr(t.getString(), '\n'), nullptr) << code;
  }
  // A code without a text gives the single letter x; the text is trimmed.
  TextBuffer t("  before ");
  t.appendErrorText(12345);
  EXPECT_STREQ(t.getString(), "before x");
  char buf[8];
  // A buffer too small for the text returns 0 instead of a cut message.
  EXPECT_EQ(formatMessageA(0x1200, 2, 0x400, buf, sizeof buf), 0u);  // does not fit
  char big[128];
  EXPECT_GT(formatMessageA(0x1200, 2, 0x400, big, sizeof big), 0u);
}

TEST(ErrorText, LastErrorFromTheThreadAndIntoTheLog) {
  LibraryGlobals::setLastWindowsError(5);
  TextBuffer t;
  t.appendLastErrorText();
  TextBuffer expected;
  // Code 5 passed directly must give the same text as code 5 stored as the last error.
  expected.appendErrorText(5);
  EXPECT_STREQ(t.getString(), expected.getString());
  MultiFormText m;
  m.setUtf8("why: ");
  m.appendLastErrorText();
  EXPECT_EQ(std::string(m.getUtf8()), std::string("why: ") + expected.getString());

  io_test::RecordingLog log;
  log.logLastWindowsError();
  EXPECT_EQ(log.lines, (std::vector<std::string>{std::string("T WindowsError=") + expected.getString(),
                                                 "T WindowsErrorCode=0x5"}));
  log.lines.clear();
  // Code 0 means no error: the call succeeds and adds no line.
  EXPECT_TRUE(log.logWindowsError(0));
  EXPECT_TRUE(log.lines.empty());
  log.logWindowsError(183);
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].rfind("T WindowsError=", 0), 0u);
}
