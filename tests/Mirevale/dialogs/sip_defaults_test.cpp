// "SIP Defaults" headless: what OK copies into the settings, what it
// refuses, and that Cancel copies nothing.
#include <gtest/gtest.h>

#include "dialogs/sip_defaults_dlg.h"
#include "platform/ui/headless.h"
#include "texts/resource.h"

namespace {

using namespace mirevale;

// googletest builds a new fixture for each test, so every test starts from default settings. The
// order of the members matters: drv is constructed from app, so app has to be declared before it,
// which also means it is destroyed after it.
class SipDefaults : public ::testing::Test {
 protected:
  ui::App app;
  ui::TestDriver drv{app};
  AppSettings settings;
};

TEST_F(SipDefaults, OkCopiesEveryFieldIntoTheSettings) {
  CSipDefaultDlg dlg(settings);
  ASSERT_TRUE(dlg.Create());
  EXPECT_EQ(dlg.GetDlgItem(IDC_SIPDEF_LOCAL_PORT)->GetWindowText(), "5060");
  EXPECT_EQ(dlg.GetDlgItem(IDC_SIPDEF_RELAY_CODE)->GetWindowText(), "1");
  // 48 characters is exactly what the address edits accept, so the longest address has to arrive
  // whole.
  const std::string longest(48, 'r');
  // Several values sit on the edge of what is accepted: 65535 and 1 for ports, 255 for the call
  // timeout, four digits for the relay code.
  ASSERT_TRUE(
      drv.loadScript("settext 1057 \"" + longest +
                     "\"\nsettext 1058 \"5061\"\nsettext 1059 \"sip.example.net\"\nsettext 1060 \"65535\"\n"
                     "settext 1061 \"10.0.0.2\"\nsettext 1062 \"1\"\nsettext 1063 \"10.0.0.3\"\n"
                     "settext 1064 \"5070\"\nsettext 1065 \"5080\"\nsettext 1066 \"22000\"\n"
                     "check 1067 1\ncheck 1068 1\ncheck 1069 1\ncheck 1070 1\ncheck 1071 1\ncheck 1073 1\n"
                     "settext 1072 \"4321\"\nsettext 1075 \"255\"\nselect 1074 2\n"));
  ASSERT_TRUE(drv.runScript());
  // Nothing reaches the settings before OK.
  EXPECT_EQ(settings.DefaultSipRegistrar1IpAddress, "");
  // The script only fills the controls. The click on OK is a separate step so that the settings
  // can be checked between the two.
  ASSERT_TRUE(drv.click("1"));
  EXPECT_TRUE(dlg.ended());
  EXPECT_EQ(dlg.result(), ui::IDOK);
  EXPECT_EQ(settings.DefaultSipRegistrar1IpAddress, longest);
  EXPECT_EQ(settings.DefaultSipRegistrar1IpPort, 5061);
  EXPECT_EQ(settings.DefaultSipServer1IpAddress, "sip.example.net");
  EXPECT_EQ(settings.DefaultSipServer1IpPort, 65535);
  EXPECT_EQ(settings.DefaultSipRegistrar2IpAddress, "10.0.0.2");
  EXPECT_EQ(settings.DefaultSipRegistrar2IpPort, 1);
  EXPECT_EQ(settings.DefaultSipServer2IpAddress, "10.0.0.3");
  EXPECT_EQ(settings.DefaultSipServer2IpPort, 5070);
  EXPECT_EQ(settings.DefaultSipLocalPort, 5080);
  EXPECT_EQ(settings.DefaultSipRtpPort, 22000);
  EXPECT_EQ(settings.DefaultSipFullDuplex, 1);
  EXPECT_EQ(settings.DefaultSipDefaultToListen, 1);
  EXPECT_EQ(settings.DefaultSipRegistrarIsProxy, 1);
  EXPECT_EQ(settings.DefaultSipPeerToPeer, 1);
  EXPECT_EQ(settings.DefaultSipAlwaysConnected, 1);
  EXPECT_EQ(settings.DefaultSipTcp, 1);
  EXPECT_EQ(settings.DefaultSipRelayCode, "4321");
  EXPECT_EQ(settings.DefaultSipCallTimeout, 255);
  EXPECT_EQ(settings.DefaultSipCallEnd, 2);
  EXPECT_TRUE(drv.finish()) << drv.report();
  dlg.DestroyWindow();
}

// Each refusal keeps the dialog open with the settings untouched.
TEST_F(SipDefaults, BadEntriesAreRefusedAndNothingIsCopied) {
  struct Case {
    const char* field;
    std::string text;
    const char* box;  // the refusal's text (wildcards allowed)
    const char* caption;
    int focus;
  };
  // The numbers are one past their limits, 256 after 255 and 65536 after 65535. The relay codes
  // are at most 4 characters long, so the edit takes them whole and the refusal has to come from
  // OK.
  const Case cases[] = {
      {"1072", "12a", "Bad Relay Code, must only include numbers", "Fix entry and retry",
       IDC_SIPDEF_RELAY_CODE},
      {"1072", "1 2", "Bad Relay Code, must only include numbers", "Fix entry and retry",
       IDC_SIPDEF_RELAY_CODE},
      {"1075", "256", "*0*255*", nullptr, IDC_SIPDEF_CALL_TIMEOUT},
      {"1058", "65536", "*", nullptr, IDC_SIPDEF_REGISTRAR1_PORT},
  };
  // A copy, because every dialog in the loop works on the same settings object.
  const AppSettings before = settings;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field + std::string(" ") + c.text);
    CSipDefaultDlg dlg(settings);
    ASSERT_TRUE(dlg.Create());
    // A valid change beside the bad one: if OK copied fields before all of them had passed, 5999
    // would show up in the settings.
    ASSERT_TRUE(drv.setText("1065", "5999"));
    ASSERT_TRUE(drv.setText(c.field, c.text));
    // A null caption has to take the shorter call, since a std::string cannot be built from a null
    // pointer.
    if (c.caption)
      drv.answer(ui::IDOK, c.box, std::string(c.caption));
    else
      drv.answer(ui::IDOK, c.box);
    // The answer is registered before this click because the refusal comes up while OK is being
    // handled.
    drv.click("1");
    EXPECT_TRUE(drv.finish()) << drv.report();
    EXPECT_FALSE(dlg.ended());
    EXPECT_TRUE(dlg.GetDlgItem(c.focus)->HasFocus());
    EXPECT_EQ(settings.DefaultSipLocalPort, before.DefaultSipLocalPort);
    EXPECT_EQ(settings.DefaultSipRelayCode, before.DefaultSipRelayCode);
    dlg.DestroyWindow();
  }
}

// The relay code takes 4 characters and the addresses 48: typing stops there.
TEST_F(SipDefaults, EditsTakeNoMoreThanTheEndpointStores) {
  CSipDefaultDlg dlg(settings);
  ASSERT_TRUE(dlg.Create());
  // setText succeeds although the text is too long: of "12345" the edit keeps "1234", and OK then
  // finds nothing to refuse.
  ASSERT_TRUE(drv.setText("1072", "12345"));
  ASSERT_TRUE(drv.setText("1057", std::string(60, 'a')));
  ASSERT_TRUE(drv.click("1"));
  EXPECT_EQ(settings.DefaultSipRelayCode, "1234");
  EXPECT_EQ(settings.DefaultSipRegistrar1IpAddress, std::string(48, 'a'));
  dlg.DestroyWindow();
}

// An empty relay code is used twice, first with Cancel, where the stored "1" must survive, then
// with OK, where the empty text must be stored.
TEST_F(SipDefaults, AnEmptyRelayCodePassesAndCancelCopiesNothing) {
  {
    CSipDefaultDlg dlg(settings);
    ASSERT_TRUE(dlg.Create());
    ASSERT_TRUE(drv.setText("1072", ""));
    ASSERT_TRUE(drv.setText("1065", "5999"));
    ASSERT_TRUE(drv.escape());
    EXPECT_EQ(dlg.result(), ui::IDCANCEL);
    dlg.DestroyWindow();
  }
  // The values a new AppSettings starts with, so neither the empty code nor 5999 came through.
  EXPECT_EQ(settings.DefaultSipRelayCode, "1");
  EXPECT_EQ(settings.DefaultSipLocalPort, 5060);
  CSipDefaultDlg dlg(settings);
  ASSERT_TRUE(dlg.Create());
  ASSERT_TRUE(drv.setText("1072", ""));
  ASSERT_TRUE(drv.click("1"));
  EXPECT_EQ(settings.DefaultSipRelayCode, "");
  EXPECT_TRUE(drv.finish()) << drv.report();
  dlg.DestroyWindow();
}

// A stored call end with no item shows no selection and is kept unless an
// item is picked.
TEST_F(SipDefaults, AnUnknownCallEndIsKeptUnlessAnItemIsPicked) {
  // 7 matches no item of the combo box, which makes the stored value and the selection disagree
  // from the start.
  settings.DefaultSipCallEnd = 7;
  {
    CSipDefaultDlg dlg(settings);
    ASSERT_TRUE(dlg.Create());
    EXPECT_EQ(dlg.control<ui::ComboBox>(IDC_SIPDEF_CALL_END).GetCurSel(), -1);
    // OK with no selection must not store the -1 that GetCurSel returned.
    ASSERT_TRUE(drv.click("1"));
    dlg.DestroyWindow();
  }
  EXPECT_EQ(settings.DefaultSipCallEnd, 7);
  // The second dialog starts from the 7 that was kept, so the 1 stored at the end can only come
  // from the item picked here.
  CSipDefaultDlg dlg(settings);
  ASSERT_TRUE(dlg.Create());
  ASSERT_TRUE(drv.selectCombo("1074", 1));
  ASSERT_TRUE(drv.click("1"));
  EXPECT_EQ(settings.DefaultSipCallEnd, 1);
  EXPECT_TRUE(drv.finish()) << drv.report();
  dlg.DestroyWindow();
}

}  // namespace
