// CsvTable's file form.
#include "byte_order_marks.h"
#include "complib/core/log_sink.h"
#include "complib/core/multi_form_text.h"
#include "complib/core/text_buffer.h"
#include "complib/markup/csv_table.h"

namespace complib {

int CsvTable::loadFromFile(const char* utf8Path, char delimiter, LogSink& log) {
  TextBuffer* text = TextBuffer::createFromFile(utf8Path, &log);
  if (text == nullptr) return -1;
  MultiFormText path;
  path.setUtf8(utf8Path);
  // A file with a byte-order mark arrives as UTF-8 already; so does one
  // that saveToText wrote in UTF-8 (text that is UTF-8 with characters
  // beyond ASCII is taken as it is); any other file is ANSI.
  io_internal::textFileToUtf8(path, *text);
  const int rows = loadFromText(*text, delimiter, log);
  delete text;
  return rows;
}

}  // namespace complib
