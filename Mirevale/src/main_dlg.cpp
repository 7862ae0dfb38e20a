#include "main_dlg.h"

#include "about_dlg.h"
#include "automation.h"
#include "language.h"
#include "text_format.h"
#include "resource.h"
#include "sip_defaults_dlg.h"

#include "complib/io/global_cleanup.h"
#include "platform/file_version.h"
#include "platform/files.h"
#include "platform/registry_folders.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace mirevale {

namespace {

// A string-table text: the loaded language's, else the English one.
std::string loadText(int id) {
  if (ui::App* a = ui::App::current()) {
    std::string s;
    if (a->strings().LoadString(id, s)) return s;
  }
  const char* e = englishString(id);
  return e ? e : "";
}

constexpr std::uint8_t kAllEndpoints[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

}  // namespace

const ui::DialogTemplate& mainDialogTemplate() {
  // 800 x 600: the endpoint list on the left, the tab control on the right
  // (its tabs along the top, the pages at 388, 32 sitting on its page
  // area), both ending at 554; the buttons along the bottom. Everything
  // keeps 8 pixels from the window's sides.
  static const ui::DialogTemplate tpl{
      IDD_MIREVALE_DIALOG,
      kMainDialogCaption,
      800,
      600,
      {
          {ui::Kind::ListView, IDC_DEVICE_LIST, "", {8, 8, 370, 546}, ui::LVS_SINGLESEL | ui::LVS_SHOWSELALWAYS},
          {ui::Kind::TabCtrl, IDC_TABS, "", {384, 6, 408, 548}},
          {ui::Kind::Button, IDC_FIND_DEVICES, "Find Devices", {8, 562, 144, 28}},
          {ui::Kind::Button, IDC_SAVE_SETTINGS, "Save Settings", {160, 562, 144, 28}},
          // The menu's "&Help" keeps Alt+H: the button has its own key.
          {ui::Kind::Button, ID_HELP_BUTTON, "He&lp", {604, 562, 90, 28}},
          {ui::Kind::Button, ui::IDOK, "Close", {702, 562, 90, 28}, ui::BS_DEFPUSHBUTTON},
      },
  };
  return tpl;
}

std::unique_ptr<ui::Menu> makeMainMenu() {
  auto menu = std::make_unique<ui::Menu>();
  ui::Menu& file = menu->AppendPopup("&File");
  file.AppendMenu(ID_FILE_EXIT, "E&xit");
  ui::Menu& tools = menu->AppendPopup("&Tools");
  tools.AppendMenu(ID_TOOLS_RECORD_EVENTS, "&Record Program Events to File");
  tools.AppendMenu(ID_TOOLS_SIP_DEFAULTS, "&Setup SIP Defaults");
  tools.AppendMenu(ID_TOOLS_FACTORY_DEFAULTS, "Set &Factory Defaults");
  ui::Menu& help = menu->AppendPopup("&Help");
  help.AppendMenu(ID_HELP_USING, "Help on using Lorvik Configuration");
  help.AppendMenu(ID_HELP_ONLINE_DOCS, "Online Documentation");
  help.AppendMenu(ID_HELP_WEBSITE, "Tavorin Website");
  help.AppendSeparator();
  help.AppendMenu(ID_HELP_ABOUT, "&About");
  return menu;
}

CMirevaleDlg::CMirevaleDlg(CMirevaleApp& app, PagesFactory pages)
    : ui::Dialog(mainDialogTemplate()),
      app_(app),
      tracking_(app.settings.recordEvents, programFileVersion()),
      pagesFactory_(std::move(pages)),
      libraryPaths_(defaultLibraryPaths()) {
  SetMenu(makeMainMenu());
  if (ui::App* a = ui::App::current()) applyMenuTexts(*GetMenu(), a->strings());
  context_.tracking = &tracking_;
}

// The session must be gone before the pages and the tracking file: the
// library's threads log through it and post to this window. Then the
// component library releases its tables, pools and generators (the one
// call of the program into it).
CMirevaleDlg::~CMirevaleDlg() {
  if (m_pAutoProxy) m_pAutoProxy->m_pDialog = nullptr;
  cleanUp();
  complib::globalCleanup();
  pages_.reset();
  // The writer ends here, before the members its failure handler uses.
  tracking_.close();
}

std::string CMirevaleDlg::markerFilePath() const { return app_.store().folder() + "/" + kMarkerFileName; }

bool CMirevaleDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  context_.mainWnd = GetSafeHwnd();
  // Creations a client asked for before the window was there come now.
  if (app_.automation) app_.automation->setMainWindow(GetSafeHwnd());
  threadPriority_ = app_.settings.threadPriority;

  // Special mode, offered when the marker file exists.
  if (platform::pathExists(markerFilePath())) {
    if (MessageBox(loadText(IDS_SPECIAL_TEXT), loadText(IDS_SPECIAL_CAPTION), ui::MB_YESNO) == ui::IDYES)
      specialMode_ = 1;
  }
  std::srand(static_cast<unsigned>(std::time(nullptr)));

  std::string about = loadText(IDS_ABOUTBOX);
  if (!about.empty()) {
    GetSystemMenu().AppendSeparator();
    GetSystemMenu().AppendMenu(IDM_ABOUTBOX, about);
  }
  SetIcon(IDI_MAINFRAME);
  SetWindowPos(0, 0, 800, 600, ui::SWP_NOMOVE | ui::SWP_NOZORDER | ui::SWP_NOACTIVATE);

  // The help pages, in the first language that has them; the line waits
  // for the tracking file.
  helpFolder_ = app_.settings.helpFolder();
  help_ = chooseHelpFile(helpFolder_, app_.languageIds);
  app_.pendingLogLines().push_back(help_.logLine);

  tracking_.setPath(app_.trackingFilePath());
  // A failed write ends the writer on its own thread; the box and the
  // menu's tick are this thread's.
  tracking_.setWriteFailureHandler([this] {
    if (ui::Handle h = context_.mainWnd.load()) ui::PostMessage(h, WM_TRACKING_WRITE_FAILED);
  });
  // Recording: the toggle below switches it back, so the check mark shows
  // the loaded state and the file opens when recording is on.
  int& record = app_.settings.recordEvents;
  record = record ? 0 : -1;
  OnRecordEvents();
  // Lines from before the file could open.
  for (const std::string& line : app_.pendingLogLines()) tracking_.log("%s", line.c_str());
  app_.pendingLogLines().clear();
  tracking_.logAlways("Mirevale Version %s started", programFileVersion());

  bindLibrary();

  ui::ListView& lv = list();
  lv.SetExtendedStyle(ui::LVS_EX_GRIDLINES | ui::LVS_EX_SUBITEMIMAGES | ui::LVS_EX_FULLROWSELECT);
  lv.InsertColumn(0, loadText(IDS_COL_LOCATION_NAME), ui::LVCFMT_CENTER, 150);
  lv.InsertColumn(1, loadText(IDS_COL_DEVICE_ID), ui::LVCFMT_CENTER, 100);
  lv.InsertColumn(2, loadText(IDS_COL_ADDRESS), ui::LVCFMT_CENTER, 100);

  addTrayIcon();
  startLibrary();

  ui::TabCtrl& tc = tabs();
  tc.InsertItem(0, loadText(IDS_TAB_GENERAL));
  tc.InsertItem(1, loadText(IDS_TAB_SIP));
  tc.InsertItem(2, loadText(IDS_TAB_ADVANCED));
  tc.SetCurSel(0);

  const AppSettings& s = app_.settings;
  if (s.startRight != 0)
    SetWindowPos(s.startLeft, s.startTop, s.startRight - s.startLeft, s.startBottom - s.startTop,
                 ui::SWP_NOZORDER | ui::SWP_SHOWWINDOW);

  createPages();
  lv.SetFocus();
  return false;  // the focus is set
}

void CMirevaleDlg::bindLibrary() {
  if (!module_.load(libraryPaths_)) {
    // Without the library the program runs with an empty list; every call
    // finds its entry empty.
    if (!module_.error().empty()) debugOut("Mirevale: " + module_.error());
    return;
  }
  if (!entries_.resolve(module_.handle())) tracking_.log("Could NOT get all proc addresses");
  if (auto fn = entries_.ZuDllVersion()) fn(&libraryVersion_[0], &libraryVersion_[1], &libraryVersion_[2]);
  tracking_.logAlways("Loaded TarnbridgeDll Version %d.%d.%d", libraryVersion_[0], libraryVersion_[1],
                      libraryVersion_[2]);
  sessionFlags_ = 0;
  if (auto fn = entries_.ZuOpen()) openResult_ = fn(&session_, &sessionFlags_, &eventCallback, &context_);
  tracking_.logAlways("Opened TarnbridgeDll with %d flags", sessionFlags_);
  if (auto fn = entries_.ZuSetDebug()) fn(1);
  // The version of the file actually loaded.
  libraryFileVersion_ = platform::fileVersionText(module_.path());
}

void CMirevaleDlg::addTrayIcon() {
  if (app_.settings.hideMinimized == 0) return;
  ui::App* a = ui::Wnd::app();
  ui::TrayIconService* tray = a ? a->trayIconService() : nullptr;
  if (tray && tray->add(GetSafeHwnd(), kTrayIconId, WM_TRAY_NOTIFY, loadText(IDS_TRAY_TIP), a->iconFile(IDI_MAINFRAME))) {
    trayIconShown_ = true;
    return;
  }
  tracking_.log("No notification area on this desktop: the tray icon is not shown");
}

void CMirevaleDlg::OnHelpIndex() {
  tracking_.log("Help File is named '%s'", help_.file.c_str());
  openHelpPage(kHelpIndexPage);
}

void CMirevaleDlg::OnHelpButton() { openHelpPage(helpPageFor(IDD_MIREVALE_DIALOG)); }

void CMirevaleDlg::openHelpPage(const std::string& page) {
  // The chosen folder may have gone since the start.
  if (!platform::pathExists(help_.file)) {
    MessageBox(formatText(loadText(IDS_HELP_NOT_FOUND), {helpFolder_}), "", ui::MB_OK | ui::MB_ICONEXCLAMATION);
    return;
  }
  const std::string folder = help_.file.substr(0, help_.file.rfind('/') + 1);
  // A language's folder without this page opens its contents instead.
  std::string path = folder + page;
  if (!platform::pathExists(path)) path = help_.file;
  ui::App* a = ui::Wnd::app();
  if (!a) return;
  if (!a->opener().open(fileUrl(path))) {
    std::string why = a->opener().lastError();
    if (why.empty()) why = "the desktop has no program to open " + fileUrl(path);
    MessageBox(formatText(loadText(IDS_HELP_OPEN_FAILED), {why}), "", ui::MB_OK | ui::MB_ICONEXCLAMATION);
  }
}

void CMirevaleDlg::OnAbout() {
  CAboutDlg about(programFileVersion(), libraryVersion_, libraryFileVersion_);
  about.DoModal(this);
}

std::intptr_t CMirevaleDlg::OnTrayNotify(std::uintptr_t id, std::intptr_t event) {
  if (id == kTrayIconId && event == ui::WM_LBUTTONUP) {
    // The desktop has no input attachment to make: raising and activating
    // once brings the window to the front.
    ShowWindow(IsIconic() ? ui::SW_RESTORE : ui::SW_SHOW);
    SetForegroundWindow();
  }
  return 1;
}

void CMirevaleDlg::startLibrary() {
  auto start = entries_.ZuStart();
  if (!start) return;
  // The box says why; the list keeps endpoints only.
  if (openResult_ == ZU_ERR_SOCKET) {
    // The session could not take its UDP ports: whatever ZuStart would say
    // of the session it never got, this is the cause (another copy of the
    // program holds them, as a rule).
    MessageBox(loadText(IDS_UDP_PORTS_IN_USE), loadText(IDS_START_FAILED_CAPTION), ui::MB_OK);
    return;
  }
  listenAddress_ = ZuListenAddress{};
  listenAddress_.sin_port = htons(kListenPort);
  int rc = start(session_, &listenAddress_, threadPriority_, 0, 0, nullptr, nullptr);
  if (rc < 0) {
    const std::string text =
        rc == ZU_ERR_SOCKET ? loadText(IDS_PORT_IN_USE) : formatText(loadText(IDS_START_FAILED), {rc});
    MessageBox(text, loadText(IDS_START_FAILED_CAPTION), ui::MB_OK);
    return;
  }
  if (auto find = entries_.ZuFindIntercom()) find(session_, kAllEndpoints, 1);
}

void CMirevaleDlg::createPages() {
  if (!pagesFactory_) return;
  pages_ = pagesFactory_(*this);
  if (!pages_ || !pages_->create()) return;
  for (ui::Dialog* p : {&pages_->general(), &pages_->advanced(), &pages_->sip()}) {
    p->SetWindowPos(kPageX, kPageY, 0, 0, ui::SWP_NOSIZE | ui::SWP_SHOWWINDOW);
  }
  showPage(tabs().GetCurSel());
}

void CMirevaleDlg::showPage(int tab) {
  if (!pages_) return;
  pages_->general().ShowWindow(ui::SW_HIDE);
  pages_->advanced().ShowWindow(ui::SW_HIDE);
  pages_->sip().ShowWindow(ui::SW_HIDE);
  switch (tab) {
    case 0:
      pages_->general().ShowWindow(ui::SW_SHOW);
      break;
    case 1:
      pages_->sip().ShowWindow(ui::SW_SHOW);
      break;
    case 2:
      pages_->advanced().ShowWindow(ui::SW_SHOW);
      break;
    default:
      break;
  }
}

bool CMirevaleDlg::OnCommand(int id, int code) {
  switch (id) {
    case ID_TOOLS_RECORD_EVENTS:
      OnRecordEvents();
      return true;
    case ID_FILE_EXIT:
      OnOK();
      return true;
    case IDC_FIND_DEVICES:
      if (code == ui::BN_CLICKED) OnFindDevices();
      return true;
    case IDC_SAVE_SETTINGS:
      if (code == ui::BN_CLICKED && pages_) pages_->saveStep();
      return true;
    case ID_TOOLS_FACTORY_DEFAULTS:
      if (pages_) pages_->factoryReset();
      return true;
    case ID_TOOLS_SIP_DEFAULTS: {
      CSipDefaultDlg dlg(app_.settings);
      dlg.DoModal(this);
      return true;
    }
    case ID_HELP_ONLINE_DOCS:
      openUrl(app_.settings.onlineDocsURL);
      return true;
    case ID_HELP_WEBSITE:
      openUrl(app_.settings.onlineWebURL);
      return true;
    case ID_HELP_ABOUT:
      OnAbout();
      return true;
    case ID_HELP_USING:
      OnHelpIndex();
      return true;
    case ID_HELP_BUTTON:
      if (code == ui::BN_CLICKED) OnHelpButton();
      return true;
    default:
      return false;
  }
}

void CMirevaleDlg::openUrl(const std::string& url) {
  ui::App* a = ui::Wnd::app();
  if (!a || a->opener().open(url)) return;
  std::string why = a->opener().lastError();
  if (why.empty()) why = "the desktop has no program to open it";
  MessageBox(formatText(loadText(IDS_LINK_OPEN_FAILED), {url, why}), "", ui::MB_OK | ui::MB_ICONEXCLAMATION);
}

void CMirevaleDlg::OnFindDevices() {
  if (auto find = entries_.ZuFindIntercom()) find(session_, kAllEndpoints, 1);
}

void CMirevaleDlg::OnRecordEvents() {
  // The folder may have gone (or never been made) since start-up.
  std::string folderError;
  if (app_.settings.recordEvents == 0 && !app_.trackingFolder().empty())
    platform::makeFolders(app_.trackingFolder(), &folderError);
  int now = tracking_.toggle();
  if (ui::Menu* menu = GetMenu()) menu->CheckMenuItem(ID_TOOLS_RECORD_EVENTS, now != 0);
  // The open's own result: a writer that has already failed its first
  // write (a full disk) is told by OnTrackingWriteFailed, not as a file
  // that cannot be opened.
  if (now != 0 && !tracking_.openError().empty()) {
    // The tick and the stored value stay on: lines are dropped, and the
    // next start tries again. The technician is told, not left believing
    // that events are recorded.
    const std::string why = folderError.empty() ? tracking_.openError() : folderError;
    MessageBox(formatText(loadText(IDS_TRACKING_FAILED), {tracking_.path(), why}),
               "", ui::MB_OK | ui::MB_ICONEXCLAMATION);
  }
}

void CMirevaleDlg::OnTrackingWriteFailed() {
  // Switched on again since (a new file, a new writer): nothing to tell.
  if (!tracking_.writeFailed()) return;
  const std::string why = tracking_.writeError();
  if (app_.settings.recordEvents != 0) tracking_.toggle();  // off: the file is closed
  if (ui::Menu* menu = GetMenu()) menu->CheckMenuItem(ID_TOOLS_RECORD_EVENTS, false);
  MessageBox(formatText(loadText(IDS_TRACKING_WRITE_FAILED), {tracking_.path(), why}), "",
             ui::MB_OK | ui::MB_ICONEXCLAMATION);
}

std::intptr_t CMirevaleDlg::OnNotify(const ui::NmHdr& hdr) {
  if (hdr.idFrom == IDC_TABS && hdr.code == ui::TCN_SELCHANGE) {
    showPage(tabs().GetCurSel());
    return 0;
  }
  if (hdr.idFrom != IDC_DEVICE_LIST || hdr.code != ui::LVN_ITEMCHANGING) return 0;
  if (closing()) return 0;
  const auto* nm = dynamic_cast<const ui::NmListView*>(&hdr);
  if (!nm) return 0;
  // Only a row that really loses the selection asks to save; a change of
  // the focus alone does not.
  if ((nm->uOldState & ui::LVIS_SELECTED) && !(nm->uNewState & ui::LVIS_SELECTED)) {
    const int step = pages_ ? pages_->leaveStep() : 1;
    if (step == 1) return 0;
    // The row stays selected: to receive the endpoint's answer to the
    // record just sent, or with the edits still on the pages.
    if (ui::App* a = ui::Wnd::app())
      a->explainKeptPick(step == 0 ? "the record sent to the selected endpoint waits for its answer; wait for "
                                     "it (for example with waittext on the new name) before picking another row"
                                   : "its edits stay on the pages (a field was refused, or the record could not "
                                     "be sent)");
    return 1;
  }
  if (nm->uNewState & ui::LVIS_SELECTED) selectEntry(nm->iItem, false);
  return 0;
}

std::intptr_t CMirevaleDlg::OnMessage(ui::Message& m) {
  switch (m.msg) {
    case WM_DEVICE_RECORD:
      if (auto* p = m.payloadAs<RecordPayload>()) onDeviceRecord(static_cast<int>(m.wParam), p->record);
      return 0;
    case WM_AUDIO_PROFILE:
      if (auto* p = m.payloadAs<AudioProfilePayload>()) onAudioProfile(p->profile);
      return 0;
    case WM_TRAY_NOTIFY:
      return OnTrayNotify(m.wParam, m.lParam);
    case WM_AUTOMATION_CREATE:
      if (app_.automation) app_.automation->create(m.wParam);
      return 0;
    case WM_AUTOMATION_RELEASE:
      onAutomationRelease();
      return 0;
    case WM_TRACKING_WRITE_FAILED:
      OnTrackingWriteFailed();
      return 0;
    case CallbackContext::kStartTimerMsg:
      if (!closing()) SetTimer(1, 100);
      return 0;
    default:
      return ui::Dialog::OnMessage(m);
  }
}

void CMirevaleDlg::OnTimer(int id) {
  if (id == 1) KillTimer(1);
  if (id >= kPagesTimerFirst && pages_) pages_->timer(id);
}

bool CMirevaleDlg::mayClose() {
  // Closing loses the selection as well: the same question as a row
  // change, before anything is stopped.
  return cleanedUp_ || !pages_ || pages_->saveBeforeClosing();
}

bool CMirevaleDlg::hideForAutomation() {
  if (!m_pAutoProxy) return false;
  if (mayClose()) ShowWindow(ui::SW_HIDE);
  return true;
}

void CMirevaleDlg::onAutomationRelease() {
  if (app_.automation) app_.automation->release();
  // Nobody holds the program now: hidden, it would run on unseen with the
  // library session and its port, so it ends as Close would; shown, it is
  // the user's.
  if (!IsWindowVisible() && !ended()) {
    cleanUp();
    EndDialog(ui::IDOK);
  }
}

void CMirevaleDlg::OnOK() {
  if (hideForAutomation()) return;
  if (!mayClose()) return;
  cleanUp();
  EndDialog(ui::IDOK);
}

void CMirevaleDlg::OnCancel() {
  if (hideForAutomation()) return;
  if (!mayClose()) return;
  cleanUp();
  EndDialog(ui::IDCANCEL);
}

void CMirevaleDlg::OnClose() { OnOK(); }

void CMirevaleDlg::OnSysCommand(int id) {
  if (id >= IDM_ABOUTBOX && id <= 31) {
    OnAbout();
    return;
  }
  ui::Dialog::OnSysCommand(id);
}

void CMirevaleDlg::OnDestroy() { cleanUp(); }

void CMirevaleDlg::cleanUp() {
  if (cleanedUp_) return;
  cleanedUp_ = true;
  context_.closing = true;
  if (trayIconShown_) {
    trayIconShown_ = false;
    if (ui::App* a = ui::Wnd::app(); a && a->trayIconService()) a->trayIconService()->remove(kTrayIconId);
  }
  if (session_) {
    if (auto stop = entries_.ZuStop()) stop(session_);
    if (auto close = entries_.ZuClose()) close(session_);
    session_ = 0;
  }
  // No library thread calls back any more: records posted before are
  // dropped with the window.
  context_.mainWnd = 0;
  m_pSelectedItem = nullptr;
  if (auto* lv = dynamic_cast<ui::ListView*>(GetDlgItem(IDC_DEVICE_LIST))) {
    for (int n = lv->GetItemCount(); n > 0; --n) lv->DeleteItem(0);
  }
  entryBlocks_.clear();
}

// ---- Rows and entries -----------------------------------------------------

DeviceListEntry* CMirevaleDlg::entryAt(int row) const {
  return reinterpret_cast<DeviceListEntry*>(list().GetItemData(row));
}

int CMirevaleDlg::rowForMac(const std::uint8_t* mac) const {
  const ui::ListView& lv = list();
  for (int i = 0; i < lv.GetItemCount(); ++i) {
    DeviceListEntry* e = entryAt(i);
    if (e && std::memcmp(e->icomConfig7.data() + field::kMac, mac, field::kMacSize) == 0) return i;
  }
  return -1;
}

DeviceListEntry* CMirevaleDlg::entryForMac(const std::uint8_t* mac) {
  int row = rowForMac(mac);
  return row < 0 ? nullptr : entryAt(row);
}

int CMirevaleDlg::selectEntry(int row, bool force) {
  DeviceListEntry* e = row >= 0 && row < list().GetItemCount() ? entryAt(row) : nullptr;
  if (!e) {
    m_pSelectedItem = nullptr;
    return 0;
  }
  if (e != m_pSelectedItem || force) {
    if (pages_) pages_->load(*e);
    m_pSelectedItem = e;
  }
  return 1;
}

void CMirevaleDlg::reloadPages(DeviceListEntry* entry) {
  if (!entry) {
    m_pSelectedItem = nullptr;
    return;
  }
  int row = rowForMac(entry->icomConfig7.data());
  if (row < 0) {
    m_pSelectedItem = nullptr;
    return;
  }
  selectEntry(row, true);
}

void CMirevaleDlg::onDeviceRecord(int code, const IcomConfig& rec) {
  if (closing() || !isListable(rec)) return;
  std::string rawName = locationName(rec);
  std::string name = recordText(rawName);
  std::string id = deviceIdText(rec);
  std::string address = addressText(readAddress(rec, field::kIpAddress));
  ui::ListView& lv = list();

  if (DeviceListEntry* e = entryForMac(rec.data())) {
    int row = rowForMac(rec.data());
    lv.SetItemText(row, 0, name);
    lv.SetItemText(row, 1, id);
    lv.SetItemText(row, 2, address);
    const bool changed = e->icomConfig7 != rec;
    e->icomConfig7 = rec;
    e->valid = 1;
    ++e->records;
    if (!pages_) return;
    // The answer to a save ends its wait; the pages of the selected
    // endpoint show the new record, keeping what the technician changed.
    if (code == EVENT_SETC)
      pages_->saveAnswered(*e, e == m_pSelectedItem);
    else if (changed && e == m_pSelectedItem)
      pages_->recordChanged(*e);
    return;
  }

  auto owned = std::make_unique<DeviceListEntry>();
  DeviceListEntry* e = owned.get();
  tracking_.log(code == EVENT_SETC ? "EVENT_SETC: calloc(0x%lx) for device '%s'"
                                   : "EVENT_IMIN: calloc(0x%lx) for device '%s'",
                static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(e)), rawName.c_str());
  e->icomConfig7 = rec;
  e->valid = 1;
  e->records = 1;
  entryBlocks_.push_back(std::move(owned));
  bool wasEmpty = lv.GetItemCount() == 0;
  int row = lv.InsertItem(0, name, 0);
  lv.SetItemData(row, reinterpret_cast<std::uintptr_t>(e));
  lv.SetItemText(row, 1, id);
  lv.SetItemText(row, 2, address);
  sortRows();
  if (wasEmpty) lv.SetItemState(0, ui::LVIS_SELECTED | ui::LVIS_FOCUSED, ui::LVIS_SELECTED | ui::LVIS_FOCUSED);
}

void CMirevaleDlg::sortRows() {
  list().SortItems([](std::uintptr_t a, std::uintptr_t b) {
    auto* ea = reinterpret_cast<const DeviceListEntry*>(a);
    auto* eb = reinterpret_cast<const DeviceListEntry*>(b);
    std::string na = ea ? locationName(ea->icomConfig7) : std::string();
    std::string nb = eb ? locationName(eb->icomConfig7) : std::string();
    return compareRowNames(na, nb);
  });
}

void CMirevaleDlg::onAudioProfile(const AudioProfileBlock& profile) {
  DeviceListEntry* e = entryForMac(profile.data());
  if (!e) return;
  e->audioProfile = profile;
  if (e == m_pSelectedItem && pages_) pages_->audioProfileArrived(*e);
}

}  // namespace mirevale
