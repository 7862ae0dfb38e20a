// "SIP Defaults" (template 142, menu "&Setup SIP Defaults"): the SIP values
// the SIP page's "Apply Defaults" puts on an endpoint. The dialog edits its
// own copies; OK copies them into the application's settings (written to
// the store when the program ends), Cancel drops them.
#pragma once

#include "services/settings.h"
#include "texts/dialog_templates.h"
#include "texts/resource.h"

#include "platform/ui/ui.h"

#include <string>

namespace mirevale {

// The relay code's length (the endpoint's door code field).
inline constexpr int kRelayCodeChars = 4;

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
