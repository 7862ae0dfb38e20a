// "SIP Defaults" (template 142, menu "&Setup SIP Defaults"): the SIP values
// the SIP page's "Apply Defaults" puts on an endpoint. The dialog edits its
// own copies; OK copies them into the application's settings (written to
// the store when the program ends), Cancel drops them.
#pragma once

#include "services/settings.h"

#include "platform/ui/ui.h"

#include <string>

namespace mirevale {

// Controls of template 142.
enum : int {
  IDC_SIPDEF_REGISTRAR1 = 1057,
  IDC_SIPDEF_REGISTRAR1_PORT = 1058,
  IDC_SIPDEF_SERVER1 = 1059,
  IDC_SIPDEF_SERVER1_PORT = 1060,
  IDC_SIPDEF_REGISTRAR2 = 1061,
  IDC_SIPDEF_REGISTRAR2_PORT = 1062,
  IDC_SIPDEF_SERVER2 = 1063,
  IDC_SIPDEF_SERVER2_PORT = 1064,
  IDC_SIPDEF_LOCAL_PORT = 1065,
  IDC_SIPDEF_RTP_PORT = 1066,
  IDC_SIPDEF_FULL_DUPLEX = 1067,
  IDC_SIPDEF_DEFAULT_LISTEN = 1068,
  IDC_SIPDEF_REGISTRAR_PROXY = 1069,
  IDC_SIPDEF_PEER_TO_PEER = 1070,
  IDC_SIPDEF_ALWAYS_CONNECTED = 1071,
  IDC_SIPDEF_RELAY_CODE = 1072,
  IDC_SIPDEF_TCP = 1073,
  IDC_SIPDEF_CALL_END = 1074,
  IDC_SIPDEF_CALL_TIMEOUT = 1075,
};

// The relay code's length (the endpoint's door code field).
inline constexpr int kRelayCodeChars = 4;

const ui::DialogTemplate& sipDefaultsTemplate();

class CSipDefaultDlg : public ui::Dialog {
 public:
  // Edits a copy of settings' SIP defaults; OK writes them back.
  explicit CSipDefaultDlg(AppSettings& settings);

  bool OnInitDialog() override;
  void DoDataExchange(ui::DataExchange& dx) override;
  void OnOK() override;

  // The dialog's copies.
  std::string registrar1, server1, registrar2, server2;
  std::uint16_t registrar1Port = 0, server1Port = 0, registrar2Port = 0, server2Port = 0;
  std::uint16_t localPort = 0, rtpPort = 0;
  int fullDuplex = 0, defaultToListen = 0, registrarIsProxy = 0, peerToPeer = 0, alwaysConnected = 0, tcp = 0;
  std::string relayCode;
  std::uint16_t callTimeout = 0;
  std::uint16_t callEnd = 0;  // a value with no item (3 or more) is kept unless one is picked

 private:
  AppSettings& settings_;
};

}  // namespace mirevale
