// Transfer encodings: base64 (standard and URL-safe alphabets, wrapped and
// unwrapped), base32 and quoted-printable.
//
// TransferCodec carries the one setting these share, the output line length
// (76 by default, never below 10), and is built on the stack by its users.
// The forms without a line length are free functions.
//
// Encoders never reject content; decoders skip or copy through what they
// cannot decode. A false (or null) result means a missing argument, a
// failed allocation or an input too large for the result to describe
// (lengths are reported as int, so results of 2 GiB or more are refused).
// Heap blocks returned here come from libAlloc, are NUL-terminated and are
// freed by the caller with libFree.
//
// Base64 decoding stops at the first '=' or NUL and skips white space and
// every character outside the alphabet; letters that do not complete a byte
// are left out of the length. Base32 decoding works in groups of eight
// alphabet characters (either case), skips every other character and ignores
// a final incomplete group.
//
// Quoted-printable output follows RFC 2045 with two additions for mail
// transport: a '.' and the word "From " at the start of a line are escaped.
// Escapes are written with uppercase digits; decoders accept either case.
// Output lines, soft line break included, are at most the line length.
#pragma once

#include <cstdint>

namespace complib {

class ByteBuffer;
class DataOutput;
class LogSink;
class ProgressTracker;
class TextBuffer;

// "A-Z a-z 0-9 + /" and "A-Z a-z 0-9 - _".
extern const char kBase64Alphabet[65];
extern const char kBase64UrlAlphabet[65];

// Generous bound on the text encodeBase64 (lineLength != 0) or the
// unwrapped encoders (lineLength 0) make from n bytes, terminator included.
// Saturates at UINT32_MAX for inputs whose encoding could not be held.
std::uint32_t base64EncodedSize(std::uint32_t n, std::uint32_t lineLength);
// Exact length of the base32 text of n bytes (saturating as above).
std::uint32_t base32EncodedSize(std::uint32_t n);

class TransferCodec {
public:
  static constexpr std::uint32_t kDefaultLineLength = 76;
  static constexpr std::uint32_t kMinLineLength = 10;

  TransferCodec() = default;
  virtual ~TransferCodec() = default;

  // Values of 10 or less store 10.
  void setLineLength(std::uint32_t n) { lineLength_ = n <= kMinLineLength ? kMinLineLength : n; }
  std::uint32_t lineLength() const { return lineLength_; }
  // When set, encoded-word Q encoding also escapes ','. Off by default.
  bool commaSafeQ() const { return commaSafeQ_; }
  void setCommaSafeQ(bool on) { commaSafeQ_ = on; }

  // ---- base64, wrapped: lines of the line length rounded up to a multiple
  // of 4 letters, each ended by CR LF; the text always ends with CR LF (so a
  // last line filled exactly is followed by an empty one).
  // Appends to out; false only when out cannot grow. Null data or n = 0
  // append nothing.
  bool encodeBase64(const void* data, std::uint32_t n, TextBuffer& out) const;
  // The same text written to the output in pieces of 256 characters and a
  // last shorter one; false at the first failed write (what was written
  // stays written). True for null data or n = 0. Compiled into complib_io.
  bool encodeBase64ToOutput(const void* data, std::uint32_t n, DataOutput& out, ProgressTracker* progress,
                            LogSink& log) const;
  // The same text in a new block; its length in *outLength. Null (length 0)
  // for a null outLength, null data, n = 0 or a failed allocation.
  char* encodeBase64Alloc(const void* data, std::uint32_t n, int* outLength) const;
  // Decodes the NUL-terminated text and appends the bytes with
  // TextBuffer::appendBytes (trailing zero bytes are not counted). False
  // when the decoder fails or out cannot grow; true for null or empty text.
  bool decodeBase64ToText(TextBuffer& out, const char* text) const;
  // As decodeBase64Alloc; *ok tells success: true after decoding and for
  // null text or n = 0 (result null), false for a null outLength, a failed
  // allocation or too large an input.
  char* decodeBase64WithStatus(const char* text, std::uint32_t n, int* outLength, bool* ok) const;
  // Replaces out's contents by the decoded bytes (empty input leaves out
  // empty); false, out unchanged, on failure. Callers that want to append
  // decode into a temporary first.
  bool decodeBase64ToBuffer(const char* text, std::uint32_t n, ByteBuffer& out) const;
  // Whether the bytes are UTF-16 base64 text after a 2-byte byte-order
  // mark: every unit has a low byte isBase64Text accepts and a zero high
  // byte. False for null data or 2 bytes or fewer.
  static bool isBase64Utf16Text(const void* data, std::uint32_t nBytes);

  // ---- quoted-printable
  // The mail-body form. Appends to out; false only when out cannot grow.
  bool encodeQuotedPrintable(const void* data, std::uint32_t n, TextBuffer& out) const;
  // The same text written to the output in pieces of 2000 characters and a
  // last shorter one; false at the first failed write. Compiled into
  // complib_io.
  bool encodeQuotedPrintableToOutput(const void* data, std::uint32_t n, DataOutput& out, ProgressTracker* progress,
                                     LogSink& log) const;
  // The same text in a new block; null for null data, n = 0, a null
  // outLength or a failed allocation.
  char* encodeQuotedPrintableAlloc(const void* data, std::uint32_t n, int* outLength) const;
  // Escapes ';' as well as blanks and line breaks, so the text holds no
  // hard line break; lines still end in soft line breaks.
  bool encodeQuotedPrintableSemicolon(const void* data, std::uint32_t n, TextBuffer& out) const;
  // Line-oriented decoding: soft line breaks joined, trailing white space
  // of each line dropped, LF line ends written as CR LF. The text ends at n
  // bytes or its first NUL. False for null text, n = 0, a text starting
  // with NUL, or when out cannot grow.
  bool decodeQuotedPrintable(const char* text, std::uint32_t n, ByteBuffer& out) const;

  // ---- RFC 2047 encoded words (decoders of single forms and RFC 2231
  // values: encoded_words.h). The encoders append to out.
  //
  // One Q word; a null or empty charset is written "utf-8". Null data or
  // n = 0 append nothing.
  void encodeQWord(const void* data, std::uint32_t n, const char* charset, TextBuffer& out) const;
  // One B word; null data, a null charset or n = 0 append nothing.
  void encodeBWord(const void* data, std::uint32_t n, const char* charset, TextBuffer& out) const;
  // B for the charsets whose text is mostly outside ASCII (Japanese,
  // Chinese, Korean, Thai, Turkish, Arabic), Q for any other. Data holding
  // '?' and one of "?Q?", "?B?", "?q?", "?b?" in their first 100 bytes are
  // taken as encoded already and appended unchanged.
  void encodeWord(const void* data, std::uint32_t n, const char* charset, TextBuffer& out) const;
  // Text in codePage (0: UTF-8) as words joined by CR LF TAB: up to 60
  // bytes one word, longer text cut after a blank past each 30 characters.
  // Text of blanks and tabs only is appended as it is; the B form also
  // leaves text alone that needs no encoding.
  void encodeQWordsFolded(const void* data, std::uint32_t n, int codePage, const char* charset,
                          TextBuffer& out) const;
  void encodeBWordsFolded(const void* data, std::uint32_t n, int codePage, const char* charset,
                          TextBuffer& out) const;
  // Q text in a new NUL-terminated libAlloc block; null for null data, n = 0
  // or a null outLength. The second form also escapes ','.
  static char* encodeQText(const void* data, std::uint32_t n, int* outLength);
  static char* encodeQTextCommaSafe(const void* data, std::uint32_t n, int* outLength);
  // Both word forms: the text with every word replaced by its bytes,
  // appended to out. A malformed word start ("=?" without the rest of a
  // word) is copied as text.
  bool decodeWords(const TextBuffer& text, ByteBuffer& out) const;
  // The same in place, each word's bytes converted from its charset to
  // UTF-8 ("8bit" reads as UTF-8; an unknown charset leaves them as they
  // are).
  bool decodeWordsToUtf8(TextBuffer& text, LogSink& log) const;
  // As decodeWordsToUtf8, with every ',' inside a word written "_COMMA_";
  // *hadComma tells whether any was.
  bool decodeAddressWordsToUtf8(TextBuffer& text, LogSink& log, bool* hadComma) const;

private:
  void encodeWordsFolded(const void* data, std::uint32_t n, int codePage, const char* charset, bool bForm,
                         TextBuffer& out) const;

  std::uint32_t lineLength_ = kDefaultLineLength;
  bool commaSafeQ_ = false;
};

// ---- base64, unwrapped. Append to out; false only when out cannot grow.
bool encodeBase64NoWrap(const void* data, std::uint32_t n, TextBuffer& out);
bool encodeBase64UrlNoWrap(const void* data, std::uint32_t n, TextBuffer& out);
// alphabet: 64 characters (the pad is always '='); null gives false.
bool encodeBase64WithAlphabet(const void* data, std::uint32_t n, const char* alphabet, TextBuffer& out);
// New blocks, as TransferCodec::encodeBase64Alloc.
char* encodeBase64AllocNoWrap(const void* data, std::uint32_t n, int* outLength);
char* encodeBase64UrlAlloc(const void* data, std::uint32_t n, int* outLength);
char* encodeBase64AllocWithAlphabet(const void* data, std::uint32_t n, const char* alphabet,
                                    int* outLength);

// Decodes base64 (standard alphabet) into a new block of 3n/4 + 8 bytes;
// *outLength is the number of whole bytes. After them the block holds the
// bits of an unfinished group (0 for canonical input) and a zero byte.
// Null for a null outLength (nothing stored), for null text or n = 0
// (length 0), a failed allocation or too large an input.
char* decodeBase64Alloc(const char* text, std::uint32_t n, int* outLength);

// Every one of the n characters is a letter, digit, '+', '/', '=', blank,
// CR, LF or TAB (true for n = 0; false for null text).
bool isBase64Text(const char* text, std::uint32_t n);
// Walks at most n characters: a NUL or '=' ends the walk with true; white
// space is passed over; a character outside '+'..'z' gives false.
bool looksLikeBase64(const char* text, std::uint32_t n);

// ---- base32 (RFC 4648, "=" padding, no line breaks).
bool encodeBase32(const void* data, std::uint32_t n, TextBuffer& out);
// Appends the decoded bytes; false only when out cannot grow.
bool decodeBase32(const char* text, std::uint32_t n, ByteBuffer& out);

// ---- quoted-printable, compact decoding: escapes decoded, blanks, tabs,
// CR and LF dropped everywhere, every other byte copied. Appends; false
// only when out cannot grow.
bool decodeQuotedPrintableCompact(const char* text, std::uint32_t n, ByteBuffer& out);

}  // namespace complib
