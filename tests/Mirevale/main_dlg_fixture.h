// A main dialog built by the test itself (no start-up): a scratch home, the
// settings store and application object, a headless driver, and the dialog
// without pages, with or without the library.
#pragma once

#include "main_dialog/main_dlg.h"
#include "program/app.h"
#include "scratch_home.h"

#include "platform/registry.h"
#include "platform/ui/headless.h"

#include <gtest/gtest.h>

#include <memory>

namespace mirevale {

// Start-up's host, not used to run anything: the tests build the dialog.
struct NoHost : AppHost {
  void messageBox(const std::string&) override {}
  std::unique_ptr<MainDialogHandle> createMainDialog(CMirevaleApp&) override { return nullptr; }
};

class MainDialogFixture : public ::testing::Test {
 protected:
  explicit MainDialogFixture(const char* prefix) : home_(prefix) {}
  void SetUp() override {
    ASSERT_TRUE(home_.ok());
    store_ = std::make_unique<platform::RegistryStore>(platform::RegistryStore::defaultFolder());
    ASSERT_TRUE(store_->ensureFolder());
    app_ = std::make_unique<CMirevaleApp>(host_, *store_);
    app_->LoadSettings();
    drv_ = std::make_unique<ui::TestDriver>(ui_);
  }
  void TearDown() override {
    drv_.reset();
    app_.reset();
  }
  // The main dialog without pages, made the main window (not yet created).
  std::unique_ptr<CMirevaleDlg> makeDialog(bool withLibrary = true) {
    auto dlg = std::make_unique<CMirevaleDlg>(*app_, CMirevaleDlg::PagesFactory{});
    if (!withLibrary) dlg->setLibraryPaths({});
    ui_.setMainWnd(dlg.get());
    return dlg;
  }

  ScratchHome home_;
  NoHost host_;
  std::unique_ptr<platform::RegistryStore> store_;
  std::unique_ptr<CMirevaleApp> app_;
  ui::App ui_;
  std::unique_ptr<ui::TestDriver> drv_;
};

}  // namespace mirevale
