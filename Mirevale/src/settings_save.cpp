#include "settings_save.h"

#include "device_list.h"
#include "resource.h"
#include "text_format.h"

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

bool pagesEdited(SaveHost& host) {
  for (RecordPage* page : host.recordPages())
    if (page && page->edited()) return true;
  return false;
}

std::string endpointLabel(const IcomConfig& rec) {
  return recordText(locationName(rec)) + " (" + deviceIdText(rec) + ", " +
         addressText(readAddress(rec, field::kIpAddress)) + ")";
}

namespace {

// The fields both changed, one a line, and whether to write over them.
bool overwriteConflicts(SaveHost& host, const IcomConfig& rec,
                        const std::vector<RecordPage::FieldChange>& conflicts) {
  std::string lines;
  for (const RecordPage::FieldChange& c : conflicts)
    lines += formatText(stringText(IDS_FIELD_CONFLICT), {c.label, c.after, c.before}) + "\n";
  if (TrackingFile* t = host.tracking()) t->log("Changed on the endpoint since it was read: %s", lines.c_str());
  return box(host, formatText(stringText(IDS_CHANGED_ON_ENDPOINT), {endpointLabel(rec), lines}), "",
             ui::MB_YESNO | ui::MB_ICONWARNING | ui::MB_DEFBUTTON2) == ui::IDYES;
}

}  // namespace

SaveResult saveSelected(SaveHost& host, SaveWay way) {
  const IcomConfig* stored = host.selectedRecord();
  if (!stored) return SaveResult::NothingSelected;
  // The pages may reload (and the selection move) while a box is open:
  // work on copies.
  const IcomConfig old = *stored;
  const IcomConfig* basePtr = host.pagesBase();
  const IcomConfig base = basePtr ? *basePtr : old;

  const std::string question = stringText(IDS_SAVE_MODIFIED);
  const std::string caption =
      formatText(stringText(IDS_SAVE_CAPTION_NAMED), {recordText(locationName(old)), deviceIdText(old)});
  auto ask = [&] { return box(host, question, caption, ui::MB_YESNO | ui::MB_ICONQUESTION) == ui::IDYES; };
  auto decline = [&] {
    host.reloadSelected(old.data() + field::kMac);
    return SaveResult::Declined;
  };

  IcomConfig rec;
  if (way == SaveWay::Leaving) {
    // The question first: a field that cannot be stored must not keep the
    // technician from dropping the edits.
    if (!pagesEdited(host)) return SaveResult::Unchanged;
    if (!ask()) return decline();
    if (!build(host, base, rec)) return SaveResult::Refused;
    if (sameRecord(rec, base)) return SaveResult::Unchanged;
  } else {
    if (!build(host, base, rec)) return SaveResult::Refused;
    if (sameRecord(rec, base)) return SaveResult::Unchanged;
  }
  const int length = validLength(base);

  if (TrackingFile* t = host.tracking()) {
    t->log("*** &m_pSelectedItem->icomConfig7 (Existing) ***");
    t->hexDump(base.data(), base.size());
    t->log("*** icomConfig7 (New) ***");
    t->hexDump(rec.data(), rec.size());
    for (int i = 0; i < length; ++i)
      if (rec[i] != base[i]) t->log("  Different at byte %d (0x%x)", i, i);
  }

  if (way == SaveWay::Button && !ask()) return decline();

  // Read before writing: built on what the pages last saw, the record
  // would write back whatever another tool changed since, and endpoints
  // announce nothing of another tool's save.
  const SaveHost::ReadBack read = host.readBack();
  if (read == SaveHost::ReadBack::NoAnswer) {
    const std::string text =
        formatText(stringText(IDS_READ_NO_ANSWER), {endpointLabel(old), waitText(host.readBackWaitMs())});
    if (TrackingFile* t = host.tracking()) t->log("%s", text.c_str());
    box(host, text, "", ui::MB_OK | ui::MB_ICONEXCLAMATION);
    return SaveResult::NotRead;
  }
  const IcomConfig* now = host.selectedRecord();
  if (!now) return SaveResult::NothingSelected;
  IcomConfig fresh = *now;
  host.keepSentOver(fresh);
  if (fresh != base) {
    host.followSelected();
    const std::vector<RecordPage::FieldChange> conflicts = host.followConflicts();
    if (!build(host, fresh, rec)) return SaveResult::Refused;
    if (sameRecord(rec, fresh)) return SaveResult::Unchanged;
    if (!conflicts.empty() && !overwriteConflicts(host, fresh, conflicts)) return SaveResult::Kept;
  }
  // The entry keeps its old record until the endpoint's "SETC" answer.
  if (!send(host, rec, validLength(rec), IDS_SETTINGS_NOT_SENT)) return SaveResult::SendFailed;
  host.recordSent(rec);
  return SaveResult::Sent;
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
  // The caption names the endpoint: the highlighted row is not all the
  // technician goes by.
  if (box(host, stringText(IDS_FACTORY_RESET_TEXT),
          formatText(stringText(IDS_RESET_CAPTION_NAMED), {recordText(locationName(old)), deviceIdText(old)}),
          ui::MB_YESNO | ui::MB_ICONQUESTION | ui::MB_DEFBUTTON2) != ui::IDYES)
    return ResetResult::Declined;
  const IcomConfig reset = factoryResetRecord(old);
  return send(host, reset, validLength(old), IDS_RESET_NOT_SENT) ? ResetResult::Sent : ResetResult::SendFailed;
}

}  // namespace mirevale
