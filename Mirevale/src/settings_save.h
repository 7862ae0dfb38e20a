// Saving the edited pages to the selected endpoint, and resetting it to
// factory defaults.
//
// The main dialog runs these through its SettingsPages (pages.h), which
// settings_pages.cpp implements on top of them: "Save Settings" and a
// selected row about to lose the selection run the save step (so edits are
// never dropped without a question), "Set Factory Defaults" (the menu, and
// the General page's button) runs the reset. What they need of the main
// dialog comes through SaveHost:
//
//   SettingsPages::saveStep()          -> selectionMayChange(saveSelected(host)) ? 1 : sent ? 0 : -1
//   SettingsPages::leaveStep()         -> the same with SaveWay::Leaving
//   SettingsPages::saveBeforeClosing() -> closingMayGoOn(saveSelected(host, SaveWay::Leaving))
//   SettingsPages::factoryReset()      -> factoryResetSelected(host)
//
// Everything runs on the user-interface thread.
#pragma once

#include "page_common.h"
#include "record_fields.h"
#include "tracking.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mirevale {

class SaveHost {
public:
  virtual ~SaveHost() = default;
  // The stored record (1024 bytes) of the selected endpoint, or null when
  // no endpoint is selected.
  virtual const IcomConfig* selectedRecord() = 0;
  // The pages in the order they store: General, Advanced, SIP.
  virtual std::array<RecordPage*, 3> recordPages() = 0;
  // ZuSetIntercom(session, 0, record, length, 0): its result, or nullopt
  // when there is no library or session to send through.
  virtual std::optional<int> setIntercom(const std::uint8_t* record, int length) = 0;
  // After "No": the row of the endpoint with this MAC becomes the selected
  // entry again and the pages show its stored record; no row: nothing is
  // selected.
  virtual void reloadSelected(const std::uint8_t* mac) = 0;
  // The pages follow the selected entry's stored record now, keeping the
  // technician's changes (RecordPage::followRecord).
  virtual void followSelected() = 0;
  // Where the comparison of old and new record is logged, or null.
  virtual TrackingFile* tracking() = 0;
  // Owner of the boxes.
  virtual ui::Wnd* boxOwner() = 0;

  // The record the pages compare with: the selected endpoint's, or the
  // record sent to it while that waits for the endpoint's answer.
  virtual const IcomConfig* pagesBase() { return selectedRecord(); }
  // Asks the selected endpoint for the record it holds now and waits,
  // bounded, for its answer (the pages kept as they are); selectedRecord()
  // then holds the answer.
  enum class ReadBack { Answered, NoAnswer, NotAsked };
  virtual ReadBack readBack() { return ReadBack::NotAsked; }
  // How long readBack waits, for the box that says it gave up.
  virtual int readBackWaitMs() { return 0; }
  // The record just went to the selected endpoint: the pages compare with
  // it until the endpoint answers.
  virtual void recordSent(const IcomConfig& /*rec*/) {}
  // A record the endpoint reported, as the save step takes it: while a
  // record sent to it waits for its answer, the fields that save changed
  // keep the values sent (the report may be older than the save).
  virtual void keepSentOver(IcomConfig& /*rec*/) {}
  // The fields the last followSelected found changed on the endpoint and
  // by the technician alike.
  virtual std::vector<RecordPage::FieldChange> followConflicts() {
    std::vector<RecordPage::FieldChange> all;
    for (RecordPage* p : recordPages())
      if (p) all.insert(all.end(), p->followConflicts().begin(), p->followConflicts().end());
    return all;
  }
};

// How the save step was started.
enum class SaveWay {
  Button,   // "Save Settings": the record is built (a refused field is shown
            // at once), then the question
  Leaving,  // the row or the program is left: with edits on the pages the
            // question comes first; No drops them, Yes builds and sends
};

// Whether any page holds a change of the technician.
bool pagesEdited(SaveHost& host);
// How the boxes name an endpoint: "Front Door (0000a1, 10.77.1.2)".
std::string endpointLabel(const IcomConfig& rec);

enum class SaveResult {
  NothingSelected,  // no endpoint selected
  Unchanged,        // the pages hold the stored record: nothing asked, nothing sent
  Declined,         // "No": the pages show the stored record again
  Refused,          // a page holds something that cannot be stored (the user was told)
  Sent,             // the new record went to the library; the endpoint answers with "SETC"
  SendFailed,       // the library refused the record (the user was told)
  NotRead,          // the endpoint did not answer the read before the write: nothing
                    // sent, the edits stay (the user was told)
  Kept,             // the endpoint changed a field the technician changed too and the
                    // technician chose not to overwrite it: nothing sent, the edits stay
};

// The save step: build the new record from the three pages, compare it with
// the pages' base record over the record's valid length, ask "Save modified
// record?", send it on Yes, show the stored record again on No (leaving:
// the question comes first, see SaveWay). Before it writes, it reads: the
// endpoint is asked for the record it holds now (readBack), the pages follow
// the answer (another tool's change shows, the technician's stay) and the
// record is built again from it, so no value changed elsewhere since the
// last read is written back. A field both changed is named and the
// technician asked before it is overwritten; no answer sends nothing.
SaveResult saveSelected(SaveHost& host, SaveWay way = SaveWay::Button);

// Whether the selected row may lose the selection after the save step:
// not when a record was just sent (the row stays to receive the answer) or
// when the edits are still on the pages (refused or not sent).
inline bool selectionMayChange(SaveResult r) {
  return r == SaveResult::NothingSelected || r == SaveResult::Unchanged || r == SaveResult::Declined;
}

// Whether the main dialog may close after the save step: not while the
// edits are still on the pages (refused, or not sent).
inline bool closingMayGoOn(SaveResult r) { return selectionMayChange(r) || r == SaveResult::Sent; }

// The record a factory reset sends: the stored record's MAC, version and
// firmware bytes, DHCP on, relay seconds 5, ports 19 and 25 at 3000
// (network order), every other byte zero.
IcomConfig factoryResetRecord(const IcomConfig& stored);

enum class ResetResult { NothingSelected, Declined, Sent, SendFailed };
// Asks, then sends the reset record to the selected endpoint.
ResetResult factoryResetSelected(SaveHost& host);

}  // namespace mirevale
