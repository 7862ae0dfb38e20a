// What the three settings pages (General, Advanced, SIP) share: loading
// from and storing into an endpoint record, the text and address rules
// every page applies, and the firmware gates.
//
// Storing follows one rule on every page: a field is rewritten only when
// the technician changed what the page showed for it. So a record loaded
// and stored without an edit comes back byte for byte, whatever it holds
// (bytes a page cannot show, values outside a control's range, flags the
// firmware does not know), and the save step then finds nothing to send.
// A value that came from the endpoint is never refused by a page's limits;
// only what the technician typed is checked.
#pragma once

#include "record_fields.h"
#include "resource.h"

#include "platform/ui/ui.h"

#include <cstdint>
#include <string>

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

  HostResolver resolver_ = resolveHostIpv4;
  int resolveWaitMs_ = kResolveWaitMs;

private:
  Lookup lookUp(const std::string& name);
};

}  // namespace mirevale
