// StringList's file operations: line files in ANSI or a named charset, and
// one entry as a whole file.
#include "byte_order_marks.h"
#include "io_internal.h"

#include <cstdint>

#include "complib/charset/charset_names.h"
#include "complib/core/byte_buffer.h"
#include "complib/core/library_globals.h"
#include "complib/core/log_sink.h"
#include "complib/core/multi_form_text.h"
#include "complib/core/text_buffer.h"
#include "complib/io/file_ops.h"
#include "complib/markup/string_list.h"

namespace complib {

bool StringList::loadFileText(const MultiFormText& path, LogSink& log) {
  TextBuffer text;
  if (!text.loadFile(path, &log)) return false;
  text.removeChar('\r');
  // A file with a byte-order mark arrives as UTF-8 already. So does one
  // that SaveToFile wrote (the entries' UTF-8): text that is UTF-8 with
  // characters beyond ASCII is taken as it is, other text is ANSI.
  io_internal::textFileToUtf8(path, text);
  appendLines(text);
  return true;
}

bool StringList::LoadFromFile(const MultiFormText& path) {
  SectionGuard guard(this);
  enterMethod("LoadFromFile");
  getLog().logDataText("path", const_cast<MultiFormText&>(path));
  const bool ok = loadFileText(path, getLog());
  logSuccess(ok);
  getLog().leaveContext();
  return ok;
}

bool StringList::loadFromFileUtf8(const char* utf8Path, LogSink& log) {
  SectionGuard guard(this);
  MultiFormText path;
  path.setUtf8(utf8Path != nullptr ? utf8Path : "");
  log.logDataText("path", path);
  const bool ok = loadFileText(path, log);
  logSuccess(log, ok);
  return ok;
}

bool StringList::LoadFromFile2(const MultiFormText& path, const MultiFormText& charset) {
  SectionGuard guard(this);
  enterMethod("LoadFromFile2");
  getLog().logDataText("path", const_cast<MultiFormText&>(path));
  getLog().logDataText("charset", const_cast<MultiFormText&>(charset));
  MultiFormText text;
  const bool ok = text.loadFile(path, charset, &getLog());
  if (ok) appendLines(text.utf8Buffer());
  logSuccess(ok);
  getLog().leaveContext();
  return ok;
}

bool StringList::SaveToFile(const MultiFormText& path) {
  SectionGuard guard(this);
  enterMethod("SaveToFile");
  // The whole content is written at once, so an existing file holds the
  // new lines exactly and never a rest of its old content.
  TextBuffer content;
  for (int i = 0; i < items_.getSize(); ++i) {
    TextBuffer* t = items_.stringAt(i);
    if (t == nullptr) continue;
    normalize(*t);
    content.appendBuffer(*t);
    content.append(crlf_ ? "\r\n" : "\n");
  }
  const bool ok = FileOps::writeWholeFile(path, content.getString(), content.getSize(), &getLog());
  if (!ok) getLog().logError("Failed to write string entry.");
  logSuccess(ok);
  getLog().leaveContext();
  return ok;
}

bool StringList::SaveToFile2(const MultiFormText& path, const MultiFormText& charset) {
  SectionGuard guard(this);
  enterMethod("SaveToFile2");
  getLog().enterContext("saveToFile2", 1);
  const char* name = const_cast<MultiFormText&>(charset).getUtf8();
  CharsetSpec spec;
  bool ok = spec.setByName(name);
  if (!ok) {
    getLog().logError("Unknown charset.");
    getLog().logData("charset", name);
  } else {
    MultiFormText text;
    writeLines(text);
    ByteBuffer bytes;
    TextBuffer ansiName(name);
    bool exact;
    if (ansiName.equalsNoCase("ansi")) {
      exact = text.fitsAnsi();
      const TextBuffer& a = text.ansiBuffer();
      bytes.append(a.getString(), a.getSize());
    } else {
      exact = text.getEncoded(spec, bytes);
    }
    ok = FileOps::writeWholeFile(path, bytes.getData(), bytes.getSize(), &getLog());
    if (ok && !exact) {
      // The file holds what the charset could take; say what it could not.
      const int page = spec.codePage() != 0 ? spec.codePage() : LibraryGlobals::ansiCodePage();
      const TextBuffer& utf8 = text.utf8Buffer();
      getLog().logError("Some characters cannot be written in this charset.");
      getLog().logDataUInt("unconvertibleCount",
                           io_internal::unconvertibleCount(utf8.getString(), utf8.getSize(), page));
      ok = false;
    }
  }
  logSuccess(ok);
  getLog().leaveContext();
  getLog().leaveContext();
  return ok;
}

bool StringList::SaveNthToFile(int position, const MultiFormText& path) {
  SectionGuard guard(this);
  enterMethod("SaveNthToFile");
  TextBuffer* t = items_.stringAt(position);
  bool ok = false;
  if (t != nullptr) {
    normalize(*t);
    ok = t->saveToFile(const_cast<MultiFormText&>(path).getUtf8(), &getLog());
  }
  logSuccess(ok);
  getLog().leaveContext();
  return ok;
}

}  // namespace complib
