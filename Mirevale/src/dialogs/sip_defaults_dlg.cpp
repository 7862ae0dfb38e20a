/*
 * Moves the default SIP values between the application settings and a dialog by way of member
 * copies. The constructor fills the copies, DoDataExchange carries them to the controls and back,
 * and OnOK pulls the controls into the copies, checks them and stores them through the kept
 * settings reference. A new value therefore needs a line in the initializer list, in the exchange
 * and in the store at the end of OnOK.
 */
#include "dialogs/sip_defaults_dlg.h"

#include "record/record_fields.h"
#include "texts/resource.h"

namespace mirevale {

namespace {

// Call end values below this count double as combo box indexes, so 0, 1 and 2 can be shown as a
// selection.
constexpr int kCallEndItems = 3;

}  // namespace

// The settings object must outlive the dialog, because OnOK writes through the reference kept
// here. A change made to these settings while the dialog is open is not seen, and OK overwrites
// it.
CSipDefaultDlg::CSipDefaultDlg(AppSettings& s)
    : ui::Dialog(sipDefaultsTemplate()),
      registrar1(s.DefaultSipRegistrar1IpAddress),
      server1(s.DefaultSipServer1IpAddress),
      registrar2(s.DefaultSipRegistrar2IpAddress),
      server2(s.DefaultSipServer2IpAddress),
      registrar1Port(s.DefaultSipRegistrar1IpPort),
      server1Port(s.DefaultSipServer1IpPort),
      registrar2Port(s.DefaultSipRegistrar2IpPort),
      server2Port(s.DefaultSipServer2IpPort),
      localPort(s.DefaultSipLocalPort),
      rtpPort(s.DefaultSipRtpPort),
      fullDuplex(s.DefaultSipFullDuplex),
      defaultToListen(s.DefaultSipDefaultToListen),
      registrarIsProxy(s.DefaultSipRegistrarIsProxy),
      peerToPeer(s.DefaultSipPeerToPeer),
      alwaysConnected(s.DefaultSipAlwaysConnected),
      tcp(s.DefaultSipTcp),
      relayCode(s.DefaultSipRelayCode),
      callTimeout(s.DefaultSipCallTimeout),
      callEnd(s.DefaultSipCallEnd),
      settings_(s) {}

bool CSipDefaultDlg::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  return true;
}

void CSipDefaultDlg::DoDataExchange(ui::DataExchange& dx) {
  // As long as the SIP page can store.
  const int addressChars = static_cast<int>(field::kAddressTextSize);
  ui::DDX_Text(dx, IDC_SIPDEF_REGISTRAR1, registrar1);
  ui::DDV_MaxChars(dx, registrar1, addressChars);
  ui::DDX_Text(dx, IDC_SIPDEF_REGISTRAR1_PORT, registrar1Port);
  ui::DDX_Text(dx, IDC_SIPDEF_SERVER1, server1);
  ui::DDV_MaxChars(dx, server1, addressChars);
  ui::DDX_Text(dx, IDC_SIPDEF_SERVER1_PORT, server1Port);
  ui::DDX_Text(dx, IDC_SIPDEF_REGISTRAR2, registrar2);
  ui::DDV_MaxChars(dx, registrar2, addressChars);
  ui::DDX_Text(dx, IDC_SIPDEF_REGISTRAR2_PORT, registrar2Port);
  ui::DDX_Text(dx, IDC_SIPDEF_SERVER2, server2);
  ui::DDV_MaxChars(dx, server2, addressChars);
  ui::DDX_Text(dx, IDC_SIPDEF_SERVER2_PORT, server2Port);
  ui::DDX_Text(dx, IDC_SIPDEF_LOCAL_PORT, localPort);
  ui::DDX_Text(dx, IDC_SIPDEF_RTP_PORT, rtpPort);
  ui::DDX_Check(dx, IDC_SIPDEF_FULL_DUPLEX, fullDuplex);
  ui::DDX_Check(dx, IDC_SIPDEF_DEFAULT_LISTEN, defaultToListen);
  ui::DDX_Check(dx, IDC_SIPDEF_REGISTRAR_PROXY, registrarIsProxy);
  ui::DDX_Check(dx, IDC_SIPDEF_PEER_TO_PEER, peerToPeer);
  ui::DDX_Check(dx, IDC_SIPDEF_ALWAYS_CONNECTED, alwaysConnected);
  ui::DDX_Check(dx, IDC_SIPDEF_TCP, tcp);
  ui::DDX_Text(dx, IDC_SIPDEF_RELAY_CODE, relayCode);
  ui::DDV_MaxChars(dx, relayCode, kRelayCodeChars);
  // The endpoint keeps the call timeout in one byte.
  ui::DDX_Text(dx, IDC_SIPDEF_CALL_TIMEOUT, callTimeout);
  ui::DDV_MinMaxUInt(dx, callTimeout, 0, 255);
  // A stored 2 selects index 2, while a stored 7 has no item and becomes -1.
  int index = callEnd < kCallEndItems ? callEnd : -1;
  ui::DDX_CBIndex(dx, IDC_SIPDEF_CALL_END, index);
  // The index goes back only when saving and only when an item is selected. With -1 the stored 7
  // stays in callEnd instead of being cut to a wrong value.
  if (dx.m_bSaveAndValidate && index >= 0) callEnd = static_cast<std::uint16_t>(index);
}

void CSipDefaultDlg::OnOK() {
  // Fills the copies from the controls and stops here when a field is refused, with the dialog
  // still open.
  if (!UpdateData(true)) return;
  // The exchange limits only the length, so the digits are checked here: "12a4" is refused at the
  // 'a', while an empty code passes.
  for (char c : relayCode) {
    if (c < '0' || c > '9') {
      MessageBox(programString(IDS_BAD_RELAY_CODE), programString(IDS_FIX_ENTRY), ui::MB_OK);
      if (ui::Wnd* edit = GetDlgItem(IDC_SIPDEF_RELAY_CODE)) edit->SetFocus();
      return;
    }
  }
  // Nothing is stored before both checks have passed, so a refused entry leaves every setting as
  // it was.
  AppSettings& s = settings_;
  s.DefaultSipRegistrar1IpAddress = registrar1;
  s.DefaultSipRegistrar1IpPort = registrar1Port;
  s.DefaultSipServer1IpAddress = server1;
  s.DefaultSipServer1IpPort = server1Port;
  s.DefaultSipRegistrar2IpAddress = registrar2;
  s.DefaultSipRegistrar2IpPort = registrar2Port;
  s.DefaultSipServer2IpAddress = server2;
  s.DefaultSipServer2IpPort = server2Port;
  s.DefaultSipLocalPort = localPort;
  s.DefaultSipRtpPort = rtpPort;
  s.DefaultSipFullDuplex = fullDuplex;
  s.DefaultSipDefaultToListen = defaultToListen;
  s.DefaultSipRegistrarIsProxy = registrarIsProxy;
  s.DefaultSipPeerToPeer = peerToPeer;
  s.DefaultSipAlwaysConnected = alwaysConnected;
  s.DefaultSipTcp = tcp;
  s.DefaultSipRelayCode = relayCode;
  s.DefaultSipCallTimeout = callTimeout;
  s.DefaultSipCallEnd = callEnd;
  EndDialog(ui::IDOK);
}

}  // namespace mirevale
