// Texts of the diagnostic lines.
#include <cstdlib>
#include <ctime>
#include <string>

#include "library_frame.h"
#include "runtime/diagnostics.h"

using namespace tarnbridge;

namespace {
class DiagnosticsTest : public tbtest::LibraryFrame {};
}  // namespace

TEST_F(DiagnosticsTest, SzDateTimeFormatsOrReportsOverflow) {
  const char* tz = getenv("TZ");
  // Copied because setenv may invalidate the pointer getenv returned.
  std::string saved = tz ? tz : "";
  setenv("TZ", "UTC", 1);
  tzset();
  char buf[64];
  EXPECT_STREQ(szDateTime(0, buf, sizeof buf), "0:00:00 1/01/1970");
  EXPECT_STREQ(szDateTime(1700000000, buf, sizeof buf), "22:13:20 11/14/2023");
  EXPECT_EQ(timeText(1700000000), "22:13:20");
  // The text needs 20 bytes with its terminator. The buffer starts filled, so the empty result
  // proves that it was cleared.
  char small[8] = "xxxxxxx";
  EXPECT_STREQ(szDateTime(1700000000, small, sizeof small), "");
  EXPECT_TRUE(log.saw("szDateTime: Overflow of output buffer, not copied"));
  // A TZ that was unset must be removed again, not left empty.
  if (tz)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}
