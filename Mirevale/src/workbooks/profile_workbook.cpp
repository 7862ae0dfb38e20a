// The sheet reader: each worksheet of a workbook the strict XML reader
// (workbooks/strict_xml.h) has read, in named steps: its name and table,
// then row by row the three heading rows and the register/value pairs,
// then its end.
#include "workbooks/profile_workbook.h"

#include "record/record_fields.h"
#include "services/tracking.h"
#include "texts/resource.h"
#include "texts/text_format.h"
#include "workbooks/strict_xml.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <sstream>

#include "platform/files.h"

namespace mirevale {

namespace {

using strict_xml::charCount;
using strict_xml::Element;
using strict_xml::kUndeclaredNs;
using strict_xml::trim;

constexpr std::size_t kCellTextMax = 127;

// A fault while reading: the message and what went wrong where (the
// strict XML reader's faults are all kWbNotXml).
struct Fault : strict_xml::Fault {
  const char* message = kWbNotXml;
  std::string worksheet;
  int row = 0;
};

// ---- Worksheets ------------------------------------------------------------------

// A cell's text, or nothing when the cell (or its data) is missing.
struct CellText {
  bool present = false;
  std::string text;
  int line = 0;
};

// Numbers of the cells: "0x" and 1-4 hex digits, or decimal digits, with
// blanks around; nothing for anything else or a value above max.
std::optional<long> parseCellNumber(std::string_view s, long max) {
  s = trim(s);
  long v = 0;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    if (s.size() > 4) return std::nullopt;
    for (char c : s) {
      if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
      v = v * 16 + (std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10);
    }
  } else {
    if (s.empty() || s.size() > 9) return std::nullopt;
    for (char c : s) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
      v = v * 10 + (c - '0');
    }
  }
  if (v > max) return std::nullopt;
  return v;
}

// UTF-8 to code page 1252; nothing when a character has no byte there.
std::optional<std::string> cp1252Of(std::string_view utf8) {
  std::string out = recordBytes(utf8);
  // recordBytes writes '?' for every character 1252 lacks.
  std::size_t k = 0;
  for (std::size_t i = 0; i < utf8.size(); ++k) {
    auto b = static_cast<unsigned char>(utf8[i]);
    std::size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    if (k >= out.size() || (out[k] == '?' && utf8[i] != '?')) return std::nullopt;
    i += len;
  }
  return out;
}

// The heading rows of a worksheet, in order (column 1; their first four
// letters are compared, in any case).
constexpr const char* kHeads[3] = {"Profile Number", "Name", "Register"};

// A worksheet being read: the profile so far and where the reading is.
struct SheetState {
  AudioProfileRow profile;
  int stage = 0;         // 0-2: the heading rows; 3: register rows
  int rowNumber = 0;     // as the spreadsheet counts
  int firstIgnored = 0;  // the first register row past 128 pairs
};

// Column 2 of "Profile Number": 1-65534.
bool profileNumber(std::string_view t2, AudioProfileRow& profile, Fault& f) {
  std::optional<long> n = parseCellNumber(t2, 0xFFFF);
  if (!n || *n == kProfileCustom || *n == kProfileNone) {
    f.message = kWbBadCell2;
    f.detail = "the profile number \"" + std::string(t2) + "\" is not one of 1-65534";
    return false;
  }
  profile.number = static_cast<int>(*n);
  return true;
}

// Column 2 of "Name": not empty, every character one code page 1252 has;
// cut to the field.
bool profileName(std::string_view t2, AudioProfileRow& profile, Fault& f) {
  std::optional<std::string> bytes = cp1252Of(t2);
  if (t2.empty() || !bytes) {
    f.message = kWbBadCell2;
    f.detail = t2.empty() ? "the name is empty" : "the name holds a character the endpoints cannot show";
    return false;
  }
  profile.name = bytes->substr(0, kAudioProfileNameMax);
  return true;
}

// A register row: the register (0-0xFFFF) in column 1, its value (0-0xFF)
// in column 2; 0 with 0 would end the table.
bool pairRow(std::string_view t1, std::string_view t2, const CellText& c2, AudioProfileRow& profile,
             Fault& f) {
  std::optional<long> reg = parseCellNumber(t1, 0xFFFF);
  if (!reg) {
    f.message = kWbBadCell;
    f.detail = "the register \"" + std::string(t1) + "\" is not a number of 0-0xFFFF";
    return false;
  }
  if (!c2.present) {
    f.message = kWbNo2ndCell;
    f.detail = "the register " + std::string(t1) + " has no value in column 2";
    return false;
  }
  std::optional<long> value = parseCellNumber(t2, 0xFF);
  if (!value) {
    f.message = kWbBadCell2;
    f.detail = "the value \"" + std::string(t2) + "\" is not a number of 0-0xFF";
    return false;
  }
  if (*reg == 0 && *value == 0) {
    f.message = kWbBadCell;
    f.detail = "register 0 with value 0 would end the table";
    return false;
  }
  profile.pairs.push_back({static_cast<std::uint16_t>(*reg), static_cast<std::uint8_t>(*value)});
  return true;
}

class SheetReader {
 public:
  SheetReader(const std::vector<Element>& els, WorkbookResult& result) : els_(els), result_(result) {}
  // Reads every worksheet of the workbook; false at the first fault.
  bool read(const Element& workbook, Fault& f);

 private:
  const Element& el(int i) const { return els_[static_cast<std::size_t>(i)]; }
  bool sheet(const Element& ws, int index, Fault& f);
  bool sheetName(const Element& ws, int index, Fault& f) const;
  const Element* tableOf(const Element& ws) const;
  bool placeRow(const Element& row, SheetState& s, Fault& f);
  bool readRow(const Element& row, SheetState& s, Fault& f) const;
  bool headerRow(std::string_view t1, std::string_view t2, const CellText& c2, SheetState& s, Fault& f) const;
  bool sheetEnd(const Element& ws, SheetState& s, Fault& f);
  bool known(const Element& parent, const Element& child, std::initializer_list<std::string_view> names,
             Fault& f) const;
  bool rowKnown(const Element& row, Fault& f) const;
  bool cells(const Element& row, CellText& c1, CellText& c2, Fault& f) const;

  const std::vector<Element>& els_;
  WorkbookResult& result_;
  int lastRowLine_ = 0;
};

bool SheetReader::read(const Element& workbook, Fault& f) {
  int index = 0;
  for (int c : workbook.children)
    if (el(c).is("Worksheet") && !sheet(el(c), ++index, f)) return false;
  return true;
}

// One worksheet: its name, its table, each row, its end.
bool SheetReader::sheet(const Element& ws, int index, Fault& f) {
  f.worksheet.clear();
  f.row = 0;
  if (!sheetName(ws, index, f)) return false;
  const Element* table = tableOf(ws);
  if (!table) return true;  // a sheet without a table: nothing to read
  SheetState s;
  s.profile.number = 0;
  for (int ri : table->children) {
    const Element& row = el(ri);
    f.row = 0;
    if (!known(*table, row, {"Row", "Column"}, f)) return false;
    if (!row.is("Row")) continue;
    if (!placeRow(row, s, f) || !readRow(row, s, f)) return false;
  }
  f.row = 0;
  return sheetEnd(ws, s, f);
}

// The worksheet's ss:Name, which names it in the faults from here on:
// given, not empty, at most 127 characters.
bool SheetReader::sheetName(const Element& ws, int index, Fault& f) const {
  const std::string* name = ws.attr("Name");
  if (!name || name->empty() || charCount(*name) > kCellTextMax) {
    f.message = kWbBadSheetName;
    f.detail = !name ? "worksheet " + std::to_string(index) + " has no ss:Name"
               : name->empty()
                   ? "worksheet " + std::to_string(index) + " has an empty ss:Name"
                   : "the name of worksheet " + std::to_string(index) + " is longer than 127 characters";
    f.line = ws.line;
    return false;
  }
  f.worksheet = *name;
  return true;
}

// The worksheet's first table, or null.
const Element* SheetReader::tableOf(const Element& ws) const {
  for (int c : ws.children)
    if (el(c).is("Table")) return &el(c);
  return nullptr;
}

// The row's number as the spreadsheet counts it (ss:Index may skip
// ahead), which names it in the faults from here on; one row per line.
bool SheetReader::placeRow(const Element& row, SheetState& s, Fault& f) {
  if (const std::string* idx = row.attr("Index")) {
    std::optional<long> n = parseCellNumber(*idx, 1048576);
    s.rowNumber = n && *n > s.rowNumber ? static_cast<int>(*n) : s.rowNumber + 1;
  } else {
    ++s.rowNumber;
  }
  f.row = s.rowNumber;
  f.line = row.line;
  if (row.line == lastRowLine_) {
    f.message = kWbBadFormat;
    f.detail =
        "more than one row on line " + std::to_string(row.line) + "; the reader takes one row per line";
    return false;
  }
  lastRowLine_ = row.line;
  return true;
}

// The row's first two cells, to a heading row or a pair; blank rows and
// the rows past 128 pairs are passed over.
bool SheetReader::readRow(const Element& row, SheetState& s, Fault& f) const {
  CellText c1, c2;
  if (!rowKnown(row, f) || !cells(row, c1, c2, f)) return false;
  const std::string_view t1 = trim(c1.text), t2 = trim(c2.text);
  if (t1.empty() && t2.empty()) return true;  // a blank row
  if (s.stage == 3 && s.profile.pairs.size() == kAudioProfileMaxPairs) {
    if (!s.firstIgnored) s.firstIgnored = s.rowNumber;
    return true;
  }
  if (t1.empty() || charCount(c1.text) > kCellTextMax) {
    f.message = kWbBadCell;
    f.detail = t1.empty() ? "column 1 is empty" : "column 1 holds more than 127 characters";
    return false;
  }
  return s.stage < 3 ? headerRow(t1, t2, c2, s, f) : pairRow(t1, t2, c2, s.profile, f);
}

// The heading row of s.stage: column 1 starts as its heading does;
// "Profile Number" and "Name" give their value in column 2.
bool SheetReader::headerRow(std::string_view t1, std::string_view t2, const CellText& c2, SheetState& s,
                            Fault& f) const {
  const std::string head = kHeads[s.stage];
  bool same = t1.size() >= std::min<std::size_t>(4, head.size());
  for (std::size_t k = 0; same && k < 4 && k < head.size(); ++k)
    same =
        std::tolower(static_cast<unsigned char>(t1[k])) == std::tolower(static_cast<unsigned char>(head[k]));
  if (!same) {
    f.message = kWbBadFormat;
    f.detail = "column 1 is \"" + std::string(t1) + "\" where \"" + head + "\" belongs";
    return false;
  }
  if (s.stage < 2 && !c2.present) {
    f.message = kWbNo2ndCell;
    f.detail = "the \"" + head + "\" row has no value in column 2";
    return false;
  }
  if (s.stage < 2 && charCount(c2.text) > kCellTextMax) {
    f.message = kWbBadCell2;
    f.detail = "column 2 holds more than 127 characters";
    return false;
  }
  if (s.stage == 0 && !profileNumber(t2, s.profile, f)) return false;
  if (s.stage == 1 && !profileName(t2, s.profile, f)) return false;
  ++s.stage;
  return true;
}

// The worksheet's end: its profile, once the three heading rows came (a
// worksheet of blank rows only gives none).
bool SheetReader::sheetEnd(const Element& ws, SheetState& s, Fault& f) {
  if (s.stage == 0) return true;  // only blank rows
  if (s.stage < 3) {
    f.message = kWbBadFormat;
    f.line = ws.line;
    f.detail = std::string("the worksheet ends before its \"") + kHeads[s.stage] + "\" row";
    return false;
  }
  if (s.firstIgnored) {
    std::ostringstream note;
    note << "loadProfiles: worksheet '" << f.worksheet << "' has more than 128 register rows; rows from "
         << s.firstIgnored << " on are ignored";
    result_.notes.push_back(note.str());
  }
  result_.profiles.push_back(std::move(s.profile));
  return true;
}

// Inside a table, a row and a cell every element is one the reader reads
// or knowingly passes over (names); any other is refused, never skipped,
// so a layout the reader does not follow cannot reach an endpoint.
bool SheetReader::known(const Element& parent, const Element& child,
                        std::initializer_list<std::string_view> names, Fault& f) const {
  for (std::string_view n : names)
    if (child.is(n)) return true;
  f.message = kWbBadFormat;
  f.line = child.line;
  f.detail = "the element <" + child.name + "> on line " + std::to_string(child.line) +
             " is not one the reader takes inside <" + parent.name + ">";
  if (child.ns == kUndeclaredNs)
    f.detail += " (its prefix is not declared)";
  else if (!child.inSpreadsheetNs())
    f.detail += " (its namespace is \"" + child.ns + "\")";
  return false;
}

bool SheetReader::rowKnown(const Element& row, Fault& f) const {
  for (int ci : row.children) {
    const Element& cell = el(ci);
    if (!known(row, cell, {"Cell"}, f)) return false;
    for (int di : cell.children)
      if (!known(cell, el(di), {"Data", "Comment", "NamedCell", "PhoneticText"}, f)) return false;
  }
  return true;
}

bool SheetReader::cells(const Element& row, CellText& c1, CellText& c2, Fault& f) const {
  int col = 0;
  for (int ci : row.children) {
    const Element& cell = el(ci);
    int at = col + 1;
    if (const std::string* idx = cell.attr("Index")) {
      std::optional<long> n = parseCellNumber(*idx, 16384);
      if (!n || *n <= col) {
        f.message = kWbBadCell;
        f.detail = "the cell's ss:Index \"" + *idx + "\" cannot be followed";
        f.line = cell.line;
        return false;
      }
      at = static_cast<int>(*n);
    }
    col = at;
    if (const std::string* merge = cell.attr("MergeAcross"))
      if (std::optional<long> n = parseCellNumber(*merge, 16384)) col += static_cast<int>(*n);
    if (at > 2) break;  // notes and anything else after column 2
    CellText& c = at == 1 ? c1 : c2;
    for (int di : cell.children) {
      const Element& data = el(di);
      if (!data.is("Data")) continue;
      if (data.endLine != data.line) {
        f.message = at == 1 ? kWbBadCell : kWbBadCell2;
        f.detail = "the cell text runs from line " + std::to_string(data.line) + " to line " +
                   std::to_string(data.endLine) + "; it must be on one line";
        f.line = data.line;
        return false;
      }
      c.present = true;
      c.text = data.text;
      c.line = data.line;
      break;
    }
    // A merge over column 2 leaves no second cell.
    if (at == 1 && col >= 2) break;
  }
  return true;
}

}  // namespace

std::string WorkbookError::where() const {
  std::string w = file;
  if (!worksheet.empty()) {
    w += ": worksheet \"" + worksheet + "\"";
    if (row > 0) w += ", row " + std::to_string(row);
  } else if (line > 0) {
    w += ", line " + std::to_string(line);
    if (column > 0) w += ", column " + std::to_string(column);
  }
  return w + ": " + detail;
}

std::string WorkbookError::boxText() const {
  return message + "\n" + where() + "\n" +
         (fileLost ? "The file was not loaded."
                   : "This worksheet and the ones after it in the file were not loaded.");
}

WorkbookResult readProfileWorkbook(std::string_view bytes, const std::string& name) {
  WorkbookResult result;
  Fault f;
  auto error = [&](bool lost) {
    WorkbookError e;
    e.message = f.message;
    e.file = name;
    e.worksheet = f.worksheet;
    e.row = f.row;
    e.line = f.line;
    e.column = f.column;
    e.detail = f.detail;
    e.fileLost = lost;
    result.error = std::move(e);
    return result;
  };
  std::string text;
  if (!strict_xml::decodeInput(bytes, kWorkbookMaxBytes, text, f)) return error(true);
  strict_xml::Markup markup(text);
  if (!markup.parse(f)) return error(true);

  // The first Workbook element, wherever it is.
  const std::vector<Element>& els = markup.elements();
  auto wb = std::find_if(els.begin(), els.end(), [](const Element& e) { return e.is("Workbook"); });
  if (wb == els.end()) {
    f.message = kWbNoWorkbook;
    f.detail = "the file holds no Workbook element";
    return error(true);
  }
  SheetReader sheets(els, result);
  if (!sheets.read(*wb, f)) return error(false);
  return result;
}

ProfileFiles loadProfileFiles(const std::vector<std::string>& folders, TrackingFile* tracking) {
  ProfileFiles out;
  for (const char* fileName : kProfileFileNames) {
    std::string path;
    for (const std::string& folder : folders) {
      std::string p = folder.empty() ? fileName : folder + "/" + fileName;
      if (platform::isRegularFile(p)) {
        path = p;
        break;
      }
    }
    if (path.empty()) {
      std::string where =
          folders.empty() ? fileName : (folders.front().empty() ? "." : folders.front()) + "/" + fileName;
      if (tracking) tracking->log("loadProfiles: Could not load file '%s'", where.c_str());
      continue;
    }
    std::ifstream in(path, std::ios::binary);
    std::string bytes;
    if (in) {
      // One byte more than the limit shows a file that is too long.
      bytes.resize(kWorkbookMaxBytes + 1);
      in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      bytes.resize(static_cast<std::size_t>(in.gcount()));
    }
    if (!in && !in.eof()) {
      if (tracking) tracking->log("loadProfiles: Could not load file '%s'", path.c_str());
      WorkbookError e;
      e.message = kWbNotXml;
      e.file = path;
      e.detail = "the file could not be read";
      e.fileLost = true;
      out.errors.push_back(std::move(e));
      continue;
    }
    WorkbookResult r = readProfileWorkbook(bytes, path);
    for (const std::string& n : r.notes)
      if (tracking) tracking->log("%s", n.c_str());
    if (tracking)
      tracking->log("loadProfiles: Loaded %d records from '%s'", static_cast<int>(r.profiles.size()),
                    path.c_str());
    for (AudioProfileRow& p : r.profiles) out.profiles.push_back(std::move(p));
    if (r.error) out.errors.push_back(std::move(*r.error));
  }
  return out;
}

std::string workbookBoxText(const WorkbookError& e) {
  static const struct {
    const char* english;
    int id;
  } kMessages[] = {{kWbNotXml, IDS_WORKBOOK_NOT_XML},           {kWbNoWorkbook, IDS_WORKBOOK_NO_WORKBOOK},
                   {kWbBadSheetName, IDS_WORKBOOK_BAD_SHEET_NAME}, {kWbBadFormat, IDS_WORKBOOK_BAD_FORMAT},
                   {kWbBadCell, IDS_WORKBOOK_BAD_CELL},           {kWbBadCell2, IDS_WORKBOOK_BAD_CELL2},
                   {kWbNo2ndCell, IDS_WORKBOOK_NO_2ND_CELL}};
  std::string message = e.message;
  for (const auto& m : kMessages)
    if (e.message == m.english) message = programString(m.id);
  // The same places as WorkbookError::where().
  std::string where;
  if (!e.worksheet.empty())
    where = e.row > 0 ? formatText(programString(IDS_WORKBOOK_AT_ROW), {e.file, e.worksheet, e.row, e.detail})
                      : formatText(programString(IDS_WORKBOOK_IN_SHEET), {e.file, e.worksheet, e.detail});
  else if (e.line > 0)
    where = e.column > 0
                ? formatText(programString(IDS_WORKBOOK_AT_COLUMN), {e.file, e.line, e.column, e.detail})
                : formatText(programString(IDS_WORKBOOK_AT_LINE), {e.file, e.line, e.detail});
  else
    where = formatText(programString(IDS_WORKBOOK_IN_FILE), {e.file, e.detail});
  return formatText(programString(e.fileLost ? IDS_WORKBOOK_FILE_LOST : IDS_WORKBOOK_SHEETS_LOST),
                    {message, where});
}

}  // namespace mirevale
