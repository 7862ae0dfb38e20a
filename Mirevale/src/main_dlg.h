// The main dialog: the program's only main window. It binds the pass-through
// library, owns one library session for its whole life, lists the endpoints
// that answer discovery and hosts the three settings pages (pages.h) on its
// tab control. It owns the tracking file, whose recording the "&Tools" menu
// switches.
//
// Every way of closing it (Close, Enter, Escape, File > Exit, the window's
// close button) first runs the save step of the selected endpoint's pages:
// with edits, "Save modified record?" is asked; Yes sends and closes, No
// closes without sending, and a save that cannot be done keeps the dialog
// open with its edits.
//
// Closing and leaving a row ask first: with the pages edited, "Save
// modified record?" comes before anything is built, so No always drops the
// edits, even those a page would refuse; Yes builds, and a refused field
// keeps the dialog (or the row) with the field focused.
//
// However the dialog ends (those, or a backend giving up), the clean-up
// step runs once on the UI thread: the session is stopped and closed, and
// every list entry freed.
#pragma once

#include "app.h"
#include "device_list.h"
#include "help.h"
#include "library.h"
#include "pages.h"
#include "resource.h"
#include "tracking.h"

#include "platform/ui/ui.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace mirevale {

inline constexpr const char* kMainDialogCaption =
    "Tavorin - Endpoint Discovery / SIP Configuration";

// The marker file whose presence offers the special mode at start, in the
// program's per-user configuration folder.
inline constexpr const char* kMarkerFileName = "ZuTestFile.txt";
inline constexpr const char* kStartErrorCaption = "Failed to start Tarnbridge";
inline constexpr const char* kPortInUseText = "Port 3000 is already in use.  This is a required resource.";
inline constexpr int kListenPort = 3000;
// The tray icon's id (its notifications come as WM_TRAY_NOTIFY).
inline constexpr std::uint32_t kTrayIconId = 0x1400;
// Posted by the tracking file's writer when a write failed.
inline constexpr std::uint32_t WM_TRACKING_WRITE_FAILED = 0x1410;

// Template 102 and menu 129.
const ui::DialogTemplate& mainDialogTemplate();
std::unique_ptr<ui::Menu> makeMainMenu();

class CMirevaleDlgAutoProxy;

class CMirevaleDlg : public ui::Dialog, public PageHost {
public:
  // The automation proxy attached while a client holds the program (set
  // and cleared by the proxy); closing then only hides the dialog.
  CMirevaleDlgAutoProxy* m_pAutoProxy = nullptr;

  using PagesFactory = std::function<std::unique_ptr<SettingsPages>(PageHost&)>;

  explicit CMirevaleDlg(CMirevaleApp& app, PagesFactory pages = makeSettingsPages);
  ~CMirevaleDlg() override;

  // Where the library is looked for (default: defaultLibraryPaths()). Set
  // before the dialog runs.
  void setLibraryPaths(std::vector<std::string> paths) { libraryPaths_ = std::move(paths); }
  // Full path of the marker file.
  std::string markerFilePath() const;

  TrackingFile& tracking() { return tracking_; }
  CMirevaleApp& app() { return app_; }
  ui::ListView& list() const { return control<ui::ListView>(IDC_DEVICE_LIST); }
  ui::TabCtrl& tabs() const { return control<ui::TabCtrl>(IDC_TABS); }
  SettingsPages* pages() const { return pages_.get(); }
  const LibraryModule& libraryModule() const { return module_; }
  bool specialMode() const { return specialMode_ != 0; }
  bool closing() const { return context_.closing.load(); }
  const int* libraryVersion() const { return libraryVersion_; }
  const std::string& libraryFileVersion() const { return libraryFileVersion_; }

  // Handlers.
  bool OnInitDialog() override;
  bool OnCommand(int id, int code) override;
  std::intptr_t OnNotify(const ui::NmHdr& hdr) override;
  std::intptr_t OnMessage(ui::Message& m) override;
  void OnTimer(int id) override;
  void OnOK() override;      // Close, Enter, Exit: save step, clean-up, end with IDOK
  void OnCancel() override;  // Escape: save step, clean-up, end with IDCANCEL
  void OnClose() override;   // the window's close button: as Close
  void OnSysCommand(int id) override;
  void OnDestroy() override;
  // Menu "&About" and the system menu's About item: the About box.
  void OnAbout();
  // WM_TRAY_NOTIFY: a click on the tray icon brings the dialog back.
  std::intptr_t OnTrayNotify(std::uintptr_t id, std::intptr_t event);
  bool trayIconShown() const { return trayIconShown_; }
  // Menu "Help on using Lorvik Configuration": the contents page.
  void OnHelpIndex();
  // Button "He&lp": the page of the main dialog.
  void OnHelpButton();
  // The help file chosen at start (its index.html).
  const std::string& helpFile() const { return help_.file; }

  // Menu "&Record Program Events to File": switches recording and shows the
  // new state as the item's check mark.
  void OnRecordEvents();
  // WM_TRACKING_WRITE_FAILED: recording is switched off (the item
  // unticked, so switching it on again retries) and the technician told
  // why.
  void OnTrackingWriteFailed();
  // Button "Find Devices": discovery of every endpoint.
  void OnFindDevices();
  // The clean-up step; runs once, later calls do nothing.
  void cleanUp();
  // The save step before closing: true when the dialog may close.
  bool mayClose();

  // Rows and entries (rows without an entry are skipped).
  int rowForMac(const std::uint8_t* mac) const;
  DeviceListEntry* entryAt(int row) const;
  // Selects row n's entry: loads the pages when it differs from the
  // selected one or force is set. 1 when the row has an entry, else 0.
  int selectEntry(int row, bool force);
  // Shows the page of a tab and hides the others.
  void showPage(int tab);

  // PageHost.
  ui::Dialog& hostWindow() override { return *this; }
  CMirevaleApp& application() override { return app_; }
  TrackingFile& trackingFile() override { return tracking_; }
  DeviceListEntry* selectedEntry() override { return m_pSelectedItem; }
  const LibraryEntries& libraryEntries() override { return entries_; }
  int sessionHandle() override { return session_; }
  DeviceListEntry* entryForMac(const std::uint8_t* mac) override;
  void reloadPages(DeviceListEntry* entry) override;
  int readBackWaitMs() override { return readBackWaitMs_; }
  int saveAnswerWaitMs() override { return saveAnswerWaitMs_; }
  // The save step's waits (tests shorten them).
  void setSaveWaits(int readBackMs, int answerMs) {
    readBackWaitMs_ = readBackMs;
    saveAnswerWaitMs_ = answerMs;
  }

private:
  void bindLibrary();
  void startLibrary();
  void createPages();
  void addTrayIcon();
  void openHelpPage(const std::string& page);
  // Closing while a client holds the program: the save question, then the
  // dialog hides. False when no client holds it.
  bool hideForAutomation();
  void onAutomationRelease();
  void onDeviceRecord(int code, const IcomConfig& rec);
  void onAudioProfile(const AudioProfileBlock& profile);
  void sortRows();
  void openUrl(const std::string& url);

  CMirevaleApp& app_;
  TrackingFile tracking_;
  PagesFactory pagesFactory_;
  std::unique_ptr<SettingsPages> pages_;
  std::vector<std::string> libraryPaths_;

  int specialMode_ = 0;
  bool cleanedUp_ = false;
  bool trayIconShown_ = false;
  HelpChoice help_;
  std::string helpFolder_;
  LibraryModule module_;
  LibraryEntries entries_;
  std::string libraryFileVersion_;
  ZuListenAddress listenAddress_{};
  int threadPriority_ = 0;
  DeviceListEntry* m_pSelectedItem = nullptr;
  int libraryVersion_[3] = {0, 0, 0};
  int session_ = 0;
  int openResult_ = 0;  // ZuOpen's
  int sessionFlags_ = 0;
  int readBackWaitMs_ = kReadBackWaitMs;
  int saveAnswerWaitMs_ = kSaveAnswerWaitMs;
  CallbackContext context_;
  std::vector<std::unique_ptr<DeviceListEntry>> entryBlocks_;  // the rows' entries
};

}  // namespace mirevale
