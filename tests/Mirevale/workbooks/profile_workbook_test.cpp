// The workbook reader against the generated fixtures (tests/Mirevale/workbooks/profiles,
// written by tools/audio-profiles/make_workbooks.py with their expected
// results), and the reader's limits.
#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "services/tracking.h"
#include "workbooks/profile_workbook.h"

namespace {

using namespace mirevale;

// A missing file gives an empty string and no error; tests that depend on a fixture check for
// that.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string fixture(const std::string& name) {
  return readFile(std::string(PROFILE_FIXTURES) + "/" + name);
}

// Bytes go through unsigned char, since a negative char would index outside the digits. An empty
// text becomes "-", so no field between tabs is empty: "Caf\xe9" gives "436166e9", "" gives "-".
std::string hexOf(const std::string& bytes) {
  static const char* d = "0123456789abcdef";
  std::string h;
  for (unsigned char c : bytes) h += {d[c >> 4], d[c & 15]};
  return h.empty() ? "-" : h;
}

// One result in the expected file's form.
std::string profileLine(const AudioProfileRow& p) {
  std::string pairs;
  char buf[16];
  for (const AudioPair& q : p.pairs) {
    // Register 0x1a with value 0x7f gives "001a:7f", with a comma in front from the second pair
    // on. The longest form, ",ffff:ff", has 8 characters and fits the buffer.
    std::snprintf(buf, sizeof buf, "%s%04x:%02x", pairs.empty() ? "" : ",", q.reg, q.value);
    pairs += buf;
  }
  return "profile\t" + std::to_string(p.number) + "\t" + hexOf(p.name) + "\t" + (pairs.empty() ? "-" : pairs);
}
// A missing worksheet name is written as "-", like the empty fields of a profile line, and a lost
// file as 1. The line number is not part of this form, so tests of it read the error itself.
std::string errorLine(const WorkbookError& e) {
  return "error\t" + e.message + "\t" + (e.worksheet.empty() ? "-" : e.worksheet) + "\t" +
         std::to_string(e.row) + "\t" + (e.fileLost ? "1" : "0");
}

// Groups the expected lines by fixture. A fixture may have several lines, and their order in the
// file is kept because the caller compares it.
std::map<std::string, std::vector<std::string>> expectedResults() {
  std::map<std::string, std::vector<std::string>> out;
  std::istringstream in(fixture("expected.txt"));
  std::string line;
  while (std::getline(in, line)) {
    auto tab = line.find('\t');
    // The split is at the first tab; later tabs belong to the result, in the form profileLine and
    // errorLine write.
    out[line.substr(0, tab)].push_back(line.substr(tab + 1));
  }
  return out;
}

TEST(ProfileWorkbook, EveryFixtureGivesItsExpectedResults) {
  auto expected = expectedResults();
  // If expected.txt could not be read the map would be empty and the loop below would pass without
  // testing anything.
  ASSERT_GT(expected.size(), 30u);
  for (const auto& [name, want] : expected) {
    SCOPED_TRACE(name);
    std::string bytes = fixture(name);
    ASSERT_FALSE(bytes.empty());
    WorkbookResult r = readProfileWorkbook(bytes, name);
    std::vector<std::string> got;
    for (const AudioProfileRow& p : r.profiles) got.push_back(profileLine(p));
    // The error goes after the profiles, so expected.txt has to list it last for its fixture.
    if (r.error) got.push_back(errorLine(*r.error));
    EXPECT_EQ(got, want) << (r.error ? r.error->boxText() : "");
  }
}

// The typical workbook's twins give exactly its profiles; the twins the
// reader cannot follow are refused naming their line, and offer nothing
// that differs from the typical workbook.
TEST(ProfileWorkbook, TwinsReadAsTheTypicalWorkbookOrAreRefusedWithTheirLine) {
  const WorkbookResult typical = readProfileWorkbook(fixture("typical.xml"), "typical.xml");
  ASSERT_FALSE(typical.error);
  ASSERT_EQ(typical.profiles.size(), 3u);
  EXPECT_EQ(typical.profiles[0].name, "Lobby Speaker");
  // The name is held with one byte for the accented letter, not as two bytes of UTF-8.
  EXPECT_EQ(typical.profiles[1].name, "Caf\xe9 Entrance");
  EXPECT_EQ(typical.profiles[2].name, "R&D Lab");
  for (const char* twin : {"twin_lf.xml", "twin_bom.xml", "twin_utf16.xml", "twin_single_quotes.xml",
                           "twin_spaces.xml", "twin_entities.xml", "twin_extra_sheets.xml"}) {
    SCOPED_TRACE(twin);
    WorkbookResult r = readProfileWorkbook(fixture(twin), twin);
    EXPECT_FALSE(r.error) << r.error->boxText();
    // Compares whole rows, so numbers and register pairs must agree as well as names.
    EXPECT_EQ(r.profiles, typical.profiles);
  }
  struct Refused {
    const char* file;
    int line;
  };
  for (Refused t : {Refused{"twin_one_line.xml", 1}, Refused{"twin_split_text.xml", 0}}) {
    SCOPED_TRACE(t.file);
    WorkbookResult r = readProfileWorkbook(fixture(t.file), t.file);
    ASSERT_TRUE(r.error);
    EXPECT_TRUE(r.profiles.empty());
    EXPECT_NE(r.error->boxText().find("line"), std::string::npos) << r.error->boxText();
    if (t.line) { EXPECT_EQ(r.error->line, t.line); }
    for (std::size_t i = 0; i < r.profiles.size(); ++i) EXPECT_EQ(r.profiles[i], typical.profiles[i]);
  }
}

TEST(ProfileWorkbook, BadValueBoxHasTheMessageWhereAndWhatWasLost) {
  // The second argument is just the name shown in the box; the bytes come from the fixture.
  WorkbookResult r = readProfileWorkbook(fixture("bad_value_1ff.xml"), "AudioProfiles.xml");
  ASSERT_TRUE(r.error);
  EXPECT_EQ(
      r.error->boxText(),
      "Bad cell value (2)\n"
      "AudioProfiles.xml: worksheet \"Bad Sheet\", row 5: the value \"0x1FF\" is not a number of 0-0xFF\n"
      "This worksheet and the ones after it in the file were not loaded.");
  // The sheet before the bad one is kept: an error in a worksheet does not take back what was read
  // earlier.
  ASSERT_EQ(r.profiles.size(), 1u);
  EXPECT_EQ(r.profiles[0].name, "Lobby Speaker");
}

TEST(ProfileWorkbook, XmlAndEncodingFaultsNameLineAndColumn) {
  struct Case {
    std::string text;
    int line, column;
    const char* detail;
  };
  const std::string head = "<?xml version=\"1.0\"?>\n<Workbook>\n";
  const Case cases[] = {
      {head + " <Worksheet ss:Name=\"A\">\n  <Table>\n </Worksheet>\n</Workbook>\n", 5, 2,
       "</Worksheet> where </Table>"},
      {head + " <Worksheet ss:Name=\"A&nbsp;\"/>\n</Workbook>\n", 3, 23, "&nbsp;"},
      {head + " <Worksheet ss:Name=\"Caf\xe9\"/>\n</Workbook>\n", 3, 25, "not UTF-8"},
      {"<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n<Workbook/>\n", 1, 31, "windows-1252"},
      {"<?xml version=\"1.0\"?>\n<!DOCTYPE Workbook [\n<!ENTITY a \"b\">\n]>\n<Workbook/>\n", 2, 1,
       "DOCTYPE"},
      {head + " <Worksheet ss:Name=\"A\">\n", 4, 1, "ends inside <Worksheet>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    WorkbookResult r = readProfileWorkbook(c.text, "f.xml");
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->message, kWbNotXml);
    // A fault in the XML loses the whole file, unlike a bad cell, which leaves the earlier sheets.
    EXPECT_TRUE(r.error->fileLost);
    EXPECT_EQ(r.error->line, c.line);
    EXPECT_EQ(r.error->column, c.column);
    EXPECT_NE(r.error->detail.find(c.detail), std::string::npos) << r.error->detail;
    EXPECT_NE(r.error->boxText().find("The file was not loaded."), std::string::npos);
  }
}

// A workbook of one sheet with these rows (column 1, column 2).
std::string oneSheet(const std::vector<std::pair<std::string, std::string>>& rows) {
  // The texts are put in as they are, without escaping, so '<' or '&' in them would be read as
  // markup.
  std::string s = "<Workbook>\n <Worksheet ss:Name=\"S\">\n  <Table>\n";
  for (const auto& [a, b] : rows) {
    s += "   <Row>\n    <Cell><Data ss:Type=\"String\">" + a + "</Data></Cell>\n";
    if (b != "<none>") s += "    <Cell><Data ss:Type=\"String\">" + b + "</Data></Cell>\n";
    s += "   </Row>\n";
  }
  return s + "  </Table>\n </Worksheet>\n</Workbook>\n";
}

// Names by namespace: the spreadsheet's elements and attributes under any
// prefix (or none, in a file that declares no namespace) are read; what a
// table, row or cell holds besides them refuses the sheet naming its line;
// namespace faults lose the file.
TEST(ProfileWorkbook, NamesAreReadByNamespaceOrTheSheetIsRefused) {
  const std::string ss = "urn:schemas-microsoft-com:office:spreadsheet";
  // A row takes exactly one line of the text; the line numbers expected below rest on that.
  auto row = [](const std::string& a, const std::string& b) {
    return "<Row><Cell><Data>" + a + "</Data></Cell><Cell><Data>" + b + "</Data></Cell></Row>\n";
  };
  const std::string heads = row("Profile Number", "5") + row("Name", "N") + row("Register", "V");
  // A workbook of one sheet: its Workbook start tag, the sheet's rows after
  // the headings (the register rows start on line 7).
  auto book = [&](const std::string& workbookTag, const std::string& rows,
                  const std::string& sheetAttrs = " ss:Name=\"S\"",
                  const std::string& close = "</Workbook>") {
    return workbookTag + "\n<Worksheet" + sheetAttrs + ">\n<Table>\n" + heads + rows +
           "</Table>\n</Worksheet>\n" + close + "\n";
  };
  // The first declares no namespace at all. The second makes the spreadsheet's namespace both the
  // default and that of ss, so <Row> and <ss:Row> are the same element.
  const std::string plain = "<Workbook>",
                    declared = "<Workbook xmlns=\"" + ss + "\" xmlns:ss=\"" + ss + "\">";
  struct Case {
    const char* what;
    std::string text;
    int pairs;            // -1: refused
    const char* message;  // of a refusal
    const char* detail;   // part of the refusal's detail
    int line;
    bool lost;
  };
  const Case cases[] = {
      {"no namespace, ss undeclared", book(plain, row("1", "2")), 1, nullptr, nullptr, 0, false},
      {"default and ss",
       book(declared, row("1", "2") + "<ss:Row><ss:Cell><ss:Data>3</ss:Data></ss:Cell>"
                                      "<Cell><Data>4</Data></Cell></ss:Row>\n"),
       2, nullptr, nullptr, 0, false},
      {"another prefix only",
       book("<w:Workbook xmlns:w=\"" + ss + "\">", row("1", "2"), " w:Name=\"S\"", "</w:Workbook>"), 1,
       nullptr, nullptr, 0, false},
      {"sheet name under another prefix", book(plain, row("1", "2"), " xmlns:n=\"" + ss + "\" n:Name=\"T\""),
       1, nullptr, nullptr, 0, false},
      {"rich text in another default namespace",
       book(declared,
            "<Row><Cell><Data>1</Data></Cell><Cell><ss:Data xmlns=\"urn:html\"><B>2</B></ss:Data>"
            "</Cell></Row>\n"),
       1, nullptr, nullptr, 0, false},
      {"a row of another namespace", book(declared, row("1", "2") + "<h:Row xmlns:h=\"urn:html\"/>\n"), -1,
       kWbBadFormat,
       "<h:Row> on line 8 is not one the reader takes inside <Table> (its namespace is \"urn:html\")", 8,
       false},
      {"an undeclared prefix", book(plain, "<x:Row/>\n"), -1, kWbBadFormat, "(its prefix is not declared)", 7,
       false},
      {"ss bound elsewhere inside the row",
       book(declared, "<Row xmlns:ss=\"urn:other\"><ss:Cell><Data>1</Data></ss:Cell></Row>\n"), -1,
       kWbBadFormat, "<ss:Cell> on line 7", 7, false},
      {"an unknown element of the spreadsheet in a row",
       book(declared, "<Row><Cell><Data>1</Data></Cell><Cell><Data>2</Data></Cell><ss:Note/></Row>\n"), -1,
       kWbBadFormat, "<ss:Note> on line 7 is not one the reader takes inside <Row>", 7, false},
      {"an unknown element in a cell past column 2",
       book(plain,
            "<Row><Cell><Data>1</Data></Cell><Cell><Data>2</Data></Cell><Cell><Value>3</Value></Cell>"
            "</Row>\n"),
       -1, kWbBadFormat, "<Value> on line 7 is not one the reader takes inside <Cell>", 7, false},
      {"a scope ends with its element",
       book(plain, "<Row xmlns:n=\"" + ss +
                       "\"><n:Cell><n:Data>1</n:Data></n:Cell><Cell><Data>2</Data></Cell>"
                       "</Row>\n<n:Row/>\n"),
       -1, kWbBadFormat,
       "<n:Row> on line 8 is not one the reader takes inside <Table> (its prefix is not declared)", 8, false},
      {"one attribute under two prefixes",
       book(declared, "<Row><Cell ss:Index=\"1\" s:Index=\"2\" xmlns:s=\"" + ss + "\"/></Row>\n"), -1,
       kWbNotXml, "is given twice", 7, true},
      {"a prefix bound to nothing", book("<Workbook xmlns:p=\"\">", row("1", "2")), -1, kWbNotXml,
       "bound to no namespace", 1, true},
      {"a name with two colons", book(plain, "<a:b:Row/>\n"), -1, kWbNotXml, "is not valid", 7, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WorkbookResult r = readProfileWorkbook(c.text, "f.xml");
    if (c.pairs >= 0) {
      ASSERT_FALSE(r.error) << r.error->boxText();
      ASSERT_EQ(r.profiles.size(), 1u);
      // Counts the register rows below the headings, so an element that was skipped silently would
      // show up as a missing pair.
      EXPECT_EQ(r.profiles[0].pairs.size(), static_cast<std::size_t>(c.pairs));
      continue;
    }
    ASSERT_TRUE(r.error);
    EXPECT_TRUE(r.profiles.empty());
    EXPECT_EQ(r.error->message, c.message);
    EXPECT_NE(r.error->detail.find(c.detail), std::string::npos) << r.error->detail;
    EXPECT_EQ(r.error->fileLost, c.lost);
    if (c.line) {
      EXPECT_EQ(r.error->line, c.line);
      // The line must reach the user's box too, not just the field of the error.
      EXPECT_NE(r.error->boxText().find("line " + std::to_string(c.line)), std::string::npos)
          << r.error->boxText();
    }
  }
}

// The box for an element the reader does not take names its line.
TEST(ProfileWorkbook, AnElementWhereACellBelongsIsRefusedNamingItsLine) {
  WorkbookResult r = readProfileWorkbook(fixture("ns_foreign_cell.xml"), "AudioProfiles.xml");
  ASSERT_TRUE(r.error);
  ASSERT_EQ(r.profiles.size(), 1u);
  EXPECT_EQ(
      r.error->boxText(),
      "Bad worksheet format\n"
      "AudioProfiles.xml: worksheet \"Foreign\", row 4: the element <html:Cell> on line 145 is not one the "
      "reader takes inside <Row> (its namespace is \"http://www.w3.org/TR/REC-html40\")\n"
      "This worksheet and the ones after it in the file were not loaded.");
}

// Numbers are read whole and range-checked: nothing is read as a
// different number.
TEST(ProfileWorkbook, CellNumbersAreReadWholeOrRefused) {
  struct Case {
    std::string reg, value;
    int wantReg, wantValue;  // -1: refused
    const char* message;
  };
  // Spaces around a number and a capital X are accepted. The limits are 0xFFFF for the register
  // and 0xFF for the value. Cutting instead of refusing would change the number: 65536 in 16 bits
  // is 0, and 0x1FF in 8 bits is 0xFF. A fault in column 1 gives kWbBadCell, one in column 2
  // kWbBadCell2, and a missing second cell kWbNo2ndCell. Register 0 with value 0 is refused
  // although each number is within its range.
  const Case cases[] = {
      {"0x1A", "26", 0x1A, 26, nullptr},      {" 0X1a ", "0x1A", 0x1A, 26, nullptr},
      {"26", "0x7f", 26, 0x7f, nullptr},      {"0xFFFF", "255", 0xFFFF, 255, nullptr},
      {"65535", "0xff", 65535, 255, nullptr}, {"0x12345", "1", -1, -1, kWbBadCell},
      {"65536", "1", -1, -1, kWbBadCell},     {"1g", "1", -1, -1, kWbBadCell},
      {"0x", "1", -1, -1, kWbBadCell},        {"-5", "1", -1, -1, kWbBadCell},
      {"0x10", "300", -1, -1, kWbBadCell2},   {"0x10", "0x1FF", -1, -1, kWbBadCell2},
      {"0x10", "", -1, -1, kWbBadCell2},      {"0x10", "12a", -1, -1, kWbBadCell2},
      {"0x10", "26.5", -1, -1, kWbBadCell2},  {"0x10", "<none>", -1, -1, kWbNo2ndCell},
      {"0x0", "0", -1, -1, kWbBadCell},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reg + " / " + c.value);
    // Three heading rows come first, so the pair under test is row 4, the row each refusal must
    // name.
    WorkbookResult r = readProfileWorkbook(
        oneSheet({{"Profile Number", "5"}, {"Name", "N"}, {"Register", "<none>"}, {c.reg, c.value}}),
        "f.xml");
    if (c.wantReg < 0) {
      ASSERT_TRUE(r.error);
      EXPECT_EQ(r.error->message, c.message);
      EXPECT_EQ(r.error->row, 4);
      // The number and the name were read without fault, but a profile with a bad pair is not
      // offered in part.
      EXPECT_TRUE(r.profiles.empty());
    } else {
      ASSERT_FALSE(r.error) << r.error->boxText();
      ASSERT_EQ(r.profiles.size(), 1u);
      ASSERT_EQ(r.profiles[0].pairs.size(), 1u);
      EXPECT_EQ(r.profiles[0].pairs[0].reg, c.wantReg);
      EXPECT_EQ(r.profiles[0].pairs[0].value, c.wantValue);
    }
  }
}

TEST(ProfileWorkbook, HeadingsAreMatchedOnTheirFirstFourLetters) {
  // "PROF" and "register pairs" show that neither the case nor what follows the fourth letter
  // matters. The number may be written in hex here as well, and the spaces around the name are
  // removed.
  WorkbookResult r = readProfileWorkbook(
      oneSheet(
          {{"PROF", "0x30"}, {"name of the profile", " Hall  "}, {"register pairs", "<none>"}, {"1", "2"}}),
      "f.xml");
  ASSERT_FALSE(r.error) << r.error->boxText();
  ASSERT_EQ(r.profiles.size(), 1u);
  EXPECT_EQ(r.profiles[0].number, 0x30);
  EXPECT_EQ(r.profiles[0].name, "Hall");
  // A column-1 text over 127 characters is refused, not cut.
  r = readProfileWorkbook(oneSheet({{std::string(128, 'P'), "1"}}), "f.xml");
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->message, kWbBadCell);
}

TEST(ProfileWorkbook, MoreThan128RegisterRowsAreNotedAndIgnored) {
  std::vector<std::pair<std::string, std::string>> rows = {
      {"Profile Number", "5"}, {"Name", "N"}, {"Register", "V"}};
  // Register i stands on row i + 3, after the three headings. The 128th is on row 131, so row 132
  // is the first one ignored, as the note says.
  for (int i = 1; i <= 131; ++i) rows.push_back({std::to_string(i), "1"});
  WorkbookResult r = readProfileWorkbook(oneSheet(rows), "f.xml");
  // Too many rows are no error: the first 128 pairs are kept and one note covers the three left
  // over.
  ASSERT_FALSE(r.error);
  ASSERT_EQ(r.profiles.size(), 1u);
  EXPECT_EQ(r.profiles[0].pairs.size(), 128u);
  EXPECT_EQ(r.profiles[0].pairs.back().reg, 128);
  ASSERT_EQ(r.notes.size(), 1u);
  EXPECT_EQ(r.notes[0],
            "loadProfiles: worksheet 'S' has more than 128 register rows; rows from 132 on are ignored");
}

TEST(ProfileWorkbook, AFileOverFourMebibytesIsRefusedWhole) {
  std::string big = fixture("typical.xml");
  // Five mebibytes of spaces go in before the root element, where XML allows them, so the size is
  // the one thing wrong with the file.
  big.insert(big.find("<Workbook"), std::string(5u << 20, ' '));
  WorkbookResult r = readProfileWorkbook(big, "big.xml");
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->message, kWbNotXml);
  EXPECT_TRUE(r.error->fileLost);
  EXPECT_TRUE(r.profiles.empty());
  // The detail gives the limit in bytes: 4 * 1024 * 1024 = 4194304.
  EXPECT_NE(r.error->detail.find("4194304"), std::string::npos);
}

// Deep nesting with text at every level, inside a cell and outside one:
// each character is kept once, so a file of the largest size is read in a
// moment, not in time growing with the square of its depth (a quadratic
// reader takes minutes here and runs into the test's time limit; no clock is
// read, so a loaded machine cannot fail it).
TEST(ProfileWorkbook, DeepNestingIsReadInOnePass) {
  {
    // Attributes by the hundred thousand on one tag.
    std::string tag = "<Workbook";
    // The names differ, a0 to a149999, because a repeated one would be a fault. A check for
    // repeats that compared each name with those before it would take billions of steps. The tag
    // stays below the size limit, at under 2 million bytes.
    for (int i = 0; i < 150000; ++i) tag += " a" + std::to_string(i) + "=\"\"";
    WorkbookResult r = readProfileWorkbook(tag + "/>", "attributes.xml");
    EXPECT_FALSE(r.error);
  }
  for (bool inCell : {false, true}) {
    std::string deep;
    // Each level takes 3 bytes for its start tag, 1 for the text and 4 for its end tag, 1.2
    // million bytes in all, so the size limit is not what ends the reading.
    for (int i = 0; i < 150000; ++i) deep += "<B>x";
    for (int i = 0; i < 150000; ++i) deep += "</B>";
    const std::string text = inCell
                                 ? "<Workbook>\n<Worksheet ss:Name=\"S\">\n<Table>\n<Row>\n<Cell><Data>" +
                                       deep + "</Data></Cell>\n</Row>\n</Table>\n</Worksheet>\n</Workbook>\n"
                                 : "<Workbook>" + deep + "</Workbook>";
    WorkbookResult r = readProfileWorkbook(text, "deep.xml");
    EXPECT_TRUE(r.profiles.empty());
    // Outside a worksheet the nested elements are passed over without an error; inside a cell
    // their text becomes the first heading, which is refused.
    EXPECT_EQ(r.error.has_value(), inCell);  // the one row is no "Profile Number" row
  }
}

class ProfileFilesTest : public ::testing::Test {
 protected:
  // The process id keeps test programs that run at the same time out of each other's folders. dir
  // has to stay declared before cwd and config, which are built from it in the order of
  // declaration.
  std::string dir = ::testing::TempDir() + "profile_files_" + std::to_string(::getpid());
  std::string cwd = dir + "/work", config = dir + "/config";
  void SetUp() override {
    std::filesystem::create_directories(cwd);
    std::filesystem::create_directories(config);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  void put(const std::string& path, const std::string& bytes) {
    // The stream is a temporary, closed at the end of the statement, so the bytes are in the file
    // before the loader opens it.
    std::ofstream(path, std::ios::binary) << bytes;
  }
};

// The working directory first, else the settings folder; one bad file
// leaves the other's profiles.
TEST_F(ProfileFilesTest, FilesComeFromTheFirstFolderHoldingThem) {
  put(config + "/AudioProfiles.xml", fixture("rows_1.xml"));
  // Both folders hold this file and the first one wins, even though it has a bad sheet: the loader
  // does not fall back to the good copy in the settings folder.
  put(cwd + "/CustomAudioProfiles.xml", fixture("bad_value_1ff.xml"));
  put(config + "/CustomAudioProfiles.xml", fixture("rows_20.xml"));
  ProfileFiles files = loadProfileFiles({cwd, config}, nullptr);
  // One profile from AudioProfiles.xml, then the one that stands before the bad sheet of the
  // custom file. The order is that of the files, not of the folders.
  ASSERT_EQ(files.profiles.size(), 2u);
  EXPECT_EQ(files.profiles[0].name, "Rows 1");
  EXPECT_EQ(files.profiles[1].name, "Lobby Speaker");
  ASSERT_EQ(files.errors.size(), 1u);
  EXPECT_EQ(files.errors[0].file, cwd + "/CustomAudioProfiles.xml");

  // Now AudioProfiles.xml is in neither folder, which is not reported as an error, and the custom
  // file comes from the second folder.
  std::filesystem::remove(config + "/AudioProfiles.xml");
  std::filesystem::remove(cwd + "/CustomAudioProfiles.xml");
  files = loadProfileFiles({cwd, config}, nullptr);
  ASSERT_EQ(files.profiles.size(), 1u);
  EXPECT_EQ(files.profiles[0].name, "Rows 20");
  EXPECT_TRUE(files.errors.empty());
}

// What loading writes to the tracking file: the records of each file, a
// file found in neither folder, and register rows past 128.
TEST_F(ProfileFilesTest, LoadingIsTracked) {
  put(config + "/AudioProfiles.xml", fixture("rows_130.xml"));
  // Any non-zero value switches recording on; with 0 the file would stay closed and the text below
  // would be empty.
  int record = 1;
  TrackingFile tf(record, "v");
  tf.setPath(dir + "/tracking.txt");
  ASSERT_TRUE(tf.openClose(false));
  ProfileFiles files = loadProfileFiles({cwd, config}, &tf);
  // Closing lets the writer finish its queue, so the lines are in the file before it is read.
  tf.close();
  EXPECT_EQ(files.profiles.size(), 1u);
  const std::string text = readFile(dir + "/tracking.txt");
  // The records counted are profiles, so 130 register rows still make "1 records". The file found
  // in neither folder is named with its path in the first one.
  for (const std::string& line : {std::string("loadProfiles: worksheet 'Rows 130' has more than 128 register "
                                              "rows; rows from 132 on are ignored"),
                                  "loadProfiles: Loaded 1 records from '" + config + "/AudioProfiles.xml'",
                                  "loadProfiles: Could not load file '" + cwd + "/CustomAudioProfiles.xml'"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

}  // namespace
