// Decoders of RFC 2047 encoded words of one form (=?charset?Q?text?= or
// =?charset?B?text?=) and of RFC 2231 extended parameter values
// (charset''percent-encoded-text). The encoders and the decoders of both
// forms are TransferCodec members (transfer_codec.h).
//
// These read outside data (mail headers): whatever the text, they never
// read past it, and text that is not a well-formed word is kept as text.
#pragma once

#include <cstdint>

namespace complib {

class ByteBuffer;
class LogSink;
class TextBuffer;

// Q text to bytes in a new NUL-terminated libAlloc block of n + 1 bytes:
// printable bytes and 0xA0-0xFF copied, '_' and blank give a blank, "=XX"
// (either case) the byte, a '=' not followed by two hex digits is copied,
// controls, '?', 0x7F and 0x80-0x9F are dropped. n = 0 reads to the NUL.
// Null for null or empty text or a failed allocation.
char* decodeQText(const char* text, std::uint32_t n, int* outLength);

// The text with every Q (resp. B) word replaced by its bytes, appended to
// out; a "=?" that does not start a word is copied as text. False only when
// out cannot grow.
bool decodeQWords(const TextBuffer& text, ByteBuffer& out);
bool decodeBWords(const TextBuffer& text, ByteBuffer& out);
// The same in place, each word's bytes converted to UTF-8 from its charset
// ("UNKNOWN" reads as the ANSI page; an unknown charset leaves the bytes).
bool decodeQWordsToUtf8(TextBuffer& text, LogSink& log);
bool decodeBWordsToUtf8(TextBuffer& text, LogSink& log);

// Appends the value as UTF-8 to out. "charset''text": charsetOut gets the
// lowercased charset and the text is percent-decoded ('+' stays) and
// converted from it. Any other value is percent-decoded and converted from
// defaultCharset (null: UTF-8), charsetOut left empty.
bool decodeRfc2231Value(const TextBuffer& value, const char* defaultCharset, TextBuffer& out,
                        TextBuffer& charsetOut);

}  // namespace complib
