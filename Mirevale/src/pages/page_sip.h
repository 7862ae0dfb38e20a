// The "SIP Settings" page (template 134): registrars and servers, ports,
// credentials, door open code, call timeout and call end, SIP options, and
// "Apply Defaults", which copies the SIP defaults of the settings onto the
// page (the record changes only when the page is saved).
#pragma once

#include "pages/page_common.h"
#include "services/settings.h"

namespace mirevale {

// Controls of template 134.
enum : int {
  IDC_SIP_FULL_DUPLEX = 1008,
  IDC_SIP_REGISTRAR1 = 1009,
  IDC_SIP_SERVER1 = 1010,
  IDC_SIP_REGISTRAR2 = 1011,
  IDC_SIP_SERVER2 = 1012,
  IDC_SIP_EXTENSION = 1013,
  IDC_SIP_PASSWORD = 1014,
  IDC_SIP_AUTHENTICATION = 1015,
  IDC_SIP_OUTDIAL = 1016,
  IDC_SIP_REGISTRAR1_PORT = 1017,
  IDC_SIP_SERVER1_PORT = 1018,
  IDC_SIP_REGISTRAR2_PORT = 1019,
  IDC_SIP_SERVER2_PORT = 1020,
  IDC_SIP_LOCAL_PORT = 1021,
  IDC_SIP_RTP_PORT = 1022,
  IDC_SIP_DEFAULT_LISTEN = 1023,
  IDC_SIP_PEER_TO_PEER = 1024,
  IDC_SIP_ALWAYS_CONNECTED = 1025,
  IDC_SIP_REGISTRAR_PROXY = 1026,
  IDC_SIP_OUTDIAL_ON = 1027,
  IDC_SIP_DOOR_CODE = 1028,
  IDC_SIP_CALL_TIMEOUT = 1029,
  IDC_SIP_CALL_END = 1030,
  IDC_SIP_APPLY_DEFAULTS = 1077,
  IDC_SIP_TCP = 1078,
};

const ui::DialogTemplate& sipPageTemplate();

// Longest extension or password the 16-byte field takes with its
// terminator, when the record has no continuation.
inline constexpr int kShortCredentialChars = 15;

class CSipDlg : public RecordPage {
public:
  CSipDlg();

  void loadRecord(const IcomConfig& rec, const std::uint8_t* audioProfile) override;
  bool storeRecord(IcomConfig& rec) override;

  // The defaults "Apply Defaults" copies; null: the application's.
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
