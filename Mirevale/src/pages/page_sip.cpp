/*
 * Moves the SIP settings between an endpoint's record and the dialog, within the limits of the
 * record's long text capacities and the endpoint's firmware. loadRecord must come first: it sets
 * firmware_, capacity_ and loaded_, which the exchange, the greying and the save rely on.
 * storeRecord converts the changed texts before it writes anything, then writes the ports and most
 * options whether changed or not. applyDefaults works on the controls alone, so its values reach
 * the record only through a later storeRecord.
 */
#include "pages/page_sip.h"

#include "texts/resource.h"

namespace mirevale {

namespace {
// The edits that peer-to-peer greys. The local SIP port and the RTP port are not among them and
// stay enabled.
constexpr int kAddressEdits[] = {IDC_SIP_REGISTRAR1,      IDC_SIP_SERVER1,      IDC_SIP_REGISTRAR2,
                                 IDC_SIP_SERVER2,         IDC_SIP_REGISTRAR1_PORT, IDC_SIP_SERVER1_PORT,
                                 IDC_SIP_REGISTRAR2_PORT, IDC_SIP_SERVER2_PORT};

// An empty string passes, so a door code can be cleared.
bool allDigits(const std::string& s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// capacity_ has four entries, so the LongText values used on this page must lie within 0 to 3.
std::size_t index(LongText t) { return static_cast<std::size_t>(t); }
}  // namespace

CSipDlg::CSipDlg() : RecordPage(sipPageTemplate()) {}

// Until a record is loaded firmware_ is 0, so the options that depend on the firmware start
// greyed.
bool CSipDlg::OnInitDialog() {
  RecordPage::OnInitDialog();
  applyEnables();
  return true;
}

// A capacity no larger than kLongTextHead means the record has no continuation for this text, and
// the limit is then 15, which leaves room for the terminator. A larger capacity is offered in
// full.
int CSipDlg::extensionLimit() const {
  std::size_t c = capacity_[index(LongText::SipExtension)];
  return c > field::kLongTextHead ? static_cast<int>(c) : kShortCredentialChars;
}
int CSipDlg::passwordLimit() const {
  std::size_t c = capacity_[index(LongText::SipPassword)];
  return c > field::kLongTextHead ? static_cast<int>(c) : kShortCredentialChars;
}
// These two take the capacity as it is, with no place kept back for a terminator.
int CSipDlg::authenticationLimit() const { return static_cast<int>(capacity_[index(LongText::SipAuthentication)]); }
int CSipDlg::outdialLimit() const { return static_cast<int>(capacity_[index(LongText::Outdial)]); }

// Each limitChars follows the DDX_Text of its own field, so on a save it sees the text just
// fetched and not the previous one. The limits of the long texts come from capacity_, which must
// therefore be filled before UpdateData runs.
void CSipDlg::DoDataExchange(ui::DataExchange& dx) {
  const int addressChars = static_cast<int>(field::kAddressTextSize);
  ui::DDX_Text(dx, IDC_SIP_REGISTRAR1, registrar1);
  limitChars(dx, IDS_FIELD_REGISTRAR1, registrar1, loaded_.registrar1, addressChars);
  ui::DDX_Text(dx, IDC_SIP_REGISTRAR1_PORT, registrar1Port);
  ui::DDX_Text(dx, IDC_SIP_SERVER1, server1);
  limitChars(dx, IDS_FIELD_SERVER1, server1, loaded_.server1, addressChars);
  ui::DDX_Text(dx, IDC_SIP_SERVER1_PORT, server1Port);
  ui::DDX_Text(dx, IDC_SIP_REGISTRAR2, registrar2);
  limitChars(dx, IDS_FIELD_REGISTRAR2, registrar2, loaded_.registrar2, addressChars);
  ui::DDX_Text(dx, IDC_SIP_REGISTRAR2_PORT, registrar2Port);
  ui::DDX_Text(dx, IDC_SIP_SERVER2, server2);
  limitChars(dx, IDS_FIELD_SERVER2, server2, loaded_.server2, addressChars);
  ui::DDX_Text(dx, IDC_SIP_SERVER2_PORT, server2Port);
  ui::DDX_Text(dx, IDC_SIP_LOCAL_PORT, localPort);
  ui::DDX_Text(dx, IDC_SIP_RTP_PORT, rtpPort);
  ui::DDX_Text(dx, IDC_SIP_EXTENSION, extension);
  limitChars(dx, IDS_FIELD_EXTENSION, extension, loaded_.extension, extensionLimit());
  ui::DDX_Text(dx, IDC_SIP_PASSWORD, password);
  limitChars(dx, IDS_FIELD_PASSWORD, password, loaded_.password, passwordLimit());
  ui::DDX_Text(dx, IDC_SIP_AUTHENTICATION, authentication);
  limitChars(dx, IDS_FIELD_AUTHENTICATION, authentication, loaded_.authentication, authenticationLimit());
  ui::DDX_Check(dx, IDC_SIP_OUTDIAL_ON, outdialOn);
  ui::DDX_Text(dx, IDC_SIP_OUTDIAL, outdial);
  limitChars(dx, IDS_FIELD_OUTDIAL, outdial, loaded_.outdial, outdialLimit());
  ui::DDX_Text(dx, IDC_SIP_DOOR_CODE, doorCode);
  limitChars(dx, IDS_FIELD_DOOR_CODE, doorCode, loaded_.doorCode, static_cast<int>(field::kDoorCodeSize));
  ui::DDX_Text(dx, IDC_SIP_CALL_TIMEOUT, callTimeout);
  ui::DDX_CBIndex(dx, IDC_SIP_CALL_END, callEnd);
  ui::DDX_Check(dx, IDC_SIP_FULL_DUPLEX, fullDuplex);
  ui::DDX_Check(dx, IDC_SIP_DEFAULT_LISTEN, defaultToListen);
  ui::DDX_Check(dx, IDC_SIP_REGISTRAR_PROXY, registrarIsProxy);
  ui::DDX_Check(dx, IDC_SIP_PEER_TO_PEER, peerToPeer);
  ui::DDX_Check(dx, IDC_SIP_ALWAYS_CONNECTED, alwaysConnected);
  ui::DDX_Check(dx, IDC_SIP_TCP, sipOverTcp);
}

// Goes by the members and not by the check boxes, so a caller must bring peerToPeer and outdialOn
// up to date first.
void CSipDlg::applyEnables() {
  for (int id : kAddressEdits) enable(id, !peerToPeer);
  enable(IDC_SIP_OUTDIAL, outdialOn);
  // Options older firmware does not keep: shown, but not offered.
  const bool options = firmware_ >= kFwSipOptions;
  for (int id : {IDC_SIP_ALWAYS_CONNECTED, IDC_SIP_REGISTRAR_PROXY, IDC_SIP_TCP}) enable(id, options);
}

void CSipDlg::loadRecord(const IcomConfig& rec, const std::uint8_t*) {
  // Kept for applyEnables and applyDefaults, which have no record at hand.
  firmware_ = firmwareNumber(rec);
  const bool options = firmware_ >= kFwSipOptions;
  registrar1 = recordText(readText(rec, field::kRegistrar1, field::kAddressTextSize));
  server1 = recordText(readText(rec, field::kServer1, field::kAddressTextSize));
  registrar2 = recordText(readText(rec, field::kRegistrar2, field::kAddressTextSize));
  server2 = recordText(readText(rec, field::kServer2, field::kAddressTextSize));
  registrar1Port = readPortLe(rec, field::kRegistrar1Port);
  server1Port = readPortLe(rec, field::kServer1Port);
  registrar2Port = readPortLe(rec, field::kRegistrar2Port);
  server2Port = readPortLe(rec, field::kServer2Port);
  localPort = readPortLe(rec, field::kSipLocalPort);
  rtpPort = readPortLe(rec, field::kRtpPort);
  // Must precede UpdateData below, since the exchange asks for the limits of these four texts.
  for (LongText t : {LongText::SipExtension, LongText::SipPassword, LongText::SipAuthentication, LongText::Outdial})
    capacity_[index(t)] = longTextCapacity(rec, t);
  extension = recordText(readLongText(rec, LongText::SipExtension));
  password = recordText(readLongText(rec, LongText::SipPassword));
  authentication = recordText(readLongText(rec, LongText::SipAuthentication));
  outdial = recordText(outdialText(rec));
  fullDuplex = readBit(rec, field::kFlags192, 2);
  defaultToListen = readBit(rec, field::kFlags112, 3);
  peerToPeer = readBit(rec, field::kFlags192, 3);
  sipOverTcp = readBit(rec, field::kFlags173, 0);
  // On firmware below kFwSipOptions the box shows unchecked whatever the bit holds; storeRecord
  // makes the same firmware test and leaves that bit as it is.
  alwaysConnected = options && readBit(rec, field::kFlags172, 0);
  // Read from the same firmware on as it is written (6.3.2.0). Shown only
  // from 6.3.4.0, as older programs did, the bit of a 6.3.2.x or 6.3.3.x
  // endpoint would load unchecked and the next save, which writes it from
  // 6.3.2.0 on, would clear it.
  registrarIsProxy = options && readBit(rec, field::kFlags172, 5);
  // The two flags add up to one number: bit 3 alone gives 1, bit 4 alone gives 2, both give 3 and
  // neither gives 0.
  callEnd = (readBit(rec, field::kFlags139, 3) ? 1 : 0) + (readBit(rec, field::kFlags139, 4) ? 2 : 0);
  outdialOn = readBit(rec, field::kFlags192, 1);
  // The namespace has to be spelled out, because inside the class the plain name means the member
  // doorCode.
  doorCode = recordText(mirevale::doorCode(rec));
  callTimeout = rec[field::kCallTimeout];
  // Holds just the values storeRecord compares. Ports, check boxes and the call timeout are
  // missing here because they are written without a comparison.
  loaded_ = {registrar1, server1,        registrar2, server2, extension,
             password,   authentication, outdial,    doorCode, callEnd};
  UpdateData(false);
  applyEnables();
  rememberShown();
}

// Fetches only the two boxes that decide the greying; storeRecord collects the other controls
// through UpdateData.
void CSipDlg::controlsRestored() {
  peerToPeer = checked(IDC_SIP_PEER_TO_PEER);
  outdialOn = checked(IDC_SIP_OUTDIAL_ON);
  applyEnables();
}

bool CSipDlg::checkDoorCode() {
  if (allDigits(doorCode)) return true;
  refuse(IDC_SIP_DOOR_CODE, text(IDS_BAD_RELAY_CODE));
  return false;
}

bool CSipDlg::storeRecord(IcomConfig& rec) {
  if (!UpdateData(true)) return false;
  // A code that was not changed is not checked, so one that arrived with other characters does not
  // block saving the rest of the page.
  if (doorCode != loaded_.doorCode && !checkDoorCode()) return false;

  // Texts first: a character the record cannot hold stops the store.
  struct TextField {
    int control;
    const std::string& value;
    const std::string& shown;
    std::size_t offset;        // address texts
    // Decides how the text is written: when set, by writeLongText with the offset ignored; when
    // empty, by writeText at that offset.
    std::optional<LongText> longText;
    // Filled by the first loop below and written by the second.
    std::string bytes = {};
  };
  TextField texts[] = {
      {IDC_SIP_REGISTRAR1, registrar1, loaded_.registrar1, field::kRegistrar1, std::nullopt},
      {IDC_SIP_SERVER1, server1, loaded_.server1, field::kServer1, std::nullopt},
      {IDC_SIP_REGISTRAR2, registrar2, loaded_.registrar2, field::kRegistrar2, std::nullopt},
      {IDC_SIP_SERVER2, server2, loaded_.server2, field::kServer2, std::nullopt},
      {IDC_SIP_EXTENSION, extension, loaded_.extension, 0, LongText::SipExtension},
      {IDC_SIP_PASSWORD, password, loaded_.password, 0, LongText::SipPassword},
      {IDC_SIP_AUTHENTICATION, authentication, loaded_.authentication, 0, LongText::SipAuthentication},
      {IDC_SIP_OUTDIAL, outdial, loaded_.outdial, 0, LongText::Outdial},
  };
  // All changed texts are converted before the first one is written. If the last of them is
  // refused, the record still has none of the others, whereas a single loop would leave it half
  // changed.
  for (TextField& f : texts) {
    if (f.value == f.shown) continue;
    auto bytes = bytesOf(f.control, f.value);
    if (!bytes) return false;
    f.bytes = *bytes;
  }
  for (const TextField& f : texts) {
    if (f.value == f.shown) continue;
    if (f.longText)
      writeLongText(rec, *f.longText, f.bytes);
    else
      writeText(rec, f.offset, field::kAddressTextSize, f.bytes);
  }
  // Written on each save, even when peer-to-peer greys the edits; an untouched port goes back with
  // the value it was loaded with.
  writePortLe(rec, field::kRegistrar1Port, registrar1Port);
  writePortLe(rec, field::kServer1Port, server1Port);
  writePortLe(rec, field::kRegistrar2Port, registrar2Port);
  writePortLe(rec, field::kServer2Port, server2Port);
  writePortLe(rec, field::kSipLocalPort, localPort);
  writePortLe(rec, field::kRtpPort, rtpPort);

  writeBit(rec, field::kFlags192, 1, outdialOn);
  writeBit(rec, field::kFlags192, 2, fullDuplex);
  writeBit(rec, field::kFlags192, 3, peerToPeer);
  writeBit(rec, field::kFlags112, 3, defaultToListen);
  // The test uses the firmware of the record being written, not firmware_. Below the limit these
  // three bits keep what the record had.
  if (firmwareNumber(rec) >= kFwSipOptions) {
    writeBit(rec, field::kFlags172, 0, alwaysConnected);
    writeBit(rec, field::kFlags172, 5, registrarIsProxy);
    writeBit(rec, field::kFlags173, 0, sipOverTcp);
  }
  // No list item stands for "both" (3); with nothing picked the record
  // keeps what it had.
  if (callEnd >= 0 && callEnd != loaded_.callEnd) {
    // Picking 1 sets bit 3 and clears bit 4, picking 2 does the reverse, and 0 clears both.
    writeBit(rec, field::kFlags139, 3, callEnd == 1 || callEnd == 3);
    writeBit(rec, field::kFlags139, 4, callEnd == 2 || callEnd == 3);
  }
  if (doorCode != loaded_.doorCode) writeDoorCode(rec, doorCode);  // digits only
  rec[field::kCallTimeout] = callTimeout;
  return true;
}

// Writes to the controls rather than to the members: sending the members out with
// UpdateData(false) would replace text typed since the load with older values.
void CSipDlg::applyDefaults() {
  const AppSettings* d = defaults_;
  if (!d) return;
  // Only the controls the defaults cover change; whatever the technician
  // typed elsewhere on the page stays.
  auto setText = [this](int id, const std::string& t) { GetDlgItem(id)->SetWindowText(t); };
  auto setNumber = [&](int id, unsigned v) { setText(id, std::to_string(v)); };
  auto setCheck = [this](int id, int v) {
    control<ui::CheckBox>(id).SetCheck(v ? ui::BST_CHECKED : ui::BST_UNCHECKED);
  };
  setText(IDC_SIP_REGISTRAR1, d->DefaultSipRegistrar1IpAddress);
  setNumber(IDC_SIP_REGISTRAR1_PORT, d->DefaultSipRegistrar1IpPort);
  setText(IDC_SIP_SERVER1, d->DefaultSipServer1IpAddress);
  setNumber(IDC_SIP_SERVER1_PORT, d->DefaultSipServer1IpPort);
  setText(IDC_SIP_REGISTRAR2, d->DefaultSipRegistrar2IpAddress);
  setNumber(IDC_SIP_REGISTRAR2_PORT, d->DefaultSipRegistrar2IpPort);
  setText(IDC_SIP_SERVER2, d->DefaultSipServer2IpAddress);
  setNumber(IDC_SIP_SERVER2_PORT, d->DefaultSipServer2IpPort);
  setNumber(IDC_SIP_LOCAL_PORT, d->DefaultSipLocalPort);
  setNumber(IDC_SIP_RTP_PORT, d->DefaultSipRtpPort);
  setCheck(IDC_SIP_FULL_DUPLEX, d->DefaultSipFullDuplex);
  setCheck(IDC_SIP_DEFAULT_LISTEN, d->DefaultSipDefaultToListen);
  setCheck(IDC_SIP_PEER_TO_PEER, d->DefaultSipPeerToPeer);
  // applyEnables at the end reads this member, so setting the box alone would leave the address
  // edits greyed or enabled as before.
  peerToPeer = d->DefaultSipPeerToPeer != 0;
  // Options the endpoint's firmware does not keep stay as shown.
  if (firmware_ >= kFwSipOptions) {
    setCheck(IDC_SIP_REGISTRAR_PROXY, d->DefaultSipRegistrarIsProxy);
    setCheck(IDC_SIP_ALWAYS_CONNECTED, d->DefaultSipAlwaysConnected);
    setCheck(IDC_SIP_TCP, d->DefaultSipTcp);
  }
  setText(IDC_SIP_DOOR_CODE, d->DefaultSipRelayCode);
  // Only 0 to 2 have a list item; a larger default leaves the current pick as it is.
  if (d->DefaultSipCallEnd <= 2) control<ui::ComboBox>(IDC_SIP_CALL_END).SetCurSel(d->DefaultSipCallEnd);
  // A timeout the record cannot hold (above 255) is refused by the save.
  setNumber(IDC_SIP_CALL_TIMEOUT, d->DefaultSipCallTimeout);
  applyEnables();
}

// The two boxes that decide the greying update their member before applyEnables runs. Other
// notifications from these controls return false, as do controls without a case here.
bool CSipDlg::OnCommand(int id, int code) {
  switch (id) {
    case IDC_SIP_PEER_TO_PEER:
      if (code != ui::BN_CLICKED) return false;
      peerToPeer = checked(id);
      applyEnables();
      return true;
    case IDC_SIP_OUTDIAL_ON:
      if (code != ui::BN_CLICKED) return false;
      outdialOn = checked(id);
      applyEnables();
      return true;
    case IDC_SIP_DOOR_CODE:
      if (code != ui::EN_KILLFOCUS) return false;
      doorCode = GetDlgItem(IDC_SIP_DOOR_CODE)->GetWindowText();
      // The result is not needed here: the user has already been told, and storeRecord checks a
      // changed code again before it writes anything.
      checkDoorCode();
      return true;
    case IDC_SIP_APPLY_DEFAULTS:
      if (code != ui::BN_CLICKED) return false;
      applyDefaults();
      return true;
    default:
      return false;
  }
}

}  // namespace mirevale
