// The "General Settings" page (template 132): location name, SIP mode,
// address settings, the firmware text and the factory-reset button.
#pragma once

#include "pages/page_common.h"
#include "texts/dialog_templates.h"

namespace mirevale {

// The longest location name the page takes: the 48-byte field keeps its
// terminator. A 48-character name an endpoint sent still loads, shows and
// saves unchanged.
inline constexpr int kNameMaxChars = 47;

class CConfigurationDlg : public RecordPage {
public:
  CConfigurationDlg();

  void loadRecord(const IcomConfig& rec, const std::uint8_t* audioProfile) override;
  bool storeRecord(IcomConfig& rec) override;

  bool OnInitDialog() override;
  void DoDataExchange(ui::DataExchange& dx) override;
  // DHCP click, SIP mode change, "Reset Factory Defaults" (sent on to the
  // main dialog as its "Set Factory Defaults" command).
  bool OnCommand(int id, int code) override;

  // Members the controls exchange with.
  std::string name;
  bool dhcp = false;
  std::string ipAddress = "0.0.0.0", subnetMask = "0.0.0.0", gateway = "0.0.0.0", dnsAddress = "0.0.0.0";
  std::string firmwareVersion = programString(IDS_FIRMWARE_UNKNOWN);
  int sipMode = 0;  // 0 not a SIP device, 1 SIP enabled, 2 stand-alone
  bool sipEnabled = false;
  bool standAlone = false;

protected:
  void controlsRestored() override;

private:
  void enableAddresses();
  struct Shown {
    std::string name, ip, mask, gateway, dns;
    bool dhcp = false;
    int sipMode = 0;
  } loaded_;
};

}  // namespace mirevale
