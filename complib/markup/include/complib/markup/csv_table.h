// CsvTable: a comma- or semicolon-separated table in memory, an optional
// header row of column names and the data rows, each kept as its raw text
// line. Cells are cut out of a row on demand and a cell write rewrites the
// one field inside the row.
//
// Field rule, the same for counting, reading and writing: fields are
// separated by the delimiter; a double quote switches quoting on and off,
// and a delimiter or line break inside quotes separates nothing; reading
// drops the quote characters, and a doubled quote inside quotes gives one.
// A backslash is an ordinary byte. Loading removes every CR, drops empty
// rows at the end and trims the last row.
//
// loadFromFile is compiled into complib_io.
#pragma once

#include <cstdint>

#include "complib/core/ptr_array.h"
#include "complib/core/text_buffer.h"

namespace complib {

class LogSink;
class MultiFormText;
class StrHashTable;

class CsvTable {
 public:
  static constexpr int kMaxWriteColumn = 1000000;
  static constexpr int kMaxReadColumn = 10000000;

  CsvTable();
  virtual ~CsvTable();
  CsvTable(const CsvTable&) = delete;
  CsvTable& operator=(const CsvTable&) = delete;

  void clear();
  // Rows loaded; the text is changed (its CRs are removed).
  int loadFromText(TextBuffer& text, char delimiter, LogSink& log);
  // -1 when the file cannot be read. A file with a byte-order mark is read
  // in its Unicode form, a file that is UTF-8 with characters beyond ASCII
  // (as saveToText writes it in "utf-8") as UTF-8, any other file in the
  // ANSI code page. Compiled into complib_io.
  int loadFromFile(const char* utf8Path, char delimiter, LogSink& log);
  // The table as text in the charset (a null or empty name means "ansi"),
  // the header row first when there is one, every line ended by CR LF or
  // LF by the crlf flag (line ends inside quoted cells too). The table
  // itself is not changed. out holds every byte of the text, the zero
  // bytes of UTF-16 and UTF-32 included (its length says where it ends).
  // False when a character has no form in the charset (out holds the
  // rest), or for an unknown charset name (out then holds UTF-8).
  bool saveToText(const char* charsetName, TextBuffer& out) const;

  void setDelimiter(char delimiter);
  char getDelimiter() const { return delimiter_; }
  bool hasExplicitDelimiter() const { return explicitDelimiter_; }
  bool getTrimCells() const { return trimCells_; }
  void setTrimCells(bool on) { trimCells_ = on; }
  bool getCrlf() const { return crlf_; }
  void setCrlf(bool on) { crlf_ = on; }
  bool getHasHeaderRow() const { return hasHeaderRow_; }
  void setHasHeaderRow(bool on) { hasHeaderRow_ = on; }
  const TextBuffer& headerRow() const { return headerRow_; }

  int rowCount() const { return rows_.getSize(); }
  int columnCount(int row);
  int headerColumnCount() const;
  bool getCell(int row, int column, TextBuffer& out);
  bool getCellInt(int row, int column, int& out);
  bool setCell(int row, int column, const MultiFormText& text);
  bool setCellText(int row, int column, TextBuffer& text);
  bool setCellInt(int row, int column, int value);
  void appendRow();
  void appendCell(const char* text);
  bool getColumnName(int column, TextBuffer& out) const;
  bool setColumnName(int column, const char* name);
  int columnIndex(const TextBuffer& name) const;
  void rebuildNameIndex();
  bool rowMatches(int row, const char* pattern, bool caseSensitive) const;
  // A stable sort of the rows by the column's text (byte order, or ASCII
  // case ignored).
  bool sortRows(int column, bool ascending, bool caseSensitive);
  bool deleteCell(int row, int column);
  bool deleteColumn(int column);
  bool deleteRow(int row);
  // Quotes the text when it holds the delimiter, CR, LF or '"' (doubling
  // every '"').
  void quoteCell(TextBuffer& text) const;
  // The raw text line of a row; null when missing.
  const TextBuffer* rowText(int row) const { return rows_.stringAt(row); }

 private:
  void deleteRows();
  void decrementColumnCount(int row);
  void readField(const TextBuffer& line, int column, TextBuffer& out) const;

  TextBuffer headerRow_;
  StrHashTable* nameIndex_ = nullptr;
  PtrArray rows_;
  IntArray columnCounts_;
  bool explicitDelimiter_ = false;
  char delimiter_ = ',';
  bool trimCells_ = false;
  bool crlf_ = true;
  bool hasHeaderRow_ = false;
};

}  // namespace complib
