// Every dialog template of the program with what its layout promises: the
// margins its controls keep from its edges, the controls that share a left
// or right edge (a column), and the longest text each bounded edit must
// show whole. dialog_layout_test.cpp checks the rectangles against it,
// dialog_layout_qt_test.cpp the texts in the Qt window.
#pragma once

#include "dialogs/about_dlg.h"
#include "dialogs/audio_profiles_dlg.h"
#include "dialogs/sip_defaults_dlg.h"
#include "main_dialog/main_dlg.h"
#include "pages/page_advanced.h"
#include "pages/page_general.h"
#include "pages/page_sip.h"
#include "texts/language.h"
#include "texts/resource.h"

#include "platform/ui/ui.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace layouttest {

using namespace mirevale;

struct Margins {
  int left, top, right, bottom;
};

enum class Edge { Left, Right };

struct Column {
  Edge edge;
  std::vector<int> ids;
};

struct Layout {
  const char* name;
  const ui::DialogTemplate& (*tpl)();
  Margins margins;
  std::vector<Column> columns;
  std::vector<std::pair<int, std::string>> longest;  // edit id, its longest text
};

inline constexpr const char* kPort = "65535";
inline constexpr const char* kAddress = "255.255.255.255";

// The pages sit on the main dialog's tab control: their margins are kept
// from the page's rectangle, which keeps clear of the tab's frame itself.
// A group box's frame may stand 4 pixels outside the column it encloses.
inline const std::vector<Layout>& layouts() {
  static const std::vector<Layout> all{
      {"main dialog",
       mainDialogTemplate,
       // The tab control's top is its selected tab, raised 2 pixels above
       // the others (which are in line with the list).
       {8, 6, 8, 10},
       {{Edge::Right, {IDC_TABS, ui::IDOK}}, {Edge::Left, {IDC_DEVICE_LIST, IDC_FIND_DEVICES}}},
       {}},
      {"General page",
       generalPageTemplate,
       {6, 10, 6, 10},
       {{Edge::Left,
         {IDC_GEN_NAME, IDC_GEN_SIP_MODE, IDC_GEN_IP, IDC_GEN_MASK, IDC_GEN_GATEWAY, IDC_GEN_DNS,
          IDC_GEN_RESET}},
        {Edge::Right, {IDC_GEN_NAME, IDC_GEN_SIP_MODE, IDC_GEN_FIRMWARE}},
        {Edge::Right, {IDC_GEN_IP, IDC_GEN_MASK, IDC_GEN_GATEWAY, IDC_GEN_DNS}}},
       {{IDC_GEN_IP, kAddress},
        {IDC_GEN_MASK, kAddress},
        {IDC_GEN_GATEWAY, kAddress},
        {IDC_GEN_DNS, kAddress}}},
      {"SIP page",
       sipPageTemplate,
       {6, 10, 6, 10},
       {{Edge::Left,
         {IDC_SIP_REGISTRAR1, IDC_SIP_SERVER1, IDC_SIP_REGISTRAR2, IDC_SIP_SERVER2, IDC_SIP_LOCAL_PORT,
          IDC_SIP_RTP_PORT, IDC_SIP_EXTENSION, IDC_SIP_PASSWORD, IDC_SIP_AUTHENTICATION, IDC_SIP_OUTDIAL,
          IDC_SIP_DOOR_CODE, IDC_SIP_CALL_TIMEOUT, IDC_SIP_DEFAULT_LISTEN, IDC_SIP_REGISTRAR_PROXY,
          IDC_SIP_TCP}},
        {Edge::Right,
         {IDC_SIP_REGISTRAR1_PORT, IDC_SIP_SERVER1_PORT, IDC_SIP_REGISTRAR2_PORT, IDC_SIP_SERVER2_PORT,
          IDC_SIP_EXTENSION, IDC_SIP_PASSWORD, IDC_SIP_AUTHENTICATION, IDC_SIP_OUTDIAL, IDC_SIP_CALL_END}},
        {Edge::Left,
         {IDC_SIP_REGISTRAR1_PORT, IDC_SIP_SERVER1_PORT, IDC_SIP_REGISTRAR2_PORT, IDC_SIP_SERVER2_PORT}},
        {Edge::Right, {IDC_SIP_REGISTRAR1, IDC_SIP_SERVER1, IDC_SIP_REGISTRAR2, IDC_SIP_SERVER2}},
        {Edge::Right, {IDC_SIP_LOCAL_PORT, IDC_SIP_RTP_PORT, IDC_SIP_DOOR_CODE, IDC_SIP_CALL_TIMEOUT}},
        {Edge::Left,
         {IDC_SIP_OUTDIAL_ON, IDC_SIP_FULL_DUPLEX, IDC_SIP_PEER_TO_PEER, IDC_SIP_ALWAYS_CONNECTED,
          IDC_SIP_APPLY_DEFAULTS}}},
       {{IDC_SIP_REGISTRAR1_PORT, kPort},
        {IDC_SIP_SERVER1_PORT, kPort},
        {IDC_SIP_REGISTRAR2_PORT, kPort},
        {IDC_SIP_SERVER2_PORT, kPort},
        {IDC_SIP_LOCAL_PORT, kPort},
        {IDC_SIP_RTP_PORT, kPort},
        {IDC_SIP_DOOR_CODE, "9999"},
        {IDC_SIP_CALL_TIMEOUT, "255"}}},
      {"Advanced page",
       advancedPageTemplate,
       {6, 10, 6, 10},
       {{Edge::Left,
         {IDC_ADV_RELAY_MODE, IDC_ADV_RELAY_SECONDS, IDC_ADV_RELAY_MIC, IDC_ADV_MIC_LEVEL, IDC_ADV_MIC_TYPE,
          IDC_ADV_CODING, IDC_ADV_PROFILE_NAME}},
        {Edge::Right,
         {IDC_ADV_RELAY_MODE, IDC_ADV_MIC_TYPE, IDC_ADV_PROFILE_SET, IDC_ADV_TRACKING_ADDRESS,
          IDC_ADV_EXTERNAL_ADDRESS, IDC_ADV_KEEP_ALIVE, IDC_ADV_REGISTER_RETRY}},
        {Edge::Left, {IDC_ADV_PROFILE_SET, IDC_ADV_KEEP_ALIVE, IDC_ADV_REGISTER_RETRY}},
        {Edge::Left, {IDC_ADV_TRACKING_ADDRESS, IDC_ADV_EXTERNAL_ADDRESS}},
        {Edge::Left, {IDC_ADV_RELAY_SPEAKER, IDC_ADV_PLUS_SPEAKER}},
        {Edge::Left, {IDC_ADV_HANDSET, IDC_ADV_DISABLE_AGC}},
        {Edge::Left,
         {IDC_ADV_CALL_BUTTON, IDC_ADV_ST_ADA, IDC_ADV_TRACKING, IDC_ADV_USE_EXTERNAL, IDC_ADV_RE_REGISTER}}},
       {{IDC_ADV_RELAY_SECONDS, "255"},
        {IDC_ADV_MIC_LEVEL, "63"},
        {IDC_ADV_PROFILE_NAME, "Not Applicable"},  // longer profile names show whole as a tooltip
        {IDC_ADV_TRACKING_ADDRESS, kAddress},
        {IDC_ADV_EXTERNAL_ADDRESS, kAddress},
        {IDC_ADV_KEEP_ALIVE, "285"},
        {IDC_ADV_REGISTER_RETRY, "255"}}},
      {"SIP Defaults",
       sipDefaultsTemplate,
       {10, 10, 10, 10},
       {{Edge::Left,
         {IDC_SIPDEF_REGISTRAR1, IDC_SIPDEF_SERVER1, IDC_SIPDEF_REGISTRAR2, IDC_SIPDEF_SERVER2,
          IDC_SIPDEF_LOCAL_PORT, IDC_SIPDEF_RELAY_CODE, IDC_SIPDEF_CALL_TIMEOUT, IDC_SIPDEF_CALL_END,
          IDC_SIPDEF_DEFAULT_LISTEN, IDC_SIPDEF_PEER_TO_PEER, IDC_SIPDEF_TCP}},
        {Edge::Right,
         {IDC_SIPDEF_REGISTRAR1_PORT, IDC_SIPDEF_SERVER1_PORT, IDC_SIPDEF_REGISTRAR2_PORT,
          IDC_SIPDEF_SERVER2_PORT, IDC_SIPDEF_RTP_PORT, IDC_SIPDEF_CALL_END, ui::IDCANCEL}},
        {Edge::Left,
         {IDC_SIPDEF_REGISTRAR1_PORT, IDC_SIPDEF_SERVER1_PORT, IDC_SIPDEF_REGISTRAR2_PORT,
          IDC_SIPDEF_SERVER2_PORT, IDC_SIPDEF_RTP_PORT}},
        {Edge::Right, {IDC_SIPDEF_REGISTRAR1, IDC_SIPDEF_SERVER1, IDC_SIPDEF_REGISTRAR2, IDC_SIPDEF_SERVER2}},
        {Edge::Right, {IDC_SIPDEF_LOCAL_PORT, IDC_SIPDEF_RELAY_CODE, IDC_SIPDEF_CALL_TIMEOUT}}},
       {{IDC_SIPDEF_REGISTRAR1_PORT, kPort},
        {IDC_SIPDEF_SERVER1_PORT, kPort},
        {IDC_SIPDEF_REGISTRAR2_PORT, kPort},
        {IDC_SIPDEF_SERVER2_PORT, kPort},
        {IDC_SIPDEF_LOCAL_PORT, kPort},
        {IDC_SIPDEF_RTP_PORT, kPort},
        {IDC_SIPDEF_RELAY_CODE, "9999"},
        {IDC_SIPDEF_CALL_TIMEOUT, "255"}}},
      {"Audio Profiles",
       audioProfilesTemplate,
       {10, 10, 10, 10},
       {{Edge::Left, {ui::IDOK, IDC_PROFILES_EDIT, ui::IDCANCEL}}},
       {}},
      {"Edit Custom Profile",
       editCustomProfileTemplate,
       {10, 10, 10, 10},
       {{Edge::Left,
         {ui::IDOK, IDC_CUSTOM_INSERT, IDC_CUSTOM_NEW, IDC_CUSTOM_EDIT, IDC_CUSTOM_DELETE, ui::IDCANCEL}}},
       {}},
      {"Add / Edit Custom Register",
       customRegisterTemplate,
       {10, 10, 10, 10},
       {{Edge::Left, {IDC_PAIR_REGISTER, IDC_PAIR_VALUE, ui::IDOK}},
        {Edge::Right, {IDC_PAIR_REGISTER, IDC_PAIR_VALUE, ui::IDOK}}},
       {{IDC_PAIR_REGISTER, "0xFFFF"}, {IDC_PAIR_VALUE, "0xFF"}}},
      {"About", aboutDialogTemplate, {14, 14, 14, 12}, {{Edge::Right, {IDC_ABOUT_VERSIONS, ui::IDOK}}}, {}},
  };
  return all;
}

inline void PrintTo(const Layout& l, std::ostream* os) {
  *os << l.name;
}

// A layout's name as a test's name: its letters and digits.
inline std::string layoutTestName(const ::testing::TestParamInfo<Layout>& i) {
  std::string n;
  for (const char* p = i.param.name; *p; ++p)
    if (std::isalnum(static_cast<unsigned char>(*p))) n += *p;
  return n;
}

// The program's own texts, and each language file of the repository
// (TEST_LANG_DIR): every layout check runs for each.
struct Language {
  std::string name;  // "English", "Mirevale0407"
  int id = 0;        // 0: the program's own texts
};

inline void PrintTo(const Language& l, std::ostream* os) {
  *os << l.name;
}

inline std::vector<Language> languages() {
  std::vector<Language> out{{"English", 0}};
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(TEST_LANG_DIR))
    if (e.path().extension() == ".lang") files.push_back(e.path().stem().string());
  std::sort(files.begin(), files.end());
  for (const std::string& f : files) {
    // "Mirevale0407": the id in hex after the program's name.
    const int id = std::stoi(f.substr(f.size() - 4), nullptr, 16);
    out.push_back({f, id});
  }
  return out;
}

// Fills table as the program does for the language; every entry of a
// repository file must be one the program uses.
inline void loadInto(const Language& l, ui::StringTable& table) {
  if (l.id == 0) return;
  LanguageLoad r = loadLanguage(TEST_LANG_DIR, {l.id}, table, "Mirevale");
  ASSERT_EQ(r.id, l.id) << ::testing::PrintToString(r.log);
  EXPECT_EQ(r.log.size(), 1u) << "entries the program cannot use: " << ::testing::PrintToString(r.log);
}

inline std::string languageTestName(const ::testing::TestParamInfo<Language>& i) {
  return i.param.name;
}

// The page templates, hosted at (kPageX, kPageY) on the main dialog.
inline const std::vector<const ui::DialogTemplate*>& pageTemplates() {
  static const std::vector<const ui::DialogTemplate*> all{&generalPageTemplate(), &sipPageTemplate(),
                                                          &advancedPageTemplate()};
  return all;
}

}  // namespace layouttest
