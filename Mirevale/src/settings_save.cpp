#include "settings_save.h"

#include "resource.h"

#include <cstring>
#include <string>

namespace mirevale {

namespace {

std::string stringText(int id) {
  ui::App* a = ui::App::current();
  if (a && a->strings().has(id)) return a->strings().get(id);
  const char* english = englishString(id);
  return english ? english : "";
}

// An empty caption is the program's title.
int box(SaveHost& host, const std::string& text, const std::string& caption, unsigned type) {
  if (ui::Wnd* owner = host.boxOwner()) return owner->MessageBox(text, caption, type);
  ui::App* a = ui::App::current();
  return a ? a->MessageBox(nullptr, text, caption.empty() ? a->title : caption, type) : ui::defaultAnswer(type);
}

// Sends a record; a refusal (or no library to send through) is shown.
bool send(SaveHost& host, const IcomConfig& rec, int length, int what) {
  std::optional<int> r = host.setIntercom(rec.data(), length);
  if (r && *r == 0) return true;
  std::string text = notSentText(what, r);
  if (TrackingFile* t = host.tracking()) t->log("%s", text.c_str());
  box(host, text, "", ui::MB_OK | ui::MB_ICONEXCLAMATION);
  return false;
}

// The pages' record: base with what they show stored over it. False when
// a page refused (the technician was told).
bool build(SaveHost& host, const IcomConfig& base, IcomConfig& rec) {
  rec = base;
  for (RecordPage* page : host.recordPages())
    if (page && !page->storeRecord(rec)) return false;
  return true;
}

// Only the valid length is ever sent, so only it is compared.
bool sameRecord(const IcomConfig& rec, const IcomConfig& base) {
  return std::memcmp(rec.data(), base.data(), static_cast<std::size_t>(validLength(base))) == 0;
}

}  // namespace

SaveResult saveSelected(SaveHost& host) {
  const IcomConfig* stored = host.selectedRecord();
  if (!stored) return SaveResult::NothingSelected;
  // The pages may reload (and the selection move) while a box is open:
  // work on a copy.
  const IcomConfig old = *stored;

  IcomConfig rec;
  if (!build(host, old, rec)) return SaveResult::Refused;
  if (sameRecord(rec, old)) return SaveResult::Unchanged;
  const int length = validLength(old);

  if (TrackingFile* t = host.tracking()) {
    t->log("*** &m_pSelectedItem->icomConfig7 (Existing) ***");
    t->hexDump(old.data(), old.size());
    t->log("*** icomConfig7 (New) ***");
    t->hexDump(rec.data(), rec.size());
    for (int i = 0; i < length; ++i)
      if (rec[i] != old[i]) t->log("  Different at byte %d (0x%x)", i, i);
  }

  const std::string question = stringText(IDS_SAVE_MODIFIED);
  if (box(host, question, question, ui::MB_YESNO | ui::MB_ICONQUESTION) == ui::IDYES) {
    // A record the endpoint reported while the question was open is what
    // it holds now: built on the old one, the record would write back
    // what changed since.
    const IcomConfig* now = host.selectedRecord();
    if (now && *now != old) {
      const IcomConfig fresh = *now;
      host.followSelected();
      if (!build(host, fresh, rec)) return SaveResult::Refused;
      if (sameRecord(rec, fresh)) return SaveResult::Unchanged;
    }
    // The entry keeps its old record until the endpoint's "SETC" answer.
    return send(host, rec, validLength(rec), IDS_SETTINGS_NOT_SENT) ? SaveResult::Sent : SaveResult::SendFailed;
  }
  host.reloadSelected(old.data() + field::kMac);
  return SaveResult::Declined;
}

IcomConfig factoryResetRecord(const IcomConfig& stored) {
  IcomConfig r{};
  std::memcpy(r.data() + field::kMac, stored.data() + field::kMac, field::kMacSize);
  for (std::size_t off : {field::kVersion, field::kSubVersion, field::kFirmware3, field::kFirmware4})
    r[off] = stored[off];
  r[field::kDhcp] = 1;
  r[field::kRelaySeconds] = 5;
  writePortBe(r, field::kPort1, 3000);
  writePortBe(r, field::kPort2, 3000);
  return r;
}

ResetResult factoryResetSelected(SaveHost& host) {
  const IcomConfig* stored = host.selectedRecord();
  if (!stored) return ResetResult::NothingSelected;
  const IcomConfig old = *stored;
  // No is the default: one Enter must never wipe an endpoint.
  if (box(host, stringText(IDS_FACTORY_RESET_TEXT), stringText(IDS_FACTORY_RESET_CAPTION),
          ui::MB_YESNO | ui::MB_ICONQUESTION | ui::MB_DEFBUTTON2) != ui::IDYES)
    return ResetResult::Declined;
  const IcomConfig reset = factoryResetRecord(old);
  return send(host, reset, validLength(old), IDS_RESET_NOT_SENT) ? ResetResult::Sent : ResetResult::SendFailed;
}

}  // namespace mirevale
