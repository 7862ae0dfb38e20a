// The dialog templates and the main menu, kept together as a resource
// script keeps them (their ids are in texts/resource.h).
#include "texts/dialog_templates.h"

#include "texts/resource.h"

namespace mirevale {

using ui::Kind;

// Like the other template functions here, this one builds its template on the first call and
// returns the same constant object from then on. The reference therefore stays valid for the rest
// of the program, and callers need neither copy nor free it.
const ui::DialogTemplate& aboutDialogTemplate() {
  // The values are positional: dialog id, caption, width, height, then the controls. Each control
  // gives its kind, id, text and a rectangle of x, y, width and height, with a style where one is
  // needed. Here the list and the button both end at 526, which leaves the 14 pixels on the right
  // that the icon has on the left.
  static const ui::DialogTemplate tpl{
      IDD_ABOUTBOX,
      kAboutCaption,
      540,
      170,
      {
          {ui::Kind::Static, -1, "144", {14, 14, 48, 48}, ui::SS_ICON},
          {ui::Kind::ListBox, IDC_ABOUT_VERSIONS, "", {76, 14, 450, 104}},
          {ui::Kind::Button, ui::IDOK, "OK", {436, 130, 90, 28}, ui::BS_DEFPUSHBUTTON},
      },
  };
  return tpl;
}

// The sizes here are tied to the page templates below. A page is 400 x 520 and sits at 388, 32, so
// it ends at 788 and 552, just inside the tab control's 792 and 554. A larger page needs a larger
// tab control, and with it a larger dialog. In the bottom row the button pairs run from 8 to 304
// and from 604 to 792, which leaves 300 pixels free between them.
const ui::DialogTemplate& mainDialogTemplate() {
  // 800 x 600: the endpoint list on the left, the tab control on the right
  // (its tabs along the top, the pages at 388, 32 sitting on its page
  // area), both ending at 554; the buttons along the bottom. Everything
  // keeps 8 pixels from the window's sides.
  static const ui::DialogTemplate tpl{
      IDD_MIREVALE_DIALOG,
      kMainDialogCaption,
      800,
      600,
      {
          {ui::Kind::ListView, IDC_DEVICE_LIST, "", {8, 8, 370, 546}, ui::LVS_SINGLESEL | ui::LVS_SHOWSELALWAYS},
          {ui::Kind::TabCtrl, IDC_TABS, "", {384, 6, 408, 548}},
          {ui::Kind::Button, IDC_FIND_DEVICES, "Find Devices", {8, 562, 144, 28}},
          {ui::Kind::Button, IDC_SAVE_SETTINGS, "Save Settings", {160, 562, 144, 28}},
          // The menu's "&Help" keeps Alt+H: the button has its own key.
          {ui::Kind::Button, ID_HELP_BUTTON, "He&lp", {604, 562, 90, 28}},
          {ui::Kind::Button, ui::IDOK, "Close", {702, 562, 90, 28}, ui::BS_DEFPUSHBUTTON},
      },
  };
  return tpl;
}

// Builds a new menu on each call, unlike the shared templates, and hands its ownership to the
// caller. An item gets only a command id and a text here; what a command does has to be decided
// wherever its id is handled.
std::unique_ptr<ui::Menu> makeMainMenu() {
  auto menu = std::make_unique<ui::Menu>();
  // AppendPopup returns a reference to the new submenu. Each submenu is filled completely before
  // the next is appended, so no reference is used after the menu has grown again; keep this order
  // when adding items.
  ui::Menu& file = menu->AppendPopup("&File");
  file.AppendMenu(ID_FILE_EXIT, "E&xit");
  ui::Menu& tools = menu->AppendPopup("&Tools");
  // The letters marked with "&" must differ within one popup to be of use as keys: R, S and F are
  // taken in this one.
  tools.AppendMenu(ID_TOOLS_RECORD_EVENTS, "&Record Program Events to File");
  tools.AppendMenu(ID_TOOLS_SIP_DEFAULTS, "&Setup SIP Defaults");
  tools.AppendMenu(ID_TOOLS_FACTORY_DEFAULTS, "Set &Factory Defaults");
  ui::Menu& help = menu->AppendPopup("&Help");
  help.AppendMenu(ID_HELP_USING, "Help on using Lorvik Configuration");
  help.AppendMenu(ID_HELP_ONLINE_DOCS, "Online Documentation");
  help.AppendMenu(ID_HELP_WEBSITE, "Tavorin Website");
  // Sets the about entry apart from the entries that lead to help pages and the website.
  help.AppendSeparator();
  help.AppendMenu(ID_HELP_ABOUT, "&About");
  return menu;
}

// The caption is empty because the page is shown inside the tab control and has no title bar of
// its own. Plain labels carry id 0, while the firmware text has a real id so that "Unknown" can be
// replaced. Each field's label starts 4 pixels below the top of its field. The address group ends
// at 264 and its last field at 250, so another row of 30 pixels would need a taller group and a
// move of everything below. The SIP modes are numbered 0 to 2 by their position, so reordering
// them changes what a stored index means.
const ui::DialogTemplate& generalPageTemplate() {
  // Labels in the column at 10 (16 in the group), fields in the column at
  // 150 ending at 390 (330 in the group).
  static const ui::DialogTemplate tpl{
      IDD_GENERAL_PAGE,
      "",
      400,
      520,
      {
          {Kind::Static, 0, "Location Name", {10, 14, 134, 20}},
          {Kind::Edit, IDC_GEN_NAME, "", {150, 10, 240, 24}},
          {Kind::Static, 0, "SIP Mode", {10, 48, 134, 20}},
          {Kind::ComboBox, IDC_GEN_SIP_MODE, "", {150, 44, 240, 26}, 0, 0,
           {"Not a SIP Device", "Vantora and SIP Enabled", "SIP Stand Alone Device"}},
          {Kind::Group, 0, "Address", {6, 82, 388, 182}},
          {Kind::Check, IDC_GEN_DHCP, "Assign IP Automatically with DHCP", {16, 104, 368, 22}},
          {Kind::Static, 0, "IP Address", {16, 140, 128, 20}},
          {Kind::Edit, IDC_GEN_IP, "", {150, 136, 180, 24}},
          {Kind::Static, 0, "Subnet Mask", {16, 170, 128, 20}},
          {Kind::Edit, IDC_GEN_MASK, "", {150, 166, 180, 24}},
          {Kind::Static, 0, "Gateway", {16, 200, 128, 20}},
          {Kind::Edit, IDC_GEN_GATEWAY, "", {150, 196, 180, 24}},
          {Kind::Static, 0, "DNS Address", {16, 230, 128, 20}},
          {Kind::Edit, IDC_GEN_DNS, "", {150, 226, 180, 24}},
          {Kind::Static, 0, "Firmware Version", {10, 282, 148, 20}},
          {Kind::Static, IDC_GEN_FIRMWARE, "Unknown", {164, 282, 226, 20}},
          {Kind::Button, IDC_GEN_RESET, "Reset Factory Defaults", {150, 318, 220, 28}},
      },
  };
  return tpl;
}

// The relay mode and mic type lists have no items here, unlike "Audio Coding", and stay empty
// until code fills them. The "Set" button starts disabled and has to be enabled by code, and the
// profile name beside it is read-only, so it cannot be typed. ES_NUMBER limits typing to digits
// but knows nothing of the ranges: 0-63, 30-285 and 1-255 stand only in the label texts, so 99 can
// be typed as a mic level and a range check has to happen elsewhere. If a range changes, its label
// must change too.
const ui::DialogTemplate& advancedPageTemplate() {
  // Labels in the column at 10, fields in the column at 194 ending at 390.
  // Mic and Speaker are the options of the relay mode "Activate On...": in
  // the field column under the relay's, captioned in the label column. The
  // two addresses start right of their check boxes' texts and the last two
  // numbers right of their long labels, under the Set button; all end at
  // 390 with the column.
  static const ui::DialogTemplate tpl{
      IDD_ADVANCED_PAGE,
      "",
      400,
      520,
      {
          {Kind::Static, 0, "Relay Activation", {10, 14, 176, 20}},
          {Kind::ComboBox, IDC_ADV_RELAY_MODE, "", {194, 10, 196, 26}},
          {Kind::Static, 0, "Door Relay Activate", {10, 46, 176, 20}},
          {Kind::Edit, IDC_ADV_RELAY_SECONDS, "", {194, 42, 48, 24}, ui::ES_NUMBER},
          {Kind::Static, 0, "Sec", {250, 46, 40, 20}},
          {Kind::Static, 0, "Activate on:", {10, 74, 176, 20}},
          {Kind::Check, IDC_ADV_RELAY_MIC, "Mic", {194, 72, 76, 22}},
          {Kind::Check, IDC_ADV_RELAY_SPEAKER, "Speaker", {276, 72, 114, 22}},
          {Kind::Check, IDC_ADV_CALL_BUTTON, "Call Button", {10, 100, 140, 22}},
          {Kind::Check, IDC_ADV_HANDSET, "Handset", {158, 100, 110, 22}},
          {Kind::Check, IDC_ADV_PLUS_SPEAKER, "+Speaker", {276, 100, 114, 22}},
          {Kind::Check, IDC_ADV_ST_ADA, "ST/ADA Mode", {10, 126, 140, 22}},
          {Kind::Check, IDC_ADV_DISABLE_AGC, "Disable AGC", {158, 126, 140, 22}},
          {Kind::Static, 0, "Mic Level (0-63)", {10, 160, 176, 20}},
          {Kind::Edit, IDC_ADV_MIC_LEVEL, "", {194, 156, 48, 24}, ui::ES_NUMBER},
          {Kind::Static, 0, "Default Mic Type", {10, 190, 176, 20}},
          {Kind::ComboBox, IDC_ADV_MIC_TYPE, "", {194, 186, 196, 26}},
          {Kind::Static, 0, "Audio Coding", {10, 222, 176, 20}},
          {Kind::ComboBox, IDC_ADV_CODING, "", {194, 218, 110, 26}, 0, 0, {"PCM", "uLaw"}},
          {Kind::Static, 0, "Audio Profile", {10, 254, 176, 20}},
          {Kind::Edit, IDC_ADV_PROFILE_NAME, "", {194, 250, 138, 24}, ui::ES_READONLY},
          {Kind::Button, IDC_ADV_PROFILE_SET, "Set", {340, 249, 50, 26}, ui::WS_DISABLED},
          {Kind::Check, IDC_ADV_TRACKING, "KX9 Tracking Enabled", {10, 283, 212, 22}},
          {Kind::Edit, IDC_ADV_TRACKING_ADDRESS, "", {230, 282, 160, 24}},
          {Kind::Check, IDC_ADV_USE_EXTERNAL, "Use External Address", {10, 313, 212, 22}},
          {Kind::Edit, IDC_ADV_EXTERNAL_ADDRESS, "", {230, 312, 160, 24}},
          {Kind::Static, 0, "Keep-Alive Period (30-285)", {10, 348, 314, 20}},
          {Kind::Edit, IDC_ADV_KEEP_ALIVE, "", {340, 344, 50, 24}, ui::ES_NUMBER},
          {Kind::Static, 0, "REGISTER Retry Period (1-255)", {10, 376, 314, 20}},
          {Kind::Edit, IDC_ADV_REGISTER_RETRY, "", {340, 372, 50, 24}, ui::ES_NUMBER},
          {Kind::Check, IDC_ADV_RE_REGISTER, "Re-REGISTER with fresh credentials", {10, 404, 380, 22}},
      },
  };
  return tpl;
}

// An address field ends at 194 + 126 = 320, which leaves 6 pixels before its port at 326. "Call
// End" starts at 146 so that 146 + 244 ends at 390 with the other fields; its label is cut to 128
// pixels, ending at 138, to stay clear of it. "Outdial Extension" has a check box where other rows
// have a label, so the row has two ids, one for the switch and one for the text. The check boxes
// at the bottom are spaced 24 pixels apart, not 28. The button ends at 510 of 520, so a further
// row does not fit without moving others.
const ui::DialogTemplate& sipPageTemplate() {
  // Labels in the column at 10, fields in the column at 194 ending at 390
  // (the addresses' ports in the column at 326); one row every 28 pixels.
  // "Call End" is wider than the column (its items need 244 pixels): it
  // ends in line with the fields and starts left of them.
  static const ui::DialogTemplate tpl{
      IDD_SIP_PAGE,
      "",
      400,
      520,
      {
          {Kind::Static, 0, "Address", {194, 10, 126, 20}},
          {Kind::Static, 0, "Port", {326, 10, 64, 20}},
          {Kind::Static, 0, "Primary Registrar", {10, 38, 176, 20}},
          {Kind::Edit, IDC_SIP_REGISTRAR1, "", {194, 34, 126, 24}},
          {Kind::Edit, IDC_SIP_REGISTRAR1_PORT, "", {326, 34, 64, 24}, ui::ES_NUMBER},
          {Kind::Static, 0, "Primary Server", {10, 66, 176, 20}},
          {Kind::Edit, IDC_SIP_SERVER1, "", {194, 62, 126, 24}},
          {Kind::Edit, IDC_SIP_SERVER1_PORT, "", {326, 62, 64, 24}, ui::ES_NUMBER},
          {Kind::Static, 0, "Secondary Registrar", {10, 94, 176, 20}},
          {Kind::Edit, IDC_SIP_REGISTRAR2, "", {194, 90, 126, 24}},
          {Kind::Edit, IDC_SIP_REGISTRAR2_PORT, "", {326, 90, 64, 24}, ui::ES_NUMBER},
          {Kind::Static, 0, "Secondary Server", {10, 122, 176, 20}},
          {Kind::Edit, IDC_SIP_SERVER2, "", {194, 118, 126, 24}},
          {Kind::Edit, IDC_SIP_SERVER2_PORT, "", {326, 118, 64, 24}, ui::ES_NUMBER},
          {Kind::Static, 0, "SIP Local Port", {10, 150, 176, 20}},
          {Kind::Edit, IDC_SIP_LOCAL_PORT, "", {194, 146, 64, 24}, ui::ES_NUMBER},
          {Kind::Static, 0, "RTP Port", {10, 178, 176, 20}},
          {Kind::Edit, IDC_SIP_RTP_PORT, "", {194, 174, 64, 24}, ui::ES_NUMBER},
          {Kind::Static, 0, "SIP Extension", {10, 206, 176, 20}},
          {Kind::Edit, IDC_SIP_EXTENSION, "", {194, 202, 196, 24}},
          {Kind::Static, 0, "SIP Password", {10, 234, 176, 20}},
          {Kind::Edit, IDC_SIP_PASSWORD, "", {194, 230, 196, 24}},
          {Kind::Static, 0, "SIP Authentication", {10, 262, 176, 20}},
          {Kind::Edit, IDC_SIP_AUTHENTICATION, "", {194, 258, 196, 24}},
          {Kind::Check, IDC_SIP_OUTDIAL_ON, "Outdial Extension", {10, 288, 176, 22}},
          {Kind::Edit, IDC_SIP_OUTDIAL, "", {194, 286, 196, 24}},
          {Kind::Static, 0, "Door Open Code", {10, 318, 176, 20}},
          {Kind::Edit, IDC_SIP_DOOR_CODE, "", {194, 314, 64, 24}},
          {Kind::Static, 0, "Then press #", {266, 318, 124, 20}},
          {Kind::Static, 0, "Call Timeout", {10, 346, 176, 20}},
          {Kind::Edit, IDC_SIP_CALL_TIMEOUT, "", {194, 342, 64, 24}, ui::ES_NUMBER},
          {Kind::Static, 0, "Call End", {10, 374, 128, 20}},
          {Kind::ComboBox, IDC_SIP_CALL_END, "", {146, 370, 244, 26}, 0, 0,
           {"No Call End @ Station", "PTT ends call", "Sensor Activate ends call"}},
          {Kind::Check, IDC_SIP_FULL_DUPLEX, "Full Duplex", {10, 404, 176, 22}},
          {Kind::Check, IDC_SIP_DEFAULT_LISTEN, "Default to Listen", {194, 404, 196, 22}},
          {Kind::Check, IDC_SIP_PEER_TO_PEER, "Peer-to-Peer", {10, 428, 176, 22}},
          {Kind::Check, IDC_SIP_REGISTRAR_PROXY, "Registrar is Proxy", {194, 428, 196, 22}},
          {Kind::Check, IDC_SIP_ALWAYS_CONNECTED, "Always Connected", {10, 452, 176, 22}},
          {Kind::Check, IDC_SIP_TCP, "SIP / TCP", {194, 452, 196, 22}},
          {Kind::Button, IDC_SIP_APPLY_DEFAULTS, "Apply Defaults", {10, 482, 150, 28}},
      },
  };
  return tpl;
}

// The list ends at 190 and the buttons start at 200 and end at 290, so a margin of 10 remains all
// round. "Cancel" ends at 310, level with the list. "Done" carries IDOK, so code that handles this
// dialog meets the usual OK id despite the caption. The list's columns are not part of the
// template and have to be added when the dialog is set up.
const ui::DialogTemplate& audioProfilesTemplate() {
  static const ui::DialogTemplate tpl{
      IDD_AUDIO_PROFILES,
      "Audio Profiles",
      300,
      320,
      {
          {Kind::ListView,
           IDC_PROFILES_LIST,
           "",
           {10, 10, 180, 300},
           ui::LVS_SINGLESEL | ui::LVS_SHOWSELALWAYS},
          {Kind::Button, ui::IDOK, "Done", {200, 10, 90, 28}, ui::BS_DEFPUSHBUTTON},
          {Kind::Button, IDC_PROFILES_EDIT, "Edit", {200, 46, 90, 28}},
          {Kind::Button, ui::IDCANCEL, "Cancel", {200, 282, 90, 28}},
      },
  };
  return tpl;
}

// Arranged like the profile list dialog, only wider: the list ends at 270, the buttons run from
// 280 to 370, and "Cancel" ends level with the list at 330. The four editing buttons follow each
// other every 36 pixels and stand apart from "OK" above them. They have ids of their own, so they
// can be told from the buttons that end the dialog.
const ui::DialogTemplate& editCustomProfileTemplate() {
  static const ui::DialogTemplate tpl{
      IDD_EDIT_CUSTOM_PROFILE,
      "Edit Custom Profile",
      380,
      340,
      {
          {Kind::ListView,
           IDC_CUSTOM_LIST,
           "",
           {10, 10, 260, 320},
           ui::LVS_SINGLESEL | ui::LVS_SHOWSELALWAYS},
          {Kind::Button, ui::IDOK, "OK", {280, 10, 90, 28}, ui::BS_DEFPUSHBUTTON},
          {Kind::Button, IDC_CUSTOM_INSERT, "Insert", {280, 58, 90, 28}},
          {Kind::Button, IDC_CUSTOM_NEW, "New", {280, 94, 90, 28}},
          {Kind::Button, IDC_CUSTOM_EDIT, "Edit", {280, 130, 90, 28}},
          {Kind::Button, IDC_CUSTOM_DELETE, "Delete", {280, 166, 90, 28}},
          {Kind::Button, ui::IDCANCEL, "Cancel", {280, 302, 90, 28}},
      },
  };
  return tpl;
}

// The "0x" in front of each field is a mere label and not part of the field's text. The fields
// have no ES_NUMBER because hex digits include the letters A to F, which that style would keep
// out; whatever reads them has to check the characters and the length itself. The string table
// words those limits as 1 to 4 digits for the register and 1 or 2 for the value.
const ui::DialogTemplate& customRegisterTemplate() {
  static const ui::DialogTemplate tpl{
      IDD_CUSTOM_REGISTER,
      "Add / Edit Custom Register",
      320,
      130,
      {
          {Kind::Static, 0, "Register", {10, 14, 74, 20}},
          {Kind::Static, 0, "0x", {90, 14, 24, 20}},
          {Kind::Edit, IDC_PAIR_REGISTER, "", {120, 10, 90, 24}},
          {Kind::Static, 0, "Value", {10, 48, 74, 20}},
          {Kind::Static, 0, "0x", {90, 48, 24, 20}},
          {Kind::Edit, IDC_PAIR_VALUE, "", {120, 44, 90, 24}},
          {Kind::Button, ui::IDOK, "OK", {120, 90, 90, 28}, ui::BS_DEFPUSHBUTTON},
          {Kind::Button, ui::IDCANCEL, "Cancel", {220, 90, 90, 28}},
      },
  };
  return tpl;
}

// Offers the SIP page's fields except extension, password, authentication and outdial, which have
// no counterpart here. The ids are a separate IDC_SIPDEF_ set, and some check boxes stand in other
// places than on the page ("Peer-to-Peer" is on the right here, on the left there), so fields must
// be matched by id and not by position. The RTP port shares the row of the local port, its label
// ending at 370 before the field at 376. The "Call End" items repeat the page's list in the same
// order; change both together, or the same index would mean different things.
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

// Finds a template by its dialog id. Only the template asked for is built, on its first request,
// and repeated calls with one id return the same pointer, which the caller must not delete. A new
// dialog needs a case here as well as its own function, or looking it up by id gives nullptr.
const ui::DialogTemplate* dialogTemplate(int id) {
  switch (id) {
    case IDD_ABOUTBOX:
      // The function returns a reference to its static object, so the address taken here is that
      // object's and outlives the call.
      return &aboutDialogTemplate();
    case IDD_MIREVALE_DIALOG:
      return &mainDialogTemplate();
    case IDD_GENERAL_PAGE:
      return &generalPageTemplate();
    case IDD_ADVANCED_PAGE:
      return &advancedPageTemplate();
    case IDD_SIP_PAGE:
      return &sipPageTemplate();
    case IDD_AUDIO_PROFILES:
      return &audioProfilesTemplate();
    case IDD_EDIT_CUSTOM_PROFILE:
      return &editCustomProfileTemplate();
    case IDD_CUSTOM_REGISTER:
      return &customRegisterTemplate();
    case IDD_SIP_DEFAULTS:
      return &sipDefaultsTemplate();
    // An id without a template is an expected outcome and reported as nullptr, so callers have to
    // test the pointer before using it.
    default:
      return nullptr;
  }
}

}  // namespace mirevale
