/*
 * Moves the general settings between an endpoint's configuration record and the dialog's controls.
 * loadRecord reads the record into the members, keeps a copy in loaded_ and sends the members to
 * the controls; storeRecord fetches the controls again and writes only what differs from loaded_,
 * so an untouched setting keeps its bytes in the record. Between the two, OnCommand and
 * controlsRestored copy the DHCP box and the SIP mode list into the members, because
 * enableAddresses goes by the member and not by the box.
 */
#include "pages/page_general.h"

#include "texts/resource.h"

namespace mirevale {

CConfigurationDlg::CConfigurationDlg() : RecordPage(generalPageTemplate()) {}

bool CConfigurationDlg::OnInitDialog() {
  RecordPage::OnInitDialog();
  enableAddresses();
  return true;
}

void CConfigurationDlg::DoDataExchange(ui::DataExchange& dx) {
  ui::DDX_Text(dx, IDC_GEN_NAME, name);
  limitChars(dx, IDS_FIELD_LOCATION_NAME, name, loaded_.name, kNameMaxChars);
  ui::DDX_Check(dx, IDC_GEN_DHCP, dhcp);
  ui::DDX_Text(dx, IDC_GEN_IP, ipAddress);
  ui::DDX_Text(dx, IDC_GEN_MASK, subnetMask);
  ui::DDX_Text(dx, IDC_GEN_GATEWAY, gateway);
  ui::DDX_Text(dx, IDC_GEN_DNS, dnsAddress);
  ui::DDX_CBIndex(dx, IDC_GEN_SIP_MODE, sipMode);
  // Goes out to the control only: the firmware text is never read back, and storeRecord does not
  // write it.
  if (!dx.m_bSaveAndValidate) dx.prepareCtrl(IDC_GEN_FIRMWARE)->SetWindowText(firmwareVersion);
}

// Greying does not discard anything: an address edited before DHCP was ticked is still compared
// and written by storeRecord.
void CConfigurationDlg::enableAddresses() {
  for (int id : {IDC_GEN_IP, IDC_GEN_MASK, IDC_GEN_GATEWAY, IDC_GEN_DNS}) enable(id, !dhcp);
}

void CConfigurationDlg::loadRecord(const IcomConfig& rec, const std::uint8_t*) {
  sipEnabled = readBit(rec, field::kFlags192, 0);
  // The mode byte counts only while the SIP flag is set. With the flag clear, a leftover 4 still
  // gives sipMode 0; with it set, 4 gives 2 and any other value gives 1.
  standAlone = sipEnabled && rec[field::kSipMode] == 4;
  sipMode = !sipEnabled ? 0 : standAlone ? 2 : 1;
  dhcp = rec[field::kDhcp] != 0;
  name = recordText(locationName(rec));
  ipAddress = addressText(readAddress(rec, field::kIpAddress));
  subnetMask = addressText(readAddress(rec, field::kSubnetMask));
  gateway = addressText(readAddress(rec, field::kGateway));
  dnsAddress = addressText(readAddress(rec, field::kDns));
  firmwareVersion = firmwareText(rec);
  // The copy holds the converted texts, not the record's bytes, so storeRecord compares like with
  // like. The values must stand in the order of Shown's fields.
  loaded_ = {name, ipAddress, subnetMask, gateway, dnsAddress, dhcp, sipMode};
  UpdateData(false);
  enableAddresses();
  rememberShown();
}

void CConfigurationDlg::controlsRestored() {
  dhcp = checked(IDC_GEN_DHCP);
  sipMode = control<ui::ComboBox>(IDC_GEN_SIP_MODE).GetCurSel();
  sipEnabled = sipMode == 1 || sipMode == 2;
  standAlone = sipMode == 2;
  enableAddresses();
}

bool CConfigurationDlg::storeRecord(IcomConfig& rec) {
  if (!UpdateData(true)) return false;
  struct AddressField {
    int control;
    const std::string& value;
    const std::string& shown;
    std::size_t offset;
  };
  const AddressField addresses[] = {
      {IDC_GEN_IP, ipAddress, loaded_.ip, field::kIpAddress},
      {IDC_GEN_MASK, subnetMask, loaded_.mask, field::kSubnetMask},
      {IDC_GEN_GATEWAY, gateway, loaded_.gateway, field::kGateway},
      {IDC_GEN_DNS, dnsAddress, loaded_.dns, field::kDns},
  };
  // With DHCP off the endpoint takes its address and mask from here: an
  // empty one would leave it at 0.0.0.0, off the network. An empty gateway
  // or DNS address is 0.0.0.0, none.
  if (!dhcp && (refuseEmpty(IDC_GEN_IP, ipAddress, IDS_EMPTY_IP_ADDRESS) ||
                refuseEmpty(IDC_GEN_MASK, subnetMask, IDS_EMPTY_SUBNET_MASK)))
    return false;
  for (const AddressField& a : addresses) {
    // An unchanged text is skipped before it is parsed, so its bytes in the record are not
    // rewritten.
    if (a.value == a.shown) continue;
    auto addr = addressOf(a.control, a.value);
    if (!addr) return false;
    writeAddress(rec, a.offset, *addr);
  }
  if (name != loaded_.name) {
    auto bytes = bytesOf(IDC_GEN_NAME, name);
    if (!bytes) return false;
    writeText(rec, field::kName, field::kNameSize, *bytes);
  }
  // A negative index means nothing is picked and leaves the record alone. An unchanged mode is
  // skipped too: a mode byte of, say, 2 loads as "SIP enabled" and is not reset to 0 by a save.
  if (sipMode != loaded_.sipMode && sipMode >= 0) {
    // Not a SIP device: SIP off. SIP enabled: on, mode byte 0.
    // Stand-alone: on, mode byte 4.
    writeBit(rec, field::kFlags192, 0, sipMode != 0);
    rec[field::kSipMode] = sipMode == 2 ? 4 : 0;
  }
  if (dhcp != loaded_.dhcp) rec[field::kDhcp] = dhcp ? 1 : 0;
  return true;
}

bool CConfigurationDlg::OnCommand(int id, int code) {
  switch (id) {
    case IDC_GEN_DHCP:
      if (code != ui::BN_CLICKED) return false;
      dhcp = checked(IDC_GEN_DHCP);
      enableAddresses();
      return true;
    case IDC_GEN_SIP_MODE:
      if (code != ui::CBN_SELCHANGE) return false;
      sipMode = control<ui::ComboBox>(IDC_GEN_SIP_MODE).GetCurSel();
      sipEnabled = sipMode == 1 || sipMode == 2;
      standAlone = sipMode == 2;
      return true;
    case IDC_GEN_RESET:
      if (code != ui::BN_CLICKED) return false;
      // The page changes nothing itself; without a parent the click is still reported as handled.
      if (ui::Wnd* parent = GetParent())
        parent->SendMessage(ui::WM_COMMAND, ui::MAKEWPARAM(ID_TOOLS_FACTORY_DEFAULTS, 0), 0);
      return true;
    default:
      return false;
  }
}

}  // namespace mirevale
