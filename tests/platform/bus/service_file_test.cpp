// Service files for the bus's activation: where they go, what they say.
#include "platform/bus/factory_server.h"

#include "scratch_home.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

// A missing file reads as "", the same as an empty one.
std::string readAll(const std::string& path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

TEST(ServiceFile, ExecLineQuotesWhatTheBusWouldSplitOrExpand) {
  using platform::bus::execLine;
  // A space or an apostrophe puts the whole argument in double quotes, and inside them the quote,
  // backslash, dollar and backquote each get a backslash. Letters outside ASCII, as in Gerät, need
  // no quotes. An empty argument becomes "", since written bare it would vanish from the line.
  struct Case {
    std::vector<std::string> args;
    const char* line;
  } cases[] = {
      {{"/usr/bin/Mirevale", "-Embedding"}, "/usr/bin/Mirevale -Embedding"},
      {{"/opt/my tools/Mirevale", "-Embedding"}, "\"/opt/my tools/Mirevale\" -Embedding"},
      {{"/opt/it's/Mirevale"}, "\"/opt/it's/Mirevale\""},
      {{"/opt/a\"b\\c$d`e/M"}, "\"/opt/a\\\"b\\\\c\\$d\\`e/M\""},
      {{"/opt/Gerät/M", "--ui=headless"}, "/opt/Gerät/M --ui=headless"},
      {{""}, "\"\""},
  };
  for (const Case& c : cases) EXPECT_EQ(execLine(c.args), c.line) << c.line;
}

TEST(ServiceFile, WrittenUnderXdgDataHomeAndRemoved) {
  ScratchHome home("svcfile");
  ASSERT_TRUE(home.ok());
  // The variable is read anew at each call, so the test moves the target just by setting it again.
  // It belongs to the whole process and is therefore unset at the end.
  setenv("XDG_DATA_HOME", (home.path() + "/data").c_str(), 1);
  const std::string path = home.path() + "/data/dbus-1/services/Test.Name.service";
  EXPECT_EQ(platform::bus::serviceFilePath("Test.Name"), path);
  std::string error;
  ASSERT_TRUE(platform::bus::writeServiceFile("Test.Name", {"/opt/my tools/prog", "-Embedding"}, error))
      << error;
  EXPECT_EQ(readAll(path), "[D-BUS Service]\nName=Test.Name\nExec=\"/opt/my tools/prog\" -Embedding\n");
  ASSERT_TRUE(platform::bus::removeServiceFile("Test.Name", error)) << error;
  EXPECT_FALSE(std::ifstream(path).good());
  EXPECT_TRUE(platform::bus::removeServiceFile("Test.Name", error)) << "nothing left is no failure";

  // A relative XDG_DATA_HOME is ignored for ~/.local/share.
  setenv("XDG_DATA_HOME", "relative/data", 1);
  EXPECT_EQ(platform::bus::serviceFilePath("Test.Name"),
            home.path() + "/.local/share/dbus-1/services/Test.Name.service");
  // A folder that cannot be made is said.
  setenv("XDG_DATA_HOME", "/proc/no-such-place", 1);
  // Folders cannot be made in /proc even by root, so this fails for privileged runs too.
  EXPECT_FALSE(platform::bus::writeServiceFile("Test.Name", {"/bin/true"}, error));
  EXPECT_NE(error.find("/proc/no-such-place"), std::string::npos) << error;
  unsetenv("XDG_DATA_HOME");
}

}  // namespace
