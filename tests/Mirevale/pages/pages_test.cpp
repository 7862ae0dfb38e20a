// The pages' controls: what a record shows, greying by check boxes and by
// firmware, the door code check on leaving the edit, "Apply Defaults".
#include "pages_fixture.h"

#include <cstring>

namespace pagetest {
namespace {

TEST_F(PagesTest, GeneralPageShowsTheRecord) {
  IcomConfig r = makeRecord(7, 1, 2, 22);
  r[field::kFlags192] = 0x01;
  r[field::kSipMode] = 4;
  r[field::kFirmware5] = 9;
  r[field::kFlags112] = 0xAB;
  std::memset(r.data() + field::kName, 'N', 48);  // full field, unterminated
  r[94] = 'X';
  host.select(r);
  EXPECT_EQ(textOf("132/1080"), "SIP Stand Alone Device");
  EXPECT_EQ(textOf("132/1006"), std::string(48, 'N'));
  EXPECT_EQ(textOf("132/1008"), "10.77.1.2");
  EXPECT_EQ(textOf("132/1009"), "255.255.255.0");
  EXPECT_EQ(textOf("132/1010"), "0.0.0.0");
  EXPECT_EQ(textOf("132/1035"), "7.1.2.22.9-AB.0-0.80");
  for (const char* c : {"132/1008", "132/1009", "132/1010", "132/1011"}) EXPECT_TRUE(enabled(c)) << c;

  r[field::kDhcp] = 1;
  r[field::kSipMode] = 0;
  host.select(r);
  EXPECT_EQ(textOf("132/1080"), "Vantora and SIP Enabled");
  for (const char* c : {"132/1008", "132/1009", "132/1010", "132/1011"}) EXPECT_FALSE(enabled(c)) << c;
  drv.check("132/1007", 0);
  for (const char* c : {"132/1008", "132/1009", "132/1010", "132/1011"}) EXPECT_TRUE(enabled(c)) << c;
  drv.check("132/1007", 1);
  EXPECT_FALSE(enabled("132/1008"));
  EXPECT_TRUE(drv.finish()) << drv.report();
}

TEST_F(PagesTest, AdvancedPageGreysWhatItsChoicesRuleOut) {
  IcomConfig r = makeRecord(7, 1);
  r[field::kFlags112] = 0x10;  // door relay
  r[field::kRelaySeconds] = 12;
  host.select(r);
  EXPECT_EQ(textOf("133/1010"), "Door / Relay Output");
  EXPECT_EQ(textOf("133/1011"), "12");
  EXPECT_TRUE(enabled("133/1011"));
  EXPECT_FALSE(enabled("133/1012"));
  EXPECT_FALSE(enabled("133/1013"));

  drv.selectCombo("133/1010", "Activate On...");
  EXPECT_FALSE(enabled("133/1011"));
  EXPECT_TRUE(enabled("133/1012"));
  EXPECT_TRUE(enabled("133/1013"));
  // Back to the door relay with no seconds: 5.
  ctl("133/1011").SetWindowText("0");
  drv.selectCombo("133/1010", "Door / Relay Output");
  EXPECT_EQ(textOf("133/1011"), "5");

  EXPECT_FALSE(enabled("133/1039"));  // +Speaker follows Handset
  drv.check("133/1038", 1);
  EXPECT_TRUE(enabled("133/1039"));
  EXPECT_FALSE(enabled("133/1016"));  // tracking address follows tracking
  EXPECT_EQ(textOf("133/1016"), "225.0.0.160");
  drv.check("133/1015", 1);
  EXPECT_TRUE(enabled("133/1016"));
  EXPECT_FALSE(enabled("133/1042"));  // level follows Disable AGC
  drv.check("133/1041", 1);
  EXPECT_TRUE(enabled("133/1042"));
  EXPECT_FALSE(enabled("133/1017"));
  drv.check("133/1079", 1);
  EXPECT_TRUE(enabled("133/1017"));
  EXPECT_EQ(textOf("133/1018"), "30");
  EXPECT_TRUE(drv.finish()) << drv.report();
}

// The audio profile's name is shown; "Set" opens the audio-profile
// dialogs, and only for an endpoint that reports profiles.
TEST_F(PagesTest, AudioProfileNameAndItsButton) {
  IcomConfig r = makeRecord(7, 1);
  host.select(r);
  EXPECT_EQ(textOf("133/1044"), "Not Applicable");
  EXPECT_FALSE(enabled("133/1045"));
  r[field::kFlags137] |= 0x40;
  host.select(r);
  EXPECT_EQ(textOf("133/1044"), "None");
  host.audioProfile.assign(462, 0);
  std::string name(64, 'P');  // a full, unterminated name stays inside its field
  std::memcpy(host.audioProfile.data() + 14, name.data(), 64);
  host.audioProfile[78] = 'Q';
  host.select(r);
  EXPECT_EQ(textOf("133/1044"), name);
  EXPECT_TRUE(enabled("133/1045"));
  int opened = 0;
  host.advanced.onSetProfile = [&] { ++opened; };
  ASSERT_TRUE(drv.click("133/1045"));
  EXPECT_EQ(opened, 1);
  r[field::kFlags137] &= ~0x40;
  host.select(r);
  EXPECT_FALSE(enabled("133/1045"));
  EXPECT_TRUE(drv.finish()) << drv.report();
}

// The profile block comes after the record: the page of the selected
// endpoint then shows its name, unless the technician set a profile in
// between; a page that takes no profiles keeps "Not Applicable".
TEST_F(PagesTest, AProfileThatArrivesAfterTheRecordIsShown) {
  auto block = [](const char* name) {
    std::vector<std::uint8_t> b(462, 0);
    std::memcpy(b.data() + 14, name, std::strlen(name));
    return b;
  };
  IcomConfig r = makeRecord(8, 0);
  r[field::kFlags137] |= 0x40;
  host.select(r);
  EXPECT_EQ(textOf("133/1044"), "None");
  host.advanced.profileArrived(block("Lobby Mix").data());
  EXPECT_EQ(textOf("133/1044"), "Lobby Mix");
  EXPECT_EQ(host.advanced.profileName, "Lobby Mix");
  // A later block (the endpoint reported again) replaces it.
  host.advanced.profileArrived(block("Hall").data());
  EXPECT_EQ(textOf("133/1044"), "Hall");
  // A block with no name: "None", as a load shows it.
  host.advanced.profileArrived(block("").data());
  EXPECT_EQ(textOf("133/1044"), "None");

  // Set by the technician (the audio-profile dialogs): kept until the
  // next load.
  host.advanced.showProfileName("Chosen");
  host.advanced.profileArrived(block("Lobby Mix").data());
  EXPECT_EQ(textOf("133/1044"), "Chosen");
  host.select(r);
  host.advanced.profileArrived(block("Lobby Mix").data());
  EXPECT_EQ(textOf("133/1044"), "Lobby Mix");

  r[field::kFlags137] &= ~0x40;
  host.select(r);
  host.advanced.profileArrived(block("Lobby Mix").data());
  EXPECT_EQ(textOf("133/1044"), "Not Applicable");
  EXPECT_TRUE(drv.finish()) << drv.report();
}

TEST_F(PagesTest, SipPageShowsTheRecord) {
  IcomConfig r = makeRecord(7, 1);
  std::memcpy(r.data() + field::kRegistrar1, "pbx.site", 9);
  r[field::kRegistrar1Port] = 0xC4;  // 5060
  r[field::kRegistrar1Port + 1] = 0x13;
  std::memset(r.data() + field::kSipAuthentication, 'a', 16);
  std::memcpy(r.data() + field::kSipAuthenticationMore, "bcdefgh", 8);
  std::memcpy(r.data() + field::kDoorCode, "1234", 4);
  r[field::kDoorCode + 4] = 30;  // call timeout right behind the unterminated code
  r[field::kFlags139] = 0x10;
  r[field::kFlags192] = 0x0E;  // outdial, full duplex, peer-to-peer
  host.select(r);
  EXPECT_EQ(textOf("134/1009"), "pbx.site");
  EXPECT_EQ(textOf("134/1017"), "5060");
  EXPECT_EQ(textOf("134/1015"), std::string(16, 'a') + "bcdefgh");
  EXPECT_EQ(textOf("134/1028"), "1234");
  EXPECT_EQ(textOf("134/1029"), "30");
  EXPECT_EQ(textOf("134/1030"), "Sensor Activate ends call");
  EXPECT_EQ(static_cast<ui::CheckBox&>(ctl("134/1008")).GetCheck(), ui::BST_CHECKED);
  EXPECT_TRUE(enabled("134/1016"));
  // Peer-to-peer greys the registrars and servers with their ports.
  const char* const eight[] = {"134/1009", "134/1010", "134/1011", "134/1012",
                               "134/1017", "134/1018", "134/1019", "134/1020"};
  for (const char* c : eight) EXPECT_FALSE(enabled(c)) << c;
  drv.check("134/1024", 0);
  for (const char* c : eight) EXPECT_TRUE(enabled(c)) << c;
  drv.check("134/1027", 0);
  EXPECT_FALSE(enabled("134/1016"));
  EXPECT_TRUE(drv.finish()) << drv.report();
}

// ---- Firmware gates --------------------------------------------------------------

struct Gate {
  std::uint8_t fw[4];
  int relayItems;       // 5 with "Logic Input"
  int micTypes;         // 3 with "Line-in Idle Audio"
  bool sipOptions;      // Always Connected, Registrar is Proxy, SIP/TCP, re-REGISTER offered
  bool proxyShown;      // bit 5 of byte 172 shows as "Registrar is Proxy"
  bool externalEdit;    // the external address edit (with the box checked)
  int extensionChars;   // extension and password limit
  int authenticationChars;
  int outdialChars;
  bool idleAudioShown;  // byte 140 bits 0 and 7 show as "Line-in Idle Audio"
};

const Gate kGates[] = {
    {{4, 0, 9, 9}, 5, 2, false, false, false, 15, 16, 16, false},
    {{4, 255, 255, 255}, 5, 2, false, false, false, 15, 16, 16, false},
    {{5, 0, 0, 0}, 4, 2, false, false, false, 15, 16, 16, false},
    {{6, 3, 0, 255}, 4, 2, false, false, false, 15, 16, 16, false},
    {{6, 3, 1, 0}, 4, 3, false, false, false, 15, 16, 16, true},
    {{6, 3, 1, 255}, 4, 3, false, false, false, 15, 16, 16, true},
    {{6, 3, 2, 0}, 4, 3, true, true, false, 15, 16, 48, true},
    {{6, 3, 3, 7}, 4, 3, true, true, false, 15, 16, 48, true},
    {{6, 3, 4, 0}, 4, 3, true, true, false, 15, 16, 48, true},
    {{7, 0, 255, 255}, 4, 3, true, true, false, 15, 16, 48, true},
    {{7, 1, 0, 0}, 4, 3, true, true, true, 48, 48, 48, true},
    {{8, 0, 0, 0}, 4, 3, true, true, true, 48, 48, 48, true},
};

TEST_F(PagesTest, FirmwareGatesOfEachControl) {
  for (const Gate& g : kGates) {
    SCOPED_TRACE(::testing::Message() << int(g.fw[0]) << "." << int(g.fw[1]) << "." << int(g.fw[2]) << "."
                                      << int(g.fw[3]));
    IcomConfig r = makeRecord(g.fw[0], g.fw[1], g.fw[2], g.fw[3]);
    r[field::kFlags172] = 0x61;  // always connected, registrar is proxy, external address
    r[field::kFlags173] = 0x81;
    r[field::kFlags116] = 0x04;
    r[field::kFlags140] = 0x81;
    host.select(r);
    EXPECT_EQ(static_cast<ui::ComboBox&>(ctl("133/1010")).GetCount(), g.relayItems);
    EXPECT_EQ(static_cast<ui::ComboBox&>(ctl("133/1014")).GetCount(), g.micTypes);
    EXPECT_EQ(textOf("133/1014"), g.idleAudioShown ? "Line-in Idle Audio" : "Line-in");
    for (const char* c : {"134/1025", "134/1026", "134/1078", "133/1078"})
      EXPECT_EQ(enabled(c), g.sipOptions) << c;
    auto isChecked = [&](const char* c) {
      return static_cast<ui::CheckBox&>(ctl(c)).GetCheck() == ui::BST_CHECKED;
    };
    EXPECT_EQ(isChecked("134/1026"), g.proxyShown);
    EXPECT_EQ(isChecked("134/1025"), g.proxyShown);  // Always Connected has the same gate
    EXPECT_TRUE(isChecked("133/1079"));
    EXPECT_EQ(enabled("133/1017"), g.externalEdit);
    EXPECT_EQ(host.sip.extensionLimit(), g.extensionChars);
    EXPECT_EQ(host.sip.passwordLimit(), g.extensionChars);
    EXPECT_EQ(host.sip.authenticationLimit(), g.authenticationChars);
    EXPECT_EQ(host.sip.outdialLimit(), g.outdialChars);
    // The limits are checked when saving; the edits cut nothing.
    EXPECT_EQ(static_cast<ui::Edit&>(ctl("134/1013")).GetLimitText(), 0);
    EXPECT_EQ(static_cast<ui::Edit&>(ctl("134/1016")).GetLimitText(), 0);
  }
  EXPECT_TRUE(drv.finish()) << drv.report();
}

// "Registrar is Proxy" is read and written from the same firmware on: a
// 6.3.2 or 6.3.3 save keeps the bit, and unchecking it clears it.
TEST_F(PagesTest, RegistrarIsProxyLoadsAndStoresUnderOneGate) {
  for (std::uint8_t third : {2, 3}) {
    SCOPED_TRACE(int(third));
    host.sent.clear();
    IcomConfig r = makeRecord(6, 3, third, 0);
    r[field::kFlags172] = 0x20;
    host.select(r);
    drv.setText("132/1006", "Renamed");
    drv.answer(ui::IDYES, "Save modified record?");
    EXPECT_EQ(save(), SaveResult::Sent);
    EXPECT_EQ(onlySent()[field::kFlags172], 0x20);

    host.sent.clear();
    host.select(r);
    drv.check("134/1026", 0);
    drv.answer(ui::IDYES, "Save modified record?");
    EXPECT_EQ(save(), SaveResult::Sent);
    EXPECT_EQ(onlySent()[field::kFlags172], 0x00);
  }
  EXPECT_TRUE(drv.finish()) << drv.report();
}

// ---- Door code ---------------------------------------------------------------------

TEST_F(PagesTest, DoorCodeIsCheckedWhenItLosesTheFocus) {
  host.select(makeRecord(7, 1));
  drv.setText("134/1028", "12a");
  drv.answer(ui::IDOK, "Bad Relay Code, must only include numbers", "Fix entry and retry");
  drv.focus("134/1029");
  EXPECT_TRUE(ctl("134/1028").HasFocus());
  EXPECT_EQ(drv.boxes().shown().size(), 1u);

  // Digits, or nothing, pass.
  for (const char* ok : {"0042", ""}) {
    drv.setText("134/1028", ok);
    drv.focus("134/1029");
    EXPECT_TRUE(ctl("134/1029").HasFocus()) << ok;
  }
  EXPECT_EQ(drv.boxes().shown().size(), 1u);

  // Pressing "Save Settings" from a bad code: the box comes first, the
  // focus goes back, and the press does not happen.
  drv.setText("134/1028", "9x");
  drv.answer(ui::IDOK, "Bad Relay Code, must only include numbers", "Fix entry and retry");
  host.lastSave = SaveResult::Sent;
  drv.click("1004");
  drv.takeErrors();  // the press that did not happen
  EXPECT_EQ(host.lastSave, SaveResult::Sent);
  EXPECT_TRUE(ctl("134/1028").HasFocus());
  EXPECT_TRUE(host.sent.empty());
  EXPECT_EQ(drv.boxes().shown().size(), 2u);
  EXPECT_TRUE(drv.finish()) << drv.report();
}

// ---- Apply Defaults ------------------------------------------------------------------

TEST_F(PagesTest, ApplyDefaultsFillsThePageAndTheSaveSendsThem) {
  AppSettings d;
  d.DefaultSipRegistrar1IpAddress = "reg.site";
  d.DefaultSipRegistrar1IpPort = 5062;
  d.DefaultSipServer1IpAddress = "srv.site";
  d.DefaultSipLocalPort = 5070;
  d.DefaultSipRtpPort = 21000;
  d.DefaultSipFullDuplex = 1;
  d.DefaultSipRegistrarIsProxy = 1;
  d.DefaultSipAlwaysConnected = 1;
  d.DefaultSipTcp = 1;
  d.DefaultSipRelayCode = "77";
  d.DefaultSipCallTimeout = 45;
  d.DefaultSipCallEnd = 1;
  host.sip.setDefaults(&d);

  IcomConfig r = makeRecord(6, 3, 1, 0);  // below the SIP options' firmware
  host.select(r);
  drv.setText("134/1013", "201");  // typed before: stays
  drv.click("134/1077");
  EXPECT_EQ(textOf("134/1009"), "reg.site");
  EXPECT_EQ(textOf("134/1017"), "5062");
  EXPECT_EQ(textOf("134/1028"), "77");
  EXPECT_EQ(textOf("134/1029"), "45");
  EXPECT_EQ(textOf("134/1030"), "PTT ends call");
  EXPECT_EQ(textOf("134/1013"), "201");
  EXPECT_EQ(static_cast<ui::CheckBox&>(ctl("134/1026")).GetCheck(), ui::BST_UNCHECKED);
  EXPECT_EQ(host.stored, r);  // nothing happens to the record before a save

  drv.answer(ui::IDYES, "Save modified record?");
  EXPECT_EQ(save(), SaveResult::Sent);
  std::vector<std::uint8_t> got = onlySent();
  ASSERT_EQ(got.size(), 512u);
  IcomConfig sent{};
  std::copy(got.begin(), got.end(), sent.begin());
  EXPECT_EQ(readText(sent, field::kRegistrar1, 48), "reg.site");
  EXPECT_EQ(readPortLe(sent, field::kRegistrar1Port), 5062);
  EXPECT_EQ(readText(sent, field::kServer1, 48), "srv.site");
  EXPECT_EQ(readPortLe(sent, field::kSipLocalPort), 5070);
  EXPECT_EQ(readPortLe(sent, field::kRtpPort), 21000);
  EXPECT_EQ(readText(sent, field::kSipExtension, 16), "201");
  EXPECT_EQ(doorCode(sent), "77");
  EXPECT_EQ(sent[field::kCallTimeout], 45);
  EXPECT_EQ(sent[field::kFlags139] & 0x18, 0x08);
  EXPECT_EQ(sent[field::kFlags192] & 0x04, 0x04);
  EXPECT_EQ(sent[field::kFlags172], 0);  // not kept by this firmware
  EXPECT_EQ(sent[field::kFlags173], 0);
  EXPECT_TRUE(drv.finish()) << drv.report();
}

}  // namespace
}  // namespace pagetest
