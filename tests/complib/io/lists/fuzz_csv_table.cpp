// The CSV table over arbitrary text: byte 0 picks the delimiter, byte 1 the
// flags, byte 2 the length of a cell text written back at the end. Every
// counted field must read; a written cell must read back identical.
#include <cstdint>
#include <string>

#include "complib/core/log_sink.h"
#include "complib/markup/csv_table.h"

using complib::CsvTable;
using complib::SilentLog;
using complib::TextBuffer;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || size > 1 << 14) return 0;
  const char delimiter = static_cast<char>(data[0]);
  const uint8_t flags = data[1];
  size_t cellLength = data[2];
  data += 3;
  size -= 3;
  if (cellLength > size) cellLength = size;
  // The cell text ends at a NUL (texts are C strings).
  std::string cellText(reinterpret_cast<const char*>(data), cellLength);
  cellText = cellText.c_str();
  std::string text(reinterpret_cast<const char*>(data + cellLength), size - cellLength);

  CsvTable table;
  if (flags & 1) table.setDelimiter(delimiter);
  table.setHasHeaderRow(flags & 2);
  table.setTrimCells(flags & 4);
  table.setCrlf(flags & 8);
  TextBuffer buffer(text.c_str());
  SilentLog log;
  const int rows = table.loadFromText(buffer, delimiter, log);
  if (rows != table.rowCount()) __builtin_trap();
  for (int r = 0; r < rows; ++r) {
    const int columns = table.columnCount(r);
    for (int c = 0; c < columns; ++c) {
      TextBuffer cell;
      if (!table.getCell(r, c, cell)) __builtin_trap();
    }
  }
  if (flags & 16) table.sortRows(0, flags & 32, flags & 64);
  TextBuffer saved;
  table.saveToText("utf-8", saved);

  // A cell written is read back as written (untrimmed reading; a delimiter
  // byte of NUL, CR, LF or '"' cannot separate fields).
  const char d = table.getDelimiter();
  if (d == 0 || d == '\r' || d == '\n' || d == '"') return 0;
  table.setTrimCells(false);
  const int row = rows > 0 ? (flags >> 4) % rows : 0;
  const int column = flags % 5;
  TextBuffer cell(cellText.c_str());
  if (!table.setCellText(row, column, cell)) __builtin_trap();
  TextBuffer back;
  if (!table.getCell(row, column, back) || back.getSize() != cellText.size() ||
      cellText.compare(0, cellText.size(), back.getString(), back.getSize()) != 0)
    __builtin_trap();
  return 0;
}
