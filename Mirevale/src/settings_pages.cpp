// The program's settings pages on the main dialog: General, Advanced and
// SIP, with the save step and the factory reset that use all three.
#include "pages.h"

#include "app.h"
#include "audio_profiles_dlg.h"
#include "page_advanced.h"
#include "page_general.h"
#include "page_sip.h"
#include "settings_save.h"
#include "text_format.h"

#include <cstring>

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
    // An endpoint whose save waits for its answer shows what was sent.
    const Pending* p = pendingFor(entry.icomConfig7.data());
    for (RecordPage* page : recordPages())
      page->loadRecord(p ? p->sent : entry.icomConfig7, entry.audioProfile.data());
  }
  int saveStep() override { return stepResult(save(SaveWay::Button)); }
  int leaveStep() override { return stepResult(save(SaveWay::Leaving)); }
  bool saveBeforeClosing() override { return closingMayGoOn(save(SaveWay::Leaving)); }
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

  void saveAnswered(const DeviceListEntry& entry, bool selected) override {
    // The answer to an earlier record, sent again before it was answered:
    // the latest one still waits (the pages keep showing what it sent).
    const Pending* p = pendingFor(entry.icomConfig7.data() + field::kMac);
    if (p && !sameValid(p->sent, entry.icomConfig7))
      for (const IcomConfig& e : p->earlier)
        if (sameValid(e, entry.icomConfig7)) {
          if (selected) recordChanged(entry);
          return;
        }
    const bool waited = dropPending(entry.icomConfig7.data());
    if (!selected) return;
    if (saving_ > 0) {
      followPending_ = true;
      return;
    }
    follow(entry);
    if (!waited) return;
    // What the endpoint stored now shows; a field it stored otherwise than
    // sent is told once (the page shows it from now on, so it is no edit).
    std::string lines;
    for (RecordPage* p : recordPages())
      for (const RecordPage::FieldChange& c : p->followMoves())
        lines += formatText(programText(IDS_FIELD_STORED), {c.label, c.before, c.after}) + "\n";
    if (lines.empty()) return;
    const std::string text = formatText(programText(IDS_STORED_OTHER), {endpointLabel(entry.icomConfig7), lines});
    host_.trackingFile().log("%s", text.c_str());
    host_.hostWindow().MessageBox(text, "", ui::MB_OK | ui::MB_ICONINFORMATION);
  }
  void timer(int id) override {
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
      if (it->timer != id) continue;
      const Pending p = *it;
      pending_.erase(it);
      host_.hostWindow().KillTimer(id);
      // Told once, naming the endpoint as the list does; the sent values
      // stay on the pages as the technician's changes, against what the
      // endpoint last reported.
      DeviceListEntry* e = host_.entryForMac(p.sent.data() + field::kMac);
      if (e && e == host_.selectedEntry())
        for (RecordPage* page : recordPages()) page->keepShownOver(e->icomConfig7, e->audioProfile.data());
      const std::string text =
          formatText(programText(IDS_SAVE_NOT_CONFIRMED),
                     {endpointLabel(e ? e->icomConfig7 : p.sent), waitText(host_.saveAnswerWaitMs())});
      host_.trackingFile().log("%s", text.c_str());
      host_.hostWindow().MessageBox(text, "", ui::MB_OK | ui::MB_ICONEXCLAMATION);
      return;
    }
  }

private:
  // A record sent, until its endpoint answers or the wait for it ends.
  struct Pending {
    IcomConfig sent{};
    // What the endpoint had reported before the first record still
    // unanswered was sent, and the records sent to it since before this one.
    IcomConfig before{};
    std::vector<IcomConfig> earlier;
    int timer = 0;
  };
  static bool sameValid(const IcomConfig& a, const IcomConfig& b) {
    return std::memcmp(a.data(), b.data(), static_cast<std::size_t>(validLength(a))) == 0;
  }
  const Pending* pendingFor(const std::uint8_t* mac) const {
    for (const Pending& p : pending_)
      if (std::memcmp(p.sent.data() + field::kMac, mac, field::kMacSize) == 0) return &p;
    return nullptr;
  }
  bool dropPending(const std::uint8_t* mac) {
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
      if (std::memcmp(it->sent.data() + field::kMac, mac, field::kMacSize) != 0) continue;
      host_.hostWindow().KillTimer(it->timer);
      pending_.erase(it);
      return true;
    }
    return false;
  }
  static int stepResult(SaveResult r) { return selectionMayChange(r) ? 1 : r == SaveResult::Sent ? 0 : -1; }
  SaveResult save(SaveWay way) {
    ++saving_;
    const SaveResult r = saveSelected(*this, way);
    if (--saving_ == 0 && std::exchange(followPending_, false)) followSelected();
    return r;
  }
  void follow(const DeviceListEntry& entry) {
    followPending_ = false;
    IcomConfig rec = entry.icomConfig7;
    keepSentOver(rec);
    for (RecordPage* p : recordPages()) p->followRecord(rec, entry.audioProfile.data());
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
  const IcomConfig* pagesBase() override {
    DeviceListEntry* e = host_.selectedEntry();
    if (!e) return nullptr;
    const Pending* p = pendingFor(e->icomConfig7.data());
    return p ? &p->sent : &e->icomConfig7;
  }
  ReadBack readBack() override {
    DeviceListEntry* e = host_.selectedEntry();
    auto find = host_.libraryEntries().ZuFindIntercom();
    if (!e || !find || !host_.sessionHandle()) return ReadBack::NotAsked;
    std::uint8_t mac[field::kMacSize];
    std::memcpy(mac, e->icomConfig7.data() + field::kMac, sizeof mac);
    const unsigned before = e->records;
    // A find at its address (or over its connection): the endpoint answers
    // with the record it holds.
    if (find(host_.sessionHandle(), mac, 0) != 0) return ReadBack::NoAnswer;
    auto answered = [&] {
      const DeviceListEntry* now = host_.entryForMac(mac);
      return now && now->records != before;
    };
    ui::App* a = host_.hostWindow().app() ? host_.hostWindow().app() : ui::App::current();
    if (a) a->waitBlockingInput(answered, host_.readBackWaitMs());
    return answered() ? ReadBack::Answered : ReadBack::NoAnswer;
  }
  int readBackWaitMs() override { return host_.readBackWaitMs(); }
  // While a record sent waits for its answer, a report of the endpoint may
  // be older than that save (one already on its way, the late twin of an
  // answer): the fields the records sent since changed keep the values
  // sent, so the pages never show the old values as the endpoint's, and no
  // save writes them back.
  void keepSentOver(IcomConfig& rec) override {
    const Pending* p = pendingFor(rec.data() + field::kMac);
    if (!p) return;
    const int length = validLength(p->sent);
    for (int i = 0; i < length; ++i)
      if (p->sent[i] != p->before[i]) rec[i] = p->sent[i];
  }
  void recordSent(const IcomConfig& rec) override {
    DeviceListEntry* e = host_.selectedEntry();
    if (!e) return;
    Pending p;
    p.before = e->icomConfig7;
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
      if (std::memcmp(it->sent.data() + field::kMac, rec.data() + field::kMac, field::kMacSize) != 0) continue;
      // Sent again before the endpoint answered: the earlier record's
      // answer is still to come.
      p.before = it->before;
      p.earlier = std::move(it->earlier);
      p.earlier.push_back(it->sent);
      host_.hostWindow().KillTimer(it->timer);
      pending_.erase(it);
      break;
    }
    p.sent = rec;
    p.timer = nextTimer_++;
    if (nextTimer_ > kPagesTimerFirst + 0xFF) nextTimer_ = kPagesTimerFirst;
    pending_.push_back(p);
    host_.hostWindow().SetTimer(p.timer, static_cast<unsigned>(host_.saveAnswerWaitMs()));
    // Until the endpoint answers, the pages compare with what was sent:
    // leaving asks nothing for those edits, only for edits made since.
    followPending_ = false;
    for (RecordPage* page : recordPages()) page->adopt(rec, e->audioProfile.data());
  }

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
  std::vector<Pending> pending_;
  int nextTimer_ = kPagesTimerFirst;
  int saving_ = 0;  // save steps running
  bool followPending_ = false;
  CConfigurationDlg general_;
  COptionsDlg advanced_;
  CSipDlg sip_;
};

}  // namespace

std::unique_ptr<SettingsPages> makeSettingsPages(PageHost& host) { return std::make_unique<ProgramPages>(host); }

}  // namespace mirevale
