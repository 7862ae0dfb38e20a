// A stand-in for the main dialog around the three settings pages: it holds
// the selected endpoint's stored record, hosts the pages where the main
// dialog does (kPageX, kPageY), saves through the save step and sends
// through a fake library entry that records every record it is given.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "pages/page_advanced.h"
#include "pages/page_general.h"
#include "pages/page_sip.h"
#include "pages/pages.h"
#include "pages/settings_save.h"
#include "platform/ui/headless.h"
#include "texts/resource.h"

namespace pagetest {

using namespace mirevale;

inline constexpr std::uint8_t kMac[6] = {0x02, 0x54, 0x42, 0x00, 0x00, 0x01};

// A listed endpoint's record of firmware a.b.c.d named "Front Door" at
// 10.77.1.2.
inline IcomConfig makeRecord(std::uint8_t a, std::uint8_t b, std::uint8_t c = 2, std::uint8_t d = 22) {
  IcomConfig r{};
  std::memcpy(r.data(), kMac, 6);
  const std::uint8_t addr[4] = {10, 77, 1, 2};
  std::memcpy(r.data() + field::kIpAddress, addr, 4);
  const std::uint8_t mask[4] = {255, 255, 255, 0};
  std::memcpy(r.data() + field::kSubnetMask, mask, 4);
  r[field::kVersion] = a;
  r[field::kSubVersion] = b;
  r[field::kFirmware3] = c;
  r[field::kFirmware4] = d;
  std::memcpy(r.data() + field::kName, "Front Door", 10);
  r[field::kFlags137] = 0x80;
  return r;
}

struct Sent {
  std::vector<std::uint8_t> bytes;
  int length = 0;
};

inline const ui::DialogTemplate kHostTemplate{
    9000,
    "Pages",
    800,
    600,
    {
        {ui::Kind::TabCtrl, 1001, "", {390, 8, 400, 24}},
        {ui::Kind::Button, 1004, "Save Settings", {10, 540, 120, 28}},
    }};

class PagesHost : public ui::Dialog, public SaveHost {
public:
  PagesHost() : ui::Dialog(kHostTemplate) {}

  CConfigurationDlg general;
  COptionsDlg advanced;
  CSipDlg sip;
  bool selected = false;
  IcomConfig stored{};
  std::vector<std::uint8_t> audioProfile;  // empty: none
  std::vector<Sent> sent;
  int libraryResult = 0;
  bool libraryLoaded = true;
  int reloads = 0;
  SaveResult lastSave = SaveResult::NothingSelected;
  ResetResult lastReset = ResetResult::NothingSelected;
  TrackingFile* trackingFile = nullptr;

  bool OnInitDialog() override {
    ui::Dialog::OnInitDialog();
    for (RecordPage* p : recordPages()) {
      p->Create(this);
      p->SetWindowPos(kPageX, kPageY, 0, 0, ui::SWP_NOSIZE | ui::SWP_NOZORDER);
    }
    return true;
  }
  void select(const IcomConfig& rec) {
    stored = rec;
    selected = true;
    for (RecordPage* p : recordPages()) p->loadRecord(stored, audioProfile.empty() ? nullptr : audioProfile.data());
  }
  // The selected endpoint reported rec (an answer, or another tool's
  // change): stored, and the pages follow it as the main dialog has them.
  void report(const IcomConfig& rec) {
    stored = rec;
    for (RecordPage* p : recordPages())
      p->followRecord(stored, audioProfile.empty() ? nullptr : audioProfile.data());
  }
  // The endpoint's answer to the last record sent: it stores what it got.
  void answerLastSent() {
    ASSERT_FALSE(sent.empty());
    IcomConfig rec{};
    std::copy(sent.back().bytes.begin(), sent.back().bytes.end(), rec.begin());
    report(rec);
  }
  bool OnCommand(int id, int code) override {
    if (id == 1004 && code == ui::BN_CLICKED) {
      lastSave = saveSelected(*this);
      return true;
    }
    if (id == ID_TOOLS_FACTORY_DEFAULTS) {
      lastReset = factoryResetSelected(*this);
      return true;
    }
    return false;
  }

  // SaveHost
  const IcomConfig* selectedRecord() override { return selected ? &stored : nullptr; }
  std::array<RecordPage*, 3> recordPages() override { return {&general, &advanced, &sip}; }
  std::optional<int> setIntercom(const std::uint8_t* record, int length) override {
    if (!libraryLoaded) return std::nullopt;
    sent.push_back({std::vector<std::uint8_t>(record, record + length), length});
    return libraryResult;
  }
  void followSelected() override { report(stored); }
  void reloadSelected(const std::uint8_t* mac) override {
    ++reloads;
    if (std::memcmp(mac, stored.data(), 6) == 0) select(stored);
  }
  TrackingFile* tracking() override { return trackingFile; }
  ui::Wnd* boxOwner() override { return this; }
};

// Host names the tests' resolver knows; every lookup is counted. Lookups
// run on the page's lookup thread; the page waits for them, so the test
// reads what they left once the page is done.
struct FakeDns {
  std::map<std::string, std::uint32_t> names;
  std::vector<std::string> asked;
  HostResolver resolver() {
    return [this](const std::string& n) -> Lookup {
      asked.push_back(n);
      auto it = names.find(n);
      if (it == names.end()) return {};
      return {Lookup::Outcome::Found, it->second};
    };
  }
};

// Presses "Save Settings" of a host and runs what it starts.
inline SaveResult save(ui::TestDriver& drv, PagesHost& host) {
  drv.click("1004");
  return host.lastSave;
}

class PagesTest : public ::testing::Test {
public:
  ui::App app;
  ui::TestDriver drv{app};
  PagesHost host;
  FakeDns dns;

  void SetUp() override {
    ASSERT_TRUE(host.Create());
    for (RecordPage* p : host.recordPages()) p->setResolver(dns.resolver());
  }
  void TearDown() override { host.DestroyWindow(); }

  // Presses "Save Settings" and runs what it starts.
  SaveResult save() { return pagetest::save(drv, host); }
  ui::Wnd& ctl(const std::string& name) {
    ui::Wnd* w = drv.find(name);
    if (!w) throw std::logic_error("no control " + name);
    return *w;
  }
  bool enabled(const std::string& name) { return ctl(name).IsWindowEnabled(); }
  // An edit's or static's text; a combo box's selected item.
  std::string textOf(const std::string& name) {
    if (auto* c = dynamic_cast<ui::ComboBox*>(&ctl(name))) return c->GetText(c->GetCurSel());
    return ctl(name).GetWindowText();
  }
  // The one record sent, or an empty vector.
  std::vector<std::uint8_t> onlySent() {
    EXPECT_EQ(host.sent.size(), 1u);
    return host.sent.empty() ? std::vector<std::uint8_t>() : host.sent[0].bytes;
  }
};

// Byte offsets at which two records differ.
inline std::vector<int> diff(const std::vector<std::uint8_t>& a, const IcomConfig& b) {
  std::vector<int> d;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (a[i] != b[i]) d.push_back(static_cast<int>(i));
  return d;
}

}  // namespace pagetest
