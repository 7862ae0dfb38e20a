// The settings pages hosted on the main dialog's tab control, and what the
// pages may use of the main dialog.
//
// The main dialog (main_dlg.h) owns one SettingsPages object, made by
// makeSettingsPages() when the dialog is built. It then:
//   - creates the three page windows as child dialogs (General, Advanced,
//     SIP, in that order), each placed at (388, 32) in the dialog's client
//     area, below the tab control in z-order;
//   - shows one page per tab (tab 0 "General Settings" -> general(), tab 1
//     "SIP Settings" -> sip(), tab 2 "Advanced Settings" -> advanced()) and
//     hides the other two;
//   - calls load() whenever an entry becomes the selected one (or a
//     reload is forced), always on the UI thread;
//   - calls recordChanged() when the selected entry's stored record
//     changes (the endpoint answered a save, or reported a record another
//     tool changed);
//   - calls saveStep() for button 1004 "Save Settings" and when a selected
//     row is about to lose the selection; a result of 0 ("sent") or -1
//     (the edits stay on the pages) keeps the old row selected;
//   - calls saveBeforeClosing() whenever it is about to close (Close,
//     Enter, Escape, File > Exit, the window's close button): closing loses
//     the selection too, so edits are never dropped without the question;
//   - calls factoryReset() for the menu command "Set &Factory Defaults";
//   - destroys the pages with the dialog.
// The page windows must exist from create() until the SettingsPages object
// goes; the main dialog never deletes them itself.
#pragma once

#include "device_list.h"
#include "library.h"

#include "platform/ui/ui.h"

#include <memory>

namespace mirevale {

class CMirevaleApp;
class TrackingFile;

// The page templates: 132 General, 133 Advanced, 134 SIP. Each page is at
// most 400 x 520 pixels so it fits right of the list in the 800 x 600
// dialog.
inline constexpr int kPageX = 388;
inline constexpr int kPageY = 32;
inline constexpr int kPageMaxWidth = 400;
inline constexpr int kPageMaxHeight = 520;
// The main dialog's timers from this id on are the pages'.
inline constexpr int kPagesTimerFirst = 0x5300;
// How long the save step waits for the endpoint's record before it writes,
// and how long a record sent may wait for the endpoint's answer before the
// technician is told it was not confirmed.
inline constexpr int kReadBackWaitMs = 5000;
inline constexpr int kSaveAnswerWaitMs = 10000;

// What a page may use of the main dialog. All calls on the UI thread.
class PageHost {
public:
  virtual ~PageHost() = default;
  // The parent window of the pages (the main dialog).
  virtual ui::Dialog& hostWindow() = 0;
  virtual CMirevaleApp& application() = 0;
  virtual TrackingFile& trackingFile() = 0;
  // The entry whose record the pages show, or null.
  virtual DeviceListEntry* selectedEntry() = 0;
  // The library's entry table (entries may be null: test before calling)
  // and the session handle (0 when none).
  virtual const LibraryEntries& libraryEntries() = 0;
  virtual int sessionHandle() = 0;
  // The entry listed with this MAC (6 bytes), or null.
  virtual DeviceListEntry* entryForMac(const std::uint8_t* mac) = 0;
  // Makes entry the selected one and loads its record into the pages even
  // when it already was selected (null: nothing is selected).
  virtual void reloadPages(DeviceListEntry* entry) = 0;
  // The save step's waits (kReadBackWaitMs, kSaveAnswerWaitMs).
  virtual int readBackWaitMs() { return kReadBackWaitMs; }
  virtual int saveAnswerWaitMs() { return kSaveAnswerWaitMs; }
};

// The three pages and the operations that use all three.
class SettingsPages {
public:
  virtual ~SettingsPages() = default;
  // Creates the three page windows as children of host.hostWindow(); true
  // when all three exist.
  virtual bool create() = 0;
  virtual ui::Dialog& general() = 0;
  virtual ui::Dialog& advanced() = 0;
  virtual ui::Dialog& sip() = 0;
  // Loads the entry's record into General, Advanced and SIP, in that order.
  virtual void load(const DeviceListEntry& entry) = 0;
  // The save step: 1 when the selection may change (nothing selected,
  // nothing edited, or the user declined and the pages were reloaded), 0
  // after the edited record was sent, -1 when the edits stay on the pages
  // (a field was refused, or the library refused the record; the user was
  // told).
  virtual int saveStep() = 0;
  // The save step as leaving the selected row runs it: with edits, the
  // question comes first (No drops them, whatever the pages hold); the
  // results as saveStep's.
  virtual int leaveStep() { return saveStep(); }
  // The save step as closing runs it: true when the dialog may close
  // (nothing edited, the user declined, or the record was sent), false when
  // the edits stay on the pages (a field was refused, or the library
  // refused the record; the user was told).
  virtual bool saveBeforeClosing() = 0;
  // Factory reset of the selected endpoint (after the user's consent).
  virtual void factoryReset() = 0;
  // The selected entry's stored record changed: the pages show it in
  // every control the technician has not changed, and keep the changes
  // (RecordPage::followRecord).
  virtual void recordChanged(const DeviceListEntry& /*entry*/) {}
  // The selected entry's audio profile block arrived (after its record was
  // loaded): the pages show what it names.
  virtual void audioProfileArrived(const DeviceListEntry& /*entry*/) {}
  // The endpoint of entry answered a record sent to it with the record it
  // stored (already in the entry); selected: it is the selected entry.
  virtual void saveAnswered(const DeviceListEntry& entry, bool selected) {
    if (selected) recordChanged(entry);
  }
  // A timer the pages set on the host window fired.
  virtual void timer(int /*id*/) {}
};

// Builds the program's pages for a host. Defined by the pages' own source.
std::unique_ptr<SettingsPages> makeSettingsPages(PageHost& host);

}  // namespace mirevale
