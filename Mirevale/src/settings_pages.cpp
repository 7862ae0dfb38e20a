// The program's settings pages on the main dialog: General, Advanced and
// SIP, with the save step and the factory reset that use all three.
#include "pages.h"

#include "app.h"
#include "audio_profiles_dlg.h"
#include "page_advanced.h"
#include "page_general.h"
#include "page_sip.h"
#include "settings_save.h"

#include <utility>

namespace mirevale {

namespace {

class ProgramPages : public SettingsPages, private SaveHost, private AudioProfileHost {
public:
  explicit ProgramPages(PageHost& host) : host_(host) {
    advanced_.onSetProfile = [this] { runAudioProfiles(*this); };
  }

  bool create() override {
    sip_.setDefaults(&host_.application().settings);
    return general_.Create(&host_.hostWindow()) && advanced_.Create(&host_.hostWindow()) &&
           sip_.Create(&host_.hostWindow());
  }
  ui::Dialog& general() override { return general_; }
  ui::Dialog& advanced() override { return advanced_; }
  ui::Dialog& sip() override { return sip_; }
  void load(const DeviceListEntry& entry) override {
    for (RecordPage* p : recordPages()) p->loadRecord(entry.icomConfig7, entry.audioProfile.data());
  }
  int saveStep() override {
    const SaveResult r = save();
    return selectionMayChange(r) ? 1 : r == SaveResult::Sent ? 0 : -1;
  }
  bool saveBeforeClosing() override { return closingMayGoOn(save()); }
  void factoryReset() override { factoryResetSelected(*this); }
  void recordChanged(const DeviceListEntry& entry) override {
    // A record that comes while the save step reads the pages (its boxes
    // and host-name lookups let posted records through) waits for the
    // step's end.
    if (saving_ > 0) {
      followPending_ = true;
      return;
    }
    follow(entry);
  }
  void audioProfileArrived(const DeviceListEntry& entry) override {
    advanced_.profileArrived(entry.audioProfile.data());
  }

private:
  SaveResult save() {
    ++saving_;
    const SaveResult r = saveSelected(*this);
    if (--saving_ == 0 && std::exchange(followPending_, false)) followSelected();
    return r;
  }
  void follow(const DeviceListEntry& entry) {
    followPending_ = false;
    for (RecordPage* p : recordPages()) p->followRecord(entry.icomConfig7, entry.audioProfile.data());
  }

  // SaveHost.
  const IcomConfig* selectedRecord() override {
    DeviceListEntry* e = host_.selectedEntry();
    return e ? &e->icomConfig7 : nullptr;
  }
  std::array<RecordPage*, 3> recordPages() override { return {&general_, &advanced_, &sip_}; }
  std::optional<int> setIntercom(const std::uint8_t* record, int length) override {
    auto send = host_.libraryEntries().ZuSetIntercom();
    if (!send || !host_.sessionHandle()) return std::nullopt;
    return send(host_.sessionHandle(), 0, record, length, 0);
  }
  void reloadSelected(const std::uint8_t* mac) override { host_.reloadPages(host_.entryForMac(mac)); }
  void followSelected() override {
    if (const DeviceListEntry* e = host_.selectedEntry()) follow(*e);
  }
  TrackingFile* tracking() override { return &host_.trackingFile(); }
  ui::Wnd* boxOwner() override { return &host_.hostWindow(); }

  // AudioProfileHost (tracking and boxOwner as above).
  DeviceListEntry* selectedEntry() override { return host_.selectedEntry(); }
  std::optional<int> setAudioProfile(const std::uint8_t* block, int size) override {
    auto send = host_.libraryEntries().ZuSetIntercomAudioProfile();
    if (!send || !host_.sessionHandle()) return std::nullopt;
    return send(host_.sessionHandle(), 0, block, size, 0);
  }
  // The working directory, then the settings folder.
  std::vector<std::string> profileFolders() override {
    std::vector<std::string> folders;
    char cwd[4096];
    folders.push_back(::getcwd(cwd, sizeof cwd) ? cwd : ".");
    folders.push_back(host_.application().store().folder());
    return folders;
  }
  void showProfileName(const std::string& name) override { advanced_.showProfileName(name); }

  PageHost& host_;
  int saving_ = 0;  // save steps running
  bool followPending_ = false;
  CConfigurationDlg general_;
  COptionsDlg advanced_;
  CSipDlg sip_;
};

}  // namespace

std::unique_ptr<SettingsPages> makeSettingsPages(PageHost& host) { return std::make_unique<ProgramPages>(host); }

}  // namespace mirevale
