// CsvTable: rows as raw text lines, cells read and written through the
// TextBuffer field operations with quotes honoured and no escapes.
#include "complib/markup/csv_table.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "complib/charset/charset_names.h"
#include "complib/core/log_sink.h"
#include "complib/core/multi_form_text.h"
#include "complib/core/str_hash_table.h"

namespace complib {

namespace {

constexpr int kNameBuckets = 400;

// Holds the pieces of a split as their owner. loadFromText nulls the slot of each piece it hands
// to rows_, so no line has two owners.
struct OwnedParts {
  PtrArray parts;
  OwnedParts() { parts.setOwnsItems(true); }
};

// Counts commas and semicolons; true when commas win.
bool commasWin(const TextBuffer& line) {
  // A tie means semicolon, including a line with neither character. Delimiters inside quotes are
  // counted too.
  return line.countChar(',') > line.countChar(';');
}

}  // namespace

// Creating the name index may fail and leave null, which is why its users test the pointer first.
CsvTable::CsvTable() {
  nameIndex_ = StrHashTable::create(kNameBuckets);
  rows_.setOwnsItems(true);
}

CsvTable::~CsvTable() {
  deleteRows();
  delete nameIndex_;
}

// rows_ and columnCounts_ run in parallel, with entry i of one belonging to entry i of the other,
// so they must be emptied together.
void CsvTable::deleteRows() {
  rows_.deleteAll();
  columnCounts_.removeAll();
}

// The delimiter, whether it was set explicitly, and the header setting all survive, so a cleared
// table loads the next text in the same way.
void CsvTable::clear() {
  deleteRows();
  headerRow_.clear();
  if (nameIndex_ != nullptr) nameIndex_->clear();
}

// Once set this way, the delimiter overrides the argument of loadFromText and turns off the
// automatic choice.
void CsvTable::setDelimiter(char delimiter) {
  delimiter_ = delimiter;
  explicitDelimiter_ = true;
}

void CsvTable::readField(const TextBuffer& line, int column, TextBuffer& out) const {
  line.getPart(static_cast<std::uint32_t>(column), delimiter_, true, false, out);
}

// Replaces the rows and returns their number without the header. The order matters: the lines are
// split first, the header is taken off, the delimiter is settled, and only then can names be
// indexed. The caller's text is changed on the way.
int CsvTable::loadFromText(TextBuffer& text, char delimiter, LogSink& log) {
  if (!explicitDelimiter_) delimiter_ = delimiter;
  const char d[2] = {delimiter_, 0};
  log.logData("delimiter", d);
  log.logDataInt("explicitDelimiter", explicitDelimiter_ ? 1 : 0);
  deleteRows();
  if (nameIndex_ != nullptr) nameIndex_->clear();

  // With carriage returns gone, one split on '\n' handles both line-end styles. Those inside
  // quoted cells disappear as well.
  text.removeChar('\r');
  OwnedParts lines;
  // Quotes are honoured, so a line break inside a quoted cell does not end the row.
  text.split(lines.parts, '\n', true, false);
  log.logDataInt("lineCount", lines.parts.getSize());
  for (int i = 0; i < lines.parts.getSize(); ++i) {
    LibObject* line = lines.parts.elementAt(i);
    // The slot is cleared only when rows_ accepted the line; otherwise the line stays with its
    // first owner.
    if (rows_.append(line)) lines.parts.setAt(i, nullptr);
  }

  bool chosen = false;
  if (hasHeaderRow_ && rows_.getSize() > 0) {
    auto* first = static_cast<TextBuffer*>(rows_.removeAt(0));
    headerRow_.takeFrom(*first);
    delete first;
    if (!explicitDelimiter_) {
      chosen = true;
      // The header line overrules the delimiter argument: "id;name" has no comma and one
      // semicolon, so ';' is used. This must happen before rebuildNameIndex, which cuts the header
      // at delimiter_.
      if (commasWin(headerRow_)) {
        delimiter_ = ',';
        log.logInfo("Auto-choosing comma for delimiter.");
      } else {
        delimiter_ = ';';
        log.logInfo("Auto-choosing semicolon for delimiter.");
      }
    }
    rebuildNameIndex();
  }

  int trailing = 0;
  // Drops blank lines from the end until one has text. Blank lines further up stay as rows, and
  // the last row kept is left trimmed.
  while (rows_.getSize() > 0) {
    TextBuffer* last = rows_.stringAt(rows_.getSize() - 1);
    if (last != nullptr) {
      last->trim();
      if (last->getSize() != 0) break;
    }
    delete rows_.pop();
    ++trailing;
  }
  if (trailing > 0) log.logDataInt("NumTrailingEmptyRows", trailing);
  log.logDataInt("numRows", rows_.getSize());

  // Without a header the first row decides. This waits until trailing blank lines are gone, so a
  // text of blank lines has no row to judge.
  if (rows_.getSize() > 0 && !explicitDelimiter_ && !chosen) {
    if (commasWin(*rows_.stringAt(0))) {
      delimiter_ = ',';
      log.logInfo("Auto-choosing comma for delimiter");
    } else {
      delimiter_ = ';';
      log.logInfo("Auto-choosing semi-colon for delimiter");
    }
  }

  const int n = rows_.getSize();
  const int step = columnCounts_.getGrowthStep();
  // Raises the growth step for the loop below so that the array need not grow in many small steps,
  // then restores it. With 1000 rows and a smaller step, it becomes 1025.
  if (step < n + 25) columnCounts_.setGrowthStep(n + 25);
  // A count of -1 means not counted yet; columnCount fills it in on first use.
  for (int i = 0; i < n; ++i) columnCounts_.append(-1);
  columnCounts_.setGrowthStep(step);
  return n;
}

bool CsvTable::saveToText(const char* charsetName, TextBuffer& out) const {
  out.clear();
  const char* eol = crlf_ ? "\r\n" : "\n";
  if (hasHeaderRow_) {
    out.appendBuffer(headerRow_);
    out.append(eol);
  }
  // The rows' own line ends take the saved form in the text only: the
  // table keeps its cells as they are.
  TextBuffer line;
  for (int i = 0; i < rows_.getSize(); ++i) {
    const TextBuffer* row = rows_.stringAt(i);
    if (row == nullptr) continue;
    line.setBuffer(*row);
    if (crlf_)
      line.toCrlf();
    else
      line.toLf();
    out.appendBuffer(line);
    out.append(eol);
  }
  CharsetSpec spec;
  // A null or empty name means "ansi". An unknown name returns false, but out already holds the
  // whole text, unconverted.
  if (!spec.setByName(charsetName != nullptr && *charsetName != 0 ? charsetName : "ansi")) return false;
  // The text is built as UTF-8, code page 65001, so that page needs no conversion, nor does 0.
  if (spec.codePage() == 0 || spec.codePage() == 65001) return true;
  return out.convertCodePage(65001, spec.codePage());
}

// Counts a row on first use and caches the result. A cached value of 0 or less is counted again,
// so -1 is enough to invalidate an entry.
int CsvTable::columnCount(int row) {
  if (row < 0 || row >= rows_.getSize()) return 0;
  const int cached = columnCounts_.elementAt(row);
  if (cached > 0) return cached;
  const int n = static_cast<int>(rows_.stringAt(row)->countParts(delimiter_, true, false));
  columnCounts_.setAt(row, n);
  return n;
}

int CsvTable::headerColumnCount() const {
  return static_cast<int>(headerRow_.countParts(delimiter_, true, false));
}

// A negative index returns with out untouched, while a missing row leaves it empty. A column past
// the end of the row still returns true.
bool CsvTable::getCell(int row, int column, TextBuffer& out) {
  if (row < 0 || column < 0) return false;
  out.clear();
  const TextBuffer* line = rows_.stringAt(row);
  if (line == nullptr) return false;
  readField(*line, column, out);
  if (trimCells_) out.trim();
  return true;
}

// An empty cell returns false with out set to 0, so a caller can tell it from a stored 0.
bool CsvTable::getCellInt(int row, int column, int& out) {
  if (row < 0 || column < 0) return false;
  out = 0;
  TextBuffer cell;
  if (!getCell(row, column, cell) || cell.getSize() == 0) return false;
  out = cell.toInt();
  return true;
}

bool CsvTable::setCell(int row, int column, const MultiFormText& text) {
  // The copy is needed because setCellText quotes its argument in place.
  TextBuffer utf8(const_cast<MultiFormText&>(text).getUtf8());
  return setCellText(row, column, utf8);
}

bool CsvTable::setCellInt(int row, int column, int value) {
  if (row < 0 || column < 0) return false;
  TextBuffer text;
  text.appendInt(value);
  return setCellText(row, column, text);
}

// Adds to rows_ and columnCounts_ together. If the row cannot be created or stored, neither
// changes, and callers notice by comparing the row count.
void CsvTable::appendRow() {
  TextBuffer* row = TextBuffer::create();
  if (row == nullptr) return;
  if (!rows_.append(row)) {
    delete row;
    return;
  }
  columnCounts_.append(-1);
}

bool CsvTable::setCellText(int row, int column, TextBuffer& text) {
  if (row < 0 || column < 0) return false;
  // Missing rows up to the target are added as empty ones. The size check ends the loop when
  // appendRow fails, which would otherwise repeat forever.
  while (rows_.getSize() <= row) {
    const int before = rows_.getSize();
    appendRow();
    if (rows_.getSize() == before) return false;
  }
  if (column > kMaxWriteColumn) return true;
  quoteCell(text);
  TextBuffer* line = rows_.stringAt(row);
  if (line->getSize() == 0 && column > 0) {
    // An empty row is one empty field: pad it up to the column first.
    TextBuffer padded;
    // For column 2 and a comma the row becomes ",," followed by the text, which makes three
    // fields.
    padded.appendRepeated(delimiter_, static_cast<std::uint32_t>(column));
    padded.appendBuffer(text);
    line->takeFrom(padded);
  } else {
    // A row that ends inside an open quote has its quote closed before
    // fields are added after it; what its last field reads stays the same.
    if ((line->countChar('"') & 1) != 0 &&
        static_cast<std::uint32_t>(column) >= line->countParts(delimiter_, true, false))
      line->appendChar('"');
    line->replacePart(static_cast<std::uint32_t>(column), delimiter_, true, false, text);
  }
  if (line->getSize() == 0) line->append("\"\"");
  // A known count only ever grows here: with 3 cached, writing column 5 makes it 6. An uncounted
  // row is left for columnCount.
  const int cached = columnCounts_.elementAt(row);
  if (cached > 0 && column >= cached) columnCounts_.setAt(row, column + 1);
  return true;
}

void CsvTable::appendCell(const char* text) {
  if (text == nullptr) return;
  if (rows_.getSize() == 0) {
    appendRow();
    if (rows_.getSize() == 0) return;
  }
  const int last = rows_.getSize() - 1;
  TextBuffer* row = rows_.stringAt(last);
  TextBuffer cell(text);
  quoteCell(cell);
  // An odd number of quotes means the last field is still open; without a closing quote the new
  // delimiter would become part of that field.
  if ((row->countChar('"') & 1) != 0) row->appendChar('"');
  if (row->getSize() != 0) row->appendChar(delimiter_);
  row->appendBuffer(cell);
  // A row of one empty field is written as a quoted empty text, so that it
  // reads back as one field rather than as an empty line.
  if (row->getSize() == 0) row->append("\"\"");
  columnCounts_.setAt(last, -1);
}

bool CsvTable::getColumnName(int column, TextBuffer& out) const {
  if (column < 0 || column > kMaxWriteColumn) return false;
  out.clear();
  readField(headerRow_, column, out);
  return true;
}

bool CsvTable::setColumnName(int column, const char* name) {
  if (column < 0 || column > kMaxWriteColumn) return false;
  const char* n = name != nullptr ? name : "";
  // The index is updated before the header, because the old name has to be read from headerRow_
  // first. Entries for the old name go in both raw and trimmed form, and so does any entry for the
  // new name.
  if (nameIndex_ != nullptr) {
    nameIndex_->remove(n);
    TextBuffer current;
    getColumnName(column, current);
    if (current.getSize() != 0) nameIndex_->remove(current.getString());
    // The index keeps names read from a loaded header trimmed.
    current.trim();
    if (current.getSize() != 0) nameIndex_->remove(current.getString());
    if (IntHolder* holder = IntHolder::create(column)) {
      // On success the table keeps the holder; a refused one is still ours to delete.
      if (!nameIndex_->insert(n, holder)) delete holder;
    }
  }
  TextBuffer field(n);
  quoteCell(field);
  if (headerRow_.getSize() == 0 && column > 0) {
    TextBuffer padded;
    padded.appendRepeated(delimiter_, static_cast<std::uint32_t>(column));
    padded.appendBuffer(field);
    headerRow_.takeFrom(padded);
  } else {
    headerRow_.replacePart(static_cast<std::uint32_t>(column), delimiter_, true, false, field);
  }
  // Naming a column turns the header on, so saveToText writes it and the next load expects one.
  hasHeaderRow_ = true;
  return true;
}

// Returns -1 for an unknown name. The name is looked up as given, while names indexed from a
// loaded header are trimmed.
int CsvTable::columnIndex(const TextBuffer& name) const {
  if (nameIndex_ == nullptr) return -1;
  auto* holder = static_cast<IntHolder*>(nameIndex_->findKey(name));
  return holder == nullptr ? -1 : holder->value();
}

// Needed after a load or a removed header column, since either changes which position a name
// stands for. It also retries creating the index if that failed earlier.
void CsvTable::rebuildNameIndex() {
  if (nameIndex_ == nullptr) nameIndex_ = StrHashTable::create(kNameBuckets);
  if (nameIndex_ == nullptr) return;
  nameIndex_->clear();
  const int n = headerColumnCount();
  for (int c = 0; c < n; ++c) {
    TextBuffer name;
    readField(headerRow_, c, name);
    name.trim();
    if (IntHolder* holder = IntHolder::create(c)) {
      if (!nameIndex_->insertKey(name, holder)) delete holder;
    }
  }
}

// The pattern is matched against the whole raw line, with its delimiters and quotes, not against
// single cells.
bool CsvTable::rowMatches(int row, const char* pattern, bool caseSensitive) const {
  if (row < 0 || pattern == nullptr) return false;
  const TextBuffer* line = rows_.stringAt(row);
  return line != nullptr && line->matchesWildcard(pattern, caseSensitive);
}

// Reads each key once before sorting. Keys compare as text, so "10" comes before "9", and equal
// keys keep their order.
bool CsvTable::sortRows(int column, bool ascending, bool caseSensitive) {
  if (column < 0 || column > kMaxWriteColumn) return false;
  const int n = rows_.getSize();
  if (n < 2) return true;
  struct Keyed {
    TextBuffer key;
    LibObject* row;
    int count;
  };
  std::vector<Keyed> keyed(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    Keyed& k = keyed[static_cast<std::size_t>(i)];
    getCell(i, column, k.key);
    k.row = rows_.elementAt(i);
    k.count = columnCounts_.elementAt(i);
  }
  auto less = [&](const Keyed& a, const Keyed& b) {
    const int c = caseSensitive ? a.key.compare(b.key.getString()) : a.key.compareNoCase(b.key.getString());
    // Descending tests c > 0 rather than negating the ascending test, because equal keys must
    // compare as not less in both directions.
    return ascending ? c < 0 : c > 0;
  };
  std::stable_sort(keyed.begin(), keyed.end(), less);
  for (int i = 0; i < n; ++i) {
    // The row pointer and its column count move together. setAt must only replace the pointer,
    // since each old row is still waiting in keyed.
    rows_.setAt(i, keyed[static_cast<std::size_t>(i)].row);
    columnCounts_.setAt(i, keyed[static_cast<std::size_t>(i)].count);
  }
  return true;
}

// Unknown counts stay unknown. A count that drops to 0 is simply counted again by columnCount.
void CsvTable::decrementColumnCount(int row) {
  const int c = columnCounts_.elementAt(row);
  if (c > 0) columnCounts_.setAt(row, c - 1);
}

bool CsvTable::deleteCell(int row, int column) {
  if (row < 0 || column < 0 || row >= rows_.getSize()) return false;
  // This also fills the cached count, so the decrement below starts from a true number.
  if (column >= columnCount(row)) return false;
  if (rows_.stringAt(row)->removePart(static_cast<std::uint32_t>(column), delimiter_, true, false))
    decrementColumnCount(row);
  return true;
}

bool CsvTable::deleteColumn(int column) {
  if (column < 0) return false;
  if (hasHeaderRow_) {
    headerRow_.removePart(static_cast<std::uint32_t>(column), delimiter_, true, false);
    // Later names have moved down by one, so the index has to be rebuilt.
    rebuildNameIndex();
  }
  for (int r = 0; r < rows_.getSize(); ++r) deleteCell(r, column);
  return true;
}

bool CsvTable::deleteRow(int row) {
  if (row < 0 || row >= rows_.getSize()) return false;
  delete rows_.removeAt(row);
  columnCounts_.removeAt(row);
  return true;
}

// Quotes a cell only when the plain text would read back wrongly, and doubles the quotes inside:
// a"b becomes "a""b". It tests the current delimiter_, so a later change of delimiter does not
// requote stored cells.
void CsvTable::quoteCell(TextBuffer& text) const {
  const bool needs = text.containsChar(delimiter_) || text.containsChar('\r') || text.containsChar('\n') ||
                     text.containsChar('"');
  if (!needs) return;
  TextBuffer quoted;
  quoted.appendChar('"');
  for (std::uint32_t i = 0; i < text.getSize(); ++i) {
    const char c = text.charAt(i);
    if (c == '"') quoted.appendChar('"');
    quoted.appendChar(c);
  }
  quoted.appendChar('"');
  text.takeFrom(quoted);
}

}  // namespace complib
