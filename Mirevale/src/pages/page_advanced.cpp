/*
 * Shows and stores the part of an endpoint record that covers call options, relay, microphone,
 * audio coding, tracking, external address and registration timing. loadRecord decodes the record
 * into members, keeps a copy of the compared ones in loaded_, and moves them to the controls;
 * storeRecord reads the controls back and writes the compared fields only where they differ from
 * loaded_. Between the two, OnCommand and controlsRestored keep the members that grey other
 * controls in step with the screen. The audio profile name is only displayed here: storeRecord
 * does not write it.
 */
#include "pages/page_advanced.h"

#include "record/device_list.h"
#include "texts/resource.h"

#include <cstring>

namespace mirevale {

namespace {
// The profile's name, bounded by its field.
std::string profileNameOf(const std::uint8_t* block) {
  const char* p = reinterpret_cast<const char*>(block + kAudioProfileNameOffset);
  // strnlen stops at the field's end, so a name that fills the field with no terminating zero is
  // still read correctly.
  return std::string(p, strnlen(p, kAudioProfileNameSize));
}
}  // namespace

COptionsDlg::COptionsDlg() : RecordPage(advancedPageTemplate()) {}

bool COptionsDlg::OnInitDialog() {
  RecordPage::OnInitDialog();
  // Gives the lists their items for the current firmware_; loadRecord rebuilds them for each
  // record's own firmware.
  rebuildLists();
  applyEnables();
  return true;
}

// Runs in both directions: UpdateData(false) fills the controls from the members, UpdateData(true)
// reads them back and checks the ranges.
void COptionsDlg::DoDataExchange(ui::DataExchange& dx) {
  ui::DDX_Check(dx, IDC_ADV_CALL_BUTTON, callButton);
  ui::DDX_Check(dx, IDC_ADV_HANDSET, handset);
  ui::DDX_Check(dx, IDC_ADV_PLUS_SPEAKER, plusSpeaker);
  ui::DDX_Check(dx, IDC_ADV_ST_ADA, stAda);
  ui::DDX_CBIndex(dx, IDC_ADV_RELAY_MODE, relayIndex);
  ui::DDX_Text(dx, IDC_ADV_RELAY_SECONDS, relaySeconds);
  // The range is that of the single byte the seconds are stored in.
  ui::DDV_MinMaxInt(dx, relaySeconds, 0, 255);
  ui::DDX_Check(dx, IDC_ADV_RELAY_MIC, relayMic);
  ui::DDX_Check(dx, IDC_ADV_RELAY_SPEAKER, relaySpeaker);
  ui::DDX_Check(dx, IDC_ADV_DISABLE_AGC, disableAgc);
  ui::DDX_Text(dx, IDC_ADV_MIC_LEVEL, micLevel);
  // A level the endpoint reported passes even when outside the range.
  if (!dx.m_bSaveAndValidate || micLevel != loaded_.micLevel) ui::DDV_MinMaxInt(dx, micLevel, 0, 63);
  ui::DDX_CBIndex(dx, IDC_ADV_MIC_TYPE, micType);
  ui::DDX_CBIndex(dx, IDC_ADV_CODING, coding);
  ui::DDX_Text(dx, IDC_ADV_PROFILE_NAME, profileName);
  ui::DDX_Check(dx, IDC_ADV_TRACKING, tracking);
  ui::DDX_Text(dx, IDC_ADV_TRACKING_ADDRESS, trackingAddress);
  ui::DDX_Check(dx, IDC_ADV_USE_EXTERNAL, useExternal);
  ui::DDX_Text(dx, IDC_ADV_EXTERNAL_ADDRESS, externalAddress);
  ui::DDX_Text(dx, IDC_ADV_KEEP_ALIVE, keepAlive);
  // The record holds this value less 30 in one byte, so 30 to 285 covers bytes 0 to 255.
  ui::DDV_MinMaxInt(dx, keepAlive, 30, 285);
  ui::DDX_Text(dx, IDC_ADV_REGISTER_RETRY, registerRetry);
  ui::DDV_MinMaxInt(dx, registerRetry, 0, 255);
  ui::DDX_Check(dx, IDC_ADV_RE_REGISTER, reRegister);
}

void COptionsDlg::rebuildLists() {
  auto& relay = control<ui::ComboBox>(IDC_ADV_RELAY_MODE);
  relay.ResetContent();
  static const int kRelayItems[] = {IDS_RELAY_FACTORY, IDS_RELAY_DOOR, IDS_RELAY_LOGIC, IDS_RELAY_ACTIVATE_ON,
                                    IDS_RELAY_PTT};
  // Each item carries its mode number as item data, because deleting an item moves the later ones
  // up an index. Code that needs the mode must go through relayMode, not the index.
  for (int i = 0; i < 5; ++i)
    relay.SetItemData(relay.AddString(text(kRelayItems[i])), static_cast<std::uintptr_t>(i));
  if (firmware_ >= kFwRelayNoLogicInput) relay.DeleteString(kRelayLogicInput);

  // "Line-in Idle Audio" is offered only to firmware that reports it.
  auto& mic = control<ui::ComboBox>(IDC_ADV_MIC_TYPE);
  mic.ResetContent();
  for (int t : {IDS_MIC_MICROPHONE, IDS_MIC_LINE_IN, IDS_MIC_LINE_IN_IDLE}) mic.AddString(text(t));
  // This list works by plain index; that holds because the item left out is the last one.
  if (firmware_ < kFwLineInIdleAudio) mic.DeleteString(2);
}

// Returns the mode number behind the selected item, or -1 with no selection, which storeRecord
// takes as "leave the relay fields alone".
int COptionsDlg::relayMode() const {
  const auto& relay = control<ui::ComboBox>(IDC_ADV_RELAY_MODE);
  int sel = relay.GetCurSel();
  return sel < 0 ? -1 : static_cast<int>(relay.GetItemData(sel));
}

// Works from the members handset, tracking, useExternal and disableAgc, so these must be up to
// date before the call. The relay mode is read from the list itself.
void COptionsDlg::applyEnables() {
  enable(IDC_ADV_PLUS_SPEAKER, handset);
  enable(IDC_ADV_TRACKING_ADDRESS, tracking);
  enable(IDC_ADV_EXTERNAL_ADDRESS, useExternal && firmware_ >= kFwExternalAddress);
  enable(IDC_ADV_MIC_LEVEL, disableAgc);
  enable(IDC_ADV_RE_REGISTER, firmware_ >= kFwSipOptions);
  int mode = relayMode();
  enable(IDC_ADV_RELAY_SECONDS, mode == kRelayDoorOutput);
  enable(IDC_ADV_RELAY_MIC, mode == kRelayActivateOn);
  enable(IDC_ADV_RELAY_SPEAKER, mode == kRelayActivateOn);
  // Only an endpoint that reports audio profiles takes one.
  enable(IDC_ADV_PROFILE_SET, profilesSupported_);
}

void COptionsDlg::showProfileName(const std::string& name) {
  // While this is set, profileArrived leaves the name alone and followRecord puts it back after a
  // reload. loadRecord clears it.
  profileNameSet_ = true;
  profileName = name;
  GetDlgItem(IDC_ADV_PROFILE_NAME)->SetWindowText(name);
}

// Tells apart an endpoint without profile support, one with no stored block or an empty name, and
// one with a name to show.
std::string COptionsDlg::profileNameToShow(const std::uint8_t* audioProfile) const {
  if (!profilesSupported_) return text(IDS_PROFILE_NOT_APPLICABLE);
  std::string stored = audioProfile ? recordText(profileNameOf(audioProfile)) : std::string();
  return stored.empty() ? text(IDS_PROFILE_NONE_SHOWN) : stored;
}

void COptionsDlg::profileArrived(const std::uint8_t* audioProfile) {
  // An endpoint answers discovery with its record, then sends its profile:
  // the page of an endpoint selected in between showed "None".
  if (profileNameSet_ || !profilesSupported_) return;
  // Member and control are set together, because a later UpdateData(false) would otherwise bring
  // the old name back.
  profileName = profileNameToShow(audioProfile);
  GetDlgItem(IDC_ADV_PROFILE_NAME)->SetWindowText(profileName);
}

void COptionsDlg::relayChanged() {
  int mode = relayMode();
  if (mode == kRelayDoorOutput) {
    auto& secs = *GetDlgItem(IDC_ADV_RELAY_SECONDS);
    // Switching to door output offers 5 seconds in place of 0 or nothing; any other number, such
    // as 12, stays.
    if (secs.GetWindowText() == "0" || secs.GetWindowText().empty()) secs.SetWindowText("5");
  }
  applyEnables();
}

void COptionsDlg::loadRecord(const IcomConfig& rec, const std::uint8_t* audioProfile) {
  // Must come first: the microphone type below, rebuildLists and applyEnables all depend on the
  // firmware.
  firmware_ = firmwareNumber(rec);
  callButton = readBit(rec, field::kFlags113, 2);
  handset = readBit(rec, field::kFlags137, 3);
  plusSpeaker = readBit(rec, field::kFlags137, 4);
  stAda = readBit(rec, field::kFlags116, 5);

  tracking = rec[field::kTracking] != 0;
  std::uint32_t trackingAddr = readAddress(rec, field::kTrackingAddress);
  // An address of 0 is shown as the default. loaded_ gets that same text, so the default is
  // written only if tracking is switched on or the text is edited.
  trackingAddress = trackingAddr == 0 ? kDefaultTrackingAddress : addressText(trackingAddr);
  useExternal = readBit(rec, field::kFlags172, 6);
  // The namespace is spelled out because the member of the same name hides the function.
  externalAddress = addressText(mirevale::externalAddress(rec));
  // A stored byte of 30 shows as 60; storeRecord takes the 30 off again.
  keepAlive = rec[field::kKeepAlive] + 30;
  registerRetry = rec[field::kRegisterRetry];
  reRegister = readBit(rec, field::kFlags173, 7);

  relayMic = relaySpeaker = false;
  relaySeconds = 5;
  int mode = kRelayFactoryDefaults;
  // The first matching flag decides: door output, then activate-on, then PTT, and factory defaults
  // when none is set. A record with several set shows just the first, and keeps the others unless
  // a relay field is edited.
  if (readBit(rec, field::kFlags112, 4)) {
    mode = kRelayDoorOutput;
    relaySeconds = rec[field::kRelaySeconds];
  } else if (readBit(rec, field::kFlags112, 5) || readBit(rec, field::kFlags113, 0)) {
    mode = kRelayActivateOn;
    relaySpeaker = readBit(rec, field::kFlags112, 5);
    relayMic = readBit(rec, field::kFlags113, 0);
  } else if (readBit(rec, field::kFlags113, 3)) {
    mode = kRelayOnPtt;
  }

  disableAgc = readBit(rec, field::kFlags139, 2);
  micLevel = rec[field::kMicLevel];
  // Type 2 needs both bits and firmware that offers it; otherwise the record shows as type 1,
  // which is an index the list has.
  if (!readBit(rec, field::kFlags116, 2))
    micType = 0;
  else if (firmware_ >= kFwLineInIdleAudio && readBit(rec, field::kFlags140, 0) && readBit(rec, field::kFlags140, 7))
    micType = 2;
  else
    micType = 1;
  // Any value but 7 shows as item 0. Since storeRecord writes only a changed choice, a value such
  // as 3 survives a save.
  coding = rec[field::kAudioCoding] == 7 ? 1 : 0;

  profilesSupported_ = readBit(rec, field::kFlags137, 6);
  profileNameSet_ = false;
  profileName = profileNameToShow(audioProfile);

  rebuildLists();
  const auto& relay = control<ui::ComboBox>(IDC_ADV_RELAY_MODE);
  // Looks the mode up by item data, since its index depends on the firmware. If the list lacks the
  // mode, nothing is selected.
  relayIndex = -1;
  for (int i = 0; i < relay.GetCount(); ++i)
    if (static_cast<int>(relay.GetItemData(i)) == mode) {
      relayIndex = i;
      break;
    }
  // Taken from the members as they will be shown, so storeRecord compares like with like, defaults
  // included.
  loaded_ = {mode, relaySeconds, relayMic, relaySpeaker, micLevel, micType, coding,
             tracking, useExternal, trackingAddress, externalAddress};
  // The lists must be rebuilt before this, as it selects items by index.
  UpdateData(false);
  // The seconds shown are the record's, even 0.
  applyEnables();
  // Has to follow the filling of the controls: followRecord and edited take this snapshot as the
  // record's values.
  rememberShown();
}

void COptionsDlg::followRecord(const IcomConfig& rec, const std::uint8_t* audioProfile) {
  // A profile the technician just set stays shown; its block comes on its
  // own (profileArrived).
  const bool set = profileNameSet_;
  // Saved now because loadRecord, called by the base method, clears the flag and replaces the
  // name.
  const std::string name = profileName;
  RecordPage::followRecord(rec, audioProfile);
  if (set) showProfileName(name);
}

// Rereads only the members that applyEnables uses; the other controls are read by UpdateData(true)
// at the save.
void COptionsDlg::controlsRestored() {
  handset = checked(IDC_ADV_HANDSET);
  tracking = checked(IDC_ADV_TRACKING);
  disableAgc = checked(IDC_ADV_DISABLE_AGC);
  useExternal = checked(IDC_ADV_USE_EXTERNAL);
  applyEnables();
}

bool COptionsDlg::storeRecord(IcomConfig& rec) {
  // Fails when a range check in DoDataExchange refuses a value; rec is then still untouched.
  if (!UpdateData(true)) return false;
  const std::uint32_t fw = firmwareNumber(rec);

  // Addresses first: an unknown name stops the store before anything else.
  // An empty address is not "none" here: the endpoint would track, or
  // announce itself, at 0.0.0.0.
  bool writeTracking = tracking && (!loaded_.tracking || trackingAddress != loaded_.trackingAddress);
  // These stay empty unless an address is to be written and was resolved, which is what the writes
  // further down test.
  std::optional<std::uint32_t> trackingAddr, externalAddr;
  if (writeTracking && refuseEmpty(IDC_ADV_TRACKING_ADDRESS, trackingAddress, IDS_EMPTY_TRACKING_ADDRESS))
    return false;
  // The test is on the optional, not on the number in it, so nullopt alone stops the store;
  // addressOf has shown the box by then.
  if (writeTracking && !(trackingAddr = addressOf(IDC_ADV_TRACKING_ADDRESS, trackingAddress))) return false;
  // Also written when the box has just been ticked with the text unchanged, since the text shown
  // is then what the technician chose.
  bool writeExternal = fw >= kFwExternalAddress && useExternal &&
                       (!loaded_.useExternal || externalAddress != loaded_.externalAddress);
  if (writeExternal && refuseEmpty(IDC_ADV_EXTERNAL_ADDRESS, externalAddress, IDS_EMPTY_EXTERNAL_ADDRESS))
    return false;
  if (writeExternal && !(externalAddr = addressOf(IDC_ADV_EXTERNAL_ADDRESS, externalAddress))) return false;

  // These boxes map one to one to record bits, so writing an unedited one puts back the value it
  // was read from.
  writeBit(rec, field::kFlags113, 2, callButton);
  writeBit(rec, field::kFlags137, 3, handset);
  writeBit(rec, field::kFlags137, 4, plusSpeaker);
  writeBit(rec, field::kFlags116, 5, stAda);

  int mode = relayMode();
  // The relay fields are stored as a group: one change rewrites the mode flags, no change leaves
  // even an odd combination as it was.
  if (mode >= 0 && (mode != loaded_.relayMode || relaySeconds != loaded_.relaySeconds ||
                    relayMic != loaded_.relayMic || relaySpeaker != loaded_.relaySpeaker)) {
    // Clearing all four flags first keeps the old mode's flag from outliving the change;
    // loadRecord would otherwise pick whichever it tests first.
    writeBit(rec, field::kFlags112, 4, false);
    writeBit(rec, field::kFlags112, 5, false);
    writeBit(rec, field::kFlags113, 0, false);
    writeBit(rec, field::kFlags113, 3, false);
    if (mode == kRelayDoorOutput) {
      writeBit(rec, field::kFlags112, 4, true);
      // Written in this mode only, so the stored seconds survive a change to another mode.
      rec[field::kRelaySeconds] = static_cast<std::uint8_t>(relaySeconds);
    } else if (mode == kRelayActivateOn) {
      writeBit(rec, field::kFlags112, 5, relaySpeaker);
      writeBit(rec, field::kFlags113, 0, relayMic);
    } else if (mode == kRelayOnPtt) {
      writeBit(rec, field::kFlags113, 3, true);
    }
  }

  writeBit(rec, field::kFlags139, 2, disableAgc);
  if (micLevel != loaded_.micLevel) rec[field::kMicLevel] = static_cast<std::uint8_t>(micLevel);
  if (micType >= 0 && micType != loaded_.micType) {
    // The three bits change together: type 0 clears them all, type 1 sets only the first, type 2
    // sets all three, matching the tests in loadRecord.
    writeBit(rec, field::kFlags116, 2, micType != 0);
    writeBit(rec, field::kFlags140, 0, micType == 2);
    writeBit(rec, field::kFlags140, 7, micType == 2);
  }
  if (coding >= 0 && coding != loaded_.coding) rec[field::kAudioCoding] = coding == 1 ? 7 : 1;

  // Any nonzero byte loads as on, so a stored 3 stays 3 unless the box is changed.
  if (tracking != loaded_.tracking) rec[field::kTracking] = tracking ? 1 : 0;
  if (trackingAddr) writeAddress(rec, field::kTrackingAddress, *trackingAddr);
  writeBit(rec, field::kFlags172, 6, useExternal);
  if (externalAddr) writeAddress(rec, field::kExternalAddress, *externalAddr);
  // Undoes the 30 added on loading: 60 is stored as 30. The range check of 30 to 285 keeps the
  // result within a byte.
  rec[field::kKeepAlive] = static_cast<std::uint8_t>(keepAlive - 30);
  rec[field::kRegisterRetry] = static_cast<std::uint8_t>(registerRetry);
  // For older firmware the box is greyed and the bit is left as the endpoint reported it.
  if (fw >= kFwSipOptions) writeBit(rec, field::kFlags173, 7, reRegister);
  return true;
}

bool COptionsDlg::OnCommand(int id, int code) {
  if (id == IDC_ADV_RELAY_MODE) {
    if (code != ui::CBN_SELCHANGE) return false;
    relayChanged();
    return true;
  }
  if (code != ui::BN_CLICKED) return false;
  if (id == IDC_ADV_PROFILE_SET) {
    // The callback may be unset; the click still counts as handled.
    if (onSetProfile) onSetProfile();
    return true;
  }
  // Only boxes that grey other controls are followed at once; the rest return false here and are
  // read when saving.
  switch (id) {
    case IDC_ADV_HANDSET: handset = checked(id); break;
    case IDC_ADV_TRACKING: tracking = checked(id); break;
    case IDC_ADV_DISABLE_AGC: disableAgc = checked(id); break;
    case IDC_ADV_USE_EXTERNAL: useExternal = checked(id); break;
    default: return false;
  }
  applyEnables();
  return true;
}

}  // namespace mirevale
