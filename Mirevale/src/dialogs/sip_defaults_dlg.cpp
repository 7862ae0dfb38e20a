#include "dialogs/sip_defaults_dlg.h"

#include "record/record_fields.h"
#include "texts/resource.h"

namespace mirevale {

using ui::Kind;

namespace {

constexpr int kCallEndItems = 3;

}  // namespace

const ui::DialogTemplate& sipDefaultsTemplate() {
  // Labels in the column at 10, fields in the column at 194 ending at 440
  // (the addresses' ports in the column at 376), as wide as the longest
  // "Call End" item needs; one row every 28 pixels.
  static const ui::DialogTemplate tpl{
      IDD_SIP_DEFAULTS,
      "SIP Defaults",
      450,
      390,
      {
          {Kind::Static, 0, "Address", {194, 10, 176, 20}},
          {Kind::Static, 0, "Port", {376, 10, 64, 20}},
          {Kind::Static, 0, "Primary Registrar", {10, 38, 176, 20}},
          {Kind::Edit, IDC_SIPDEF_REGISTRAR1, "", {194, 34, 176, 24}},
          {Kind::Edit, IDC_SIPDEF_REGISTRAR1_PORT, "", {376, 34, 64, 24}, ui::ES_NUMBER},
          {Kind::Static, 0, "Primary Server", {10, 66, 176, 20}},
          {Kind::Edit, IDC_SIPDEF_SERVER1, "", {194, 62, 176, 24}},
          {Kind::Edit, IDC_SIPDEF_SERVER1_PORT, "", {376, 62, 64, 24}, ui::ES_NUMBER},
          {Kind::Static, 0, "Secondary Registrar", {10, 94, 176, 20}},
          {Kind::Edit, IDC_SIPDEF_REGISTRAR2, "", {194, 90, 176, 24}},
          {Kind::Edit, IDC_SIPDEF_REGISTRAR2_PORT, "", {376, 90, 64, 24}, ui::ES_NUMBER},
          {Kind::Static, 0, "Secondary Server", {10, 122, 176, 20}},
          {Kind::Edit, IDC_SIPDEF_SERVER2, "", {194, 118, 176, 24}},
          {Kind::Edit, IDC_SIPDEF_SERVER2_PORT, "", {376, 118, 64, 24}, ui::ES_NUMBER},
          {Kind::Static, 0, "SIP Local Port", {10, 150, 176, 20}},
          {Kind::Edit, IDC_SIPDEF_LOCAL_PORT, "", {194, 146, 64, 24}, ui::ES_NUMBER},
          {Kind::Static, 0, "RTP Port", {294, 150, 76, 20}},
          {Kind::Edit, IDC_SIPDEF_RTP_PORT, "", {376, 146, 64, 24}, ui::ES_NUMBER},
          {Kind::Static, 0, "Relay Code", {10, 178, 176, 20}},
          {Kind::Edit, IDC_SIPDEF_RELAY_CODE, "", {194, 174, 64, 24}},
          {Kind::Static, 0, "Then press #", {266, 178, 174, 20}},
          {Kind::Static, 0, "Call Timeout", {10, 206, 176, 20}},
          {Kind::Edit, IDC_SIPDEF_CALL_TIMEOUT, "", {194, 202, 64, 24}, ui::ES_NUMBER},
          {Kind::Static, 0, "Call End", {10, 234, 176, 20}},
          {Kind::ComboBox,
           IDC_SIPDEF_CALL_END,
           "",
           {194, 230, 246, 26},
           0,
           0,
           {"No Call End @ Station", "PTT ends call", "Sensor Activate ends call"}},
          {Kind::Check, IDC_SIPDEF_FULL_DUPLEX, "Full Duplex", {10, 266, 176, 22}},
          {Kind::Check, IDC_SIPDEF_DEFAULT_LISTEN, "Default to Listen", {194, 266, 246, 22}},
          {Kind::Check, IDC_SIPDEF_REGISTRAR_PROXY, "Registrar is Proxy", {10, 290, 176, 22}},
          {Kind::Check, IDC_SIPDEF_PEER_TO_PEER, "Peer-to-Peer", {194, 290, 246, 22}},
          {Kind::Check, IDC_SIPDEF_ALWAYS_CONNECTED, "Always Connected", {10, 314, 176, 22}},
          {Kind::Check, IDC_SIPDEF_TCP, "SIP/TCP", {194, 314, 246, 22}},
          {Kind::Button, ui::IDOK, "OK", {250, 352, 90, 28}, ui::BS_DEFPUSHBUTTON},
          {Kind::Button, ui::IDCANCEL, "Cancel", {350, 352, 90, 28}},
      },
  };
  return tpl;
}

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
  int index = callEnd < kCallEndItems ? callEnd : -1;
  ui::DDX_CBIndex(dx, IDC_SIPDEF_CALL_END, index);
  if (dx.m_bSaveAndValidate && index >= 0) callEnd = static_cast<std::uint16_t>(index);
}

void CSipDefaultDlg::OnOK() {
  if (!UpdateData(true)) return;
  for (char c : relayCode) {
    if (c < '0' || c > '9') {
      MessageBox(programString(IDS_BAD_RELAY_CODE), programString(IDS_FIX_ENTRY), ui::MB_OK);
      if (ui::Wnd* edit = GetDlgItem(IDC_SIPDEF_RELAY_CODE)) edit->SetFocus();
      return;
    }
  }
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
