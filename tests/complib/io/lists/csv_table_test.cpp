// CsvTable against Python's csv module both ways, the sort against a stable
// sorted(), the delimiter choice and its log, and the table's edge cases.
#include "complib/markup/csv_table.h"

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../../platform/fs/scratch_dir.h"
#include "../../core/bytes/recording_log.h"
#include "complib/core/log_sink.h"
#include "complib/core/multi_form_text.h"
#include "lists_test_support.h"

namespace complib {
namespace {

using Row = std::vector<std::string>;
using Rows = std::vector<Row>;
using test::RecordingLog;

// The oracle's row form: cells in hex joined by ' ', '-' for empty.
std::string rowsText(const Rows& rows) {
  std::string s;
  // An empty row gives an empty line and a row holding one empty cell gives "-", so {} and {""}
  // stay apart; {"a", "", "b"} becomes "61 - 62".
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i)
      s += (i ? " " : "") + (row[i].empty() ? "-" : lists_test::hex(row[i]));
    s += "\n";
  }
  return s;
}

// Blocks of rows ended by '=' lines; other lines are kept as they come.
std::vector<std::vector<std::string>> blocks(const std::string& out) {
  // One block is open from the start and each '=' line opens the next, so "x", "=", "y", "="
  // leaves {x}, {y} and an empty third block.
  std::vector<std::vector<std::string>> result(1);
  for (const auto& line : lists_test::lines(out)) {
    if (line == "=")
      result.emplace_back();
    else
      result.back().push_back(line);
  }
  // What follows the last '=' is dropped. Output with no '=' line therefore gives no blocks, and
  // the callers' size check fails before they index into the result.
  result.pop_back();
  return result;
}

// Reverses rowsText, starting at line from so that a caller can skip lines with another meaning
// ahead of the rows. An empty line still adds a row, one with no cells.
Rows parseRows(const std::vector<std::string>& lines, std::size_t from) {
  Rows rows;
  for (std::size_t i = from; i < lines.size(); ++i) {
    Row row;
    const std::string& l = lines[i];
    std::size_t p = 0;
    // The last cell ends at l.size(), which puts p one past it and stops the loop. For "61 -" p
    // goes 0, 3, 5 and the cells are "a" and "". The test for an empty line is needed because p <=
    // l.size() holds there too and would add a cell.
    while (!l.empty() && p <= l.size()) {
      std::size_t e = l.find(' ', p);
      if (e == std::string::npos) e = l.size();
      const std::string cell = l.substr(p, e - p);
      row.push_back(cell == "-" ? "" : lists_test::unhex(cell));
      p = e + 1;
    }
    rows.push_back(row);
  }
  return rows;
}

// Reads the table back through its public calls, asking for the column count row by row since rows
// differ in length. A failed getCell is reported but does not stop the walk, so the rows compared
// afterwards keep their shape.
Rows tableRows(CsvTable& t) {
  Rows rows;
  for (int r = 0; r < t.rowCount(); ++r) {
    Row row;
    for (int c = 0; c < t.columnCount(r); ++c) {
      TextBuffer cell;
      EXPECT_TRUE(t.getCell(r, c, cell));
      // Built from pointer and size, so a zero byte inside a cell would show up in the comparison
      // instead of cutting the cell short.
      row.emplace_back(cell.getString(), cell.getSize());
    }
    rows.push_back(row);
  }
  return rows;
}

Row headerRow(CsvTable& t) {
  Row row;
  for (int c = 0; c < t.headerColumnCount(); ++c) {
    TextBuffer cell;
    EXPECT_TRUE(t.getColumnName(c, cell));
    row.emplace_back(cell.getString(), cell.getSize());
  }
  return row;
}

std::string without(std::string s, char c) {
  s.erase(std::remove(s.begin(), s.end(), c), s.end());
  return s;
}

// Awkward fields; the last row is plain, since loading trims the last row
// and drops empty rows at the end. Python's writer leaves a lone CR
// unquoted when its line terminator is LF alone, and its reader then ends
// the row there, while the table drops every CR on loading: loneCr false
// leaves that field out.
Rows awkwardRows(char delimiter, bool loneCr = true) {
  const std::string d(1, delimiter);
  // Mixes characters of two, three and four bytes into one long field. From the 3-byte start, the
  // loop puts a 2-byte character wherever the size is a multiple of 7 (7, 14, 21 and on to 9996)
  // and "x" elsewhere. It stops at 10000 bytes, and the 4-byte character brings the field to
  // 10004.
  std::string longField = "\xE2\x82\xAC";
  while (longField.size() < 10000) longField += (longField.size() % 7 ? "x" : "\xC3\xA9");
  longField += "\xF0\x9F\x98\x80";
  Row wide;
  for (int i = 0; i < 1000; ++i) wide.push_back("c" + std::to_string(i));
  // Order matters here. The first row doubles as the header in the runs that have one, and {}
  // needs a later row with cells: filling by setCellText makes no call for an empty row, which
  // then exists because a row below it was written.
  return {
      {"name", "value", "note"},
      {"", "   ", " lead", "trail ", " both "},
      {"\"", "\"\"", "a\"b", "\"quoted\""},
      {"x" + d + "y", d, d + d},
      {"crlf\r\ninside", "lf\ninside", loneCr ? "cr\rinside" : "cr", "\r\n"},
      {""},
      {},
      {"a", "", "", "b", ""},
      {longField, "caf\xC3\xA9", "\xE6\x97\xA5\xE6\x9C\xAC"},
      {"short"},
      wide,
      {"back\\slash" + d + "x", "a\\", "\\\""},
      {"end", "row"},
  };
}

TEST(CsvTablePython, LoadsWhatCsvWriterWrites) {
  lists_test::ScratchFiles files("csvload");
  struct Config {
    char delimiter;
    const char* eol;
    bool header;
  };
  std::vector<Config> configs;
  // The arguments for the eight configurations are collected first and Python runs once. Results
  // come back as blocks in the same order, so configs[k] and results[k] belong together and must
  // be filled in step.
  std::vector<std::string> args = {"csvwrite"};
  for (char d : {',', ';'})
    for (const char* eol : {"crlf", "lf"})
      for (bool header : {false, true}) {
        configs.push_back({d, eol, header});
        const std::string in = files.write(rowsText(awkwardRows(d, std::string(eol) == "crlf")));
        args.insert(args.end(), {in, std::string(1, d), eol});
      }
  const auto results = blocks(lists_test::oracle(args));
  ASSERT_EQ(results.size(), configs.size());
  for (std::size_t k = 0; k < configs.size(); ++k) {
    const Config& c = configs[k];
    const std::string where = std::string(1, c.delimiter) + " " + c.eol + (c.header ? " header" : "");
    TextBuffer text(lists_test::unhex(results[k][0]).c_str());
    Rows want = parseRows(results[k], 1);
    // The table's line model: every CR goes on loading.
    for (auto& row : want)
      for (auto& cell : row) cell = without(cell, '\r');
    CsvTable table;
    // Setting the delimiter before loading makes it explicit; otherwise the load would choose one
    // itself, as DelimiterChoiceAndItsLog shows.
    table.setDelimiter(c.delimiter);
    table.setHasHeaderRow(c.header);
    SilentLog log;
    const int n = table.loadFromText(text, c.delimiter, log);
    if (c.header) {
      EXPECT_EQ(headerRow(table), want.front()) << where;
      // The header is not among the table's rows or in the count that loading returns, so it
      // leaves the expected rows once it has been compared.
      want.erase(want.begin());
    }
    EXPECT_EQ(n, static_cast<int>(want.size())) << where;
    const Rows got = tableRows(table);
    // Stops on a size mismatch, since the loop below indexes want by the rows of got.
    ASSERT_EQ(got.size(), want.size()) << where;
    for (std::size_t r = 0; r < got.size(); ++r) EXPECT_EQ(got[r], want[r]) << where << " row " << r;
  }
}

TEST(CsvTablePython, CsvReaderReadsWhatTheTableWrites) {
  lists_test::ScratchFiles files("csvsave");
  std::vector<std::string> args = {"csvread"};
  std::vector<Rows> wanted;
  std::vector<std::string> names;
  for (char d : {',', ';'})
    for (bool crlf : {true, false})
      for (bool append : {false, true}) {
        Rows rows = awkwardRows(d);
        rows.pop_back();
        CsvTable table;
        table.setDelimiter(d);
        table.setCrlf(crlf);
        // Fills the table in one of two ways that must save alike: appendRow followed by
        // appendCell, or setCellText at a position, which creates the rows it needs.
        for (std::size_t r = 0; r < rows.size(); ++r) {
          if (append) table.appendRow();
          for (std::size_t c = 0; c < rows[r].size(); ++c) {
            if (append) {
              table.appendCell(rows[r][c].c_str());
            } else {
              TextBuffer cell(rows[r][c].c_str());
              ASSERT_TRUE(table.setCellText(static_cast<int>(r), static_cast<int>(c), cell));
            }
          }
        }
        TextBuffer out;
        table.saveToText("utf-8", out);
        // The oracle takes a delimiter and a file per case, so these two pushes stay together and
        // in this order, matching the entries added to wanted and names.
        args.push_back(std::string(1, d));
        args.push_back(files.write(std::string(out.getString(), out.getSize())));
        // Line ends inside cells follow the table's own form on saving.
        for (auto& row : rows)
          for (auto& cell : row) {
            TextBuffer t(cell.c_str());
            crlf ? t.toCrlf() : t.toLf();
            cell = t.getString();
          }
        wanted.push_back(rows);
        names.push_back(std::string(1, d) + (crlf ? " crlf" : " lf") +
                        (append ? " appendCell" : " setCellText"));
      }
  const auto results = blocks(lists_test::oracle(args));
  ASSERT_EQ(results.size(), wanted.size());
  for (std::size_t k = 0; k < wanted.size(); ++k) {
    const Rows got = parseRows(results[k], 0);
    ASSERT_EQ(got.size(), wanted[k].size()) << names[k];
    for (std::size_t r = 0; r < got.size(); ++r) EXPECT_EQ(got[r], wanted[k][r]) << names[k] << " row " << r;
  }
}

TEST(CsvTablePython, SortRowsIsAStableSortedOnTheColumn) {
  lists_test::ScratchFiles files("csvsort");
  std::mt19937 rng(7);
  const char* words[] = {"b", "B", "a", "A", "_x", "ab", "Ab", "", "\xC3\xA9", "a b", "10", "9"};
  Rows rows;
  // Seven of the sixty rows get a number alone, and the other 53 draw from twelve words, so keys
  // must repeat. The row number in the second cell then shows whether equal keys kept their order.
  for (int i = 0; i < 60; ++i) {
    Row row = {words[rng() % std::size(words)], std::to_string(i)};
    if (i % 9 == 4) row = {std::to_string(i)};  // shorter rows read their column as empty
    rows.push_back(row);
  }
  const std::string in = files.write(rowsText(rows));
  for (bool caseSensitive : {true, false})
    for (bool ascending : {true, false}) {
      CsvTable table;
      for (std::size_t r = 0; r < rows.size(); ++r)
        for (std::size_t c = 0; c < rows[r].size(); ++c) {
          TextBuffer cell(rows[r][c].c_str());
          table.setCellText(static_cast<int>(r), static_cast<int>(c), cell);
        }
      // Every row counted before the sort: the counts move with the rows.
      for (int r = 0; r < table.rowCount(); ++r) table.columnCount(r);
      ASSERT_TRUE(table.sortRows(0, ascending, caseSensitive));
      // The oracle's two flags run opposite to the arguments of sortRows: "1" stands for ignoring
      // case and for descending order.
      const Rows want = parseRows(
          lists_test::lines(
              lists_test::oracle({"csvsort", in, "0", caseSensitive ? "0" : "1", ascending ? "0" : "1"})),
          0);
      EXPECT_EQ(tableRows(table), want) << caseSensitive << ascending;
      // Deleting from the middle must move the column counts along with the rows below. Counting
      // the parts of the row text afresh gives the value each count has to match.
      ASSERT_TRUE(table.deleteRow(3));
      for (int r = 0; r < table.rowCount(); ++r) {
        const TextBuffer* line = table.rowText(r);
        EXPECT_EQ(table.columnCount(r), static_cast<int>(line->countParts(',', true, false)));
      }
    }
}

TEST(CsvTableLoad, DelimiterChoiceAndItsLog) {
  // With a header, its line alone decides: the second text has 2 commas and 3 semicolons overall,
  // but its header has 2 against 1, so comma wins. A header with neither, as in "abc", gives
  // semicolon despite the comma below it. The messages are compared whole, so the different
  // spelling and full stop without a header matter.
  struct Case {
    std::string text;
    bool header;
    char want;
    const char* message;
  } cases[] = {
      {"a;b;c\n1,2;3\n", true, ';', "Auto-choosing semicolon for delimiter."},
      {"a,b,c;d\n1;2;3\n", true, ',', "Auto-choosing comma for delimiter."},
      {"abc\n1,2\n", true, ';', "Auto-choosing semicolon for delimiter."},
      {"1,2,3\n", false, ',', "Auto-choosing comma for delimiter"},
      {"1;2,3;4\n", false, ';', "Auto-choosing semi-colon for delimiter"},
  };
  for (const auto& c : cases) {
    CsvTable table;
    table.setHasHeaderRow(c.header);
    TextBuffer text(c.text.c_str());
    RecordingLog log;
    // The '|' passed here must not become the delimiter: none was set on the table, so the choice
    // comes from the text.
    table.loadFromText(text, '|', log);
    EXPECT_EQ(table.getDelimiter(), c.want) << c.text;
    EXPECT_NE(std::find(log.entries.begin(), log.entries.end(), RecordingLog::Entry{"info", "", c.message}),
              log.entries.end())
        << c.text;
  }
  // An explicit delimiter stays.
  CsvTable fixed;
  fixed.setDelimiter('\t');
  TextBuffer text("a,b\tc\n");
  RecordingLog log;
  fixed.loadFromText(text, ',', log);
  EXPECT_EQ(fixed.getDelimiter(), '\t');
  // Checked by position, unlike the messages above: these must be the first two entries of the
  // log, in this order.
  EXPECT_EQ(log.entries[0], (RecordingLog::Entry{"data", "delimiter", "\t"}));
  EXPECT_EQ(log.entries[1], (RecordingLog::Entry{"data", "explicitDelimiter", "1"}));
}

TEST(CsvTableLoad, TrailingEmptyRowsAndTheLastRowTrimmed) {
  CsvTable table;
  // Splitting at the line ends gives six lines, the last being the empty one after the final LF.
  // Four at the end are empty, the one of three spaces included, which leaves two rows.
  TextBuffer text("a,b\r\n  c,d  \r\n\r\n   \n\n");
  RecordingLog log;
  EXPECT_EQ(table.loadFromText(text, ',', log), 2);
  EXPECT_STREQ(table.rowText(1)->getString(), "c,d");
  EXPECT_NE(std::find(log.entries.begin(), log.entries.end(),
                      RecordingLog::Entry{"data", "NumTrailingEmptyRows", "4"}),
            log.entries.end());
  EXPECT_NE(std::find(log.entries.begin(), log.entries.end(), RecordingLog::Entry{"data", "lineCount", "6"}),
            log.entries.end());
  // A quoted cell spanning two lines stays in one row.
  CsvTable quoted;
  TextBuffer two("\"one\ntwo\",x\nnext\n");
  EXPECT_EQ(quoted.loadFromText(two, ',', log), 2);
  TextBuffer cell;
  EXPECT_TRUE(quoted.getCell(0, 0, cell));
  EXPECT_STREQ(cell.getString(), "one\ntwo");
}

TEST(CsvTableCells, BackslashIsAnOrdinaryByteEverywhere) {
  CsvTable table;
  TextBuffer text("a\\,b,c\n");
  SilentLog log;
  table.loadFromText(text, ',', log);
  // Were the backslash to escape the comma after it, this row would have two columns.
  EXPECT_EQ(table.columnCount(0), 3);
  TextBuffer cell;
  table.getCell(0, 0, cell);
  EXPECT_STREQ(cell.getString(), "a\\");
  table.getCell(0, 2, cell);
  EXPECT_STREQ(cell.getString(), "c");
}

TEST(CsvTableCells, WritesAndReads) {
  CsvTable table;
  TextBuffer five("five");
  // Writing to row 5 of an empty table creates rows 0 to 4 as empty text, which gives six rows.
  ASSERT_TRUE(table.setCellText(5, 0, five));
  EXPECT_EQ(table.rowCount(), 6);
  for (int r = 0; r < 5; ++r) EXPECT_EQ(table.rowText(r)->getSize(), 0u);
  // Beyond column 0 of an empty row: padded with delimiters.
  TextBuffer third("third");
  ASSERT_TRUE(table.setCellText(1, 2, third));
  EXPECT_STREQ(table.rowText(1)->getString(), ",,third");
  EXPECT_EQ(table.columnCount(1), 3);
  TextBuffer cell;
  // A column past the end of an existing row reads as empty and succeeds, while a row that does
  // not exist is a failure.
  EXPECT_TRUE(table.getCell(1, 9, cell));
  EXPECT_STREQ(cell.getString(), "");
  EXPECT_FALSE(table.getCell(9, 0, cell));
  EXPECT_FALSE(table.getCell(-1, 0, cell));
  int v = 7;
  EXPECT_TRUE(table.setCellInt(2, 1, -42));
  EXPECT_TRUE(table.getCellInt(2, 1, v));
  EXPECT_EQ(v, -42);
  // Row 2 is ",-42", so its column 0 is empty and holds no number. The call fails and also
  // overwrites v with 0, so the earlier -42 does not survive.
  EXPECT_FALSE(table.getCellInt(2, 0, v));
  EXPECT_EQ(v, 0);
  // Counted rows keep their count right across writes and deletions.
  EXPECT_EQ(table.columnCount(1), 3);
  TextBuffer more("more");
  // Traces one row: ",,third" has 3 columns, writing column 4 pads it to ",,third,,more" with 5,
  // and deleting column 0 leaves 4. Column 4 is then out of range, so the second deletion fails.
  table.setCellText(1, 4, more);
  EXPECT_EQ(table.columnCount(1), 5);
  EXPECT_TRUE(table.deleteCell(1, 0));
  EXPECT_EQ(table.columnCount(1), 4);
  EXPECT_STREQ(table.rowText(1)->getString(), ",third,,more");
  EXPECT_FALSE(table.deleteCell(1, 4));
  EXPECT_TRUE(table.rowMatches(1, "*third*", true));
  EXPECT_FALSE(table.rowMatches(1, "*THIRD*", true));
  EXPECT_TRUE(table.rowMatches(1, "*THIRD*", false));
}

TEST(CsvTableCells, ARowEndingInsideAnOpenQuoteTakesNewFields) {
  CsvTable table;
  // The quote is still open where the row ends. Unless it is closed before a delimiter is added,
  // the new fields would become part of the cell "open" and the count would stay at 2.
  TextBuffer text("a,\"open");
  SilentLog log;
  table.loadFromText(text, ',', log);
  TextBuffer cell("new");
  ASSERT_TRUE(table.setCellText(0, 3, cell));
  table.appendCell("x,y");
  const char* want[] = {"a", "open", "", "new", "x,y"};
  ASSERT_EQ(table.columnCount(0), 5);
  for (int c = 0; c < 5; ++c) {
    TextBuffer got;
    table.getCell(0, c, got);
    EXPECT_STREQ(got.getString(), want[c]) << c;
  }
}

TEST(CsvTableCells, ColumnNames) {
  CsvTable table;
  TextBuffer text("id, name ,id\n1,2,3\n");
  table.setHasHeaderRow(true);
  SilentLog log;
  table.loadFromText(text, ',', log);
  // Of two columns with the same name the later one is found, here 2 and not 0. Spaces around a
  // header name do not count, so " name " is found as "name".
  EXPECT_EQ(table.columnIndex(TextBuffer("id")), 2);
  EXPECT_EQ(table.columnIndex(TextBuffer("name")), 1);
  EXPECT_EQ(table.columnIndex(TextBuffer("x")), -1);
  ASSERT_TRUE(table.setColumnName(1, "a,b"));
  EXPECT_STREQ(table.headerRow().getString(), "id,\"a,b\",id");
  EXPECT_EQ(table.columnIndex(TextBuffer("a,b")), 1);
  EXPECT_EQ(table.columnIndex(TextBuffer("name")), -1);
  EXPECT_FALSE(table.setColumnName(1000001, "x"));
  // The column goes from the header and the data rows together. The remaining "id" moves from
  // index 2 to 1, and row 0 becomes "2,3".
  ASSERT_TRUE(table.deleteColumn(0));
  EXPECT_STREQ(table.headerRow().getString(), "\"a,b\",id");
  EXPECT_EQ(table.columnIndex(TextBuffer("id")), 1);
  EXPECT_STREQ(table.rowText(0)->getString(), "2,3");
  TextBuffer out;
  table.setCrlf(false);
  table.saveToText(nullptr, out);
  EXPECT_STREQ(out.getString(), "\"a,b\",id\n2,3\n");
}

TEST(CsvTableCells, SaveToTextInANamedCharset) {
  CsvTable table;
  MultiFormText cafe;
  cafe.setUtf8("caf\xC3\xA9");
  table.setCell(0, 0, cafe);
  TextBuffer out;
  table.saveToText("windows-1252", out);
  EXPECT_STREQ(out.getString(), "caf\xE9\r\n");
  // Saves into the buffer that already holds the first result, so the text must be replaced and
  // not appended to. The CR LF at the end is the table's default, as setCrlf is not called here.
  table.saveToText("utf-8", out);
  EXPECT_STREQ(out.getString(), "caf\xC3\xA9\r\n");
}

// Saved in UTF-16 or UTF-32 the text keeps the zero bytes of its last
// character: the bytes are what Python's codecs write for the same text.
TEST(CsvTableSave, UnicodeCharsetsKeepEveryByte) {
  CsvTable table;
  TextBuffer ab("ab");
  ASSERT_TRUE(table.setCellText(0, 0, ab));
  // Pairs a charset name of the table with Python's name for the same bytes. The forms ending in
  // -le and -be are used because Python's plain "utf-16" and "utf-32" put a byte-order mark in
  // front.
  struct Case {
    const char* ours;
    const char* python;
  } cases[] = {{"utf-16", "utf-16-le"}, {"unicode", "utf-16-le"}, {"utf-16be", "utf-16-be"},
               {"utf-32", "utf-32-le"}, {"utf-8", "utf-8"},       {"windows-1252", "cp1252"}};
  std::vector<std::string> args = {"encode", lists_test::hex("ab\r\n")};
  for (const Case& c : cases) args.push_back(c.python);
  const auto want = lists_test::lines(lists_test::oracle(args));
  ASSERT_EQ(want.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    TextBuffer out;
    EXPECT_TRUE(table.saveToText(cases[i].ours, out)) << cases[i].ours;
    // The size has to be used here: in UTF-16 and UTF-32 these letters contain zero bytes, where a
    // C string would end.
    EXPECT_EQ(lists_test::hex(std::string(out.getString(), out.getSize())), want[i]) << cases[i].ours;
  }
  TextBuffer utf16;
  ASSERT_TRUE(table.saveToText("utf-16", utf16));
  EXPECT_EQ(utf16.getSize(), 8u);  // "ab" CR LF: four characters of two bytes
}

// Saving changes nothing in the table: a cell with a line end reads back
// as it was set, whatever line ends the saved text has.
TEST(CsvTableSave, SavingLeavesTheCellsAsTheyAre) {
  for (bool crlf : {true, false}) {
    CsvTable table;
    table.setCrlf(crlf);
    MultiFormText cell;
    cell.setUtf8("one\ntwo");
    ASSERT_TRUE(table.setCell(0, 0, cell));
    MultiFormText other;
    other.setUtf8("three\r\nfour");
    ASSERT_TRUE(table.setCell(0, 1, other));
    // Copied into a string before saving, so the later comparison does not depend on a pointer
    // into the table.
    const std::string rowBefore = table.rowText(0)->getString();
    TextBuffer out;
    EXPECT_TRUE(table.saveToText("utf-8", out));
    // The second save works from whatever the first one left, so converting the stored row in
    // place would show in the comparisons below.
    EXPECT_TRUE(table.saveToText("utf-8", out));
    EXPECT_EQ(std::string(out.getString()),
              crlf ? "\"one\r\ntwo\",\"three\r\nfour\"\r\n" : "\"one\ntwo\",\"three\nfour\"\n");
    EXPECT_EQ(table.rowText(0)->getString(), rowBefore);
    TextBuffer back;
    ASSERT_TRUE(table.getCell(0, 0, back));
    EXPECT_STREQ(back.getString(), "one\ntwo");
    ASSERT_TRUE(table.getCell(0, 1, back));
    EXPECT_STREQ(back.getString(), "three\r\nfour");
  }
}

// A character the charset lacks is left out and the save is false; so is a
// charset name nobody knows (the text then stays UTF-8).
TEST(CsvTableSave, ACharsetThatCannotHoldTheTextSaysSo) {
  CsvTable table;
  MultiFormText cell;
  cell.setUtf8("caf\xC3\xA9 \xE6\x97\xA5");
  ASSERT_TRUE(table.setCell(0, 0, cell));
  TextBuffer out;
  EXPECT_FALSE(table.saveToText("windows-1252", out));
  // The space before the character that was left out stays, and no substitute such as '?' is
  // written.
  EXPECT_EQ(std::string(out.getString(), out.getSize()), "caf\xE9 \r\n");
  EXPECT_FALSE(table.saveToText("no-such-charset", out));
  EXPECT_EQ(std::string(out.getString(), out.getSize()), "caf\xC3\xA9 \xE6\x97\xA5\r\n");
  // UTF-16 can hold both characters, so the same table now saves successfully: the two failures
  // before it left nothing behind.
  EXPECT_TRUE(table.saveToText("utf-16be", out));
}

// A table saved in UTF-8 (no byte-order mark) and loaded from its file
// comes back as it was, as StringList::LoadFromFile takes such a file.
TEST(CsvTableFiles, AUtf8FileWithoutAMarkLoadsAsUtf8) {
  lists_test::ScratchFiles files("csvutf8");
  SilentLog log;
  CsvTable table;
  MultiFormText cell;
  cell.setUtf8("\xC3\xA9\xE2\x82\xAC");
  ASSERT_TRUE(table.setCell(0, 0, cell));
  cell.setUtf8("plain");
  ASSERT_TRUE(table.setCell(0, 1, cell));
  TextBuffer out;
  ASSERT_TRUE(table.saveToText("utf-8", out));
  CsvTable back;
  ASSERT_EQ(back.loadFromFile(files.write(std::string(out.getString(), out.getSize())).c_str(), ',', log), 1);
  TextBuffer got;
  ASSERT_TRUE(back.getCell(0, 0, got));
  EXPECT_STREQ(got.getString(), "\xC3\xA9\xE2\x82\xAC");
  // ANSI text stays ANSI.
  CsvTable ansi;
  // E9 opens a three-byte UTF-8 sequence, but the comma comes after just one continuation byte, so
  // the file is not valid UTF-8. Read as Windows-1252, E9 and 80 are the two characters expected
  // below.
  ASSERT_EQ(ansi.loadFromFile(files.write("\xE9\x80,x\n").c_str(), ',', log), 1);
  ASSERT_TRUE(ansi.getCell(0, 0, got));
  EXPECT_STREQ(got.getString(), "\xC3\xA9\xE2\x82\xAC");
}

TEST(CsvTableFiles, AByteOrderMarkedFileIsNotConvertedTwice) {
  lists_test::ScratchFiles files("csvfile");
  SilentLog log;
  // The same text as UTF-8 with a mark, UTF-16 little-endian with a mark, and ANSI without one.
  // The second needs its length given because of the zero bytes: 2 for the mark and 7 characters
  // of 2 bytes make 16.
  struct Case {
    std::string bytes;
  } cases[] = {{"\xEF\xBB\xBF"
                "caf\xC3\xA9,x\n"},
               {std::string("\xFF\xFE"
                            "c\0a\0f\0\xE9\0,\0x\0\n\0",
                            16)},
               {"caf\xE9,x\n"}};
  for (const auto& c : cases) {
    CsvTable table;
    ASSERT_EQ(table.loadFromFile(files.write(c.bytes).c_str(), ',', log), 1);
    TextBuffer cell;
    table.getCell(0, 0, cell);
    // One expected value serves the three encodings. It also shows that the mark did not end up in
    // the first cell.
    EXPECT_STREQ(cell.getString(), "caf\xC3\xA9") << lists_test::hex(c.bytes);
  }
  CsvTable missing;
  // A file that cannot be read gives -1, which a caller can tell from a count of 0 rows.
  EXPECT_EQ(missing.loadFromFile(files.path("none").c_str(), ',', log), -1);
}

}  // namespace
}  // namespace complib
