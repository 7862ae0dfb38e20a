// TextBuffer operations that go through the code-page converter or a
// transfer codec.
#include <cstring>

#include "complib/charset/code_page_converter.h"
#include "complib/charset/transfer_codec.h"
#include "complib/core/byte_buffer.h"
#include "complib/core/library_globals.h"
#include "complib/core/log_sink.h"
#include "complib/core/multi_form_text.h"
#include "complib/core/stable_input.h"
#include "complib/core/text_buffer.h"

namespace complib {

namespace {

using Entry = bool (CodePageConverter::*)(int, const void*, std::uint32_t, ByteBuffer&, LogSink&);

}  // namespace

// The converter's output replaces the text byte for byte: a UTF-16 or
// UTF-32 text ends in zero bytes that belong to its last character.
static void replaceByConversion(TextBuffer& text, const ByteBuffer& out) {
  // The copy is built aside, so a failed append returns with the text unchanged. An empty output
  // skips the append, and the text then takes over the empty result.
  TextBuffer result;
  if (out.getSize() && !result.appendAllBytes(out.getData(), out.getSize())) return;
  text.takeFrom(result);
}

// A page 0 stands for the ANSI page in the converter's ANSI and OEM entries.
static bool convertible(int page) {
  return page == 0 || CodePageConverter::canConvert(page);
}

// False has two meanings here. A page that cannot be converted is refused before anything changes,
// while a conversion the converter reports as not exact still replaces the text with what was
// produced. fixedPage is checked but not passed on, because the entry's signature has room for one
// page.
static bool convertInPlace(TextBuffer& text, Entry entry, int page, int fixedPage) {
  if (text.getSize() == 0) return true;
  if (!convertible(page) || !CodePageConverter::canConvert(fixedPage)) return false;
  ByteBuffer out;
  CodePageConverter converter;
  SilentLog log;
  const bool exact = (converter.*entry)(page, text.getString(), text.getSize(), out, log);
  replaceByConversion(text, out);
  return exact;
}

void TextBuffer::ansiToUtf8() {
  check();
  ByteBuffer out;
  CodePageConverter converter;
  SilentLog log;
  // A pure ASCII text keeps its length in UTF-8; the 32 bytes on top leave room for the closing
  // zero and a few longer characters.
  out.ensureCapacity(length_ + 32);
  converter.convertFromAnsi(65001, text_, length_, out, log);
  // The closing zero goes in before the block is handed over as text. If it cannot be appended,
  // the converted bytes are copied through replaceByConversion instead.
  static const uint8_t kZero = 0;
  if (out.appendExact(&kZero, 1)) {
    adoptByteBuffer(out);
  } else {
    replaceByConversion(*this, out);
  }
}

bool TextBuffer::utf8ToAnsi() {
  return convertToAnsi(65001);
}
bool TextBuffer::convertToAnsi(int from) {
  return convertInPlace(*this, &CodePageConverter::convertToAnsi, from, LibraryGlobals::ansiCodePage());
}
bool TextBuffer::convertFromAnsi(int to) {
  return convertInPlace(*this, &CodePageConverter::convertFromAnsi, to, LibraryGlobals::ansiCodePage());
}
bool TextBuffer::convertToOem(int from) {
  return convertInPlace(*this, &CodePageConverter::convertToOem, from, LibraryGlobals::oemCodePage());
}
bool TextBuffer::convertFromOem(int to) {
  return convertInPlace(*this, &CodePageConverter::convertFromOem, to, LibraryGlobals::oemCodePage());
}

bool TextBuffer::convertCodePage(int from, int to) {
  check();
  // Page 0 means nothing to convert here, unlike in convertInPlace, where it passes as the ANSI
  // page.
  if (length_ == 0 || from == 0 || to == 0) return true;
  // Code page 437 agrees with these three pages on the bytes below 0x80, so a 7-bit text is
  // already its own conversion.
  if (from == 437 && (to == 1252 || to == 28591 || to == 65001) && is7Bit()) return true;
  if (!CodePageConverter::canConvert(from) || !CodePageConverter::canConvert(to)) return false;
  ByteBuffer out;
  CodePageConverter converter;
  SilentLog log;
  const bool exact = converter.convert(from, to, text_, length_, out, log);
  replaceByConversion(*this, out);
  return exact;
}

static void toUtf16(const TextBuffer& text, int page, ByteBuffer& out) {
  // Clearing first means that out is empty both for an empty text and when the input cannot be
  // held; the caller gets no result that tells the two apart.
  out.clear();
  if (text.getSize() == 0) return;
  StableInput in(text.getString(), text.getSize(), out);
  if (!in.ok()) return;
  CodePageConverter converter;
  SilentLog log;
  converter.convert(page, 1200, in.bytes(), text.getSize(), out, log);
}

void TextBuffer::ansiToUtf16(ByteBuffer& out) const {
  toUtf16(*this, LibraryGlobals::ansiCodePage(), out);
}
void TextBuffer::utf8ToUtf16(ByteBuffer& out) const {
  toUtf16(*this, 65001, out);
}

bool TextBuffer::appendUtf16(const char16_t* text) {
  check();
  if (!text) return true;
  std::uint32_t n = 0;
  while (text[n]) ++n;
  if (n == 0) return true;
  ByteBuffer out;
  CodePageConverter converter;
  SilentLog log;
  // The converter counts bytes and n counts 16-bit units, so two units are passed as 4 bytes. A
  // surrogate pair counts as two units.
  converter.convert(1200, 65001, text, n * 2, out, log);
  return out.getSize() == 0 || appendBytes(out.getData(), out.getSize());
}

void TextBuffer::replaceCharUtf8(char from, char to) {
  check();
  if (!containsChar(from)) return;
  // In a 7-bit text each byte is a whole character, so bytes can be replaced directly. Otherwise
  // the work is done on characters in a MultiFormText.
  if (is7Bit()) {
    replaceChar(from, to);
    return;
  }
  MultiFormText text;
  text.setUtf8Bytes(text_, length_);
  text.replaceAnsiChar(from, to);
  const char* utf8 = text.getUtf8();
  if (!text.utf8IsValid()) return;  // memory ran short: the text stays
  TextBuffer result;
  if (result.appendBytes(utf8, text.getUtf8Length())) takeFrom(result);
}

bool TextBuffer::appendUnscrambledBase64(const char* text) {
  check();
  if (!text || !*text) return true;
  TextBuffer copy(text);
  copy.unscramble();
  // Decoding into a buffer of its own means that a failed decode returns before anything is
  // appended to this text.
  ByteBuffer bytes;
  TransferCodec codec;
  if (!codec.decodeBase64ToBuffer(copy.getString(), copy.getSize(), bytes)) return false;
  return bytes.getSize() == 0 || appendBytes(bytes.getData(), bytes.getSize());
}

}  // namespace complib
