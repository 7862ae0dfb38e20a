// The new dialogs in the Mirevale program run headless from scripts, with
// the real library and one simulated endpoint in a child namespace: the
// committed SIP Defaults script against its expected report, and pictures
// of the SIP Defaults and audio-profile dialogs drawn offscreen.
#include "program_run.h"
#include "scratch_home.h"
#include "sim_util.h"
#include "work_dir.h"

#include "platform/ui/headless.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

class ProgramDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home_.ok());
    root_ = home_.path();
    cwd_ = std::make_unique<audiotest::WorkingDirectory>(root_);
    ASSERT_TRUE(cwd_->ok());
    ASSERT_TRUE(n1_.ok()) << n1_.error();
    log_ = root_ + "/front.log";
    ASSERT_GT(simutil::startSim(
                  n1_, log_,
                  {"--mac", "02:54:42:00:00:a1", "--name", "Front Door", "--version", "8.0", "--profiles"}),
              0);
  }
  int run(const std::string& scriptFile) {
    std::remove((root_ + "/report.txt").c_str());
    Outcome o = execute(root_, {MIREVALE_EXE, "--ui=headless", "--ui-script", scriptFile, "--ui-dump",
                                root_ + "/report.txt"});
    report_ = readAll(root_ + "/report.txt");
    stderr_ = o.err;
    return o.status;
  }

  ScratchHome home_{"mvdialogs-e2e"};
  std::string root_, log_, report_, stderr_;
  std::unique_ptr<audiotest::WorkingDirectory> cwd_;
  netns::ChildNamespace n1_{1};
};

// The committed script: refusals keep the dialog open, OK keeps the values,
// "Apply Defaults" shows them on the page without sending anything, Cancel
// on a second opening drops its edits, and the store holds the values after
// the program ends.
TEST_F(ProgramDialogs, SipDefaultsScriptGivesItsExpectedReport) {
  ASSERT_EQ(run(std::string(AUDIO_TESTS) + "/sip_defaults.script"), 0) << report_ << stderr_;
  EXPECT_EQ(report_, readAll(std::string(AUDIO_TESTS) + "/sip_defaults.expected"));
  // A save marks the end: the endpoint reads its datagrams in order, so
  // once it has this one it has any the script's run sent.
  writeText(root_ + "/mark.txt",
            "waitrows 1000 1 60000\nsettext 132/1006 \"Marker\"\n"
            "answer YES \"Save modified record?\"\nclick 1\n");
  ASSERT_EQ(run(root_ + "/mark.txt"), 0) << report_ << stderr_;
  // (The group's copy of a record is not counted.)
  auto setts = [&] {
    const std::string log = simutil::readFile(log_);
    return simutil::countLines(log, {"RECV SETT"}) -
           simutil::countLines(log, {"RECV SETT", "dst=224.0.23.59"});
  };
  ASSERT_TRUE(simutil::waitFor([&] { return setts() >= 1; }, 60000)) << simutil::readFile(log_);
  EXPECT_EQ(setts(), 1) << simutil::readFile(log_);
  std::string store;
  for (const char* f : {"/config/Tavorin/user.reg"}) store += readAll(root_ + f);
  for (const char* v : {"pbx1.site.example", "10.20.0.5", "pbx2.site.example", "10.20.0.6", "4321"})
    EXPECT_NE(store.find(v), std::string::npos) << v << "\n" << store;
  EXPECT_EQ(store.find("discarded.example"), std::string::npos) << store;
}

std::vector<std::uint8_t> fileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Pictures of templates 142, 139 (with the workbook's rows), 140 (a
// profile's table) and 141, each at its template's size.
TEST_F(ProgramDialogs, PngStepsPictureTheNewDialogs) {
  const std::string dir = SCREENSHOT_DIR;
  std::system(("mkdir -p '" + dir + "'").c_str());
  struct Shot {
    std::string file;
    std::uint32_t width;
  };
  const Shot shots[] = {{dir + "/mirevale-sip-defaults.png", 450},
                        {dir + "/mirevale-audio-profiles.png", 300},
                        {dir + "/mirevale-edit-custom-profile.png", 380},
                        {dir + "/mirevale-custom-register.png", 320}};
  for (const Shot& s : shots) std::remove(s.file.c_str());
  writeText(root_ + "/pngs.txt",
            "waitrows 1000 1 60000\nrow 1000 0\nmenu 32777\npng " + ui::quoteText(shots[0].file) +
                "\nescape\ntab 1001 2\nclick 133/1045\nrow 1048 2\npng " + ui::quoteText(shots[1].file) +
                "\nclick 1047\nrow 1053 3\npng " + ui::quoteText(shots[2].file) + "\nclick 1051\npng " +
                ui::quoteText(shots[3].file) + "\nclick 2\nclick 2\nclick 2\nclick 1\n");
  ASSERT_EQ(run(root_ + "/pngs.txt"), 0) << report_ << stderr_;
  for (const Shot& s : shots) {
    std::vector<std::uint8_t> bytes = fileBytes(s.file);
    ASSERT_GT(bytes.size(), 24u) << s.file;
    EXPECT_EQ(std::string(bytes.begin() + 1, bytes.begin() + 4), "PNG") << s.file;
    std::uint32_t w = bytes[16] << 24 | bytes[17] << 16 | bytes[18] << 8 | bytes[19];
    EXPECT_EQ(w, s.width) << s.file;
  }
}

}  // namespace
