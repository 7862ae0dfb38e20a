/*
 * Lets the user pick an audio profile for one endpoint, edit its register/value pairs and send the
 * result. The list dialog shows two fixed rows followed by the profiles loadProfileFiles returns,
 * and current_ decides which block currentBlock builds. Editing hands a temporary block by
 * reference to the table dialog, which changes its own copy of the pairs and writes the block only
 * on OK. That block becomes custom_, and a successful send in OnOK is what copies a block into the
 * endpoint's entry.
 */
#include "dialogs/audio_profiles_dlg.h"

#include "record/record_fields.h"
#include "services/tracking.h"
#include "texts/resource.h"
#include "workbooks/profile_workbook.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace mirevale {

namespace {

constexpr int kMaxRows = static_cast<int>(kAudioProfileMaxPairs);

std::string hexText(const char* format, unsigned v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

}  // namespace

// ---- One pair ------------------------------------------------------------------

std::optional<unsigned> parseHexField(std::string_view s, std::size_t maxDigits) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  // The prefix goes before the length check, so it does not count as digits: "0x1f40" passes with
  // maxDigits 4, while "0x" alone becomes empty and is refused.
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s.remove_prefix(2);
  // The digit limit also bounds the value: 4 digits give at most 0xffff and 2 at most 0xff.
  // Leading zeros count, so "00012" is refused with a limit of 4.
  if (s.empty() || s.size() > maxDigits) return std::nullopt;
  unsigned v = 0;
  for (char c : s) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    // "1f" gives 1, then 1 * 16 + 15 = 31.
    v = v * 16 + static_cast<unsigned>(
                     std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10);
  }
  return v;
}

CAudioProfileCustomAddEditDlg::CAudioProfileCustomAddEditDlg(std::string r, std::string v)
    : ui::Dialog(customRegisterTemplate()), regText(std::move(r)), valueText(std::move(v)) {}

bool CAudioProfileCustomAddEditDlg::OnInitDialog() {
  // Register 0 is shown as "0": an empty field would refuse an OK that
  // only changes the value.
  ui::Dialog::OnInitDialog();
  // The focus is placed here, and the false result tells the dialog code not to move it to its
  // default control.
  GetDlgItem(IDC_PAIR_REGISTER)->SetFocus();
  return false;
}

void CAudioProfileCustomAddEditDlg::DoDataExchange(ui::DataExchange& dx) {
  ui::DDX_Text(dx, IDC_PAIR_REGISTER, regText);
  ui::DDX_Text(dx, IDC_PAIR_VALUE, valueText);
}

// Each refusal returns before reg and value are set and before EndDialog, so the box stays open
// with the focus on the field to correct.
void CAudioProfileCustomAddEditDlg::OnOK() {
  if (!UpdateData(true)) return;
  auto refuse = [this](int edit, int textId) {
    MessageBox(programString(textId), programString(IDS_FIX_ENTRY), ui::MB_OK | ui::MB_ICONEXCLAMATION);
    GetDlgItem(edit)->SetFocus();
  };
  std::optional<unsigned> r = parseHexField(regText, 4);
  if (!r) return refuse(IDC_PAIR_REGISTER, IDS_PROFILE_BAD_REGISTER);
  std::optional<unsigned> v = parseHexField(valueText, 2);
  if (!v) return refuse(IDC_PAIR_VALUE, IDS_PROFILE_BAD_VALUE);
  // Only the pair with both parts zero is refused; register 0 with value 5 is accepted.
  if (*r == 0 && *v == 0) return refuse(IDC_PAIR_REGISTER, IDS_PROFILE_ZERO_PAIR);
  // Neither cast can lose bits, because parseHexField was limited to 4 and 2 digits.
  reg = static_cast<std::uint16_t>(*r);
  value = static_cast<std::uint8_t>(*v);
  EndDialog(ui::IDOK);
}

// ---- The table -------------------------------------------------------------------

CEditCustomProfileDlg::CEditCustomProfileDlg(AudioProfileBlock& block)
    : ui::Dialog(editCustomProfileTemplate()),
      block_(block),
      row_(readProfileBlock(block)),
      pairs_(row_.pairs) {}

bool CEditCustomProfileDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  ui::ListView& l = list();
  l.SetExtendedStyle(l.GetExtendedStyle() | ui::LVS_EX_FULLROWSELECT);
  l.InsertColumn(0, programString(IDS_COL_REGISTER), ui::LVCFMT_LEFT, 120);
  l.InsertColumn(1, programString(IDS_COL_VALUE), ui::LVCFMT_LEFT, 120);
  for (int i = 0; i < static_cast<int>(pairs_.size()); ++i) {
    l.InsertItem(i, "");
    showRow(i);
  }
  // With no pairs, -1 means no current row, which leaves Edit and Delete disabled.
  select(pairs_.empty() ? -1 : 0);
  applyEnables();
  return true;
}

// List row i always shows pairs_[i], so the list item must exist and both sides must be changed
// together.
void CEditCustomProfileDlg::showRow(int i) {
  const AudioPair& p = pairs_[static_cast<std::size_t>(i)];
  list().SetItemText(i, 0, hexText("0x%04x", p.reg));
  list().SetItemText(i, 1, hexText("0x%02x", p.value));
}

// current_ is set directly, without waiting for the list's notification. A negative index stops
// there, as no row can be highlighted.
void CEditCustomProfileDlg::select(int index) {
  current_ = index;
  if (index < 0) return;
  list().SetItemState(index, ui::LVIS_SELECTED | ui::LVIS_FOCUSED, ui::LVIS_SELECTED | ui::LVIS_FOCUSED);
  list().EnsureVisible(index);
}

// Must run after a change in the number of pairs or in the current row.
void CEditCustomProfileDlg::applyEnables() {
  const int n = static_cast<int>(pairs_.size());
  GetDlgItem(IDC_CUSTOM_EDIT)->EnableWindow(n > 0 && current_ >= 0);
  GetDlgItem(IDC_CUSTOM_DELETE)->EnableWindow(n > 0 && current_ >= 0);
  GetDlgItem(IDC_CUSTOM_NEW)->EnableWindow(n < kMaxRows);
  GetDlgItem(IDC_CUSTOM_INSERT)->EnableWindow(n < kMaxRows);
}

// On Cancel out is left untouched, so callers can simply return.
bool CEditCustomProfileDlg::askPair(const std::string& reg, const std::string& value, AudioPair& out) {
  CAudioProfileCustomAddEditDlg dlg(reg, value);
  if (dlg.DoModal(this) != ui::IDOK) return false;
  out = {dlg.reg, dlg.value};
  return true;
}

void CEditCustomProfileDlg::onEdit() {
  if (current_ < 0 || current_ >= static_cast<int>(pairs_.size())) return;
  AudioPair& p = pairs_[static_cast<std::size_t>(current_)];
  AudioPair edited;
  // The fields start without prefix or padding: a register shown as 0x001f in the table is offered
  // as "1f".
  if (!askPair(hexText("%x", p.reg), hexText("%x", p.value), edited)) return;
  p = edited;
  showRow(current_);
}

void CEditCustomProfileDlg::onNew(bool insert) {
  if (static_cast<int>(pairs_.size()) >= kMaxRows) return;
  AudioPair p;
  if (!askPair("", "", p)) return;
  // Insert with no current row appends, as New does.
  int at = insert && current_ >= 0 ? current_ : static_cast<int>(pairs_.size());
  // The pair goes in before the list item because showRow reads pairs_. Inserting at row 1 of
  // three moves the old row 1 to 2, and the new row becomes current. A register already in the
  // table is accepted as another row.
  pairs_.insert(pairs_.begin() + at, p);
  list().InsertItem(at, "");
  showRow(at);
  select(at);
  applyEnables();
}

void CEditCustomProfileDlg::onDelete() {
  if (current_ < 0 || current_ >= static_cast<int>(pairs_.size())) return;
  // Kept in a local because a selection notification from the list would change current_ through
  // OnNotify.
  const int at = current_;
  pairs_.erase(pairs_.begin() + at);
  list().DeleteItem(at);
  const int n = static_cast<int>(pairs_.size());
  // The row that moved up becomes current, or the new last one: deleting row 0 of three selects 0,
  // deleting row 2 selects 1, and deleting the only row gives -1.
  select(n == 0 ? -1 : at < n ? at : n - 1);
  applyEnables();
}

bool CEditCustomProfileDlg::OnCommand(int id, int code) {
  if (code != ui::BN_CLICKED) return false;
  switch (id) {
    case IDC_CUSTOM_EDIT:
      onEdit();
      return true;
    case IDC_CUSTOM_NEW:
      onNew(false);
      return true;
    case IDC_CUSTOM_INSERT:
      onNew(true);
      return true;
    case IDC_CUSTOM_DELETE:
      onDelete();
      return true;
    default:
      return false;
  }
}

std::intptr_t CEditCustomProfileDlg::OnNotify(const ui::NmHdr& hdr) {
  if (hdr.idFrom != IDC_CUSTOM_LIST) return 0;
  const auto* nm = dynamic_cast<const ui::NmListView*>(&hdr);
  if (!nm) return 0;
  // Only a row gaining the selection counts; one losing it leaves current_ alone.
  if (hdr.code == ui::LVN_ITEMCHANGED && (nm->uNewState & ui::LVIS_SELECTED) && nm->iItem >= 0) {
    current_ = nm->iItem;
    applyEnables();
  } else if (hdr.code == ui::NM_CLICK && nm->iItem < 0 && current_ >= 0) {
    select(current_);  // empty space keeps the current row
  }
  return 0;
}

void CEditCustomProfileDlg::OnOK() {
  row_.number = kProfileCustom;
  row_.name = "Custom";
  row_.pairs = pairs_;
  // The MAC is taken from the block being replaced, and row_ still carries the options read in the
  // constructor, so an edit changes only number, name and pairs.
  AudioProfileBlock edited = writeProfileBlock(block_.data() + kAudioProfileMacOffset, row_);
  block_ = edited;
  EndDialog(ui::IDOK);
}

// ---- The profile list ---------------------------------------------------------------

CAudioProfilesDlg::CAudioProfilesDlg(AudioProfileHost& host, DeviceListEntry& entry)
    : ui::Dialog(audioProfilesTemplate()), host_(host), entry_(entry), custom_(entry.audioProfile) {}

bool CAudioProfilesDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  ui::ListView& l = list();
  l.SetExtendedStyle(l.GetExtendedStyle() | ui::LVS_EX_FULLROWSELECT | ui::LVS_EX_SUBITEMIMAGES);
  l.InsertColumn(0, programString(IDS_COL_PROFILE_NAME), ui::LVCFMT_LEFT, 150);

  AudioProfileRow none;
  none.number = kProfileNone;
  none.name = "None";
  AudioProfileRow custom = readProfileBlock(custom_);
  custom.number = kProfileCustom;
  custom.name = "Custom";
  rows_ = {none, custom};
  // Read afresh at each opening: a technician may have just saved a file.
  ProfileFiles files = loadProfileFiles(host_.profileFolders(), host_.tracking());
  for (AudioProfileRow& p : files.profiles) rows_.push_back(std::move(p));
  // Items are added in rows_ order, so a list index is also an index into rows_.
  for (std::size_t i = 0; i < rows_.size(); ++i) l.InsertItem(static_cast<int>(i), recordText(rows_[i].name));

  const int storedNumber = profileNumber(entry_.audioProfile);
  const std::string storedName = profileNameBytes(entry_.audioProfile);
  // Custom is the fallback when the stored profile matches no loaded one. A match needs both
  // number and name, the first one wins, and the search starts at 2 to pass over the fixed rows.
  int open = 1;
  if (storedNumber == kProfileNone || storedName.empty()) {
    open = 0;
  } else {
    for (std::size_t i = 2; i < rows_.size(); ++i)
      if (rows_[i].number == storedNumber && rows_[i].name == storedName) {
        open = static_cast<int>(i);
        break;
      }
  }
  select(open);
  // The boxes come once the list is filled and a row selected, so a workbook error does not keep
  // the dialog from being used.
  for (const WorkbookError& e : files.errors)
    MessageBox(workbookBoxText(e), programString(IDS_WORKBOOK_ERROR_CAPTION), ui::MB_OK | ui::MB_ICONEXCLAMATION);
  return true;
}

void CAudioProfilesDlg::select(int row) {
  current_ = row;
  list().SetItemState(row, ui::LVIS_SELECTED | ui::LVIS_FOCUSED, ui::LVIS_SELECTED | ui::LVIS_FOCUSED);
  list().EnsureVisible(row);
}

AudioProfileBlock CAudioProfilesDlg::currentBlock() const {
  const std::uint8_t* mac = entry_.icomConfig7.data() + field::kMac;
  // Row 1 is sent from custom_, not from rows_[1], options included; only the MAC is written over.
  if (current_ == 1) {
    AudioProfileBlock b = custom_;
    std::memcpy(b.data() + kAudioProfileMacOffset, mac, 6);
    return b;
  }
  AudioProfileRow row = rows_[static_cast<std::size_t>(current_)];
  // Other rows go out with their options cleared; row is a copy, so rows_ keeps its own.
  row.options = {};
  return writeProfileBlock(mac, row);
}

void CAudioProfilesDlg::onEdit() {
  AudioProfileBlock block{};
  if (current_ == 1) {
    block = custom_;
  } else {
    AudioProfileRow row = rows_[static_cast<std::size_t>(current_)];
    if (current_ >= 2) {
      row.number = kProfileCustom;
      row.name = "Custom";
    }
    row.options = {};
    block = writeProfileBlock(entry_.icomConfig7.data() + field::kMac, row);
  }
  // Needed for the custom_ branch, whose block may hold another MAC; the table dialog then keeps
  // whatever MAC it is given.
  std::memcpy(block.data() + kAudioProfileMacOffset, entry_.icomConfig7.data() + field::kMac, 6);
  CEditCustomProfileDlg dlg(block);
  if (dlg.DoModal(this) != ui::IDOK) return;
  // Reached only after OK. Making row 1 current lets "Done" send the edited block.
  custom_ = block;
  select(1);
}

bool CAudioProfilesDlg::OnCommand(int id, int code) {
  if (id == IDC_PROFILES_EDIT && code == ui::BN_CLICKED) {
    onEdit();
    return true;
  }
  return false;
}

std::intptr_t CAudioProfilesDlg::OnNotify(const ui::NmHdr& hdr) {
  if (hdr.idFrom != IDC_PROFILES_LIST) return 0;
  const auto* nm = dynamic_cast<const ui::NmListView*>(&hdr);
  if (!nm) return 0;
  if (hdr.code == ui::LVN_ITEMCHANGED && (nm->uNewState & ui::LVIS_SELECTED) && nm->iItem >= 0)
    current_ = nm->iItem;
  else if (hdr.code == ui::NM_CLICK && nm->iItem < 0)
    select(current_);  // empty space keeps the current row
  return 0;
}

void CAudioProfilesDlg::OnOK() {
  // One block is built for both sending and storing, so the entry ends up with exactly what was
  // sent.
  const AudioProfileBlock block = currentBlock();
  std::optional<int> r = host_.setAudioProfile(block.data(), static_cast<int>(block.size()));
  // Only a result of 0 is success. Otherwise the dialog stays open and the entry is unchanged, so
  // the user can try again or cancel.
  if (!r || *r != 0) {
    std::string text = notSentText(IDS_PROFILE_NOT_SENT, r);
    if (TrackingFile* t = host_.tracking()) t->log("%s", text.c_str());
    MessageBox(text, "", ui::MB_OK | ui::MB_ICONEXCLAMATION);
    return;
  }
  entry_.audioProfile = block;
  host_.showProfileName(recordText(profileNameBytes(block)));
  EndDialog(ui::IDOK);
}

// The dialog holds the entry by reference, so it must stay alive until DoModal returns. After a
// failed send the outcome is still open: a later "Done" can give Sent.
ProfileResult runAudioProfiles(AudioProfileHost& host) {
  DeviceListEntry* entry = host.selectedEntry();
  if (!entry) return ProfileResult::NothingSelected;
  CAudioProfilesDlg dlg(host, *entry);
  return dlg.DoModal(host.boxOwner()) == ui::IDOK ? ProfileResult::Sent : ProfileResult::Cancelled;
}

}  // namespace mirevale
