// The audio-profile dialogs, opened by "Set" on the Advanced page:
//
//   CAudioProfilesDlg (template 139 "Audio Profiles"): "None", "Custom" and
//     the profiles of the two workbooks; "Done" sends the current one to the
//     selected endpoint and, once the library took it, stores it in the
//     endpoint's entry. "Edit" edits a copy as the "Custom" profile.
//   CEditCustomProfileDlg (template 140 "Edit Custom Profile"): the
//     register/value table of a profile.
//   CAudioProfileCustomAddEditDlg (template 141 "Add / Edit Custom
//     Register"): one pair, in hex.
//
// Nothing reaches the entry or the endpoint before "Done"; Cancel, Escape
// and the close button leave both as they were. Every block sent carries
// the selected entry's MAC.
#pragma once

#include "record/audio_profile.h"
#include "record/device_list.h"
#include "texts/dialog_templates.h"
#include "texts/resource.h"

#include "platform/ui/ui.h"

#include <optional>
#include <string>
#include <vector>

namespace mirevale {

class TrackingFile;

// What the audio-profile dialogs use of the main dialog.
class AudioProfileHost {
 public:
  virtual ~AudioProfileHost() = default;
  // The selected endpoint's entry, or null.
  virtual DeviceListEntry* selectedEntry() = 0;
  // ZuSetIntercomAudioProfile(session, 0, block, size, 0): its result, or
  // nullopt without a library or session to send through.
  virtual std::optional<int> setAudioProfile(const std::uint8_t* block, int size) = 0;
  virtual TrackingFile* tracking() = 0;
  virtual ui::Wnd* boxOwner() = 0;
  // Where the workbooks are looked for, in order.
  virtual std::vector<std::string> profileFolders() = 0;
  // Shows a profile's name (UTF-8) on the Advanced page.
  virtual void showProfileName(const std::string& name) = 0;
};

// One register/value pair (template 141). The texts are hex, with or
// without "0x"; OK reads them into reg and value.
class CAudioProfileCustomAddEditDlg : public ui::Dialog {
 public:
  CAudioProfileCustomAddEditDlg(std::string regText, std::string valueText);
  bool OnInitDialog() override;
  void DoDataExchange(ui::DataExchange& dx) override;
  void OnOK() override;

  std::string regText, valueText;
  std::uint16_t reg = 0;
  std::uint8_t value = 0;
};

// 1-maxDigits hex digits, optionally after "0x", blanks around ignored.
std::optional<unsigned> parseHexField(std::string_view text, std::size_t maxDigits);

// The table of a profile (template 140). OK writes number 0, name
// "Custom" and the table into the block; Cancel leaves it as it came.
class CEditCustomProfileDlg : public ui::Dialog {
 public:
  explicit CEditCustomProfileDlg(AudioProfileBlock& block);
  bool OnInitDialog() override;
  bool OnCommand(int id, int code) override;
  std::intptr_t OnNotify(const ui::NmHdr& hdr) override;
  void OnOK() override;

  const std::vector<AudioPair>& pairs() const { return pairs_; }
  int current() const { return current_; }

 private:
  ui::ListView& list() const { return control<ui::ListView>(IDC_CUSTOM_LIST); }
  // Asks for a pair; false on Cancel.
  bool askPair(const std::string& reg, const std::string& value, AudioPair& out);
  void showRow(int index);
  void select(int index);
  void applyEnables();
  void onEdit();
  void onNew(bool insert);
  void onDelete();

  AudioProfileBlock& block_;
  AudioProfileRow row_;
  std::vector<AudioPair> pairs_;
  int current_ = -1;
};

// The profile list (template 139).
class CAudioProfilesDlg : public ui::Dialog {
 public:
  CAudioProfilesDlg(AudioProfileHost& host, DeviceListEntry& entry);
  bool OnInitDialog() override;
  bool OnCommand(int id, int code) override;
  std::intptr_t OnNotify(const ui::NmHdr& hdr) override;
  void OnOK() override;  // "Done"

  // Rows: 0 "None", 1 "Custom", then the workbooks' profiles.
  const std::vector<AudioProfileRow>& rows() const { return rows_; }
  int current() const { return current_; }
  // The block "Done" would send now.
  AudioProfileBlock currentBlock() const;

 private:
  ui::ListView& list() const { return control<ui::ListView>(IDC_PROFILES_LIST); }
  void select(int row);
  void onEdit();

  AudioProfileHost& host_;
  DeviceListEntry& entry_;
  std::vector<AudioProfileRow> rows_;
  AudioProfileBlock custom_{};  // the "Custom" working copy
  int current_ = 0;
};

enum class ProfileResult { NothingSelected, Sent, Cancelled };
// "Set" on the Advanced page: the Audio Profiles dialog for the selected
// entry. Without one nothing opens.
ProfileResult runAudioProfiles(AudioProfileHost& host);

}  // namespace mirevale
