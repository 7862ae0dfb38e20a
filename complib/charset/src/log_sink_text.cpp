// LogSink conveniences whose values need the codecs or the multi-form text.
#include <cstring>

#include "complib/charset/transfer_codec.h"
#include "complib/core/byte_buffer.h"
#include "complib/core/log_sink.h"
#include "complib/core/multi_form_text.h"
#include "complib/core/text_buffer.h"

namespace complib {

// The bytes go through a ByteBuffer because encodeTo is called on one; the encoded text then
// reaches logData as a plain string.
bool LogSink::logDataBase64(const char* tag, const void* bytes, std::uint32_t n) {
  ByteBuffer copy;
  copy.append(bytes, n);
  TextBuffer value;
  copy.encodeTo("base64", value);
  return logData(tag, value.getString());
}

bool LogSink::logDataQp(const char* tag, const char* text) {
  TextBuffer value;
  // A null text skips the encoder, so the tag is still logged, with an empty value.
  if (text) TransferCodec().encodeQuotedPrintable(text, static_cast<std::uint32_t>(std::strlen(text)), value);
  return logData(tag, value.getString());
}

bool LogSink::logDataQpBuffer(const char* tag, const TextBuffer& text) {
  TextBuffer value;
  TransferCodec().encodeQuotedPrintable(text.getString(), text.getSize(), value);
  return logData(tag, value.getString());
}

bool LogSink::logDataQp2048(const char* tag, const void* bytes, std::uint32_t n) {
  ByteBuffer copy;
  copy.append(bytes, n);
  // The brackets are put around the encoded text, so an empty input is logged as [].
  TextBuffer value("[");
  copy.encodeTo("qp-2048", value);
  value.appendChar(']');
  return logData(tag, value.getString());
}

bool LogSink::logDataText(const char* tag, MultiFormText& text) {
  return logData(tag, text.getUtf8());
}

bool LogSink::logDataTextLimited(const char* tag, MultiFormText& text, std::uint32_t n) {
  const char* utf8 = text.getUtf8();
  // Asking for the length after the string is fine: the UTF-8 form is already made, so this call
  // converts nothing and utf8 stays usable.
  const std::uint32_t length = text.getUtf8Length();
  if (n >= length) return logData(tag, utf8);
  // Cut before the sequence the n-th byte would split: the log is UTF-8.
  std::uint32_t cut = n;
  while (cut > 0 && (static_cast<unsigned char>(utf8[cut]) & 0xC0) == 0x80) --cut;
  // For bytes 61 C3 A9 62 and n = 2, utf8[2] is A9, a continuation byte, so cut steps back to 1
  // and "a..." is logged.
  TextBuffer value;
  value.appendBytes(utf8, cut);
  value.append("...");
  return logData(tag, value.getString());
}

bool LogSink::logDataAnsi(const char* tag, const char* ansi) {
  MultiFormText text;
  text.setAnsi(ansi);
  return logData(tag, text.getUtf8());
}

bool LogSink::logScrambledError(const char* scrambled) {
  MultiFormText text;
  // If decoding fails, unscramble leaves the text as it was set, and that is what gets logged.
  text.setUtf8(scrambled);
  text.unscramble();
  return logError(text.getUtf8());
}

}  // namespace complib
