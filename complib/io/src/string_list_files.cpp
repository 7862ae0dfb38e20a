// StringList's file operations: line files in ANSI or a named charset, and
// one entry as a whole file.
#include "byte_order_marks.h"

#include <cstdint>

#include "complib/charset/charset_names.h"
#include "complib/charset/utf8_util.h"
#include "complib/core/log_sink.h"
#include "complib/core/multi_form_text.h"
#include "complib/core/text_buffer.h"
#include "complib/io/file_ops.h"
#include "complib/markup/string_list.h"

namespace complib {

namespace {

// Whether the text holds bytes above 0x7F and all of them form well-made
// UTF-8 sequences. Text in an ANSI code page rarely passes: a single
// accented letter or symbol between ASCII characters is not UTF-8.
bool isNonAsciiUtf8(const TextBuffer& text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.getString());
  const std::uint32_t n = text.getSize();
  bool nonAscii = false;
  for (std::uint32_t i = 0; i < n;) {
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    const int trailing = Utf8Util::trailingCount(s[i]);
    if (trailing < 1 || trailing > 3 || n - i <= static_cast<std::uint32_t>(trailing) ||
        !Utf8Util::isLegalSequence(s + i, trailing + 1))
      return false;
    nonAscii = true;
    i += static_cast<std::uint32_t>(trailing) + 1;
  }
  return nonAscii;
}

}  // namespace

bool StringList::loadFileText(const MultiFormText& path, LogSink& log) {
  TextBuffer text;
  if (!text.loadFile(path, &log)) return false;
  text.removeChar('\r');
  // A file with a byte-order mark arrives as UTF-8 already. So does one
  // that SaveToFile wrote (the entries' UTF-8): text that is UTF-8 with
  // characters beyond ASCII is taken as it is, other text is ANSI.
  if (!io_internal::fileBeginsWithByteOrderMark(path) && !isNonAsciiUtf8(text)) text.ansiToUtf8();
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
  MultiFormText directory;
  bool ok =
      FileOps::createParentDirectories(const_cast<MultiFormText&>(path).getUtf8(), directory, &getLog());
  if (ok) {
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
    ok = FileOps::writeWholeFile(path, content.getString(), content.getSize(), &getLog());
    if (!ok) getLog().logError("Failed to write string entry.");
  }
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
  spec.setByName(name);
  MultiFormText text;
  writeLines(text);
  ByteBuffer bytes;
  TextBuffer ansiName(name);
  if (ansiName.equalsNoCase("ansi")) {
    const TextBuffer& a = text.ansiBuffer();
    bytes.append(a.getString(), a.getSize());
  } else {
    text.getEncoded(spec, bytes);
  }
  const bool ok = FileOps::writeWholeFile(path, bytes.getData(), bytes.getSize(), nullptr);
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
