// The "Advanced Settings" page (template 133): door relay activation,
// device and microphone options, audio coding, the audio profile, tracking,
// the external address and SIP timing.
#pragma once

#include "pages/page_common.h"
#include "texts/dialog_templates.h"

#include <functional>

namespace mirevale {

// Relay activation modes (the relay list's item data).
enum RelayMode : int {
  kRelayFactoryDefaults = 0,
  kRelayDoorOutput = 1,
  kRelayLogicInput = 2,
  kRelayActivateOn = 3,
  kRelayOnPtt = 4,
};

// Where the tracking address points when the record holds none.
inline constexpr const char* kDefaultTrackingAddress = "225.0.0.160";

class COptionsDlg : public RecordPage {
public:
  COptionsDlg();

  void loadRecord(const IcomConfig& rec, const std::uint8_t* audioProfile) override;
  bool storeRecord(IcomConfig& rec) override;
  void followRecord(const IcomConfig& rec, const std::uint8_t* audioProfile) override;

  bool OnInitDialog() override;
  void DoDataExchange(ui::DataExchange& dx) override;
  bool OnCommand(int id, int code) override;

  // The relay mode of the selected relay list item (its data), or -1.
  int relayMode() const;
  // Shows a profile's name (UTF-8) in the profile edit: the one the
  // technician just set (the audio-profile dialogs); the page keeps it
  // until the next load.
  void showProfileName(const std::string& name);
  // The selected endpoint's profile block, come after its record was
  // loaded: its name replaces the one shown at the load ("None"), unless
  // the technician set a profile since.
  void profileArrived(const std::uint8_t* audioProfile);

  // Runs when "Set" is clicked (the audio-profile dialogs).
  std::function<void()> onSetProfile;

  bool callButton = false, handset = false, plusSpeaker = false, stAda = false;
  int relayIndex = -1;
  int relaySeconds = 5;
  bool relayMic = false, relaySpeaker = false;
  bool disableAgc = false;
  int micLevel = 0;
  int micType = 0;  // 0 microphone, 1 line-in, 2 line-in idle audio
  int coding = 0;   // 0 PCM, 1 uLaw
  std::string profileName = programString(IDS_PROFILE_NOT_APPLICABLE);
  bool tracking = false;
  std::string trackingAddress = kDefaultTrackingAddress;
  bool useExternal = false;
  std::string externalAddress = "0.0.0.0";
  int keepAlive = 30;
  int registerRetry = 0;
  bool reRegister = false;

protected:
  void controlsRestored() override;

private:
  void rebuildLists();
  // Greys what the current check boxes, relay mode and firmware rule out.
  void applyEnables();
  // The relay list's change rule: the edits of the selected mode enabled.
  void relayChanged();
  // What the profile edit shows for a profile block (null: none yet).
  std::string profileNameToShow(const std::uint8_t* audioProfile) const;

  std::uint32_t firmware_ = 0;
  bool profilesSupported_ = false;
  bool profileNameSet_ = false;  // showProfileName since the load
  struct Shown {
    int relayMode = 0, relaySeconds = 5;
    bool relayMic = false, relaySpeaker = false;
    int micLevel = 0, micType = 0, coding = 0;
    bool tracking = false, useExternal = false;
    std::string trackingAddress, externalAddress;
  } loaded_;
};

}  // namespace mirevale
