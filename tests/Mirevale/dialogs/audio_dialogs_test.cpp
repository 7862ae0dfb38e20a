// The audio-profile dialogs driven headless through a stand-in for the main
// dialog with a fake library entry: what "Done" sends and stores, what
// Cancel and a refusal leave, the custom table against a plain model, the
// pair dialog's input, and a workbook with a fault.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "dialogs/audio_profiles_dlg.h"
#include "platform/ui/headless.h"
#include "record/record_fields.h"
#include "texts/resource.h"
#include "workbooks/profile_workbook.h"

namespace {

using namespace mirevale;

// The address the fake entry carries. No byte order or position repeats by accident with a zeroed
// block, because it starts with nonzero bytes, so a block sent without the entry's MAC fails the
// comparisons below.
constexpr std::uint8_t kMac[6] = {0x02, 0x54, 0x42, 0x00, 0x00, 0x07};

// Reads the file in binary so the workbook's bytes reach the parser unchanged. A file that can't
// be opened gives an empty string, not an error, so a wrong name shows up only later as missing
// rows.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(PROFILE_FIXTURES) + "/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Plays the main dialog: it hands out one library entry, records what the dialogs send and show,
// and answers each send with a result the test sets beforehand.
struct FakeHost : AudioProfileHost {
  DeviceListEntry entry;
  bool selected = true;
  std::vector<AudioProfileBlock> sent;
  // 0 accepts a send. Another number is the library's error, and nullopt means the library is not
  // loaded; the dialog treats both as a refusal.
  std::optional<int> result = 0;
  std::vector<std::string> folders;
  std::string shownName;
  ui::Wnd* owner = nullptr;

  // The MAC lies in the first six bytes of icomConfig7, and the blocks that are sent must begin
  // with the same six bytes.
  FakeHost() {
    std::memcpy(entry.icomConfig7.data(), kMac, 6);
    entry.valid = 1;
  }
  // Gives out the address of the member itself, so whatever the dialog stores can be read back
  // from host.entry after the run.
  DeviceListEntry* selectedEntry() override { return selected ? &entry : nullptr; }
  // Keeps the block before giving the answer, so a refused send counts in sent too. The size check
  // does not stop the test; the copy takes the length from the block type, not from size.
  std::optional<int> setAudioProfile(const std::uint8_t* block, int size) override {
    EXPECT_EQ(size, 462);
    AudioProfileBlock b;
    std::memcpy(b.data(), block, b.size());
    sent.push_back(b);
    return result;
  }
  TrackingFile* tracking() override { return nullptr; }
  ui::Wnd* boxOwner() override { return owner; }
  std::vector<std::string> profileFolders() override { return folders; }
  void showProfileName(const std::string& name) override { shownName = name; }
};

// Gives each test a fresh driver, host and workbook folder. drv is built from app, so app has to
// stay declared before it.
class AudioDialogs : public ::testing::Test {
 protected:
  ui::App app;
  ui::TestDriver drv{app};
  FakeHost host;
  // The process id keeps test programs running at the same time out of each other's folder.
  std::string dir = ::testing::TempDir() + "audio_dialogs_" + std::to_string(::getpid());

  void SetUp() override {
    std::filesystem::create_directories(dir);
    host.folders = {dir};
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  // The temporary stream closes at the end of the statement, so the workbook is complete on disk
  // before a dialog reads it.
  void put(const std::string& name, const std::string& bytes) {
    std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
  }
  // Runs "Set" with a script; the dialog's list rows (names) as it showed them.
  ProfileResult run(const std::string& script) {
    // The script must be loaded first: runAudioProfiles returns only with the dialog's outcome, so
    // no step could be given after the call.
    EXPECT_TRUE(drv.loadScript(script));
    ProfileResult r = runAudioProfiles(host);
    EXPECT_TRUE(drv.finish()) << drv.report();
    return r;
  }
  AudioProfileBlock storedBefore() { return host.entry.audioProfile; }
};

// Leaves the options at their defaults; a test that needs others sets them on the returned row.
AudioProfileRow rowOf(int number, std::string name, std::vector<AudioPair> pairs) {
  AudioProfileRow r;
  r.number = number;
  r.name = std::move(name);
  r.pairs = std::move(pairs);
  return r;
}

TEST_F(AudioDialogs, DoneSendsTheChosenWorkbookProfileWithTheEntrysMacAndStoresIt) {
  // Rows 0 and 1 of the list are "None" and "Custom", and the workbook's profiles follow. Row 2 is
  // therefore the workbook's first profile, the one compared with wb.profiles[0] further down.
  put("AudioProfiles.xml", fixture("typical.xml"));
  EXPECT_EQ(run("expect 1048 \"None\"\nrow 1048 2\nexpect 1048 \"Lobby Speaker\"\nclick 1\n"),
            ProfileResult::Sent);
  ASSERT_EQ(host.sent.size(), 1u);
  const AudioProfileBlock& b = host.sent[0];
  EXPECT_EQ(0, std::memcmp(b.data(), kMac, 6));
  EXPECT_EQ(profileNumber(b), 12);
  // The six bytes between the number and the name are zero for a profile that comes from a
  // workbook.
  for (std::size_t i = 8; i < 14; ++i) EXPECT_EQ(b[i], 0) << i;
  EXPECT_EQ(profileNameBytes(b), "Lobby Speaker");
  AudioProfileRow got = readProfileBlock(b);
  WorkbookResult wb = readProfileWorkbook(fixture("typical.xml"), "typical.xml");
  EXPECT_EQ(got.pairs, wb.profiles[0].pairs);
  // Zeros after the table.
  for (std::size_t i = kAudioProfilePairsOffset + 3 * got.pairs.size(); i < b.size(); ++i)
    EXPECT_EQ(b[i], 0) << i;
  EXPECT_EQ(host.entry.audioProfile, b);
  EXPECT_EQ(host.shownName, "Lobby Speaker");

  // The next opening starts on that row again.
  EXPECT_EQ(run("expect 1048 \"Lobby Speaker\"\nescape\n"), ProfileResult::Cancelled);
  EXPECT_EQ(host.sent.size(), 1u);
}

TEST_F(AudioDialogs, NoneSendsFFFFNoneAndAnEmptyTable) {
  put("AudioProfiles.xml", fixture("typical.xml"));
  // Starts from a real stored profile, so that the test sees its number, name and pair all
  // replaced, while the MAC stays.
  host.entry.audioProfile = writeProfileBlock(kMac, rowOf(12, "Lobby Speaker", {{0x10, 1}}));
  EXPECT_EQ(run("row 1048 0\nclick 1\n"), ProfileResult::Sent);
  ASSERT_EQ(host.sent.size(), 1u);
  AudioProfileBlock want = writeProfileBlock(kMac, rowOf(0xFFFF, "None", {}));
  EXPECT_EQ(host.sent[0], want);
  EXPECT_EQ(host.entry.audioProfile, want);
}

// The opening row: "None" for a stored 0xFFFF or an empty name, the file
// row with the stored number and name, else "Custom".
TEST_F(AudioDialogs, OpeningRowFollowsTheStoredProfile) {
  put("AudioProfiles.xml", fixture("typical.xml"));
  struct Case {
    AudioProfileRow stored;
    const char* row;
  };
  // The number 0xFFFF wins over the name "Something". Number 7 alone is not enough to find a file
  // row: "R&D Lab" matches, but "R&D Lab 2" under the same number falls back to "Custom".
  const Case cases[] = {
      {rowOf(0, "", {}), "None"},
      {rowOf(0xFFFF, "Something", {}), "None"},
      {rowOf(7, "R&D Lab", {{1, 1}}), "R&D Lab"},
      {rowOf(7, "R&D Lab 2", {{1, 1}}), "Custom"},
      {rowOf(0, "Custom", {{1, 1}}), "Custom"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    host.entry.audioProfile = writeProfileBlock(kMac, c.stored);
    // Choosing row -1, which is no row, must leave the opening row chosen. The names go through
    // quoteText so that they reach the script as one quoted text.
    EXPECT_EQ(run(std::string("expect 1048 ") + ui::quoteText(c.row) + "\nrow 1048 -1\nexpect 1048 " +
                  ui::quoteText(c.row) + "\nclose\n"),
              ProfileResult::Cancelled);
  }
  EXPECT_TRUE(host.sent.empty());
}

// "Edit" works on a copy: OK makes it the "Custom" row, and nothing is
// stored or sent before "Done"; Cancel afterwards leaves the entry as it was.
TEST_F(AudioDialogs, EditKeepsChangesUntilDoneAndCarriesTheMac) {
  const AudioProfileBlock before = host.entry.audioProfile;  // all zeros: no "IMIA" yet
  // Three dialogs are open on top of each other here: 1047 opens the table and 1050 the pair
  // dialog. The first "click 1" closes the pair dialog, the second the table, and "click 2" then
  // cancels the profile list.
  EXPECT_EQ(run("row 1048 0\nclick 1047\nclick 1050\nsettext 1054 \"0x0010\"\nsettext 1055 \"7f\"\nclick 1\n"
                "click 1\nexpect 1048 \"Custom\"\nclick 2\n"),
            ProfileResult::Cancelled);
  EXPECT_TRUE(host.sent.empty());
  EXPECT_EQ(host.entry.audioProfile, before);

  // The same steps again from the untouched entry, but the last click is now "Done". Both fields
  // are read as hexadecimal with or without the prefix, so "0x0010" and "7f" become the pair 0x10,
  // 0x7f.
  EXPECT_EQ(run("row 1048 0\nclick 1047\nclick 1050\nsettext 1054 \"0x0010\"\nsettext 1055 \"7f\"\nclick 1\n"
                "click 1\nexpect 1048 \"Custom\"\nclick 1\n"),
            ProfileResult::Sent);
  ASSERT_EQ(host.sent.size(), 1u);
  EXPECT_EQ(host.sent[0], writeProfileBlock(kMac, rowOf(0, "Custom", {{0x10, 0x7f}})));
  EXPECT_EQ(host.entry.audioProfile, host.sent[0]);
}

// "Custom" sends the stored profile's bytes under the entry's MAC.
TEST_F(AudioDialogs, CustomSendsTheStoredBlockUnderTheEntrysMac) {
  // The options are set to six different values so that one lost or moved on the way would show.
  // The stored block has a zero MAC, so only the first six bytes may differ in what is sent.
  AudioProfileRow stored = rowOf(0, "Custom", {{0x20, 0x01}, {0x21, 0x02}});
  stored.options = {1, 2, 3, 4, 5, 6};
  const std::uint8_t zeroMac[6] = {};
  host.entry.audioProfile = writeProfileBlock(zeroMac, stored);
  EXPECT_EQ(run("expect 1048 \"Custom\"\nclick 1\n"), ProfileResult::Sent);
  ASSERT_EQ(host.sent.size(), 1u);
  EXPECT_EQ(host.sent[0], writeProfileBlock(kMac, stored));
}

TEST_F(AudioDialogs, ARefusedSendIsShownAndNothingIsStored) {
  put("AudioProfiles.xml", fixture("typical.xml"));
  const AudioProfileBlock before = host.entry.audioProfile;
  host.result = -11;
  // After the error box the dialog stays open on the chosen row, which is why the script still
  // checks the row and has to cancel. The space after \xa9 ends the hexadecimal escape.
  EXPECT_EQ(
      run("row 1048 3\nanswer OK \"*error -11*\"\nclick 1\nexpect 1048 \"Caf\xc3\xa9 Entrance\"\nclick 2\n"),
      ProfileResult::Cancelled);
  // The block did reach the host, which records it before refusing; what must not change is the
  // entry and the shown name.
  EXPECT_EQ(host.sent.size(), 1u);
  EXPECT_EQ(host.entry.audioProfile, before);
  EXPECT_TRUE(host.shownName.empty());

  host.result = std::nullopt;
  EXPECT_EQ(run("row 1048 2\nanswer OK \"*library is not loaded*\"\nclick 1\nclick 2\n"),
            ProfileResult::Cancelled);
  EXPECT_EQ(host.entry.audioProfile, before);
}

TEST_F(AudioDialogs, NothingOpensWithoutASelectedEntry) {
  host.selected = false;
  // Called directly, not through run, since there is no dialog for a script to drive.
  EXPECT_EQ(runAudioProfiles(host), ProfileResult::NothingSelected);
  EXPECT_TRUE(drv.finish()) << drv.report();
}

// A workbook with a bad value: one box with the caption and three lines;
// the list keeps the sheets before it and the other file's profiles.
TEST_F(AudioDialogs, ABadWorkbookIsReportedAndItsGoodSheetsStay) {
  // The first file has a good sheet before the faulty one, and the second file is good, so the
  // test shows that a fault ends the reading of its own file only.
  put("AudioProfiles.xml", fixture("bad_value_1ff.xml"));
  put("CustomAudioProfiles.xml", fixture("rows_1.xml"));
  const std::string file = dir + "/AudioProfiles.xml";
  const std::string box = "Bad cell value (2)\n" + file +
                          ": worksheet \"Bad Sheet\", row 5: the value \"0x1FF\" is not a number of 0-0xFF\n"
                          "This worksheet and the ones after it in the file were not loaded.";
  const AudioProfileBlock before = host.entry.audioProfile;
  ASSERT_TRUE(drv.loadScript("answer OK " + ui::quoteText(box) + " \"Error in XML format\"\nclose\n"));
  EXPECT_EQ(runAudioProfiles(host), ProfileResult::Cancelled);
  EXPECT_TRUE(drv.finish()) << drv.report();
  // One box for the whole opening: the sheets skipped after the fault must not bring up boxes of
  // their own.
  ASSERT_EQ(drv.boxes().shown().size(), 1u);
  EXPECT_EQ(drv.boxes().shown()[0].text, box);
  EXPECT_EQ(drv.boxes().shown()[0].caption, "Error in XML format");
  EXPECT_TRUE(host.sent.empty());
  EXPECT_EQ(host.entry.audioProfile, before);

  // The rows, as the dialog holds them.
  CAudioProfilesDlg dlg(host, host.entry);
  // Creating this second dialog reads the faulty workbook again, so its box comes up again and
  // needs its answer queued before Create.
  drv.answer(ui::IDOK, box, "Error in XML format");
  ASSERT_TRUE(dlg.Create());
  std::vector<std::string> rows;
  for (const AudioProfileRow& r : dlg.rows()) rows.push_back(r.name);
  EXPECT_EQ(rows, (std::vector<std::string>{"None", "Custom", "Lobby Speaker", "Rows 1"}));
  dlg.DestroyWindow();
}

// ---- The pair dialog ------------------------------------------------------------

TEST_F(AudioDialogs, PairDialogRefusesBadInputWithFocusOnTheEdit) {
  struct Case {
    const char* reg;
    const char* value;
    int focus;  // 0: accepted
    unsigned wantReg, wantValue;
  };
  // The limits are 0xFFFF for a register and 0xFF for a value, so "12345" and "100" (256) are too
  // large. "0x" has no digits. Zero is a valid register by itself, as "0" with "1" shows, but "0"
  // with "0" is the end marker and is refused at the register. Spaces around the digits and the
  // case of "0X" don't matter.
  const Case cases[] = {
      {"", "1", IDC_PAIR_REGISTER, 0, 0},
      {"g", "1", IDC_PAIR_REGISTER, 0, 0},
      {"12345", "1", IDC_PAIR_REGISTER, 0, 0},
      {"0", "0", IDC_PAIR_REGISTER, 0, 0},
      {"10", "", IDC_PAIR_VALUE, 0, 0},
      {"10", "100", IDC_PAIR_VALUE, 0, 0},
      {"10", "0x", IDC_PAIR_VALUE, 0, 0},
      {"0x1A", "7f", 0, 0x1A, 0x7F},
      {" 1a ", "0X05", 0, 0x1A, 5},
      {"FFFF", "ff", 0, 0xFFFF, 0xFF},
      {"0", "1", 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.reg) + " / " + c.value);
    // Opens with texts other than those of the cases, so an accepted result can only come from
    // what the test types.
    CAudioProfileCustomAddEditDlg dlg("5", "6");
    ASSERT_TRUE(dlg.Create());
    EXPECT_TRUE(dlg.GetDlgItem(IDC_PAIR_REGISTER)->HasFocus());
    ASSERT_TRUE(drv.setText("1054", c.reg));
    ASSERT_TRUE(drv.setText("1055", c.value));
    // The box appears during the click, so the answer has to be queued before it.
    if (c.focus) drv.answer(ui::IDOK, "*", "Fix entry and retry");
    drv.click("1");
    EXPECT_TRUE(drv.finish()) << drv.report();
    // A refusal leaves the dialog open with the focus on the field to correct; only accepted input
    // ends it and fills reg and value.
    if (c.focus) {
      EXPECT_FALSE(dlg.ended());
      EXPECT_TRUE(dlg.GetDlgItem(c.focus)->HasFocus());
    } else {
      EXPECT_TRUE(dlg.ended());
      EXPECT_EQ(dlg.reg, c.wantReg);
      EXPECT_EQ(dlg.value, c.wantValue);
    }
    dlg.DestroyWindow();
  }
}

// A pair with register 0 shows "0"; changing only the value keeps the
// register, and the end marker (0 with value 0) stays refused.
TEST_F(AudioDialogs, PairDialogShowsARegisterOfZeroAsZero) {
  {
    CAudioProfileCustomAddEditDlg dlg("0", "7");
    ASSERT_TRUE(dlg.Create());
    EXPECT_EQ(dlg.GetDlgItem(IDC_PAIR_REGISTER)->GetWindowText(), "0");
    EXPECT_EQ(dlg.GetDlgItem(IDC_PAIR_VALUE)->GetWindowText(), "7");
    dlg.DestroyWindow();
  }
  // The first pair has register 0 but value 7, so it is an ordinary pair and must not be taken for
  // the end of the table.
  const std::vector<AudioPair> pairs = {{0x0000, 0x07}, {0x0010, 0x20}};
  struct Case {
    const char* value;
    bool kept;  // false: refused, the table unchanged
  };
  for (Case c : {Case{"9", true}, Case{"0", false}}) {
    SCOPED_TRACE(c.value);
    AudioProfileBlock block = writeProfileBlock(kMac, rowOf(5, "Five", pairs));
    CEditCustomProfileDlg dlg(block);
    ASSERT_TRUE(dlg.Create());
    // Edit works on the current row, so the script below depends on the dialog opening on the pair
    // with register 0.
    ASSERT_EQ(dlg.current(), 0);
    std::string script =
        "expect 1054 \"0\"\nexpect 1055 \"7\"\nsettext 1055 \"" + std::string(c.value) + "\"\n";
    // A refused pair leaves the pair dialog open, so that case needs a further "click 2" to cancel
    // it and return to the table.
    script += c.kept ? "click 1\n" : "answer OK \"*\" \"Fix entry and retry\"\nclick 1\nclick 2\n";
    // Loaded before the click on 1051, because that click opens the pair dialog and the script has
    // to work it from there.
    ASSERT_TRUE(drv.loadScript(script));
    ASSERT_TRUE(drv.click("1051"));
    EXPECT_TRUE(drv.finish()) << drv.report();
    std::vector<AudioPair> want = pairs;
    if (c.kept) want[0].value = 9;
    EXPECT_EQ(dlg.pairs(), want);
    dlg.DestroyWindow();
  }
}

// ---- The custom table against a plain model -----------------------------------

struct Model {
  std::vector<AudioPair> pairs;
  // -1 means no row is selected, which is so only while the table is empty.
  int current = -1;
  bool edit() const { return !pairs.empty(); }
  // The table holds at most 128 pairs; at three bytes each they take 384 of the block's 462 bytes.
  bool add() const { return pairs.size() < 128; }
};

TEST_F(AudioDialogs, CustomTableFollowsThePlainModel) {
  enum Op { New, Insert, Edit, Delete };
  const AudioPair added{0x0ABC, 0x5D};
  // Empty, one row, one below full, and full: the sizes at which a single operation can switch a
  // button on or off.
  for (int start : {0, 1, 127, 128}) {
    for (Op op : {New, Insert, Edit, Delete}) {
      // The first, middle and last row; for 127 rows these are 0, 63 and 126.
      for (int at : {0, start / 2, start - 1}) {
        if (at < 0 || (at == 0 && start > 0 && at != 0)) continue;
        SCOPED_TRACE("rows " + std::to_string(start) + " op " + std::to_string(op) + " at " +
                     std::to_string(at));
        Model m;
        // Each row gets its own register and value, so a pair removed or inserted in the wrong
        // place changes the comparison. Registers from 0x100 up keep row 0, whose value is 0, from
        // being the end marker.
        for (int i = 0; i < start; ++i)
          m.pairs.push_back({static_cast<std::uint16_t>(0x100 + i), static_cast<std::uint8_t>(i)});
        AudioProfileBlock block = writeProfileBlock(kMac, rowOf(5, "Five", m.pairs));
        CEditCustomProfileDlg dlg(block);
        ASSERT_TRUE(dlg.Create());
        // The dialog opens on the first row when it has one.
        m.current = start ? 0 : -1;
        EXPECT_EQ(dlg.current(), m.current);
        if (start > 0 && at > 0) {
          ASSERT_TRUE(drv.clickRow("1053", at));
          m.current = at;
        }
        // New and Insert need room for another pair, Edit and Delete need a row to work on.
        const bool enabled = op == New || op == Insert ? m.add() : m.edit();
        EXPECT_EQ(drv.find(op == New      ? "1050"
                           : op == Insert ? "1049"
                           : op == Edit   ? "1051"
                                          : "1052")
                      ->IsWindowEnabled(),
                  enabled);
        if (enabled) {
          // Delete opens no pair dialog, so it gets no script. For the others the typed "abc" and
          // "5d" are the pair in added.
          if (op != Delete) {
            ASSERT_TRUE(drv.loadScript("settext 1054 \"abc\"\nsettext 1055 \"5d\"\nclick 1\n"));
          }
          ASSERT_TRUE(drv.click(op == New ? "1050" : op == Insert ? "1049" : op == Edit ? "1051" : "1052"));
          switch (op) {
            case New:
              // New appends at the end whatever row is selected, and selects the new row.
              m.pairs.push_back(added);
              m.current = static_cast<int>(m.pairs.size()) - 1;
              break;
            case Insert:
              // Insert puts the pair before the selected row and selects it. In an empty table
              // current is -1, which max turns into position 0.
              m.pairs.insert(m.pairs.begin() + std::max(m.current, 0), added);
              m.current = std::max(m.current, 0);
              break;
            case Edit:
              m.pairs[static_cast<std::size_t>(m.current)] = added;
              break;
            case Delete:
              m.pairs.erase(m.pairs.begin() + m.current);
              // The selection stays at its position, now holding the next pair, unless the last
              // row went: deleting row 126 of 127 selects 125, and deleting the only row gives -1.
              if (m.current >= static_cast<int>(m.pairs.size()))
                m.current = static_cast<int>(m.pairs.size()) - 1;
              break;
          }
        }
        EXPECT_TRUE(drv.finish()) << drv.report();
        EXPECT_EQ(dlg.pairs(), m.pairs);
        EXPECT_EQ(dlg.current(), m.current);
        // The buttons must follow the new size: adding to 127 rows switches New and Insert off,
        // deleting from 128 switches them on, and deleting the only row switches Edit and Delete
        // off.
        EXPECT_EQ(drv.find("1051")->IsWindowEnabled(), m.edit());
        EXPECT_EQ(drv.find("1052")->IsWindowEnabled(), m.edit());
        EXPECT_EQ(drv.find("1050")->IsWindowEnabled(), m.add());
        EXPECT_EQ(drv.find("1049")->IsWindowEnabled(), m.add());
        auto& list = dlg.control<ui::ListView>(IDC_CUSTOM_LIST);
        ASSERT_EQ(list.GetItemCount(), static_cast<int>(m.pairs.size()));
        if (m.current >= 0) {
          // The list's own selection has to agree with the row the dialog keeps as current, since
          // the two are held separately.
          EXPECT_EQ(list.GetNextItem(-1, ui::LVNI_SELECTED), m.current);
          // Registers show as four and values as two lower-case hexadecimal digits, so the added
          // pair reads "0x0abc" and "0x5d". The longest text is 6 characters and its end, which
          // fits in 8.
          char reg[8], val[8];
          std::snprintf(reg, sizeof reg, "0x%04x", m.pairs[static_cast<std::size_t>(m.current)].reg);
          std::snprintf(val, sizeof val, "0x%02x", m.pairs[static_cast<std::size_t>(m.current)].value);
          EXPECT_EQ(list.GetItemText(m.current, 0), reg);
          EXPECT_EQ(list.GetItemText(m.current, 1), val);
        }
        // Cancel leaves the block as it came; OK writes number 0 and "Custom".
        const AudioProfileBlock came = block;
        drv.click("2");
        EXPECT_EQ(block, came);
        dlg.DestroyWindow();
      }
    }
  }
}

TEST_F(AudioDialogs, CustomTableOkWritesCustomAndTheTable) {
  AudioProfileBlock block = writeProfileBlock(kMac, rowOf(12, "Lobby Speaker", {{1, 2}, {3, 4}}));
  // The dialog writes its result into this very block on OK, so the block must live at least as
  // long as the dialog.
  CEditCustomProfileDlg dlg(block);
  ASSERT_TRUE(dlg.Create());
  // The dialog opens on the first row, so Delete removes {1, 2}. OK then replaces number 12 and
  // the name "Lobby Speaker" by 0 and "Custom", and keeps the MAC.
  ASSERT_TRUE(drv.click("1052"));
  ASSERT_TRUE(drv.click("1"));
  EXPECT_EQ(block, writeProfileBlock(kMac, rowOf(0, "Custom", {{3, 4}})));
  dlg.DestroyWindow();
}

}  // namespace
