// Language files: the reader, the choice among the candidates, what a file
// changes, and the program run in German. The program run loads the
// library: private network namespace only.
#include "box_texts.h"
#include "language.h"
#include "main_dlg.h"
#include "program_run.h"
#include "about_dlg.h"
#include "audio_profiles_dlg.h"
#include "page_advanced.h"
#include "page_general.h"
#include "page_sip.h"
#include "resource.h"
#include "scratch_home.h"
#include "sip_defaults_dlg.h"
#include "text_format.h"

#include "platform/registry.h"
#include "platform/ui/headless.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <set>
#include <tuple>

using namespace mirevale;
namespace fs = std::filesystem;

namespace {

// The folder with the German test file, set by the build. The tests read or copy from it and write
// their own files to scratch folders.
const std::string kTestLang = TEST_LANG_DIR;

TEST(LanguageFile, ReadsTheEntriesOfTheTestFile) {
  LanguageFile lf;
  std::string error;
  ASSERT_TRUE(parseLanguageText(readAll(kTestLang + "/Mirevale0407.lang"), lf, error)) << error;
  EXPECT_EQ(lf.id, 0x0407);
  EXPECT_EQ(lf.name, "Deutsch (Deutschland)");
  ASSERT_FALSE(lf.entries.empty());
  EXPECT_EQ(lf.entries[0].kind, LanguageEntry::Kind::String);
  EXPECT_EQ(lf.entries[0].first, 104);
  EXPECT_EQ(lf.entries[0].text, "Standortname");
  // Lines count from 1. An entry carries its line so that the loader can name it in the log when
  // the entry turns out to be unusable.
  EXPECT_EQ(lf.entries[0].line, 7);
}

TEST(LanguageFile, MalformedLinesAreNamed) {
  // Each text is a whole language file, so the line in the error counts from the text's first
  // line. The three encoding cases differ: 0xff never occurs in UTF-8, 0xc3 opens a two-byte
  // character but is followed by the quote, and ed a0 80 has the right shape but encodes a
  // surrogate, which UTF-8 does not allow.
  struct Case {
    const char* text;
    const char* error;  // "" when it parses
  } cases[] = {
      {"language 0x0407 \"D\"\nstring 104 \"a\\\"b\\\\c\\nd\\te\" # comment\n", ""},
      {"# only a comment\n\nlanguage 7 \"D\"\n", ""},
      {"", "line 1: the file has no \"language\" entry"},
      {"string 104 \"x\"\n", "line 1: the file must start with its \"language\" entry"},
      {"language 0x0407 \"D\"\nlanguage 0x0407 \"D\"\n", "line 2: a second \"language\" entry"},
      {"language 0x0407 \"D\"\nstring 104 \"open\n", "line 2: a text without its closing quote"},
      {"language 0x0407 \"D\"\nstring 104 \"a\\qb\"\n", "line 2: unknown escape \\q"},
      {"language 0x0407 \"D\"\nstring 104 Standort\n", "line 2: an entry is a word, an id and a quoted text"},
      {"language 0x0407 \"D\"\nstring 10x4 \"x\"\n", "line 2: \"10x4\" is no string id"},
      {"language 0x0407 \"D\"\ndialog 132 \"x\"\n",
       "line 2: \"132\" is not two ids with a slash between them"},
      {"language 0x0407 \"D\"\ncaption 132 \"x\"\n", "line 2: unknown entry \"caption\""},
      {"language 0x10000 \"D\"\n", "line 1: \"0x10000\" is no language id"},
      {"language 0x0407 \"D\"\n\nstring 104 \"\xff\"\n", "line 3: not UTF-8 text"},
      {"language 0x0407 \"D\"\nstring 104 \"\xc3\"\n", "line 2: not UTF-8 text"},
      {"language 0x0407 \"D\"\nstring 104 \"\xed\xa0\x80\"\n", "line 2: not UTF-8 text"},
      // Places, items and controls without an id.
      {"language 7 \"D\"\ndialog 132/1007 \"x\" 16 104 368 22\ndialog 132/0 \"x\" 400 520\n", ""},
      {"language 7 \"D\"\ndialog 132/#0 \"x\"\nitem 132/1080/2 \"y\"\nitem 132/#3/0 \"z\"\n", ""},
      {"language 7 \"D\"\ndialog 132/1007 \"x\" 16 104\n",
       "line 2: a control's place is four numbers: x, y, width and height"},
      {"language 7 \"D\"\ndialog 132/0 \"x\" 1 2 3 4\n", "line 2: a dialog's size is two numbers: width and height"},
      {"language 7 \"D\"\ndialog 132/1007 \"x\" 16 104 368\n", "line 2: an entry is a word, an id and a quoted text"},
      {"language 7 \"D\"\ndialog 132/1007 \"x\" 16 104 368 \"22\"\n", "line 2: a place is numbers, not a text"},
      {"language 7 \"D\"\ndialog 132/1007 \"x\" 16 104 4001 22\n", "line 2: \"4001\" is no place (0 to 4000 pixels)"},
      {"language 7 \"D\"\ndialog 132/1007 \"x\" 16 -4 368 22\n", "line 2: \"-4\" is no place"},
      {"language 7 \"D\"\ndialog 132/1007 \"x\" 16 104 0 22\n", "line 2: a width or height of 0"},
      {"language 7 \"D\"\nstring 104 \"x\" 1 2 3 4\n", "line 2: an entry is a word, an id and a quoted text"},
      {"language 7 \"D\"\ndialog 132/#x \"x\"\n", "line 2: \"132/#x\" is not two ids with a slash between them"},
      {"language 7 \"D\"\nitem 132/1080 \"x\"\n", "line 2: \"132/1080\" is not three ids with a slash between them"},
  };
  for (const Case& c : cases) {
    LanguageFile lf;
    std::string error;
    bool ok = parseLanguageText(c.text, lf, error);
    // An empty expected error means that the text must parse. It cannot go through the comparison
    // below, because every string starts with the empty one.
    if (!*c.error) {
      EXPECT_TRUE(ok) << c.text << ": " << error;
    } else {
      EXPECT_FALSE(ok) << c.text;
      // Only the start of the message is compared: rfind with position 0 finds the text there or
      // not at all. The expected error for -4 can therefore stop at "is no place" and leave out
      // whatever follows.
      EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.text << ": " << error;
    }
  }
}

// A scratch folder plays the program's folder. A test puts language files there, calls load() with
// the candidate ids, and then looks at the returned id and log and at table_, which holds the
// resulting texts.
class Languages : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed ASSERT in SetUp makes googletest skip the test body, so no test goes on without its
    // folder.
    ASSERT_TRUE(home_.ok());
    dir_ = home_.path() + "/program";
    fs::create_directories(dir_);
  }
  // The id only chooses the file's name. The language named inside comes from the text, so a test
  // can make the two disagree.
  void put(int id, const std::string& text) { writeText(dir_ + "/" + languageFileName(id), text); }
  void putTestFile(int id) {
    fs::copy_file(kTestLang + "/" + languageFileName(id), dir_ + "/" + languageFileName(id),
                  fs::copy_options::overwrite_existing);
  }
  static std::string simple(int id, const std::string& body = "") {
    char head[64];
    std::snprintf(head, sizeof head, "language 0x%04x \"L\"\n", id);
    return head + body;
  }
  // Starts from a new table each time, so texts of an earlier load cannot pass for texts of this
  // one. The English strings 100 to 124 go in before the file is read: a string whose translation
  // is missing or refused then still gives its English text.
  LanguageLoad load(const std::vector<int>& candidates) {
    table_ = ui::StringTable();
    for (int id = 100; id <= 124; ++id)
      if (const char* e = englishString(id)) table_.set(id, e);
    return loadLanguage(dir_, candidates, table_, "Mirevale");
  }

  ScratchHome home_{"mvlang"};
  std::string dir_;
  ui::StringTable table_;
};

// The four steps are the user's language, its low byte, the system's language and its low byte.
// With de_DE for the user and fr_FR for the system the candidates are 0x0407, 0x0007, 0x040c and
// 0x000c, so a folder with only the two French files gives 0x040c. The cases also show
// LC_MESSAGES, LC_ALL and LANGUAGE each winning over LANG, except that LANGUAGE does not count
// when LANG is C.
TEST_F(Languages, TheFirstCandidateThatLoadsWinsInTheFourStepOrder) {
  // Both paths lie in the scratch folder, so the machine's own locale files play no part. conf is
  // never written here; a system language comes from deb alone.
  const std::string deb = home_.path() + "/default-locale", conf = home_.path() + "/locale.conf";
  struct Case {
    std::vector<int> files;                  // language files present
    std::map<std::string, std::string> env;  // the user's environment
    const char* systemLocale;                // the system's file, null: none
    int used;                                // the language loaded, 0: none
  } cases[] = {
      {{0x0407, 0x0007}, {{"LANG", "de_DE.UTF-8"}}, nullptr, 0x0407},
      {{0x0007}, {{"LANG", "de_DE.UTF-8"}}, nullptr, 0x0007},  // its low byte
      {{0x0007}, {{"LANG", "de_AT.UTF-8"}}, nullptr, 0x0007},  // every German reaches the neutral file
      {{0x040c, 0x000c}, {{"LANG", "de_DE.UTF-8"}}, "fr_FR.UTF-8", 0x040c},  // the system's language
      {{0x000c}, {{"LANG", "de_DE.UTF-8"}}, "fr_CA.UTF-8", 0x000c},          // its low byte
      {{0x0407, 0x040c}, {{"LANG", "fr_FR.UTF-8"}, {"LC_MESSAGES", "de_DE.UTF-8"}}, nullptr, 0x0407},
      {{0x0407, 0x040c}, {{"LANG", "de_DE.UTF-8"}, {"LC_ALL", "fr_FR.UTF-8"}}, nullptr, 0x040c},
      {{0x0407, 0x040c}, {{"LANG", "de_DE.UTF-8"}, {"LANGUAGE", "fr_FR:de_DE"}}, nullptr, 0x040c},
      {{0x0407, 0x040c},
       {{"LANG", "C"}, {"LANGUAGE", "fr_FR"}},
       "de_DE.UTF-8",
       0x0407},  // C ignores LANGUAGE
      {{0x0407}, {{"LANG", "C.UTF-8"}}, nullptr, 0},
      {{}, {{"LANG", "de_DE.UTF-8"}}, "fr_FR.UTF-8", 0},
      {{0x0409}, {{"LANG", "en_US.UTF-8"}}, nullptr, 0x0409},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.env) + " system " + (c.systemLocale ? c.systemLocale : "-"));
    // A file left over from the case before could win over the one this case expects.
    for (const auto& e : fs::directory_iterator(dir_)) fs::remove(e.path());
    // String 104 of each file holds that file's id in decimal, "L1031" for 0x0407, so the table
    // itself shows which file filled it.
    for (int id : c.files) put(id, simple(id, "string 104 \"L" + std::to_string(id) + "\"\n"));
    // Removed even when the case writes no new one, because a case without a system locale must
    // not see the previous one.
    fs::remove(deb);
    if (c.systemLocale) writeText(deb, std::string("LANG=\"") + c.systemLocale + "\"\n");
    // Stands in for the process environment. An unset variable reads as empty, and the variables
    // of whoever runs the tests are not consulted.
    auto env = [&](const char* name) {
      auto it = c.env.find(name);
      return it == c.env.end() ? std::string() : it->second;
    };
    LanguageLoad r = load(programLanguageCandidates(env, deb, conf));
    EXPECT_EQ(r.id, c.used);
    ASSERT_FALSE(r.log.empty());
    char want[64];
    if (c.used) {
      std::snprintf(want, sizeof want, "Loaded language for 0x%04x", c.used);
      EXPECT_EQ(table_.get(104), "L" + std::to_string(c.used));
      EXPECT_EQ(r.path, dir_ + "/" + languageFileName(c.used));
    } else {
      // With no usable file the log ends by naming the program instead of a language id, and the
      // English text put in by load() stays.
      std::snprintf(want, sizeof want, "Loaded language from Mirevale");
      EXPECT_EQ(table_.get(104), "Location Name");
    }
    // Only the last line is compared, as lines about files that were passed over may come before
    // it.
    EXPECT_EQ(r.log.back(), want);
  }
}

TEST_F(Languages, ADamagedFileIsPassedOverForTheNext) {
  put(0x0407, simple(0x0407, "string 104 \"broken\n"));
  putTestFile(0x0007);
  LanguageLoad r = load({0x0407, 0x0007});
  EXPECT_EQ(r.id, 0x0007);
  EXPECT_EQ(table_.get(104), "Standort");
  // One line for the file passed over and one for the file loaded, in the order they were tried.
  ASSERT_EQ(r.log.size(), 2u);
  EXPECT_EQ(r.log[0], "Language file '" + dir_ +
                          "/Mirevale0407.lang' not used: line 2: a text without its closing quote");
  EXPECT_EQ(r.log[1], "Loaded language for 0x0007");

  // A file that names another language is passed over too.
  put(0x0407, simple(0x040c));
  // The second round runs on a new table as well, so nothing is left of the first load.
  r = load({0x0407, 0x0007});
  EXPECT_EQ(r.id, 0x0007);
  EXPECT_EQ(r.log[0],
            "Language file '" + dir_ + "/Mirevale0407.lang' not used: it names language 0x040c, not 0x0407");
}

TEST_F(Languages, EntriesTheProgramCannotUseAreDroppedOneByOne) {
  // The numbers beside the entries are their lines in the file. A translated string must keep the
  // conversions of its English text: 120 has one %s in English, so two are refused. String 104 has
  // none in English, so "100% sicher" is accepted although printf would read its "% s" as a
  // conversion.
  put(0x0407, simple(0x0407,
                     "string 120 \"%s %s\"\n"                   // 2: conversions differ
                     "string 121 \"Schnittstelle %d.%d.%d\"\n"  // 3: the same: used
                     "string 122 \"DLL %n\"\n"                  // 4: refused conversion
                     "string 999 \"x\"\n"                       // 5: no such string
                     "dialog 777/0 \"x\"\n"                     // 6: no such dialog
                     "dialog 102/4242 \"x\"\n"                  // 7: no such control
                     "menu 129/40000 \"x\"\n"                   // 8: no such command
                     "popup 129/9 \"x\"\n"                      // 9: no such popup
                     "string 0xF101 \"Zahl von %2 bis %1\"\n"   // 10: placeholders differ
                     "string 0xF100 \"Bitte eine Zahl.\"\n"     // 11: used
                     "string 104 \"100% sicher\"\n"));          // 12: shown as it is: used
  LanguageLoad r = load({0x0407});
  EXPECT_EQ(r.id, 0x0407);
  // A refused translation leaves the English text in place, so a later formatting call still finds
  // the conversions it has arguments for.
  EXPECT_EQ(table_.get(IDS_ABOUT_VERSION), "Lorvik Configuration Utility Version %s");
  EXPECT_EQ(table_.get(IDS_ABOUT_INTERFACE), "Schnittstelle %d.%d.%d");
  EXPECT_EQ(table_.get(IDS_ABOUT_DLL), "Vantora PassThru DLL Version %s");
  EXPECT_EQ(table_.get(ui::IDS_UI_PARSE_INT), "Bitte eine Zahl.");
  EXPECT_EQ(table_.get(104), "100% sicher");
  const std::string f = dir_ + "/Mirevale0407.lang line ";
  std::vector<std::string> want = {
      f + "2: string 120 must hold the conversions of its English text (\"Lorvik Configuration Utility "
          "Version "
          "%s\"); the English text is kept",
      f + "4: string 122 must hold the conversions of its English text (\"Vantora PassThru DLL Version "
          "%s\"); the "
          "English text is kept",
      f + "5: no string 999 in this program; ignored",
      f + "6: no dialog 777 in this program; ignored",
      f + "7: dialog 102 has no control 4242; ignored",
      f + "8: no menu command 129/40000 in this program; ignored",
      f + "9: no popup 129/9 in this program; ignored",
      f + "10: string 61697 must hold the placeholders of its English text; the English text is kept",
      "Loaded language for 0x0407",
  };
  // The whole log is compared, so an additional complaint about a good entry fails the test too.
  EXPECT_EQ(r.log, want);
}

// Places and item texts reach the dialog as the program builds it; an entry
// that cannot be used is named and the rest of the file still counts.
TEST_F(Languages, PlacesItemsAndUnnamedControlsReachTheDialog) {
  put(0x0407, simple(0x0407,
                     "dialog 132/1007 \"DHCP\" 16 104 300 22\n"      // 2: text and place
                     "dialog 132/#0 \"Standortname\"\n"             // 3: a label by its place
                     "item 132/1080/1 \"Vantora und SIP\"\n"        // 4: a combo box item
                     "dialog 132/#1 \"x\"\n"                        // 5: #1 has its id: refused
                     "dialog 132/#17 \"x\"\n"                       // 6: no such place
                     "item 132/1080/3 \"x\"\n"                      // 7: no such item
                     "item 132/1006/0 \"x\"\n"                      // 8: an edit has no items
                     "dialog 132/1036 \"x\" 150 500 220 28\n"       // 9: below the page's bottom
                     "dialog 132/1036 \"Zurücksetzen\" 150 318 220 28\n"
                     "dialog 139/0 \"Audioprofile\" 330 320\n"      // 11: a dialog's size
                     "dialog 139/1 \"Fertig\" 230 10 90 28\n"));    // 12: inside it: the size came first
  LanguageLoad r = load({0x0407});
  EXPECT_EQ(r.id, 0x0407);
  const std::string f = dir_ + "/Mirevale0407.lang line ";
  std::vector<std::string> want = {
      f + "5: dialog 132: control #1 has the id 1006; name it by its id; ignored",
      f + "6: dialog 132 has no control #17; ignored",
      f + "7: dialog 132: control 1080 has no item 3; ignored",
      f + "8: dialog 132: control 1006 has no item 0; ignored",
      f + "9: dialog 132: control 1036 would reach outside the dialog (400 x 520); ignored",
      "Loaded language for 0x0407",
  };
  EXPECT_EQ(r.log, want);
  // The translation is laid over the template: what the file names is replaced, and the rest keeps
  // its English text and its place.
  const ui::DialogTemplate g = ui::localizedTemplate(generalPageTemplate(), table_);
  EXPECT_EQ(g.controls[0].text, "Standortname");
  // Items are replaced one at a time. Only item 1 was named, so its neighbours stay English.
  EXPECT_EQ(g.controls[3].items, (std::vector<std::string>{"Not a SIP Device", "Vantora und SIP",
                                                           "SIP Stand Alone Device"}));
  EXPECT_EQ(g.controls[5].text, "DHCP");
  EXPECT_EQ(g.controls[5].rect, (ui::Rect{16, 104, 300, 22}));
  EXPECT_EQ(g.controls[16].text, "Zurücksetzen");
  EXPECT_EQ(g.controls[16].rect, (ui::Rect{150, 318, 220, 28}));
  EXPECT_EQ(g.controls[2].text, "SIP Mode");  // not named: the template's
  const ui::DialogTemplate p = ui::localizedTemplate(audioProfilesTemplate(), table_);
  EXPECT_EQ(p.width, 330);
  EXPECT_EQ(p.height, 320);
  EXPECT_EQ(p.controls[1].rect, (ui::Rect{230, 10, 90, 28}));

  // The dialog as built: the place and texts are its controls'.
  ui::App app;
  // The texts must be in the app's table before Create. The dialog is given the untranslated
  // template, so the German it shows can only come from this table.
  app.strings() = table_;
  ui::TestDriver drv(app);
  ui::Dialog dlg(generalPageTemplate());
  ASSERT_TRUE(dlg.Create());
  EXPECT_EQ(dlg.GetDlgItem(1007)->GetWindowRect(), (ui::Rect{16, 104, 300, 22}));
  EXPECT_EQ(dlg.GetDlgItem(1007)->GetWindowText(), "DHCP");
  EXPECT_EQ(dlg.control<ui::ComboBox>(1080).GetLBText(1), "Vantora und SIP");
  dlg.DestroyWindow();
}

// The German test file translates every text the program has: each string,
// each dialog's caption and control texts and combo box items, and the
// main menu.
TEST(LanguageTestFile, TheGermanFileTranslatesEveryText) {
  LanguageFile lf;
  std::string error;
  ASSERT_TRUE(parseLanguageText(readAll(kTestLang + "/Mirevale0407.lang"), lf, error)) << error;
  // The whole key of an entry: its kind and up to three numbers. Parts that a kind does not use
  // are 0, so a string is looked up as its id, 0, 0.
  std::set<std::tuple<LanguageEntry::Kind, int, int, int>> has;
  for (const LanguageEntry& e : lf.entries) has.insert({e.kind, e.first, e.second, e.third});
  auto missing = [&](LanguageEntry::Kind k, int a, int b, int c = 0) { return has.count({k, a, b, c}) == 0; };
  using K = LanguageEntry::Kind;
  // Tries every 16-bit id instead of keeping a list, so a string added to the program is checked
  // without a change here. The toolkit's own strings are covered by the range named in the
  // condition.
  for (int id = 0; id < 0x10000; ++id)
    if (englishString(id) || (id >= ui::IDS_UI_PARSE_INT && id <= ui::IDS_UI_BUTTON_NO)) {
      EXPECT_FALSE(missing(K::String, id, 0)) << "string " << id;
    }
  // The dialogs are listed by hand: a template missing from this list would have its texts go
  // unchecked.
  for (const ui::DialogTemplate* t :
       {&aboutDialogTemplate(), &mainDialogTemplate(), &generalPageTemplate(), &advancedPageTemplate(),
        &sipPageTemplate(), &audioProfilesTemplate(), &editCustomProfileTemplate(), &customRegisterTemplate(),
        &sipDefaultsTemplate()}) {
    // Control 0 stands for the dialog itself, so its text is the caption.
    EXPECT_FALSE(missing(K::Dialog, t->id, 0)) << "dialog " << t->id << " caption";
    for (std::size_t i = 0; i < t->controls.size(); ++i) {
      const ui::ControlTemplate& c = t->controls[i];
      // The same key the reader forms: the id where a control has one, otherwise a key made from
      // its position, which a file writes as #0, #1 and so on.
      const int key = c.id > 0 ? c.id : ui::dialogControlKey(static_cast<int>(i));
      // An empty text needs no translation, and neither does the text of an icon, which is not
      // shown as words.
      if (!c.text.empty() && !(c.kind == ui::Kind::Static && (c.style & ui::SS_ICON))) {
        EXPECT_FALSE(missing(K::Dialog, t->id, key)) << "dialog " << t->id << " control " << c.text;
      }
      // Outside the check of the control's own text, because a combo box can have items to
      // translate while its text is empty.
      for (std::size_t n = 0; n < c.items.size(); ++n)
        EXPECT_FALSE(missing(K::Item, t->id, key, static_cast<int>(n))) << "item " << c.items[n];
    }
  }
  std::unique_ptr<ui::Menu> menu = makeMainMenu();
  for (int pos = 0; pos < menu->GetMenuItemCount(); ++pos) {
    const ui::Menu::Item& it = menu->item(pos);
    // A popup has no command id and is known by its position in the bar, while the commands inside
    // are known by their ids. Separators and deeper popups are left out.
    if (!it.popup) continue;
    EXPECT_FALSE(missing(K::Popup, IDR_MAINFRAME, pos)) << "popup " << pos;
    for (int sub = 0; sub < it.popup->GetMenuItemCount(); ++sub) {
      const ui::Menu::Item& m = it.popup->item(sub);
      if (!m.popup && !m.separator) {
        EXPECT_FALSE(missing(K::Menu, IDR_MAINFRAME, m.id)) << "menu " << m.id;
      }
    }
  }
}

// What a box may say (box_texts.h): the table's texts with their
// conversions filled, one or several joined by blank lines.
TEST(BoxTexts, OnlyStringTableTextsPass) {
  ui::StringTable german;
  {
    ScratchHome home("mvboxtexts");
    ASSERT_TRUE(home.ok());
    // The id is checked so that the German cases below cannot run against a table that was never
    // filled.
    ASSERT_EQ(loadLanguage(kTestLang, {0x0407}, german, "Mirevale").id, 0x0407);
  }
  const std::string notAddress = formatText(englishString(IDS_NOT_AN_ADDRESS), {"10.77.1.300"});
  const std::string repaired = formatText(englishString(IDS_SETTINGS_REPAIRED), {"/a/user.reg", "line 3", "/a/x"});
  const std::string unreadable = formatText(englishString(IDS_SETTINGS_UNREADABLE), {"/a/classes.reg", "denied"});
  // The function under test gets only the finished text and must trace it back to a pattern in the
  // table. The whole text has to be covered: two table texts joined by a blank line pass, but one
  // table text with other words before or after it does not.
  const struct {
    std::string text;
    bool german;  // with the German file loaded
    bool pass;
  } cases[] = {
      {notAddress, false, true},
      {repaired + "\n\n" + unreadable, false, true},
      {"Warning: " + notAddress, false, false},            // a text written in code before it
      {repaired + "\n\nThe rest is lost.", false, false},  // a text written in code after it
      {"Location Name takes at most 31 characters; the text entered has 40.  Shorten it and save again.", false,
       true},
      {"Port 3000 is already in use.  This is a required resource.", false, true},
      {"Port 3000 is busy.", false, false},
      {"/a/b.xml: no such file", false, false},  // "%s: %s" alone is no pattern
      {"Enter an integer between 0 and 255.", false, true},
      {formatText(german.get(IDS_NOT_AN_ADDRESS), {"10.77.1.300"}), true, true},
      {notAddress, true, false},  // English text under a German table
  };
  // A null table stands for the English texts.
  for (const auto& c : cases)
    EXPECT_EQ(boxtexts::fromStringTable(c.text, c.german ? &german : nullptr), c.pass) << c.text;
  // A caption may be a text of the table in use or the program's name, which is the last argument.
  // "Error" is neither.
  EXPECT_TRUE(boxtexts::captionFromStringTable("Fix entry and retry", nullptr, "Mirevale"));
  EXPECT_TRUE(boxtexts::captionFromStringTable("Eintrag korrigieren und erneut versuchen", &german, "Mirevale"));
  EXPECT_TRUE(boxtexts::captionFromStringTable("Mirevale", nullptr, "Mirevale"));
  EXPECT_FALSE(boxtexts::captionFromStringTable("Error", nullptr, "Mirevale"));

  // A headless report's box lines, read back.
  const std::string report =
      "dialog 102 \"x\"\nmessage boxes:\n  OK \"a \\\"b\\\"\\nc\" caption \"\"\n  IDNO (unexpected) \"d\" caption "
      "\"e\"\nerrors:\n";
  // Each box gives its text and its caption, with the escapes turned back into quotes and line
  // breaks. The answer and the "(unexpected)" mark are not part of the result, and the quoted "x"
  // from before the list of boxes is not taken for one.
  EXPECT_EQ(boxtexts::reportBoxes(report),
            (std::vector<std::pair<std::string, std::string>>{{"a \"b\"\nc", ""}, {"d", "e"}}));
}

// The SIP defaults and audio-profile dialogs take translations like the
// main dialog and its pages.
TEST_F(Languages, TheProfileAndSipDefaultsDialogsTakeTheirTexts) {
  put(0x0407, simple(0x0407,
                     "dialog 139/0 \"Audioprofile\"\n"
                     "dialog 139/1047 \"Bearbeiten\"\n"
                     "dialog 140/1050 \"Neu\"\n"
                     "dialog 141/0 \"Register und Wert\"\n"
                     "dialog 142/0 \"SIP-Vorgaben\"\n"
                     "dialog 142/4242 \"x\"\n"));
  LanguageLoad r = load({0x0407});
  EXPECT_EQ(r.id, 0x0407);
  const struct {
    int dialog, control;
    const char* text;
  } used[] = {{139, 0, "Audioprofile"},
              {139, 1047, "Bearbeiten"},
              {140, 1050, "Neu"},
              {141, 0, "Register und Wert"},
              {142, 0, "SIP-Vorgaben"}};
  for (const auto& u : used) {
    const std::string* t = table_.dialogText(u.dialog, u.control);
    ASSERT_NE(t, nullptr) << u.dialog << "/" << u.control;
    EXPECT_EQ(*t, u.text);
  }
  // A dropped entry leaves nothing in the table, so the lookup gives null and not an empty text.
  EXPECT_EQ(table_.dialogText(142, 4242), nullptr);
  std::vector<std::string> want = {dir_ + "/Mirevale0407.lang line 7: dialog 142 has no control 4242; ignored",
                                   "Loaded language for 0x0407"};
  EXPECT_EQ(r.log, want);
}

// The program as a German user starts it: the test file beside a copy of
// the program, recording on, LANG set.
TEST(LanguageProgram, AGermanUserSeesTheTestFilesTexts) {
  ScratchHome home("mvlangprog");
  ASSERT_TRUE(home.ok());
  const std::string root = home.path(), bin = root + "/bin";
  // The program looks for language files in its own folder, so it runs as a copy with only the
  // German file put beside it.
  fs::create_directories(bin);
  fs::copy_file(MIREVALE_EXE, bin + "/Mirevale");
  fs::copy_file(kTestLang + "/Mirevale0407.lang", bin + "/Mirevale0407.lang");
  platform::RegistryStore store(root + "/config/Tavorin");
  {
    platform::AppProfile profile(store, "Tavorin", "Mirevale");
    // Switches recording on before the start. The checked menu item in the report and the tracking
    // file read at the end both depend on it.
    ASSERT_TRUE(profile.writeInt("settings", "recordEvents", -1));
  }
  // Pictures of the window and of the dialogs the menu opens, as the
  // program draws them in German.
  const std::string pictures = std::string(SCREENSHOT_DIR) + "/program-Mirevale0407";
  fs::create_directories(pictures);
  const char* const shots[] = {"main-general.png", "main-sip.png", "main-advanced.png", "about.png",
                               "sip-defaults.png"};
  // Pictures of an earlier run are deleted first; otherwise the check that they exist could pass
  // without this run having drawn them.
  for (const char* f : shots) fs::remove(pictures + "/" + f);
  // Every dialog a menu command opens is closed again before the next step: the About box with
  // button 1, the SIP defaults with button 2. The last click 1 goes to the main dialog and ends
  // the program.
  writeText(root + "/script.txt", "dump \"main\"\npng \"" SCREENSHOT_DIR "/main-german.png\"\n"
                                  "png \"" + pictures + "/main-general.png\"\n"
                                  "tab 1001 1\npng \"" + pictures + "/main-sip.png\"\n"
                                  "tab 1001 2\npng \"" + pictures + "/main-advanced.png\"\n"
                                  "menu 32772\ndump \"about\"\npng \"" + pictures + "/about.png\"\nclick 1\n"
                                  "menu 32777\npng \"" + pictures + "/sip-defaults.png\"\nclick 2\n"
                                  "click 1\n");
  // LC_ALL, LC_MESSAGES and LANGUAGE are named along with LANG because a value in any of them
  // would win over it.
  Outcome o = execute(root,
                      {bin + "/Mirevale", "--ui=headless", "--ui-script", root + "/script.txt", "--ui-dump",
                       root + "/report.txt"},
                      {"LANG=de_DE.UTF-8", "LC_ALL", "LC_MESSAGES", "LANGUAGE"});
  // Read before the status is checked, so that a failed run prints its report.
  const std::string rep = readAll(root + "/report.txt");
  EXPECT_EQ(o.status, 0) << rep << o.err;
  for (const char* want :
       {"dialog 102 \"Tavorin - Gerätesuche / SIP-Konfiguration\"", "popup \"&Extras\"",
        "item 32773 \"Programmereignisse in &Datei aufzeichnen\" checked", "column 0 \"Standortname\"",
        "column 1 \"Geräte-ID\"", "tab 0 \"Allgemeine Einstellungen\"", "button 1003 \"Geräte suchen\"",
        "dialog 132 \"Allgemein\""})
    EXPECT_NE(rep.find(want), std::string::npos) << want << "\n" << rep;
  // The pages' labels, check boxes and combo box items too.
  for (const char* want : {"\"Sekundärer Registrar\"", "\"IP-Adresse per DHCP zuweisen\"", "\"Kein SIP-Gerät\"",
                           "\"Mikrofontyp\"", "\"Unbekannt\"", "\"Entfällt\""})
    EXPECT_NE(rep.find(want), std::string::npos) << want << "\n" << rep;
  // One picture for each tab page and opened dialog, so a missing one tells which step of the
  // script did not get through.
  for (const char* f : shots) EXPECT_TRUE(fs::exists(pictures + "/" + f)) << f;
  // The About box's lines come from the German strings.
  EXPECT_NE(rep.find("Lorvik-Konfigurationsprogramm Version"), std::string::npos) << rep;
  // Written by the program because recording was on. It shows that the log lines of the language
  // loader reach the user's file.
  const std::string tracking = readAll(root + "/state/Tavorin/MirevaleTracking.txt");
  EXPECT_NE(tracking.find(" Loaded language for 0x0407\n"), std::string::npos) << tracking;
}

// A German user's boxes are German too, the first one of the start
// included: the settings file found damaged.
TEST(LanguageProgram, AGermanUserGetsTheDamagedSettingsBoxInGerman) {
  ScratchHome home("mvlangdamaged");
  ASSERT_TRUE(home.ok());
  const std::string root = home.path(), bin = root + "/bin";
  fs::create_directories(bin);
  fs::copy_file(MIREVALE_EXE, bin + "/Mirevale");
  fs::copy_file(kTestLang + "/Mirevale0407.lang", bin + "/Mirevale0407.lang");
  platform::RegistryStore store(root + "/config/Tavorin");
  // The damaged file is written directly and not through the store, so its folder has to be made
  // first.
  ASSERT_TRUE(store.ensureFolder());
  const std::string file = store.fileOf(platform::RegRoot::CurrentUser);
  // A proper section heading followed by a line that is no setting, so the file is readable in
  // part.
  writeText(file, "[Software\\Tavorin\\Mirevale\\settings]\nthis line is not a setting\n");
  // The expected text is the German one with the real paths filled in, and the * covers the detail
  // in the brackets. The answer comes first in the script because this box opens during the start;
  // click 1 then ends the program.
  writeText(root + "/script.txt", "answer OK \"Die Einstellungsdatei '" + file +
                                      "' war beschädigt (*).  Was lesbar war, wird verwendet und wurde "
                                      "zurückgeschrieben; die beschädigte Datei ist als '" +
                                      file + ".damaged' aufbewahrt.\"\nclick 1\n");
  Outcome o = execute(root,
                      {bin + "/Mirevale", "--ui=headless", "--ui-script", root + "/script.txt", "--ui-dump",
                       root + "/report.txt"},
                      {"LANG=de_DE.UTF-8", "LC_ALL", "LC_MESSAGES", "LANGUAGE"});
  const std::string rep = readAll(root + "/report.txt");
  EXPECT_EQ(o.status, 0) << rep << o.err;
  // A box that matches no prepared answer is marked this way in the report, so an English box
  // would be caught here.
  EXPECT_EQ(rep.find("(unexpected)"), std::string::npos) << rep;
}

}  // namespace
