// What the three settings pages (General, Advanced, SIP) share: loading
// from and storing into an endpoint record, the text and address rules
// every page applies, and the firmware gates.
//
// Storing follows one rule on every page: a field is rewritten only when
// what the page shows for it differs from what the record the endpoint
// last reported shows. So a record loaded and stored without an edit comes
// back byte for byte, whatever it holds (bytes a page cannot show, values
// outside a control's range, flags the firmware does not know), and the
// save step then finds nothing to send. A value that came from the
// endpoint is never refused by a page's limits; only what the technician
// typed is checked.
//
// The pages follow the selected endpoint: when its record changes (the
// answer to a save, a rename or move made by another tool), followRecord
// shows the new record in every control the technician has not changed,
// and keeps the changed ones. Their comparison base is the new record
// from then on, so a save sends exactly what differs from what the
// endpoint holds: no value another tool changed is written back stale, no
// edit is dropped, and a change back to an earlier value is sent.
#pragma once

#include "record_fields.h"
#include "resource.h"

#include "platform/ui/ui.h"

#include <cstdint>
#include <string>
#include <vector>

namespace mirevale {

// Firmware gates of the pages.
inline constexpr std::uint32_t kFwRelayNoLogicInput = firmware(5, 0, 0, 0);  // no "Logic Input" relay mode
inline constexpr std::uint32_t kFwLineInIdleAudio = firmware(6, 3, 1, 0);    // third microphone type
inline constexpr std::uint32_t kFwSipOptions = firmware(6, 3, 2, 0);         // always connected, registrar
                                                                             // is proxy, SIP/TCP, re-REGISTER
inline constexpr std::uint32_t kFwExternalAddress = firmware(7, 1, 0, 0);

// The longest the UI waits for a host-name lookup.
inline constexpr int kResolveWaitMs = 3000;

// A settings page: a child dialog of the main dialog showing one part of
// the selected endpoint's record.
class RecordPage : public ui::Dialog {
public:
  using ui::Dialog::Dialog;

  // Shows rec (1024 bytes). audioProfile is the endpoint's stored audio
  // profile block (462 bytes), or null when there is none; only the
  // Advanced page reads it.
  virtual void loadRecord(const IcomConfig& rec, const std::uint8_t* audioProfile) = 0;
  // Reads the controls and writes what was changed into rec, a copy of the
  // stored record. False when a control holds something that cannot be
  // stored; the technician has then been told (a box) and the control
  // focused, and rec may be partly written (the caller drops it).
  virtual bool storeRecord(IcomConfig& rec) = 0;
  // The endpoint whose record the page shows reported rec (1024 bytes):
  // every control the technician has not changed since the page last
  // showed a record (loadRecord or followRecord) shows rec's value; a
  // changed control keeps what the technician made of it. Either way the
  // comparison base of storeRecord is rec from now on.
  virtual void followRecord(const IcomConfig& rec, const std::uint8_t* audioProfile);

  // A field of the page whose value the last followRecord saw change.
  struct FieldChange {
    int id = 0;
    std::string label;   // the field's name as the page shows it
    std::string before;  // conflicts: what the technician made of it; moves: what it showed
    std::string after;   // what rec holds
  };
  // Of the last followRecord: the controls the technician had changed
  // whose value in rec differs both from the one they were changed from
  // and from the change (both changed the same field)...
  const std::vector<FieldChange>& followConflicts() const { return conflicts_; }
  // ... and the controls the technician had not changed that now show
  // another value.
  const std::vector<FieldChange>& followMoves() const { return moves_; }

  // Whether any control shows something other than what the page last
  // showed of a record: the technician's unsaved changes.
  bool edited() const;
  // rec is what the endpoint is taken to hold: the page shows it and
  // compares with it from now on, with no change of the technician left.
  void adopt(const IcomConfig& rec, const std::uint8_t* audioProfile);
  // rec is what the endpoint holds, but every control keeps what it shows
  // now: whatever differs from rec counts as the technician's change.
  void keepShownOver(const IcomConfig& rec, const std::uint8_t* audioProfile);
  // The name of a control's field as the page shows it: a check box's own
  // text, else the label before it ("&" and a trailing ':' left out).
  std::string fieldLabel(int controlId) const;

  // Host names typed as addresses are looked up through this (tests give
  // their own). The lookup runs on a thread of its own; the page waits at
  // most waitMs for it, with the dialog alive but taking no input, and then
  // counts the name as not answered.
  void setResolver(HostResolver r) { resolver_ = std::move(r); }
  void setResolveWait(int waitMs) { resolveWaitMs_ = waitMs; }

protected:
  // A string-table text: the language file's, else the English one.
  std::string text(int id) const;
  // Box with the text and caption "Fix entry and retry", then the control
  // is focused.
  void refuse(int controlId, const std::string& message);
  // The address an edit holds: "" is 0, a dotted quad converts directly, a
  // host name is looked up (off the UI thread, see setResolver). Any other
  // text, an unknown name or a lookup no name server answered is refused
  // (a box saying which, focus).
  std::optional<std::uint32_t> addressOf(int controlId, const std::string& text);
  // The record's bytes (code page 1252) of a text the technician typed; a
  // character the code page lacks is refused (box, focus), not replaced.
  std::optional<std::string> bytesOf(int controlId, const std::string& text);
  // The length check of a text field, after its DDX_Text. Loading puts no
  // limit on the edit, so typed or pasted text always stays whole and is
  // seen; saving refuses a changed text of more than n characters with a
  // box naming the field (labelId, its name in the string
  // table) and its limit. An unchanged value (one the
  // endpoint sent) always passes.
  void limitChars(ui::DataExchange& dx, int labelId, const std::string& value, const std::string& loaded,
                  int n);
  bool checked(int controlId) const;
  void enable(int controlId, bool on) const;

  // The refusal of an empty address the endpoint needs: a box with the
  // string-table text id (it names the field), then the control focused.
  // True when value is empty (and so refused).
  bool refuseEmpty(int controlId, const std::string& value, int textId);

  // Ends loadRecord, once the controls show the record: what the controls
  // show now is the record's, so anything else later is the technician's.
  void rememberShown();
  // After followRecord put the technician's changes back into controls:
  // the members the handlers keep (check boxes that grey other controls,
  // list choices) are read from the controls again, and the greying done
  // anew.
  virtual void controlsRestored() {}

  HostResolver resolver_ = resolveHostIpv4;
  int resolveWaitMs_ = kResolveWaitMs;

private:
  Lookup lookUp(const std::string& name);

  // What one input control shows: an edit's text, a check box's state, a
  // drop-down list's chosen item (its text; chosen false when none).
  struct ControlState {
    int id = 0;
    std::string text;
    int check = 0;
    bool chosen = false;
    bool operator==(const ControlState& o) const {
      return id == o.id && text == o.text && check == o.check && chosen == o.chosen;
    }
  };
  // Every control the technician can change (read-only edits and statics
  // are not), in the page's order.
  std::vector<ControlState> controlStates() const;
  void restore(const ControlState& c);
  // What a control state shows, as a box names it.
  std::string valueText(const ControlState& c) const;
  std::vector<ControlState> shown_;  // at the last rememberShown
  std::vector<FieldChange> conflicts_, moves_;  // of the last followRecord
};

}  // namespace mirevale
