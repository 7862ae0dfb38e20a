// MultiFormText::getEncodedGeneric: the text into a charset through the
// converter's general two-step path (source form -> UTF-16 -> target).
#include "complib/charset/charset_names.h"
#include "complib/charset/code_page_converter.h"
#include "complib/core/byte_buffer.h"
#include "complib/core/lib_alloc.h"
#include "complib/core/library_globals.h"
#include "complib/core/log_sink.h"
#include "complib/core/multi_form_text.h"
#include "complib/core/text_buffer.h"

namespace complib {

bool MultiFormText::getEncodedGeneric(const CharsetSpec& charset, ByteBuffer& out) {
  constexpr int kUtf8 = 65001;
  constexpr int kUtf16 = 1200;
  int codePage = charset.codePage();
  if (codePage == 0) codePage = LibraryGlobals::ansiCodePage();
  out.clear();
  const std::uint64_t failuresBefore = libAllocFailures();
  CodePageConverter converter;
  SilentLog log;
  bool exact;
  // The same source form getEncoded takes: UTF-16 when it is current, else
  // UTF-8 (made from the ANSI form when needed).
  // A target equal to the source form is the text itself, a leading U+FEFF
  // included (the two-step path would take it for a byte-order mark).
  if (utf16IsValid()) {
    const std::uint32_t units = getUtf16Length();
    const void* data = utf16Buffer().getData();
    exact = codePage == kUtf16 ? out.append(data, units * 2)
                               : converter.convertViaUnicode(kUtf16, codePage, data, units * 2, out, log);
  } else {
    const TextBuffer& utf8 = utf8Buffer();
    exact = codePage == kUtf8 ? out.append(utf8.getString(), utf8.getSize())
                              : converter.convertViaUnicode(kUtf8, codePage, utf8.getString(), utf8.getSize(),
                                                            out, log);
  }
  return exact && libAllocFailures() == failuresBefore;
}

}  // namespace complib
