// The help pages: which folder is chosen, the addresses the help commands
// hand to the opener, and the boxes when there is nothing to open.
#include "main_dialog/main_dlg.h"
#include "main_dlg_fixture.h"
#include "program_run.h"
#include "services/help.h"

#include "platform/registry.h"
#include "platform/ui/headless.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace mirevale;
namespace fs = std::filesystem;

namespace {

// Tests go through makePages, start, driver calls and end in that order. Where boxes or a report
// matter, drv_->finish() comes last, after the dialog is gone.
class Help : public MainDialogFixture {
 protected:
  Help() : MainDialogFixture("mvhelp") {}
  void SetUp() override {
    MainDialogFixture::SetUp();
    // Recording must be on before start(), because end() reads the tracking file.
    app_->settings.recordEvents = -1;
  }
  // A help folder with an index and a main page.
  void makePages(const std::string& folder) {
    fs::create_directories(folder);
    writeText(folder + "/index.html", "<html></html>");
    writeText(folder + "/main.html", "<html></html>");
  }
  // The folder is put into the settings before the dialog is made, so helpFile() can be checked as
  // soon as start() returns. EXPECT is used because ASSERT cannot stand in a function that returns
  // a value.
  std::unique_ptr<CMirevaleDlg> start(const std::string& path) {
    app_->settings.path = path;
    auto dlg = makeDialog(false);
    EXPECT_TRUE(dlg->Create());
    return dlg;
  }
  // Takes the dialog over and releases it before reading the file, so lines logged while it closes
  // are not missed.
  std::string end(std::unique_ptr<CMirevaleDlg> dlg) {
    EXPECT_TRUE(drv_->close());
    dlg->DestroyWindow();
    dlg.reset();
    return readAll(app_->trackingFilePath());
  }
};

TEST_F(Help, TheCommandsOpenTheContentsAndTheMainPage) {
  const std::string folder = home_.path() + "/help";
  makePages(folder + "/HelpFile");
  app_->languageIds = {0x0407, 0x0007};  // no German pages: the English ones
  auto dlg = start(folder);
  EXPECT_EQ(dlg->helpFile(), folder + "/HelpFile/index.html");
  ASSERT_TRUE(drv_->menu(ID_HELP_USING));
  ASSERT_TRUE(drv_->click("57670"));
  // The opener's list keeps the order of the commands: the menu gives index.html, the click
  // main.html.
  EXPECT_EQ(drv_->opened(), (std::vector<std::string>{"file://" + folder + "/HelpFile/index.html",
                                                      "file://" + folder + "/HelpFile/main.html"}));
  const std::string tracking = end(std::move(dlg));
  // The choice is made before the file opens and written once it is.
  EXPECT_NE(tracking.find(" Loaded Help from '" + folder + "/HelpFile/index.html'\n"), std::string::npos)
      << tracking;
  EXPECT_NE(tracking.find(" Help File is named '" + folder + "/HelpFile/index.html'\n"), std::string::npos)
      << tracking;
  EXPECT_TRUE(drv_->finish()) << drv_->report();
}

TEST_F(Help, ALanguagesFolderComesFirst) {
  const std::string folder = home_.path() + "/help";
  makePages(folder + "/HelpFile");
  makePages(folder + "/HelpFile0007");
  // No folder is made for 0x0407, so the next id, 0x0007, decides. HelpFile0007 wins over the
  // plain HelpFile, which is there too.
  app_->languageIds = {0x0407, 0x0007, 0x040c, 0x000c};
  auto dlg = start(folder);
  EXPECT_EQ(dlg->helpFile(), folder + "/HelpFile0007/index.html");
  ASSERT_TRUE(drv_->click("57670"));
  EXPECT_EQ(drv_->opened(), std::vector<std::string>{"file://" + folder + "/HelpFile0007/main.html"});
  const std::string tracking = end(std::move(dlg));
  EXPECT_NE(tracking.find(" Loaded language for 0x0007\n"), std::string::npos) << tracking;
}

TEST_F(Help, AFolderNameIsPercentEncoded) {
  const std::string folder = home_.path() + "/Hilfe Seiten #2";
  makePages(folder + "/HelpFile");
  auto dlg = start(folder);
  ASSERT_TRUE(drv_->menu(ID_HELP_USING));
  ASSERT_EQ(drv_->opened().size(), 1u);
  // A space becomes %20 and '#' becomes %23; a bare '#' would start a fragment and cut the path
  // short.
  EXPECT_EQ(drv_->opened()[0], "file://" + home_.path() + "/Hilfe%20Seiten%20%232/HelpFile/index.html");
  end(std::move(dlg));
  // Letters, '-', '_', '.', '~' and the slashes stay. The two UTF-8 bytes c3 a4 are encoded one by
  // one, in capital hex digits.
  EXPECT_EQ(fileUrl("/a/b-c_d.e~f/\xc3\xa4%?"), "file:///a/b-c_d.e~f/%C3%A4%25%3F");
}

TEST_F(Help, NoPagesAnywhereIsSaidInABoxAndNothingIsOpened) {
  const std::string folder = home_.path() + "/empty";
  // The folder itself exists, so it is the pages that are missing.
  fs::create_directories(folder);
  auto dlg = start(folder);
  // One answer for each of the two commands below: the second shows the box again.
  drv_->answer(ui::IDOK, "The help pages were not found in '" + folder + "'.");
  drv_->answer(ui::IDOK, "The help pages were not found in '" + folder + "'.");
  ASSERT_TRUE(drv_->menu(ID_HELP_USING));
  ASSERT_TRUE(drv_->click("57670"));
  EXPECT_TRUE(drv_->opened().empty());
  end(std::move(dlg));
  EXPECT_TRUE(drv_->finish()) << drv_->report();
}

TEST_F(Help, AnOpenerThatFailsIsSaidInABox) {
  const std::string folder = home_.path() + "/help";
  makePages(folder + "/HelpFile");
  // Declared before the dialog, so it outlives it. The shell ends with status 1, which the box
  // must quote.
  ui::SpawnOpener failing({"/bin/sh", "-c", "exit 1"});
  auto dlg = start(folder);
  ui_.setOpenerService(&failing);
  drv_->answer(ui::IDOK, "The help page could not be opened: /bin/sh ended with status 1");
  ASSERT_TRUE(drv_->click("57670"));
  // The fixture's ui_ outlives this local opener, so the pointer is taken back before the test
  // returns.
  ui_.setOpenerService(nullptr);
  end(std::move(dlg));
  EXPECT_TRUE(drv_->finish()) << drv_->report();
}

TEST(HelpPages, EveryDialogWeHaveHasItsPage) {
  for (int id : {IDD_ABOUTBOX, IDD_MIREVALE_DIALOG, IDD_GENERAL_PAGE, IDD_ADVANCED_PAGE, IDD_SIP_PAGE}) {
    const std::string page = helpPageFor(id);
    // An empty page would leave just the folder's path below, which exists and would pass, so the
    // test stops here first.
    ASSERT_FALSE(page.empty()) << id;
    EXPECT_TRUE(fs::exists(std::string(HELP_SOURCE_DIR) + "/" + page)) << page;
  }
  EXPECT_TRUE(fs::exists(std::string(HELP_SOURCE_DIR) + "/" + kHelpIndexPage));
}

}  // namespace
