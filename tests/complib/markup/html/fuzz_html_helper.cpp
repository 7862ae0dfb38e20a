// Every HTML helper over arbitrary text. Decoding references of valid
// UTF-8 into UTF-8 gives valid UTF-8; stripping tags never lengthens the
// text; a cleaned tag is empty or starts with '<'.
#include <cstdint>
#include <string>

#include "complib/core/byte_buffer.h"
#include "complib/core/log_sink.h"
#include "complib/core/multi_form_text.h"
#include "complib/core/text_buffer.h"
#include "complib/markup/html_helper.h"

using namespace complib;

namespace {

// Runs the HTML helpers over one input and traps when a stated property fails; the remaining calls
// are there to be executed, with their results ignored. The strict UTF-8 check decides both
// whether the input qualifies for the decoding property and whether the output keeps it. Helpers
// that edit in place get their own copies, so the checks on the original text stay meaningful.
bool validUtf8(const unsigned char* p, std::size_t n) {
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    // A continuation byte (0x80 to 0xBF) or a byte from 0xF8 up gets length 0, which the next line
    // rejects as a lead.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > n) return false;
    std::uint32_t v = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
    for (std::size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      v = v << 6 | (p[i + k] & 0x3F);
    }
    // Well-formed bits can still carry a bad value: C0 80 yields 0, which is below 0x80 and so
    // overlong. Surrogates and values past 0x10FFFF fail here too.
    if ((len == 2 && v < 0x80) || (len == 3 && v < 0x800) || (len == 4 && (v < 0x10000 || v > 0x10FFFF)) ||
        (v >= 0xD800 && v <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 14) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  // Helpers given s or text see the input only up to its first NUL; the byte buffer filled near
  // the end holds all of it.
  const char* s = input.c_str();
  TextBuffer text(s);
  SilentLog log;

  TextBuffer stripped(text);
  stripHtmlTags(stripped);
  if (stripped.getSize() > text.getSize()) __builtin_trap();

  TextBuffer cleaned;
  cleanTag(s, cleaned, &log);
  if (cleaned.getSize() != 0 && cleaned.getString()[0] != '<') __builtin_trap();

  ByteBuffer refs;
  decodeNumericCharRefs(text, refs, 65001, log);
  if (validUtf8(reinterpret_cast<const unsigned char*>(text.getString()), text.getSize()) &&
      !validUtf8(refs.getData(), refs.getSize()))
    __builtin_trap();
  decodeNumericCharRefs(text, refs, 1252, log);

  TextBuffer out;
  sniffHtmlCharset(s, out);
  getAttributeValue(s, "href", out);
  getSpacedAttributeValue(s, "content", out);
  findMetaContent(s, "description", out);
  getBaseHref(text, out);
  getHtmlTitleText(text, out);
  TextBuffer doc(text);
  removeContentTypeMetas(doc);
  removeBaseTags(doc);
  insertContentTypeMeta(doc, "utf-8");
  TextBuffer latin(text);
  latin1ToUtf8IfNeeded(latin, log);
  ByteBuffer bytes;
  bytes.append(data, static_cast<std::uint32_t>(size));
  getMetaRefreshUrlBytes(bytes, out);
  TextBuffer detected;
  convertHtmlCharset(bytes, size % 2 ? "shift_jis" : "utf-8", nullptr, detected, log);
  return 0;
}
