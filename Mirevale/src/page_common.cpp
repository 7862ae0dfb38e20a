/*
 * Gives the settings pages their shared work: finding texts, refusing bad input, turning typed
 * names into addresses, and telling the technician's edits from the record's values. Edit tracking
 * rests on shown_, a snapshot of the input controls that a page's loadRecord must take through
 * rememberShown once its controls are filled. followRecord and edited compare the controls with
 * that snapshot by control id, and adopt and keepShownOver are built on followRecord. A host
 * lookup runs on a detached thread while the UI thread waits for it up to a limit.
 */
#include "page_common.h"

#include "resource.h"
#include "text_format.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace mirevale {

// Tries the strings of the page's app (or the current app), then englishString. An id that neither
// knows gives an empty string, so no null reaches std::string.
std::string RecordPage::text(int id) const {
  ui::App* a = app() ? app() : ui::App::current();
  if (a && a->strings().has(id)) return a->strings().get(id);
  const char* english = englishString(id);
  return english ? english : "";
}

void RecordPage::refuse(int controlId, const std::string& message) {
  MessageBox(message, text(IDS_FIX_ENTRY), ui::MB_OK | ui::MB_ICONEXCLAMATION);
  if (ui::Wnd* w = GetDlgItem(controlId)) w->SetFocus();
}

Lookup RecordPage::lookUp(const std::string& name) {
  if (!resolver_) return {};
  // The lookup may take as long as the system's resolver likes (a name
  // server that never answers holds it for many seconds): it runs on its
  // own thread, which may outlive this page, so it shares nothing with it
  // but this block.
  struct Job {
    std::atomic<bool> done{false};
    Lookup result;
  };
  // Shared ownership keeps the block alive for whichever side ends last: after a timeout this
  // method returns while the thread may still write its result. The resolver and the name are
  // copied into the thread for the same reason.
  auto job = std::make_shared<Job>();
  std::thread([job, resolve = resolver_, name] {
    Lookup r = resolve(name);
    // The result must be written before done is set: the release store pairs with the acquire load
    // in finished, so a waiter that sees done also sees the complete result.
    job->result = r;
    job->done.store(true, std::memory_order_release);
    ui::PostMessage(0, ui::WM_NULL);  // ends the wait at once
  }).detach();
  auto finished = [&job] { return job->done.load(std::memory_order_acquire); };
  if (ui::App* a = app() ? app() : ui::App::current()) {
    // Timers, painting and posted records go on; input is refused, as the
    // save step may be running inside a selection change.
    a->waitBlockingInput(finished, resolveWaitMs_);
  } else {
    // Without an app the wait is a plain poll: 3000 ms allows up to 300 sleeps of 10 ms.
    for (int waited = 0; !finished() && waited < resolveWaitMs_; waited += 10)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Both waits can also end on the time limit, so finished is asked again. Until it holds, result
  // may not be read, as the thread may be writing it.
  if (!finished()) return {Lookup::Outcome::NoAnswer, 0};
  return job->result;
}

std::optional<std::uint32_t> RecordPage::addressOf(int controlId, const std::string& value) {
  // lookUp is passed in as the callback for host names, so any waiting happens inside this call.
  AddressResult r = nameToAddress(recordBytes(value), [this](const std::string& name) { return lookUp(name); });
  switch (r.status) {
    case AddressResult::Status::Ok: return r.address;
    case AddressResult::Status::NotAnAddress:
      refuse(controlId, formatText(text(IDS_NOT_AN_ADDRESS), {value}));
      break;
    case AddressResult::Status::UnknownName:
      refuse(controlId, formatText(text(IDS_UNKNOWN_HOST), {value}));
      break;
    case AddressResult::Status::NoAnswer:
      refuse(controlId, formatText(text(IDS_DNS_NO_ANSWER), {value, waitText(resolveWaitMs_)}));
      break;
  }
  return std::nullopt;
}

std::optional<std::string> RecordPage::bytesOf(int controlId, const std::string& value) {
  std::string bytes = recordBytes(value);
  // A round trip finds characters the record cannot hold: if the bytes read back as a different
  // text, something was lost in the conversion.
  if (recordText(bytes) == value) return bytes;
  refuse(controlId, formatText(text(IDS_BAD_CHARACTERS), {value}));
  return std::nullopt;
}

void RecordPage::limitChars(ui::DataExchange& dx, int labelId, const std::string& value,
                            const std::string& loaded, int n) {
  // Runs only when saving, and lets a value equal to the loaded one through, however long it is.
  if (!dx.m_bSaveAndValidate || value == loaded) return;
  const std::size_t have = ui::charCount(value);
  if (have <= static_cast<std::size_t>(n)) return;
  MessageBox(formatText(text(IDS_TOO_LONG), {text(labelId), n, static_cast<long long>(have)}),
             text(IDS_FIX_ENTRY), ui::MB_OK | ui::MB_ICONEXCLAMATION);
  dx.Fail();  // focuses the field; nothing is stored
}

bool RecordPage::refuseEmpty(int controlId, const std::string& value, int textId) {
  if (!value.empty()) return false;
  refuse(controlId, text(textId));
  return true;
}

std::vector<RecordPage::ControlState> RecordPage::controlStates() const {
  std::vector<ControlState> states;
  for (const ui::Wnd* w : children()) {
    ControlState c;
    c.id = w->GetDlgCtrlID();
    // States are matched by id later, so a control without one cannot be followed.
    if (c.id == 0) continue;
    if (const auto* edit = dynamic_cast<const ui::Edit*>(w)) {
      if (edit->IsReadOnly()) continue;
      c.text = edit->GetWindowText();
    } else if (const auto* box = dynamic_cast<const ui::CheckBox*>(w)) {
      c.check = box->GetCheck();
    } else if (const auto* list = dynamic_cast<const ui::ComboBox*>(w)) {
      // A list is remembered by its item's text, not its index, because the same choice can sit at
      // another index once the list is rebuilt.
      c.chosen = list->GetCurSel() >= 0;
      c.text = list->GetText(list->GetCurSel());
    } else {
      continue;
    }
    states.push_back(std::move(c));
  }
  return states;
}

void RecordPage::restore(const ControlState& c) {
  ui::Wnd* w = GetDlgItem(c.id);
  if (auto* edit = dynamic_cast<ui::Edit*>(w)) {
    edit->SetWindowText(c.text);
  } else if (auto* box = dynamic_cast<ui::CheckBox*>(w)) {
    box->SetCheck(c.check);
  } else if (auto* list = dynamic_cast<ui::ComboBox*>(w)) {
    // The lists follow the firmware: a choice the new list lacks cannot be
    // kept, and the control shows the record's.
    const int at = c.chosen ? list->FindStringExact(c.text) : -1;
    if (!c.chosen || at >= 0) list->SetCurSel(at);
  }
}

void RecordPage::rememberShown() { shown_ = controlStates(); }

// Compares three states of each control: was (last record shown), before (now on screen) and after
// (the new record). With was "5" and the technician's "8", a record holding "6" is a conflict,
// while "5" or "8" is not. An untouched control that goes from "5" to "6" is a move.
void RecordPage::followRecord(const IcomConfig& rec, const std::uint8_t* audioProfile) {
  conflicts_.clear();
  moves_.clear();
  const std::vector<ControlState> before = controlStates();
  // Copied because loadRecord replaces shown_ with the new record's state.
  const std::vector<ControlState> was = shown_;
  auto find = [](const std::vector<ControlState>& in, int id) -> const ControlState* {
    for (const ControlState& c : in)
      if (c.id == id) return &c;
    return nullptr;
  };
  std::vector<ControlState> changed;
  for (const ControlState& now : before) {
    const ControlState* w = find(was, now.id);
    if (w && !(*w == now)) changed.push_back(now);
  }
  loadRecord(rec, audioProfile);
  for (const ControlState& now : before) {
    const ControlState* after = find(shown_, now.id);
    if (!after) continue;
    const ControlState* w = find(was, now.id);
    const bool mine = w && !(*w == now);
    if (mine && !(*after == *w) && !(*after == now))
      conflicts_.push_back({now.id, fieldLabel(now.id), valueText(now), valueText(*after)});
    else if (!mine && !(*after == now))
      moves_.push_back({now.id, fieldLabel(now.id), valueText(now), valueText(*after)});
  }
  if (changed.empty()) return;
  // shown_ is left at the new record here, so the restored edits still count as changes and the
  // next save sends them.
  for (const ControlState& c : changed) restore(c);
  controlsRestored();
}

bool RecordPage::edited() const {
  for (const ControlState& now : controlStates())
    for (const ControlState& was : shown_)
      if (was.id == now.id && !(was == now)) return true;
  return false;
}

void RecordPage::adopt(const IcomConfig& rec, const std::uint8_t* audioProfile) {
  // Taking the current state as the base first means followRecord finds no edits, so it restores
  // nothing and reports no conflicts.
  rememberShown();
  followRecord(rec, audioProfile);
}

void RecordPage::keepShownOver(const IcomConfig& rec, const std::uint8_t* audioProfile) {
  const std::vector<ControlState> states = controlStates();
  followRecord(rec, audioProfile);
  // followRecord has put back only the edited controls; this puts back the untouched ones too,
  // while shown_ stays at rec, so each difference reads as an edit.
  for (const ControlState& c : states) restore(c);
  controlsRestored();
}

std::string RecordPage::fieldLabel(int controlId) const {
  auto clean = [](std::string t) {
    std::string out;
    for (std::size_t i = 0; i < t.size(); ++i) {
      // Skips the marker and keeps the character after it: "&Mode:" becomes "Mode", and "&&"
      // becomes "&".
      if (t[i] == '&' && i + 1 < t.size()) ++i;
      out += t[i];
    }
    while (!out.empty() && (out.back() == ':' || out.back() == ' ')) out.pop_back();
    return out;
  };
  std::string label;
  for (const ui::Wnd* w : children()) {
    // Relies on the order of the children: the last static without a positive id seen before the
    // control counts as its label.
    if (w->kind() == ui::Kind::Static && w->GetDlgCtrlID() <= 0) label = w->GetWindowText();
    if (w->GetDlgCtrlID() != controlId) continue;
    if (w->kind() == ui::Kind::Check) return clean(w->GetWindowText());
    return clean(label);
  }
  return "";
}

std::string RecordPage::valueText(const ControlState& c) const {
  const ui::Wnd* w = GetDlgItem(c.id);
  if (w && w->kind() == ui::Kind::Check) return text(c.check == ui::BST_CHECKED ? IDS_VALUE_ON : IDS_VALUE_OFF);
  return c.text;
}

bool RecordPage::checked(int controlId) const {
  return control<ui::CheckBox>(controlId).GetCheck() == ui::BST_CHECKED;
}

void RecordPage::enable(int controlId, bool on) const {
  if (ui::Wnd* w = GetDlgItem(controlId)) w->EnableWindow(on);
}

}  // namespace mirevale
