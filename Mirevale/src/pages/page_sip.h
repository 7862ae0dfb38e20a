// The "SIP Settings" page (template 134): registrars and servers, ports,
// credentials, door open code, call timeout and call end, SIP options, and
// "Apply Defaults", which copies the SIP defaults of the settings onto the
// page (the record changes only when the page is saved).
#pragma once

#include "pages/page_common.h"
#include "services/settings.h"
#include "texts/dialog_templates.h"

namespace mirevale {

// Longest extension or password the 16-byte field takes with its
// terminator, when the record has no continuation.
inline constexpr int kShortCredentialChars = 15;

class CSipDlg : public RecordPage {
public:
  CSipDlg();

  void loadRecord(const IcomConfig& rec, const std::uint8_t* audioProfile) override;
  bool storeRecord(IcomConfig& rec) override;

  // The defaults "Apply Defaults" copies (the program's settings, handed
  // over by the pages' owner); null: the button changes nothing.
  void setDefaults(const AppSettings* defaults) { defaults_ = defaults; }
  void applyDefaults();

  bool OnInitDialog() override;
  void DoDataExchange(ui::DataExchange& dx) override;
  bool OnCommand(int id, int code) override;

  // The most characters each long text takes on the loaded record.
  int extensionLimit() const;
  int passwordLimit() const;
  int authenticationLimit() const;
  int outdialLimit() const;

  std::string registrar1, server1, registrar2, server2;
  std::uint16_t registrar1Port = 0, server1Port = 0, registrar2Port = 0, server2Port = 0;
  std::uint16_t localPort = 0, rtpPort = 0;
  std::string extension, password, authentication, outdial;
  bool outdialOn = false;
  std::string doorCode;
  std::uint8_t callTimeout = 0;
  int callEnd = 0;  // 0 none, 1 PTT, 2 sensor, 3 both (no list item)
  bool fullDuplex = false, defaultToListen = false, registrarIsProxy = false;
  bool peerToPeer = false, alwaysConnected = false, sipOverTcp = false;

protected:
  void controlsRestored() override;

private:
  void applyEnables();
  // Door code check: box and focus back when it holds anything but digits.
  bool checkDoorCode();

  const AppSettings* defaults_ = nullptr;
  std::uint32_t firmware_ = 0;
  std::size_t capacity_[4] = {16, 16, 16, 16};  // by LongText
  struct Shown {
    std::string registrar1, server1, registrar2, server2;
    std::string extension, password, authentication, outdial, doorCode;
    int callEnd = 0;
  } loaded_;
};

}  // namespace mirevale
