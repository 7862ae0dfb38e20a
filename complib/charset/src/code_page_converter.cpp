#include "complib/charset/code_page_converter.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "complib/charset/char_map_hash.h"
#include "complib/charset/charset_names.h"
#include "complib/charset/code_page_tables.h"
#include "complib/charset/testing/code_page_testing.h"
#include "complib/charset/iso2022_codecs.h"
#include "complib/charset/utf7_codec.h"
#include "complib/charset/utf8_util.h"
#include "complib/core/byte_buffer.h"
#include "complib/core/library_globals.h"
#include "complib/core/text_buffer.h"
#include "output_stage.h"

namespace complib {

namespace {

// How characters are looked up (complib/charset/testing/code_page_testing.h):
// the direct tables with UTF-8 taken straight to and from multibyte pages,
// the direct tables through UTF-16, or the hash tables alone.
enum LookupPath { kPathDirect, kPathTables, kPathHash };
constexpr const char* kPathNames[] = {"direct", "tables", "hash"};
std::atomic<int> g_lookupPath{kPathDirect};

LookupPath lookupPath() {
  return LookupPath(g_lookupPath.load(std::memory_order_relaxed));
}

}  // namespace

namespace codepage_testing {

std::vector<std::string> usablePaths() {
  return {std::begin(kPathNames), std::end(kPathNames)};
}

std::string currentPath() {
  return kPathNames[lookupPath()];
}

bool forcePath(std::string_view name) {
  for (int i = 0; i < int(std::size(kPathNames)); ++i) {
    if (name == kPathNames[i]) {
      g_lookupPath.store(i, std::memory_order_relaxed);
      return true;
    }
  }
  return false;
}

void useBestPath() {
  g_lookupPath.store(kPathDirect, std::memory_order_relaxed);
}

}  // namespace codepage_testing

namespace {

constexpr int kUtf16 = 1200, kUtf16BE = 1201, kUtf7 = 65000, kUtf8 = 65001, kUtf32 = 65005, kUtf32BE = 65006;

bool isIso2022Jp(int page) {
  return page >= 50220 && page <= 50222;
}

// Pages whose unmapped lead byte takes its trail byte with it.
bool isDoubleBytePage(int page) {
  switch (page) {
    case 932:
    case 936:
    case 949:
    case 950:
    case 51932:
    case 51936:
    case 51949:
      return true;
    default:
      return false;
  }
}

// Pages with a table the converter reads (936's tables also exist under
// 52936, whose HZ text they cannot decode).
bool isTablePage(int page) {
  return page != 52936 && isSupportedCodePage(page);
}

std::uint16_t unitAt(const std::uint8_t* p) {
  return std::uint16_t(p[0] | p[1] << 8);
}
bool isHigh(std::uint16_t u) {
  return u >= 0xD800 && u <= 0xDBFF;
}

// Runs of ASCII are handled eight bytes (or four UTF-16 units) at a time.
constexpr std::uint64_t kHighBits = 0x8080808080808080u;
// Bits that are clear in four UTF-16LE units when every unit is below 0x80.
constexpr std::uint64_t kUnitsNotAscii =
    std::endian::native == std::endian::little ? 0xFF80FF80FF80FF80u : 0x80FF80FF80FF80FFu;
constexpr std::uint64_t kUnitLow = 0x0001000100010001u, kUnitTop = 0x8000800080008000u;

std::uint64_t load64(const std::uint8_t* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}
bool hasZeroUnit(std::uint64_t w) {
  return ((w - kUnitLow) & ~w & kUnitTop) != 0;
}
// The same for sixteen bytes (and sixteen units below), written so the
// compiler turns them into vector code where the machine has it.
bool ascii16(const std::uint8_t* p) {
  return !((load64(p) | load64(p + 8)) & kHighBits);
}
void widen16(const std::uint8_t* p, std::uint8_t* w) {
  for (int j = 0; j < 16; ++j) w[2 * j] = p[j], w[2 * j + 1] = 0;
}
// Sixteen UTF-16LE units all below 0x80 and none of them U+0000 (unless
// zeroOk).
bool asciiUnits16(const std::uint8_t* p, bool zeroOk) {
  const std::uint64_t a = load64(p), b = load64(p + 8), c = load64(p + 16), d = load64(p + 24);
  if ((a | b | c | d) & kUnitsNotAscii) return false;
  return zeroOk || !(hasZeroUnit(a) || hasZeroUnit(b) || hasZeroUnit(c) || hasZeroUnit(d));
}
std::uint32_t asciiUnitCount16(const std::uint8_t* p) {
  std::uint32_t count = 0;
  for (int j = 0; j < 16; ++j) count += p[2 * j + 1] == 0 && p[2 * j] < 0x80;
  return count;
}
void narrow16(const std::uint8_t* p, std::uint8_t* w) {
  for (int j = 0; j < 16; ++j) w[j] = p[2 * j];
}

// Whether a single-byte page gives its own value to every byte 1-127.
bool asciiIdentity(const std::uint16_t* values) {
  for (int b = 1; b < 0x80; ++b)
    if (values[b] != b) return false;
  return true;
}

// Room the UTF-8 form of UTF-16LE text needs at most (each unit on its
// own; a surrogate pair needs less than counted).
std::uint64_t utf8Bound(const std::uint8_t* data, std::uint32_t n) {
  auto bytes = [](const std::uint8_t* p) {
    const std::uint32_t u = std::uint32_t(p[0] | p[1] << 8);
    return std::uint32_t(u != 0) + (u >= 0x80) + (u >= 0x800);
  };
  std::uint64_t total = 0;
  std::uint32_t i = 0;
  for (; i + 32 <= n; i += 32) {
    if (asciiUnits16(data + i, false)) {
      total += 16;
      continue;
    }
    std::uint32_t block = 0;
    for (std::uint32_t j = 0; j < 32; j += 2) block += bytes(data + i + j);
    total += block;
  }
  for (; i + 1 < n; i += 2) total += bytes(data + i);
  return total;
}

// Room a page's form of n bytes of UTF-16 needs when every unit maps: one
// byte a unit on a single-byte page, at most two on a multibyte page.
std::uint64_t pageBound(int page, std::uint32_t n) {
  return isSingleBytePage(page) ? n / 2 + 4 : std::uint64_t(n) + 4;
}

// Input bytes a two-step conversion takes at a time.
constexpr std::uint32_t kWindow = 16384;

// Where the window of a two-step conversion that starts at i ends: where a
// character starts, so both steps read whole characters. In UTF-8, before a
// byte that is no continuation byte; on a multibyte page, before a byte
// below 0x21, which no page has as the second byte of a pair (a window
// without one runs to the end of the input).
std::uint32_t windowEnd(int source, const std::uint8_t* data, std::uint32_t i, std::uint32_t n) {
  if (n - i <= kWindow) return n;
  std::uint32_t end = i + kWindow;
  if (source == kUtf8) {
    while (end < n && (data[end] & 0xC0) == 0x80) ++end;
    return end;
  }
  if (isSingleBytePage(source)) return end;
  const std::uint32_t limit = n - end > kWindow ? end + kWindow : n;
  while (end < limit && data[end] >= 0x21) ++end;
  return end < limit ? end : n;
}

// Bytes of 0x80 and above in data.
std::uint64_t countHighBytes(const std::uint8_t* data, std::uint32_t n) {
  std::uint64_t high = 0;
  std::uint32_t i = 0;
  // (The high bits moved to the bottom of each byte and summed by one
  // multiplication: no population count instruction needed.)
  for (; i + 8 <= n; i += 8) high += (((load64(data + i) & kHighBits) >> 7) * 0x0101010101010101u) >> 56;
  for (; i < n; ++i) high += data[i] >> 7;
  return high;
}

// The output a two-step conversion is first given room for. To UTF-8 from a
// single-byte page: a byte for each ASCII byte and three for any other;
// from a multibyte page: a byte for each ASCII byte and three for each pair
// of other bytes. To a page: a byte for each input byte (two from a
// single-byte page to a multibyte one).
std::uint64_t twoStepEstimate(int source, int to, const std::uint8_t* data, std::uint32_t n) {
  if (to != kUtf8)
    return (source != kUtf8 && isSingleBytePage(source) && !isSingleBytePage(to) ? 2 * std::uint64_t(n) : n) +
           4;
  const std::uint64_t high = countHighBytes(data, n);
  return n - high + (isMultibytePage(source) ? (3 * high + 1) / 2 : 3 * high) + 4;
}

// Reserves room for n more bytes when the buffer can hold them; a buffer
// that cannot grows by its own rule as the bytes come.
void reserve(ByteBuffer& out, std::uint64_t n) {
  if (n <= 0xFFFFFFFFu) out.reserveRoom(std::uint32_t(n));
}

// The three bytes of the UTF-8 form of a unit from U+0800 to U+FFFF.
inline std::uint8_t* putUtf8Three(std::uint8_t* w, std::uint32_t u) {
  w[0] = std::uint8_t(0xE0 | u >> 12), w[1] = std::uint8_t(0x80 | ((u >> 6) & 0x3F));
  w[2] = std::uint8_t(0x80 | (u & 0x3F));
  return w + 3;
}

bool isLow(std::uint16_t u) {
  return u >= 0xDC00 && u <= 0xDFFF;
}

// Mac Arabic text keeps runs of right-to-left punctuation and digits in
// visual order and in their own byte range; put them in logical order and
// in the ASCII range before the table lookup.
bool isMacArabicRunByte(std::uint8_t b) {
  return b == 0x81 || b == 0x8C || b == 0x93 || b == 0x98 || b == 0x9B || (b >= 0xA0 && b <= 0xA4) ||
         (b >= 0xA6 && b <= 0xAB) || (b >= 0xAD && b <= 0xBA) || (b >= 0xBC && b <= 0xBE) || b == 0xC0 ||
         (b >= 0xDB && b <= 0xDF) || (b >= 0xFB && b <= 0xFD);
}

std::uint8_t macArabicRemap(std::uint8_t b) {
  if ((b >= 0xA0 && b <= 0xB9 && b != 0xA5 && b != 0xAC) || b == 0xBA || b == 0xBC || b == 0xBD ||
      b == 0xBE || (b >= 0xDB && b <= 0xDF) || (b >= 0xFB && b <= 0xFD))
    return std::uint8_t(b - 0x80);
  if (b == 0x81) return 0xA0;
  return b;
}

void prepareMacArabic(std::uint8_t* p, std::uint32_t n) {
  std::uint32_t start = 0;
  bool inRun = false;
  auto close = [&](std::uint32_t end) {
    for (std::uint32_t a = start, z = end; a + 1 < z; ++a, --z) std::swap(p[a], p[z - 1]);
  };
  for (std::uint32_t i = 0; i < n; ++i) {
    bool member = p[i] >= 0x20 && isMacArabicRunByte(p[i]);
    if (member && !inRun) start = i, inRun = true;
    if (!member && inRun) close(i), inRun = false;
  }
  if (inRun) close(n);
  for (std::uint32_t i = 0; i < n; ++i) p[i] = macArabicRemap(p[i]);
}

}  // namespace

// The output is written straight into the room the output buffer already
// has (every path reserves it up front); when that room runs out, bytes are
// collected in a local block and appended in runs of up to 512 bytes, so the
// buffer grows by its own rule.
class CodePageConverter::Stage {
 public:
  static constexpr std::uint32_t kBlock = 512;

  explicit Stage(ByteBuffer& out) : out_(out) { attach(); }
  ~Stage() { flush(); }
  Stage(const Stage&) = delete;
  Stage& operator=(const Stage&) = delete;

  // Room for k <= kBlock bytes at the write position; the caller writes
  // them and calls advance. Once the output could not grow, writes land in
  // the local block and are dropped.
  std::uint8_t* room(std::uint32_t k) {
    if (std::uint32_t(end_ - cur_) >= k) return cur_;
    return spill(k);
  }
  void advance(std::uint32_t k) { cur_ += k; }
  // Room for up to `want` bytes at the write position, and how many there
  // are in got: all of them when the output has the room, else at least
  // min(want, kBlock).
  std::uint8_t* roomUpTo(std::uint32_t want, std::uint32_t& got) {
    std::uint32_t spare = std::uint32_t(end_ - cur_);
    if (spare < want && spare < kBlock) {
      spill(kBlock);
      spare = std::uint32_t(end_ - cur_);
    }
    got = std::min(want, spare);
    return cur_;
  }

  void put(const std::uint8_t* p, std::uint32_t n) {
    while (n) {
      std::uint32_t k = n < kBlock ? n : kBlock;
      std::memcpy(room(k), p, k);
      advance(k);
      p += k, n -= k;
    }
  }
  void put(std::uint8_t b) { *room(1) = b, advance(1); }
  void putUnit(std::uint32_t u) {
    std::uint8_t* w = room(2);
    w[0] = std::uint8_t(u & 0xFF), w[1] = std::uint8_t(u >> 8);
    advance(2);
  }
  void flush() {
    commit();
    attach();
  }
  // Where the next byte lands in the output buffer.
  std::uint32_t position() const { return out_.getSize() + std::uint32_t(cur_ - start_); }
  bool failed() const { return failed_; }

 private:
  void commit() {
    std::uint32_t n = std::uint32_t(cur_ - start_);
    if (direct_)
      out_.setSize(out_.getSize() + n);
    else if (n && !failed_ && !out_.append(buf_, n))
      failed_ = true;
    cur_ = start_;
  }
  void attach() {
    std::uint32_t spare = out_.getCapacity() - out_.getSize();
    direct_ = !failed_ && out_.getData() && spare >= 64;
    start_ = cur_ = direct_ ? out_.getData() + out_.getSize() : buf_;
    end_ = direct_ ? start_ + spare : buf_ + kBlock;
  }
  std::uint8_t* spill(std::uint32_t) {
    commit();
    attach();
    // A direct window smaller than the request: collect in the block.
    if (std::uint32_t(end_ - cur_) < kBlock && direct_) {
      direct_ = false;
      start_ = cur_ = buf_;
      end_ = buf_ + kBlock;
    }
    return cur_;
  }

  ByteBuffer& out_;
  bool direct_ = false;
  bool failed_ = false;
  std::uint8_t* start_ = nullptr;
  std::uint8_t* cur_ = nullptr;
  std::uint8_t* end_ = nullptr;
  std::uint8_t buf_[kBlock];
};

// One piece of input that has no mapping.
struct CodePageConverter::Piece {
  enum Kind { Bytes, Utf8, Utf16 } kind;
  const std::uint8_t* data;
  std::uint32_t length;
  std::uint32_t codePoint;  // 0 when the piece is no character
};

CodePageConverter::~CodePageConverter() = default;

void CodePageConverter::setReplacement(const void* bytes, int length) {
  if (!bytes || length < 0) length = 0;
  if (length > 100) length = 100;
  replacementLength_ = length;
  if (length) std::memcpy(replacement_, bytes, length);
}

bool CodePageConverter::canConvert(int page) {
  switch (page) {
    case kUtf16:
    case kUtf16BE:
    case kUtf7:
    case kUtf8:
    case kUtf32:
    case kUtf32BE:
    case 50220:
    case 50221:
    case 50222:
    case 50225:
      return true;
    default:
      return isTablePage(page);
  }
}

// ------------------------------------------------------------ substitutes

void CodePageConverter::passThrough(Stage& st, const std::uint8_t* bytes, std::uint32_t n) {
  if (!aside_ || n == 0) return;
  std::uint32_t at = st.position();
  aside_->append(&at, 4);
  aside_->append(&n, 4);
  aside_->append(bytes, n);
}

void CodePageConverter::substitute(Stage& st, const Piece& piece, bool intoUtf16, LogSink& log) {
  // Substitutes for the final output bypass the UTF-16 text of a two-step
  // conversion.
  auto emit = [&](const std::uint8_t* p, std::uint32_t n) {
    if (mark_)
      passThrough(st, p, n);
    else
      st.put(p, n);
  };
  switch (action_) {
    case 1:
      emit(replacement_, std::uint32_t(replacementLength_));
      return;
    case 2: {
      char text[64];
      int len = 0;
      if (piece.codePoint)
        len = std::snprintf(text, sizeof text, "&#x%X;", piece.codePoint);
      else {
        len = std::snprintf(text, sizeof text, "&#x");
        for (std::uint32_t i = 0; i < piece.length && len + 4 < int(sizeof text); ++i)
          len += std::snprintf(text + len, sizeof text - len, "%02X", piece.data[i]);
        len += std::snprintf(text + len, sizeof text - len, ";");
      }
      if (intoUtf16 && !mark_) {
        for (int i = 0; i < len; ++i) st.putUnit(std::uint8_t(text[i]));
      } else {
        emit(reinterpret_cast<const std::uint8_t*>(text), std::uint32_t(len));
      }
      return;
    }
    case 6: {
      if (honour_ && piece.kind != Piece::Utf16) return;
      int from = piece.kind == Piece::Bytes ? currentFrom_ : piece.kind == Piece::Utf8 ? kUtf8 : kUtf16;
      int to = alternatePage_ ? alternatePage_ : currentTo_;
      CodePageConverter inner;
      ByteBuffer tmp;
      inner.convert(from, to, piece.data, piece.length, tmp, log);
      emit(tmp.getData(), tmp.getSize());
      return;
    }
    case 7:
      if (honour_ && piece.kind == Piece::Utf16) {
        CodePageConverter inner;
        ByteBuffer tmp;
        inner.convert(kUtf16, currentFrom_, piece.data, piece.length, tmp, log);
        st.put(tmp.getData(), tmp.getSize());
        return;
      }
      emit(piece.data, piece.length);
      return;
    case 8:
      if (intoUtf16 && piece.kind == Piece::Bytes && piece.length == 1) st.putUnit(piece.data[0]);
      return;
    default:
      return;
  }
}

// ---------------------------------------------------------- to UTF-16

bool CodePageConverter::convertToUnicodeByLookup(const std::uint16_t* values, const std::uint8_t* data,
                                                 std::uint32_t n, ByteBuffer& out, LogSink& log) {
  bool ok = true;
  const bool ascii = n >= 16 && asciiIdentity(values);
  Stage st(out);
  for (std::uint32_t i = 0; i < n;) {
    // A block of input straight into the output: whole words of ASCII,
    // other bytes through the table, up to the first unmapped byte.
    const std::uint32_t chunk = std::min<std::uint32_t>(n - i, Stage::kBlock / 2);
    const std::uint8_t* p = data + i;
    std::uint8_t* w = st.room(2 * chunk);
    std::uint32_t j = 0;
    while (j < chunk) {
      if (ascii && chunk - j >= 16 && ascii16(p + j)) {
        widen16(p + j, w + 2 * j);
        j += 16;
        continue;
      }
      const std::uint32_t stop = std::min(chunk, j + 16);
      for (; j < stop; ++j) {
        const std::uint8_t b = p[j];
        const std::uint16_t u = values[b];
        if (!u && b) break;
        w[2 * j] = std::uint8_t(u), w[2 * j + 1] = std::uint8_t(u >> 8);
      }
      if (j < stop) break;
    }
    st.advance(2 * j);
    i += j;
    if (j < chunk) {
      ok = false;
      substitute(st, Piece{Piece::Bytes, data + i, 1, 0}, true, log);
      ++i;
    }
  }
  st.flush();
  return ok && !st.failed();
}

bool CodePageConverter::multibyteToUtf16(const void* tablePtr, const DirectToUnicode* direct,
                                         const std::uint8_t* data, std::uint32_t n, ByteBuffer& out,
                                         LogSink& log) {
  const auto& table = *static_cast<const CharMapHash*>(tablePtr);
  const bool ascii = table.isAsciiCompatible();
  const bool pairs = isDoubleBytePage(currentFrom_);
  bool ok = true;
  Stage st(out);
  const std::uint8_t* value = nullptr;
  for (std::uint32_t i = 0; i < n;) {
    {
      // A run of ASCII and mapped pairs straight into the output (one unit
      // for each input byte at most; a pair may end a byte past the end).
      const std::uint32_t end = std::min(n, i + Stage::kBlock / 2 - 2);
      std::uint8_t* const w0 = st.room(2 * (end - i) + 2);
      std::uint8_t* w = w0;
      while (i < end) {
        const std::uint8_t b = data[i];
        if (b < 0x80 && ascii) {
          if (end - i >= 16 && ascii16(data + i)) {
            widen16(data + i, w);
            w += 32, i += 16;
          } else {
            w[0] = b, w[1] = 0;
            w += 2, ++i;
          }
          continue;
        }
        if (direct) {
          // A pair, else the byte on its own, from the direct table.
          if (b >= 0x80) {
            std::uint16_t u = n - i >= 2 ? direct->pair[b - 0x80][data[i + 1]] : 0;
            const std::uint32_t take = u ? 2 : 1;
            if (!u) u = direct->single[b];
            if (u) {
              w[0] = std::uint8_t(u), w[1] = std::uint8_t(u >> 8);
              w += 2, i += take;
              continue;
            }
          }
          break;
        }
        if (b >= 0x80 && n - i >= 2 && table.find2(b, data[i + 1], value) == 2) {
          w[0] = value[0], w[1] = value[1];
          w += 2, i += 2;
          continue;
        }
        break;
      }
      st.advance(std::uint32_t(w - w0));
      if (i >= n) break;
      if (i >= end) continue;
    }
    // What the run leaves: bytes of a table that is not ASCII-compatible,
    // single bytes and bytes without a mapping.
    const std::uint8_t b = data[i];
    if (b == 0 || (ascii && b < 0x80)) {
      st.putUnit(b);
      ++i;
      continue;
    }
    if (n - i >= 2 && table.find2(b, data[i + 1], value) == 2) {
      std::uint8_t* w = st.room(2);
      w[0] = value[0], w[1] = value[1];
      st.advance(2);
      i += 2;
      continue;
    }
    if (table.find1(b, value) == 2) {
      std::uint8_t* w = st.room(2);
      w[0] = value[0], w[1] = value[1];
      st.advance(2);
      ++i;
      continue;
    }
    ok = false;
    if (action_ == 0) {
      ++i;
      continue;
    }
    // An unmapped lead byte takes its trail with it, but never a byte that
    // is not there and never an ASCII byte.
    std::uint32_t take = pairs && n - i >= 2 && data[i + 1] >= 0x80 ? 2 : 1;
    substitute(st, Piece{Piece::Bytes, data + i, take, 0}, true, log);
    i += take;
  }
  st.flush();
  return ok && !st.failed();
}

bool CodePageConverter::pageToUtf16(int page, const std::uint8_t* data, std::uint32_t n, ByteBuffer& out,
                                    LogSink& log) {
  if (!isTablePage(page)) return false;
  ensureHashToUnicode(page, log);
  if (isSingleBytePage(page)) {
    const CharsetTableBlock* block = singleByteToUnicode(page);
    return block && convertToUnicodeByLookup(block->values, data, n, out, log);
  }
  const CharMapHash* table = multibyteToUnicode(page);
  if (!table) return false;
  const DirectToUnicode* direct =
      lookupPath() != kPathHash && table->isAsciiCompatible() ? directToUnicode(page, log) : nullptr;
  return multibyteToUtf16(table, direct, data, n, out, log);
}

bool CodePageConverter::utf8ToUtf16(const std::uint8_t* data, std::uint32_t n, ByteBuffer& out,
                                    LogSink& log) {
  Utf8Codec codec;
  Stage st(out);
  for (std::uint32_t i = 0; i < n;) {
    {
      // A run of ASCII, two- and three-byte forms straight into the output
      // (at most one unit for each input byte; a form may end up to two
      // bytes past the run's nominal end).
      const std::uint32_t end = std::min(n, i + Stage::kBlock / 2 - 4);
      std::uint8_t* const w0 = st.room(2 * (end - i) + 4);
      std::uint8_t* w = w0;
      while (i < end) {
        const std::uint8_t c = data[i];
        if (c < 0x80) {
          if (end - i >= 16 && ascii16(data + i)) {
            widen16(data + i, w);
            w += 32, i += 16;
          } else {
            w[0] = c, w[1] = 0;
            w += 2, ++i;
          }
          continue;
        }
        if (c >= 0xC2 && c <= 0xDF && n - i >= 2 && (data[i + 1] & 0xC0) == 0x80) {
          const std::uint32_t u = std::uint32_t(c & 0x1F) << 6 | (data[i + 1] & 0x3F);
          w[0] = std::uint8_t(u), w[1] = std::uint8_t(u >> 8);
          w += 2, i += 2;
          continue;
        }
        if ((c & 0xF0) == 0xE0 && n - i >= 3 && (data[i + 1] & 0xC0) == 0x80 &&
            (data[i + 2] & 0xC0) == 0x80 && (c != 0xE0 || data[i + 1] >= 0xA0)) {
          const std::uint32_t u =
              std::uint32_t(c & 0x0F) << 12 | std::uint32_t(data[i + 1] & 0x3F) << 6 | (data[i + 2] & 0x3F);
          w[0] = std::uint8_t(u), w[1] = std::uint8_t(u >> 8);
          w += 2, i += 3;
          continue;
        }
        break;
      }
      st.advance(std::uint32_t(w - w0));
      if (i >= n) break;
      if (i >= end) continue;
    }
    // What the run leaves: four-byte forms and broken sequences.
    std::uint32_t cp = 0;
    int avail = n - i > 0x7FFFFFFF ? 0x7FFFFFFF : int(n - i);
    int r = codec.decodeScalar(data + i, avail, cp);
    if (r > 0) {
      if (cp > 0xFFFF) {
        cp -= 0x10000;
        st.putUnit(0xD800 + (cp >> 10));
        st.putUnit(0xDC00 + (cp & 0x3FF));
      } else {
        st.putUnit(cp);
      }
      i += std::uint32_t(r);
      continue;
    }
    if (action_ == 0) {
      ++i;
      continue;
    }
    // The broken piece: a lead that can start a sequence and the
    // continuation bytes after it, so a cut-short sequence never takes the
    // characters that follow it.
    int take = 1;
    if (data[i] >= 0xC2 && data[i] <= 0xF4) {
      int t = Utf8Util::trailingCount(data[i]);
      while (take <= t && take < avail && (data[i + take] & 0xC0) == 0x80) ++take;
    }
    substitute(st, Piece{Piece::Utf8, data + i, std::uint32_t(take), 0}, true, log);
    i += std::uint32_t(take);
  }
  st.flush();
  return !st.failed();
}

// -------------------------------------------------------- from UTF-16

namespace {

// Walks the substitutes set aside by step 1 and writes each one when the
// UTF-16 text reaches its place.
class AsideReader {
 public:
  explicit AsideReader(const ByteBuffer* aside) : aside_(aside) {}
  template <typename Put>
  void writeUpTo(std::uint32_t offset, Put&& put) {
    if (!aside_) return;
    const std::uint8_t* p = aside_->getData();
    std::uint32_t size = aside_->getSize();
    while (pos_ + 8 <= size) {
      std::uint32_t at, n;
      std::memcpy(&at, p + pos_, 4);
      std::memcpy(&n, p + pos_ + 4, 4);
      if (at > offset || pos_ + 8 + n > size) return;
      put(p + pos_ + 8, n);
      pos_ += 8 + n;
    }
  }
  // The offset of the next substitute still to write; past every offset
  // when there is none.
  std::uint64_t next() const {
    if (!aside_ || pos_ + 8 > aside_->getSize()) return std::uint64_t(1) << 40;
    std::uint32_t at;
    std::memcpy(&at, aside_->getData() + pos_, 4);
    return at;
  }

 private:
  const ByteBuffer* aside_;
  std::uint32_t pos_ = 0;
};

// The frame of the conversions from UTF-16, writing to out through a
// Staging: runs of units up to the next substitute set aside (each one
// written at its place), each unit giving at most kPerUnit bytes.
// run(k, end, w) writes the run from unit k, moves w past what it wrote and
// returns the unit where it stopped; rest(st, k, j, end) takes what the run
// from k left at j and returns the unit to go on from.
template <typename Staging, std::uint32_t kPerUnit, typename Run, typename Rest>
bool fromUtf16Runs(ByteBuffer& out, const ByteBuffer* asideText, std::uint32_t units, Run&& run, Rest&& rest) {
  AsideReader aside(asideText);
  Staging st(out);
  auto put = [&](const std::uint8_t* p, std::uint32_t k) { st.put(p, k); };
  for (std::uint32_t k = 0; k < units;) {
    aside.writeUpTo(2 * k, put);
    const std::uint64_t next = (aside.next() + 1) / 2;
    const std::uint32_t end =
        std::uint32_t(std::min<std::uint64_t>({units, next, k + Staging::kBlock / kPerUnit}));
    std::uint8_t* const w0 = st.room(kPerUnit * (end - k));
    std::uint8_t* w = w0;
    const std::uint32_t j = run(k, end, w);
    st.advance(std::uint32_t(w - w0));
    k = rest(st, k, j, end);
  }
  aside.writeUpTo(0xFFFFFFFFu, put);
  st.flush();
  return !st.failed();
}

}  // namespace

namespace {

// Units j to end into a page through its table, up to the first unit whose
// value is not one or two bytes; returns where it stopped and moves w past
// what it wrote.
std::uint32_t runToPage(const CharMapHash& table, bool ascii, const DirectFromUnicode* direct,
                        const std::uint8_t* data, std::uint32_t j, std::uint32_t end, std::uint8_t*& w) {
  if (direct) {
    // (Only for a table that is ASCII-compatible.)
    while (j < end) {
      const std::uint8_t* p = data + 2 * j;
      if (end - j >= 16 && asciiUnits16(p, true)) {
        narrow16(p, w);
        w += 16, j += 16;
        continue;
      }
      const std::uint16_t u = unitAt(p);
      if (u < 0x80) {
        *w++ = std::uint8_t(u), ++j;
        continue;
      }
      const std::uint16_t e = direct->bmp[u];
      if (!e) break;
      const bool two = e > 0xFF;
      w[0] = std::uint8_t(two ? e >> 8 : e), w[1] = std::uint8_t(e);
      w += 1 + two, ++j;
    }
    return j;
  }
  const std::uint8_t* value = nullptr;
  while (j < end) {
    const std::uint8_t* p = data + 2 * j;
    if (ascii && end - j >= 16 && asciiUnits16(p, true)) {
      narrow16(p, w);
      w += 16, j += 16;
      continue;
    }
    if (ascii && p[1] == 0 && p[0] < 0x80) {
      *w++ = p[0], ++j;
      continue;
    }
    const int len = table.find2(p[0], p[1], value);
    if (len == 0 || len > 2) break;
    w[0] = value[0], w[1] = value[1];
    w += len, ++j;
  }
  return j;
}

// The same into a single-byte page, up to the first unit whose value is not
// one byte. Sixteen units that mix ASCII with a good share of other
// characters are all looked up and an ASCII unit then takes its own byte,
// so no branch between the two is mispredicted.
std::uint32_t runToSingleBytePage(const CharMapHash& table, bool ascii, const std::uint8_t* data,
                                  std::uint32_t j, std::uint32_t end, std::uint8_t*& w) {
  const std::uint8_t* value = nullptr;
  std::uint32_t blockAt = j;
  while (j < end) {
    const std::uint8_t* p = data + 2 * j;
    if (ascii && end - j >= 16 && j >= blockAt) {
      if (asciiUnits16(p, true)) {
        narrow16(p, w);
        w += 16, j += 16;
        continue;
      }
      if (asciiUnitCount16(p) <= 12) {
        const std::uint32_t stop = j + 16;
        for (; j < stop; ++j, ++w) {
          const std::uint8_t* q = data + 2 * j;
          const bool asciiUnit = q[1] == 0 && q[0] < 0x80;
          const int len = table.find2(q[0], q[1], value);
          if (!asciiUnit && len != 1) return j;
          *w = asciiUnit ? q[0] : value[0];
        }
        continue;
      }
      // Mostly ASCII: the next sixteen units one by one.
      blockAt = j + 16;
    }
    if (ascii && p[1] == 0 && p[0] < 0x80) {
      *w++ = p[0], ++j;
      continue;
    }
    if (table.find2(p[0], p[1], value) != 1) break;
    *w++ = value[0], ++j;
  }
  return j;
}

}  // namespace

bool CodePageConverter::utf16ToPageByHash(const void* tablePtr, const DirectFromUnicode* direct,
                                          const std::uint8_t* data, std::uint32_t n, ByteBuffer& out,
                                          LogSink& log) {
  if (n == 1) return false;
  const auto& table = *static_cast<const CharMapHash*>(tablePtr);
  const bool ascii = table.isAsciiCompatible();
  const bool single = isSingleBytePage(currentTo_);
  const std::uint32_t units = n / 2;
  // Runs of units, each giving at most two bytes, straight into the output
  // until one needs more care.
  auto run = [&](std::uint32_t k, std::uint32_t end, std::uint8_t*& w) {
    return single ? runToSingleBytePage(table, ascii, data, k, end, w)
                  : runToPage(table, ascii, direct, data, k, end, w);
  };
  bool ok = true;
  auto rest = [&](Stage& st, std::uint32_t, std::uint32_t k, std::uint32_t end) -> std::uint32_t {
    if (k == end) return k;
    // The unit at k: a long value, U+0000 or no mapping.
    const std::uint8_t* p = data + 2 * k;
    const std::uint16_t u = unitAt(p);
    std::uint8_t v[255];
    int len = 0;
    table.lookup(p, 2, v, len);
    if (len > 0) {
      st.put(v, std::uint32_t(len));
      return k + 1;
    }
    if (u == 0) {
      st.put(0);
      return k + 1;
    }
    ok = false;
    // A surrogate pair is one character.
    std::uint32_t cp = u, plen = 2;
    if (isHigh(u) && k + 1 < units && isLow(unitAt(p + 2))) {
      cp = 0x10000 + ((u - 0xD800) << 10) + (unitAt(p + 2) - 0xDC00);
      plen = 4;
    }
    substitute(st, Piece{Piece::Utf16, p, plen, cp}, false, log);
    return k + plen / 2;
  };
  const bool written = fromUtf16Runs<Stage, 2>(out, honour_ ? aside_ : nullptr, units, run, rest);
  return ok && written;
}

bool CodePageConverter::utf16ToPage(int page, const std::uint8_t* data, std::uint32_t n, ByteBuffer& out,
                                    LogSink& log) {
  if (!isTablePage(page)) return false;
  ensureHashFromUnicode(page, log);
  const CharMapHash* table = fromUnicodeTable(page);
  if (!table) return false;
  const DirectFromUnicode* direct = lookupPath() != kPathHash && isMultibytePage(page) && table->isAsciiCompatible()
                                        ? directFromUnicode(page, log)
                                        : nullptr;
  if (page != 28596 && page != 1256) return utf16ToPageByHash(table, direct, data, n, out, log);
  // Arabic-Indic digits are written as ASCII digits.
  ByteBuffer copy;
  if (n && !copy.append(data, n)) return false;
  std::uint8_t* p = copy.getData();
  for (std::uint32_t i = 0; i + 1 < n; i += 2) {
    std::uint16_t u = unitAt(p + i);
    if ((u >= 0x0660 && u <= 0x0669) || (u >= 0x06F0 && u <= 0x06F9)) {
      p[i] = std::uint8_t('0' + (u & 0x0F));
      p[i + 1] = 0;
    }
  }
  return utf16ToPageByHash(table, direct, copy.getData(), n, out, log);
}

bool CodePageConverter::utf16ToUtf8(const std::uint8_t* data, std::uint32_t n, ByteBuffer& out,
                                    LogSink& /*log*/) {
  if (n == 1) return false;
  const std::uint32_t units = n / 2;
  // Runs of units, each giving at most three bytes (a surrogate pair four
  // for two units).
  auto run = [&](std::uint32_t k, std::uint32_t end, std::uint8_t*& w) {
    std::uint32_t j = k;
    while (j < end) {
      const std::uint8_t* p = data + 2 * j;
      if (end - j >= 16 && asciiUnits16(p, false)) {
        narrow16(p, w);
        w += 16, j += 16;
        continue;
      }
      // Up to sixteen units one by one.
      const std::uint32_t stop = std::min(end, j + 16);
      bool cut = false;
      while (j < stop) {
        const std::uint8_t* q = data + 2 * j;
        std::uint32_t u = unitAt(q);
        ++j;
        if (u < 0x800) {
          // U+0000 is left out; one or two bytes without a branch.
          const bool two = u >= 0x80;
          w[0] = std::uint8_t(two ? 0xC0 | u >> 6 : u);
          w[1] = std::uint8_t(0x80 | (u & 0x3F));
          w += (u != 0) + two;
          continue;
        }
        if (isHigh(std::uint16_t(u)) && j < end && isLow(unitAt(q + 2))) {
          u = 0x10000 + ((u - 0xD800) << 10) + (unitAt(q + 2) - 0xDC00);
          ++j;
          w[0] = std::uint8_t(0xF0 | u >> 18), w[1] = std::uint8_t(0x80 | ((u >> 12) & 0x3F));
          w[2] = std::uint8_t(0x80 | ((u >> 6) & 0x3F)), w[3] = std::uint8_t(0x80 | (u & 0x3F));
          w += 4;
          continue;
        }
        if (isHigh(std::uint16_t(u)) && j == end && j < units && isLow(unitAt(q + 2))) {
          // A pair cut by the end of the run: finish the run before it.
          --j;
          cut = true;
          break;
        }
        w = putUtf8Three(w, u);
      }
      if (cut) break;
    }
    return j;
  };
  auto rest = [&](Stage& st, std::uint32_t k, std::uint32_t j, std::uint32_t) {
    if (j != k) return j;
    // A surrogate pair that starts a run cut right after it.
    const std::uint8_t* p = data + 2 * k;
    std::uint32_t u = 0x10000 + ((unitAt(p) - 0xD800u) << 10) + (unitAt(p + 2) - 0xDC00u);
    std::uint8_t bytes[4];
    st.put(bytes, std::uint32_t(Utf8Util::encodeCodePoint(u, bytes)));
    return j + 2;
  };
  const bool written = fromUtf16Runs<Stage, 3>(out, honour_ ? aside_ : nullptr, units, run, rest);
  return n % 2 == 0 && written;
}

// ------------------------------------------------- UTF-8 <-> multibyte

namespace {

bool isContinuation(std::uint8_t b) {
  return (b & 0xC0) == 0x80;
}

// The unit of the two- or three-byte form at p (i bytes into n) that
// utf8ToUtf16's runs take, and its length; 0 when they take none there.
std::uint32_t shortForm(const std::uint8_t* p, std::uint32_t left, std::uint32_t& unit) {
  const std::uint8_t c = p[0];
  if (c >= 0xC2 && c <= 0xDF && left >= 2 && isContinuation(p[1])) {
    unit = std::uint32_t(c & 0x1F) << 6 | (p[1] & 0x3F);
    return 2;
  }
  if ((c & 0xF0) == 0xE0 && left >= 3 && isContinuation(p[1]) && isContinuation(p[2]) &&
      (c != 0xE0 || p[1] >= 0xA0)) {
    unit = std::uint32_t(c & 0x0F) << 12 | std::uint32_t(p[1] & 0x3F) << 6 | (p[2] & 0x3F);
    return 3;
  }
  return 0;
}

// Sixteen bytes of ASCII, none of them 0.
bool asciiNoZero16(const std::uint8_t* p) {
  constexpr std::uint64_t low = 0x0101010101010101u;
  const std::uint64_t a = load64(p), b = load64(p + 8);
  const std::uint64_t zero = ((a - low) & ~a) | ((b - low) & ~b);
  return !((a | b | zero) & kHighBits);
}

// The frame of both direct paths, writing to out through a Staging.
// run(i, end, w) writes a run of the input from i (up to end, though a
// character may end `past` bytes beyond it, each input byte giving at most
// `perByte` output bytes), moves w past what it wrote and returns where it
// stopped. Where a run stops short, slowEnd(i) is the end of the piece
// that slow(i, j, middle, aside) converts in two steps, straight into out.
template <typename Staging, typename Run, typename SlowEnd, typename Slow>
bool directRuns(ByteBuffer& out, std::uint32_t n, std::uint32_t perByte, std::uint32_t past, Run&& run,
                SlowEnd&& slowEnd, Slow&& slow) {
  bool ok = true;
  ByteBuffer middle, aside;
  Staging st(out);
  std::uint32_t i = 0;
  while (i < n) {
    std::uint32_t got = 0;
    const std::uint64_t want = std::uint64_t(perByte) * (n - i) + past;
    std::uint8_t* const w0 = st.roomUpTo(std::uint32_t(std::min<std::uint64_t>(want, 1u << 30)), got);
    const std::uint32_t end = i + (got - past) / perByte;
    std::uint8_t* w = w0;
    i = run(i, end, w);
    st.advance(std::uint32_t(w - w0));
    if (i >= n) break;
    if (i >= end) continue;
    const std::uint32_t j = slowEnd(i);
    st.flush();
    ok = slow(i, j, middle, aside) && ok;
    st.flush();
    i = j;
  }
  st.flush();
  return ok && !st.failed();
}

}  // namespace

bool CodePageConverter::slowPiece(int source, int to, const std::uint8_t* piece, std::uint32_t n,
                                  ByteBuffer& middle, ByteBuffer& aside, ByteBuffer& out, LogSink& log) {
  middle.setSize(0);
  aside.setSize(0);
  mark_ = true;
  honour_ = false;
  aside_ = &aside;
  const bool first =
      source == kUtf8 ? utf8ToUtf16(piece, n, middle, log) : pageToUtf16(source, piece, n, middle, log);
  mark_ = false;
  honour_ = true;
  const bool second = to == kUtf8 ? utf16ToUtf8(middle.getData(), middle.getSize(), out, log)
                                  : utf16ToPage(to, middle.getData(), middle.getSize(), out, log);
  honour_ = false;
  aside_ = nullptr;
  return first && second;
}

// Runs of ASCII and of two- and three-byte forms whose unit has a direct
// entry go straight into the output. Anything else (four-byte forms,
// broken sequences, surrogates, units without a direct entry) is converted
// in two steps, up to where the next ASCII byte or short form starts: a
// place where both steps start a character, and where no surrogate pair
// can be cut.
bool CodePageConverter::utf8ToPageDirect(const DirectFromUnicode& direct, int page, const std::uint8_t* data,
                                         std::uint32_t n, ByteBuffer& out, LogSink& log) {
  // At most one output byte for each input byte; a form may end two bytes
  // past the run's end.
  auto run = [&](std::uint32_t i, std::uint32_t end, std::uint8_t*& w) {
    while (i < end) {
      const std::uint8_t c = data[i];
      // First the common case: a three-byte form of a character with a
      // pair (the output position then does not wait for the lookup).
      if ((c & 0xF0) == 0xE0 && n - i >= 3) {
        const std::uint8_t c1 = data[i + 1], c2 = data[i + 2];
        const std::uint32_t u = std::uint32_t(c & 0x0F) << 12 | std::uint32_t(c1 & 0x3F) << 6 | (c2 & 0x3F);
        const std::uint16_t e = direct.bmp[u];
        if (isContinuation(c1) && isContinuation(c2) && u >= 0x800 && e > 0xFF) {
          w[0] = std::uint8_t(e >> 8), w[1] = std::uint8_t(e);
          w += 2, i += 3;
          continue;
        }
      }
      if (c < 0x80) {
        if (end - i >= 16 && ascii16(data + i)) {
          std::memcpy(w, data + i, 16);
          w += 16, i += 16;
        } else {
          *w++ = c, ++i;
        }
        continue;
      }
      std::uint32_t u = 0;
      const std::uint32_t length = shortForm(data + i, n - i, u);
      if (!length) break;
      const std::uint16_t e = direct.bmp[u];
      if (!e) break;
      const bool two = e > 0xFF;
      w[0] = std::uint8_t(two ? e >> 8 : e), w[1] = std::uint8_t(e);
      w += 1 + two, i += length;
    }
    return i;
  };
  auto slowEnd = [&](std::uint32_t i) {
    std::uint32_t j = i + 1, unit = 0;
    while (j < n && data[j] >= 0x80 && !(shortForm(data + j, n - j, unit) && !(unit >= 0xD800 && unit <= 0xDFFF)))
      ++j;
    return j;
  };
  auto slow = [&](std::uint32_t i, std::uint32_t j, ByteBuffer& middle, ByteBuffer& aside) {
    return slowPiece(kUtf8, page, data + i, j - i, middle, aside, out, log);
  };
  return directRuns<Stage>(out, n, 1, 2, run, slowEnd, slow);
}

// Runs of ASCII (but U+0000, which the UTF-8 form leaves out) and of bytes
// and pairs with a direct entry go straight into the output. Anything else
// is converted in two steps, up to where the runs can take over again; the
// pieces are cut as the step to UTF-16 cuts them (a pair its table maps,
// else one byte, or an unmapped lead byte with its trail).
bool CodePageConverter::pageToUtf8Direct(const DirectToUnicode& direct, int page, const std::uint8_t* data,
                                         std::uint32_t n, ByteBuffer& out, LogSink& log) {
  const CharMapHash* table = multibyteToUnicode(page);
  if (!table) return false;
  const bool pairs = isDoubleBytePage(page);
  // Whether the runs take the character at j.
  auto runs = [&](std::uint32_t j) {
    const std::uint8_t b = data[j];
    if (b < 0x80) return b != 0;
    return (n - j >= 2 && direct.pair[b - 0x80][data[j + 1]]) || direct.single[b];
  };
  // The length of the piece at j the step to UTF-16 takes.
  auto pieceLength = [&](std::uint32_t j) -> std::uint32_t {
    const std::uint8_t b = data[j];
    const std::uint8_t* value = nullptr;
    if (b < 0x80) return 1;
    if (n - j >= 2 && table->find2(b, data[j + 1], value) == 2) return 2;
    if (table->find1(b, value) == 2 || action_ == 0) return 1;
    return pairs && n - j >= 2 && data[j + 1] >= 0x80 ? 2 : 1;
  };
  // At most three output bytes for each input byte; a pair may end a byte
  // past the run's end.
  auto run = [&](std::uint32_t i, std::uint32_t end, std::uint8_t*& w) {
    while (i < end) {
      const std::uint8_t b = data[i];
      if (b < 0x80) {
        if (end - i >= 16 && asciiNoZero16(data + i)) {
          std::memcpy(w, data + i, 16);
          w += 16, i += 16;
          continue;
        }
        if (!b) break;
        *w++ = b, ++i;
        continue;
      }
      std::uint32_t u = n - i >= 2 ? direct.pair[b - 0x80][data[i + 1]] : 0;
      if (u >= 0x800) {
        // The common case first: a pair whose character takes three bytes.
        w = putUtf8Three(w, u), i += 2;
        continue;
      }
      const std::uint32_t take = u ? 2 : 1;
      if (!u) u = direct.single[b];
      if (!u) break;
      i += take;
      if (u >= 0x800) {
        w = putUtf8Three(w, u);
      } else if (u >= 0x80) {
        w[0] = std::uint8_t(0xC0 | u >> 6), w[1] = std::uint8_t(0x80 | (u & 0x3F));
        w += 2;
      } else {
        *w++ = std::uint8_t(u);
      }
    }
    return i;
  };
  auto slowEnd = [&](std::uint32_t i) {
    std::uint32_t j = i;
    do j += pieceLength(j);
    while (j < n && !runs(j));
    return j;
  };
  auto slow = [&](std::uint32_t i, std::uint32_t j, ByteBuffer& middle, ByteBuffer& aside) {
    return slowPiece(page, kUtf8, data + i, j - i, middle, aside, out, log);
  };
  return directRuns<Stage>(out, n, 3, 3, run, slowEnd, slow);
}

// ------------------------------------------------------------ dispatch

bool CodePageConverter::convertViaUnicode(int from, int to, const void* dataPtr, std::uint32_t n,
                                          ByteBuffer& out, LogSink& log) {
  if (!dataPtr || n == 0) return true;
  const charset_detail::StableInput stable(dataPtr, n, out);
  if (!stable.ok()) return false;
  const std::uint8_t* data = stable.bytes();
  bool bigEndian = from == kUtf16BE || from == kUtf32BE;
  if ((from == kUtf16 || from == kUtf16BE) && n >= 2) {
    if (data[0] == 0xFE && data[1] == 0xFF)
      bigEndian = true, data += 2, n -= 2;
    else if (data[0] == 0xFF && data[1] == 0xFE)
      bigEndian = false, data += 2, n -= 2;
  } else if (from == kUtf8 && n >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) {
    data += 3, n -= 3;
  } else if ((from == kUtf32 || from == kUtf32BE) && n >= 4) {
    if (data[0] == 0 && data[1] == 0 && data[2] == 0xFE && data[3] == 0xFF)
      bigEndian = true, data += 4, n -= 4;
    else if (data[0] == 0xFF && data[1] == 0xFE && data[2] == 0 && data[3] == 0)
      bigEndian = false, data += 4, n -= 4;
  }
  if (n == 0) return true;
  if (from == to) return out.append(data, n);
  currentFrom_ = from;
  currentTo_ = to;

  ByteBuffer normal;
  int source = from;
  if (from == kUtf16 || from == kUtf16BE) {
    source = kUtf16;
    if (bigEndian) {
      if (n < 2) return true;
      if (!normal.append(data, n & ~1u)) return false;
      normal.swap16();
      data = normal.getData(), n = normal.getSize();
    }
  } else if (from == kUtf32 || from == kUtf32BE) {
    if (n < 4) return true;
    ByteBuffer utf32;
    if (!utf32.append(data, n & ~3u)) return false;
    if (bigEndian) utf32.swap32();
    Utf8Util::utf32ToUtf8(utf32, normal);
    source = kUtf8;
    data = normal.getData(), n = normal.getSize();
  } else if (from == kUtf7) {
    ByteBuffer in;
    in.borrow(const_cast<std::uint8_t*>(data), n);
    Utf7Codec::decode(in, normal);
    source = kUtf16;
    data = normal.getData(), n = normal.getSize();
  }
  if (!data || n == 0) return true;

  // The output is reserved once, before converting, from a bound on its
  // size when every character maps (substitutes beyond it grow the buffer
  // by its own rule).
  const bool toUtf16 = to == kUtf16;
  if (source == kUtf16) {
    if (toUtf16) return out.append(data, n);
    if (to == kUtf8) {
      reserve(out, utf8Bound(data, n));
      return utf16ToUtf8(data, n, out, log);
    }
    if (isTablePage(to)) reserve(out, pageBound(to, n));
    return utf16ToPage(to, data, n, out, log);
  }
  if (toUtf16) {
    reserve(out, 2 * std::uint64_t(n) + 4);
    return source == kUtf8 ? utf8ToUtf16(data, n, out, log) : pageToUtf16(source, data, n, out, log);
  }
  if (source == kUtf8 && to == kUtf8) return out.append(data, n);

  // Two steps through UTF-16.
  // Unmapped characters of either step make the result false.
  if ((source != kUtf8 && !isTablePage(source)) || (to != kUtf8 && !isTablePage(to))) return false;
  // A window of the input at a time, so the UTF-16 between the steps stays
  // small and is reused. The output is reserved once from an estimate for
  // the whole text, corrected at most once from a bound on the rest.
  if (source != kUtf8) ensureHashToUnicode(source, log);
  if (lookupPath() == kPathDirect) {
    // UTF-8 to and from a multibyte page without UTF-16 between.
    if (source == kUtf8 && isMultibytePage(to)) {
      const DirectFromUnicode* direct = directFromUnicode(to, log);
      if (direct && direct->asciiCompatible) {
        reserve(out, twoStepEstimate(source, to, data, n));
        return utf8ToPageDirect(*direct, to, data, n, out, log);
      }
    }
    if (to == kUtf8 && isMultibytePage(source)) {
      const DirectToUnicode* direct = directToUnicode(source, log);
      if (direct && direct->asciiCompatible) {
        reserve(out, twoStepEstimate(source, to, data, n));
        return pageToUtf8Direct(*direct, source, data, n, out, log);
      }
    }
  }
  ByteBuffer middle, aside;
  // (A window may run past its nominal length to where a character starts.)
  reserve(middle, 2 * std::uint64_t(std::min(n, 2 * kWindow + 8)) + 4);
  reserve(out, twoStepEstimate(source, to, data, n));
  bool first = true, ok = true, corrected = false;
  for (std::uint32_t i = 0; i < n;) {
    const std::uint32_t end = windowEnd(source, data, i, n);
    middle.setSize(0);
    aside.setSize(0);
    reserve(middle, 2 * std::uint64_t(end - i) + 4);
    mark_ = true;
    honour_ = false;
    aside_ = &aside;
    const std::uint8_t* piece = data + i;
    const std::uint32_t m = end - i;
    first =
        (source == kUtf8 ? utf8ToUtf16(piece, m, middle, log) : pageToUtf16(source, piece, m, middle, log)) &&
        first;
    mark_ = false;
    honour_ = true;
    // The estimate holds for a single-byte or UTF-8 source unless
    // substitutes were set aside or written by the second step.
    if (!corrected && (isMultibytePage(source) || aside.getSize() || !ok)) {
      const std::uint64_t need =
          (to == kUtf8 ? utf8Bound(middle.getData(), middle.getSize()) : pageBound(to, middle.getSize())) +
          aside.getSize();
      if (out.getCapacity() - out.getSize() < need) {
        reserve(out, need + (to == kUtf8 ? 3 : 2) * std::uint64_t(n - end));
        corrected = true;
      }
    }
    ok = (to == kUtf8 ? utf16ToUtf8(middle.getData(), middle.getSize(), out, log)
                      : utf16ToPage(to, middle.getData(), middle.getSize(), out, log)) &&
         ok;
    i = end;
  }
  honour_ = false;
  aside_ = nullptr;
  return ok && first;
}

bool CodePageConverter::convert(int from, int to, const void* dataPtr, std::uint32_t n, ByteBuffer& out,
                                LogSink& log) {
  if (to == 0) to = from;
  if (from == 0) from = to;
  const auto* data = static_cast<const std::uint8_t*>(dataPtr);
  if (from == to) return !data || n == 0 || out.append(data, n);
  if (!data || n == 0) return true;
  const charset_detail::StableInput stable(data, n, out);
  if (!stable.ok()) return false;
  data = stable.bytes();

  ByteBuffer copy;
  if (from == 10004) {
    if (!copy.append(data, n)) return false;
    prepareMacArabic(copy.getData(), n);
    data = copy.getData();
  }
  if (isIso2022Jp(from)) {
    ByteBuffer sjis;
    JapaneseCodec().iso2022JpToSjis(data, n, sjis);
    return sjis.getSize() == 0 || convert(932, to, sjis.getData(), sjis.getSize(), out, log);
  }
  if (from == 50225) {
    ByteBuffer euc;
    Iso2022KrCodec().fromIso2022Kr(data, n, euc);
    return euc.getSize() == 0 || convert(949, to, euc.getData(), euc.getSize(), out, log);
  }
  honour_ = false;
  currentFrom_ = from;
  currentTo_ = to;
  if (to == kUtf16BE) {
    ByteBuffer units;
    bool ok = convertViaUnicode(from, kUtf16, data, n, units, log);
    units.setSize(units.getSize() & ~1u);
    units.swap16();
    return out.appendBuffer(units) && ok;
  }
  if (isIso2022Jp(to)) {
    ByteBuffer sjis;
    bool ok = convertViaUnicode(from, 932, data, n, sjis, log);
    JapaneseCodec().sjisToIso2022Jp(sjis.getData(), sjis.getSize(), out);
    return ok;
  }
  if (to == 50225) {
    // Through EUC-KR proper, so only KS X 1001 characters reach the output.
    ByteBuffer euc;
    bool ok = convertViaUnicode(from, 51949, data, n, euc, log);
    Iso2022KrCodec().toIso2022Kr(euc.getData(), euc.getSize(), out);
    return ok;
  }
  if (to == kUtf7) {
    ByteBuffer units;
    bool ok = convertViaUnicode(from, kUtf16, data, n, units, log);
    return Utf7Codec::encode(units, out) && ok;
  }
  if (to == kUtf32 || to == kUtf32BE) {
    ByteBuffer utf8;
    bool ok = convertViaUnicode(from, kUtf8, data, n, utf8, log);
    bool wrote = to == kUtf32 ? Utf8Util::utf8ToUtf32LE(utf8, out) : Utf8Util::utf8ToUtf32BE(utf8, out);
    return wrote && ok;
  }
  return convertViaUnicode(from, to, data, n, out, log);
}

bool CodePageConverter::convertWithPreamble(int from, int to, const void* data, std::uint32_t n,
                                            ByteBuffer& out, LogSink& log) {
  if (to == 0) to = from;
  static const std::uint8_t utf8Bom[] = {0xEF, 0xBB, 0xBF}, beBom[] = {0xFE, 0xFF}, leBom[] = {0xFF, 0xFE};
  bool ok = true;
  if (to == kUtf8) ok = out.append(utf8Bom, 3);
  if (to == kUtf16BE) ok = out.append(beBom, 2);
  if (to == kUtf16) ok = out.append(leBom, 2);
  return convert(from, to, data, n, out, log) && ok;
}

// ------------------------------------------------------------- by name

namespace {
int pageOfName(const char* name) {
  return name ? CharsetNames::codePageFromName(name) : 0;
}
}  // namespace

bool CodePageConverter::convertFromCharset(const TextBuffer& charset, int to, const void* data,
                                           std::uint32_t n, ByteBuffer& out, LogSink& log) {
  return convertFromNamedCharset(charset.getString(), to, data, n, out, log);
}

bool CodePageConverter::convertToCharset(int from, const TextBuffer& charset, const void* data,
                                         std::uint32_t n, ByteBuffer& out, LogSink& log) {
  return convertToNamedCharset(from, charset.getString(), data, n, out, log);
}

bool CodePageConverter::convertBetweenCharsets(const TextBuffer& fromCharset, const TextBuffer& toCharset,
                                               const void* data, std::uint32_t n, ByteBuffer& out,
                                               LogSink& log) {
  honour_ = false;
  int from = pageOfName(fromCharset.getString()), to = pageOfName(toCharset.getString());
  if (!from || !to) return false;
  return convert(from, to, data, n, out, log);
}

bool CodePageConverter::convertFromNamedCharset(const char* charset, int to, const void* data,
                                                std::uint32_t n, ByteBuffer& out, LogSink& log) {
  honour_ = false;
  int from = pageOfName(charset);
  return from && convert(from, to, data, n, out, log);
}

bool CodePageConverter::convertToNamedCharset(int from, const char* charset, const void* data,
                                              std::uint32_t n, ByteBuffer& out, LogSink& log) {
  honour_ = false;
  int to = pageOfName(charset);
  return to && convert(from, to, data, n, out, log);
}

bool CodePageConverter::convertToCharsetWithPreamble(int from, const TextBuffer& charset, const void* data,
                                                     std::uint32_t n, ByteBuffer& out, LogSink& log) {
  honour_ = false;
  int to = pageOfName(charset.getString());
  return to && convertWithPreamble(from, to, data, n, out, log);
}

bool CodePageConverter::convertFromAnsi(int to, const void* data, std::uint32_t n, ByteBuffer& out,
                                        LogSink& log) {
  return convert(LibraryGlobals::ansiCodePage(), to, data, n, out, log);
}
bool CodePageConverter::convertToAnsi(int from, const void* data, std::uint32_t n, ByteBuffer& out,
                                      LogSink& log) {
  return convert(from, LibraryGlobals::ansiCodePage(), data, n, out, log);
}
bool CodePageConverter::convertFromOem(int to, const void* data, std::uint32_t n, ByteBuffer& out,
                                       LogSink& log) {
  return convert(LibraryGlobals::oemCodePage(), to, data, n, out, log);
}
bool CodePageConverter::convertToOem(int from, const void* data, std::uint32_t n, ByteBuffer& out,
                                     LogSink& log) {
  return convert(from, LibraryGlobals::oemCodePage(), data, n, out, log);
}

}  // namespace complib
