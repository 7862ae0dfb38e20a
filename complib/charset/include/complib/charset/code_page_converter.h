// CodePageConverter: converts a byte string from one code page to another
// and appends the result to a ByteBuffer, without any operating-system
// conversion service. Conversion goes through UTF-16: source to UTF-16 by
// the source page's table, UTF-16 to target by the target page's table,
// with special paths for UTF-8 (65001), UTF-16 big-endian (1201), UTF-7
// (65000), UTF-32 (65005/65006), ISO-2022-JP (50220-50222), ISO-2022-KR
// (50225) and Mac Arabic (10004). UTF-8 to and from a multibyte page goes
// straight through the page's direct tables, and through UTF-16 only for
// the pieces those cannot take; the result is the same either way.
//
// Characters the target cannot hold are handled by the unmapped action:
//   0  nothing is written
//   1  the replacement bytes
//   2  a hexadecimal character reference "&#x20AC;" of the character's
//      Unicode code point (for bytes that have no character in the source
//      page: the bytes themselves, two hex digits each)
//   6  the character converted on its own to the alternate page (or the
//      target page when none is set), with action 0
//   7  the character's bytes in the source encoding, unchanged
//   8  an unmapped single source byte on the way to UTF-16 becomes U+00xx
// Any other value behaves like 0. Conversions with unmapped characters
// still convert everything else and return false.
//
// A converter is built on the stack and used by one thread; any number may
// run at once, sharing only the read-only code-page tables.
#pragma once

#include <cstdint>

namespace complib {

class ByteBuffer;
class LogSink;
class TextBuffer;
struct DirectFromUnicode;
struct DirectToUnicode;

class CodePageConverter {
public:
  CodePageConverter() = default;
  virtual ~CodePageConverter();
  CodePageConverter(const CodePageConverter&) = delete;
  CodePageConverter& operator=(const CodePageConverter&) = delete;

  void setUnmappedAction(int action) { action_ = action; }
  void setAlternateCodePage(int page) { alternatePage_ = page; }
  // At most 100 bytes are kept.
  void setReplacement(const void* bytes, int length);

  // from or to 0 means the other; equal pages copy the data unchanged.
  bool convert(int from, int to, const void* data, std::uint32_t n, ByteBuffer& out, LogSink& log);
  // Appends the target's byte-order mark first (EF BB BF for 65001, FE FF
  // for 1201, FF FE for 1200).
  bool convertWithPreamble(int from, int to, const void* data, std::uint32_t n, ByteBuffer& out,
                           LogSink& log);
  // The general path through UTF-16, without the special source and target
  // paths (ISO-2022, UTF-7 output, UTF-32 output, 1201 output, 10004).
  bool convertViaUnicode(int from, int to, const void* data, std::uint32_t n, ByteBuffer& out,
                         LogSink& log);

  // By charset name (aliases accepted); false when a name is unknown.
  bool convertFromCharset(const TextBuffer& charset, int to, const void* data, std::uint32_t n,
                          ByteBuffer& out, LogSink& log);
  bool convertToCharset(int from, const TextBuffer& charset, const void* data, std::uint32_t n,
                        ByteBuffer& out, LogSink& log);
  bool convertBetweenCharsets(const TextBuffer& fromCharset, const TextBuffer& toCharset, const void* data,
                              std::uint32_t n, ByteBuffer& out, LogSink& log);
  bool convertFromNamedCharset(const char* charset, int to, const void* data, std::uint32_t n,
                               ByteBuffer& out, LogSink& log);
  bool convertToNamedCharset(int from, const char* charset, const void* data, std::uint32_t n,
                             ByteBuffer& out, LogSink& log);
  bool convertToCharsetWithPreamble(int from, const TextBuffer& charset, const void* data, std::uint32_t n,
                                    ByteBuffer& out, LogSink& log);

  // The library's ANSI or OEM code page as source or target.
  bool convertFromAnsi(int to, const void* data, std::uint32_t n, ByteBuffer& out, LogSink& log);
  bool convertToAnsi(int from, const void* data, std::uint32_t n, ByteBuffer& out, LogSink& log);
  bool convertFromOem(int to, const void* data, std::uint32_t n, ByteBuffer& out, LogSink& log);
  bool convertToOem(int from, const void* data, std::uint32_t n, ByteBuffer& out, LogSink& log);

  // Whether a page has a conversion here (code pages with tables, and the
  // Unicode and ISO-2022 forms).
  static bool canConvert(int page);

private:
  class Stage;
  struct Piece;

  bool pageToUtf16(int page, const std::uint8_t* data, std::uint32_t n, ByteBuffer& out, LogSink& log);
  bool convertToUnicodeByLookup(const std::uint16_t* values, const std::uint8_t* data, std::uint32_t n,
                                ByteBuffer& out, LogSink& log);
  bool multibyteToUtf16(const void* table, const DirectToUnicode* direct, const std::uint8_t* data,
                        std::uint32_t n, ByteBuffer& out, LogSink& log);
  bool utf8ToUtf16(const std::uint8_t* data, std::uint32_t n, ByteBuffer& out, LogSink& log);
  bool utf16ToPage(int page, const std::uint8_t* data, std::uint32_t n, ByteBuffer& out, LogSink& log);
  bool utf16ToPageByHash(const void* table, const DirectFromUnicode* direct, const std::uint8_t* data,
                         std::uint32_t n, ByteBuffer& out, LogSink& log);
  bool utf16ToUtf8(const std::uint8_t* data, std::uint32_t n, ByteBuffer& out, LogSink& log);
  // UTF-8 to a multibyte page and back without UTF-16 between, through the
  // page's direct tables; pieces the runs cannot take go through slowPiece.
  bool utf8ToPageDirect(const DirectFromUnicode& direct, int page, const std::uint8_t* data, std::uint32_t n,
                        ByteBuffer& out, LogSink& log);
  bool pageToUtf8Direct(const DirectToUnicode& direct, int page, const std::uint8_t* data, std::uint32_t n,
                        ByteBuffer& out, LogSink& log);
  // Both steps of a two-step conversion for one piece of input that starts
  // and ends where characters do.
  bool slowPiece(int source, int to, const std::uint8_t* piece, std::uint32_t n, ByteBuffer& middle,
                 ByteBuffer& aside, ByteBuffer& out, LogSink& log);
  void substitute(Stage& st, const Piece& piece, bool intoUtf16, LogSink& log);
  void passThrough(Stage& st, const std::uint8_t* bytes, std::uint32_t n);

  int action_ = 0;
  int alternatePage_ = 0;
  int replacementLength_ = 0;
  std::uint8_t replacement_[100] = {};
  int currentFrom_ = 0;
  int currentTo_ = 0;
  // Step 1 of a two-step conversion: substitutes meant for the final output
  // are kept aside (with their place in the UTF-16 text) instead of being
  // written into the UTF-16 text, and step 2 writes them out in place.
  bool mark_ = false;
  bool honour_ = false;
  ByteBuffer* aside_ = nullptr;
};

} // namespace complib
