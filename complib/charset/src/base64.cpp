// Base64 encoders and decoders, and the base64 sniffers.
#include <algorithm>
#include <climits>
#include <cstring>

#include "complib/core/byte_buffer.h"
#include "complib/core/lib_alloc.h"
#include "complib/core/text_buffer.h"
#include "complib/charset/transfer_codec.h"
#include "base64_paths.h"
#include "output_stage.h"

namespace complib {

using charset_detail::OutputStage;
using charset_detail::StableInput;

// The encoders pick letters by 6-bit value, so position in the string is the value. The two
// alphabets differ at 62 and 63 alone. The decode table below is built from the standard one, so
// '-' and '_' count there as characters to pass over.
const char kBase64Alphabet[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char kBase64UrlAlphabet[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

namespace {

// Decoder classes of each byte: a letter value 0-63, kSkip for characters
// passed over, kStop for the characters that end the text.
constexpr std::uint8_t kSkip = 0x7F;
// Both marks lie above 63, so the single test v < 64 tells a letter from everything else.
constexpr std::uint8_t kStop = 0xFE;

struct DecodeTable {
  std::uint8_t v[256];
  // The order matters: all bytes start as kSkip, then the letters and the two stop characters
  // overwrite their own entries. NUL stops the decoding even when the given length runs past it.
  constexpr DecodeTable() : v{} {
    for (int c = 0; c < 256; ++c) v[c] = kSkip;
    for (int k = 0; k < 64; ++k) v[std::uint8_t(kBase64AlphabetConst[k])] = std::uint8_t(k);
    v[0] = kStop;
    v[std::uint8_t('=')] = kStop;
  }
  static constexpr char kBase64AlphabetConst[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
};
constexpr DecodeTable kDecode;

// Largest input a decoder takes: its byte count must fit an int.
constexpr std::uint64_t kMaxDecodeInput = (std::uint64_t(INT_MAX) / 3) * 4;

// Accepts the standard alphabet, '=' at any position, and blank, tab, CR and LF. The sniffers use
// this stricter set, while the decoder passes over unknown characters.
bool isBase64TextChar(std::uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/' || c == '=' || c == ' ' || c == '\r' || c == '\n' || c == '\t';
}

// Writes base64 text of n bytes to a sink. lineLength 0: no line breaks.
// A line ends after the group that brings it to lineLength letters or
// more, so it holds lineLength rounded up to whole groups.
template <class Sink>
bool encodeTo(const std::uint8_t* in, std::uint32_t n, const char* alpha, std::uint32_t lineLength,
              Sink& sink) {
  const base64_detail::EncodeGroups encodeGroups = base64_detail::encodeGroups();
  // Whole groups in batches the sink has room for, with a line break.
  constexpr std::uint32_t kBatchGroups = (Sink::kRoom - 2) / 4;
  const std::uint32_t whole = n / 3;
  // Line length in groups, rounded up: 76 gives 19 groups, and 75 gives 19 as well, so 76 letters.
  // Without wrapping the limit is a value col cannot reach.
  const std::uint32_t perLine = lineLength ? (lineLength + 3) / 4 : UINT32_MAX;
  std::uint32_t col = 0;  // groups on the current line
  std::uint32_t g = 0;
  while (g < whole) {
    // At least 1 on each pass, because col returns to 0 as soon as it reaches perLine. Stopping at
    // the line's end means a batch needs at most one line break, which the 2 extra bytes reserved
    // below cover.
    const std::uint32_t take = std::min({whole - g, perLine - col, kBatchGroups});
    std::uint8_t* dst = sink.reserve(take * 4 + 2);
    if (!dst) return false;
    encodeGroups(in + std::size_t(3) * g, take, dst, alpha);
    std::uint8_t* p = dst + std::size_t(4) * take;
    g += take;
    col += take;
    if (col == perLine) {
      p[0] = '\r';
      p[1] = '\n';
      p += 2;
      col = 0;
    }
    sink.commit(std::uint32_t(p - dst));
  }
  const std::uint32_t tail = 3 * whole;
  // One byte left gives two letters and two pads: 0x4D has the values 19 and 16, written "TQ==".
  // Two bytes left give three letters and one pad: 0x4D 0x61 has 19, 22 and 4, written "TWE=".
  if (n - tail == 1) {
    const std::uint8_t b0 = in[tail];
    std::uint8_t t[4] = {std::uint8_t(alpha[b0 >> 2]), std::uint8_t(alpha[(b0 & 3) << 4]), '=', '='};
    if (!sink.put(t, 4)) return false;
  } else if (n - tail == 2) {
    const std::uint8_t b0 = in[tail], b1 = in[tail + 1];
    std::uint8_t t[4] = {std::uint8_t(alpha[b0 >> 2]), std::uint8_t(alpha[((b0 & 3) << 4) | (b1 >> 4)]),
                         std::uint8_t(alpha[(b1 & 15) << 2]), '='};
    if (!sink.put(t, 4)) return false;
  }
  // Wrapped text gets this closing break even if the loop has just ended a full line: 57 bytes at
  // length 76 give 76 letters and two breaks.
  if (lineLength && !sink.put2('\r', '\n')) return false;
  return sink.flush();
}

// A sink writing into a block that is known to be large enough.
class BlockSink {
public:
  // Large enough that kBatchGroups does not limit a batch in practice; the line or the remaining
  // input does.
  static constexpr std::uint32_t kRoom = UINT32_MAX / 2;
  explicit BlockSink(char* block) : p_(reinterpret_cast<std::uint8_t*>(block)) {}
  // No bound is checked here, so the block must be sized by base64EncodedSize before encoding
  // starts.
  std::uint8_t* reserve(std::uint32_t) { return p_; }
  void commit(std::uint32_t n) { p_ += n; }
  bool put(const void* bytes, std::uint32_t n) {
    std::memcpy(p_, bytes, n);
    p_ += n;
    return true;
  }
  bool put2(std::uint8_t a, std::uint8_t b) {
    p_[0] = a;
    p_[1] = b;
    p_ += 2;
    return true;
  }
  bool flush() { return true; }
  std::uint8_t* end() const { return p_; }

private:
  std::uint8_t* p_;
};

// Null or empty input succeeds with out untouched. UINT32_MAX from the size function marks a
// result too large and is refused before out is grown. Passing n as the line length for unwrapped
// text merely makes the estimate a little larger.
bool encodeToText(const void* data, std::uint32_t n, const char* alpha, std::uint32_t lineLength,
                  TextBuffer& out) {
  if (!data || n == 0) return true;
  const std::uint32_t size = base64EncodedSize(n, lineLength ? lineLength : n);
  if (size == UINT32_MAX) return false;
  const StableInput in(data, n, out);
  if (!in.ok() || !out.ensureRoom(size)) return false;
  OutputStage<TextBuffer, 16384> stage(out);
  return encodeTo(in.bytes(), n, alpha, lineLength, stage);
}

// Returns a block from libAlloc that the caller owns and must release with libFree. Null means
// failure or empty input alike, with *outLength 0. The length excludes the closing NUL, for which
// the size estimate leaves room.
char* encodeToBlock(const void* data, std::uint32_t n, const char* alpha, std::uint32_t lineLength,
                    int* outLength) {
  if (outLength) *outLength = 0;
  if (!outLength || !data || n == 0) return nullptr;
  const std::uint32_t size = base64EncodedSize(n, lineLength);
  if (size > std::uint32_t(INT_MAX)) return nullptr;
  char* block = static_cast<char*>(libAlloc(size));
  if (!block) return nullptr;
  BlockSink sink(block);
  encodeTo(static_cast<const std::uint8_t*>(data), n, alpha, lineLength, sink);
  const std::uint32_t len = std::uint32_t(reinterpret_cast<char*>(sink.end()) - block);
  block[len] = 0;
  *outLength = int(len);
  return block;
}

// Decodes into dst (room for 3n/4 + 2 bytes); returns the whole bytes.
std::uint32_t decodeInto(const char* text, std::uint32_t n, std::uint8_t* dst) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text);
  std::uint8_t* p = dst;
  // Between letters, cur holds the bits not yet written, already shifted to the top of the next
  // byte. Skipped characters change neither k nor cur, so a group may be split by line breaks.
  std::uint32_t k = 0;  // accepted letters mod 4
  std::uint8_t cur = 0;
  std::uint32_t i = 0;
  const base64_detail::DecodeGroups decodeGroups = base64_detail::decodeGroups();
  for (;;) {
    // Runs of whole groups of letters at a group boundary: the common
    // case, left to the loop the processor runs best.
    if (k == 0 && n - i >= 4 && kDecode.v[s[i]] < 64) {
      // May return fewer groups than fit, or none, when it meets something that is not a letter.
      // The code below then takes one character, so the loop still advances.
      const std::size_t groups = decodeGroups(s + i, n - i, p);
      i += std::uint32_t(4 * groups);
      p += 3 * groups;
    }
    if (i >= n) break;
    const std::uint8_t v = kDecode.v[s[i++]];
    if (v == kStop) break;
    if (v == kSkip) continue;
    // "TWFu" has the values 19, 22, 5 and 46. T leaves 76; W completes 77 and leaves 96; F
    // completes 97 and leaves 64; u completes 110, giving "Man".
    switch (k) {
      case 0:
        cur = std::uint8_t(v << 2);
        break;
      case 1:
        *p++ = std::uint8_t(cur | (v >> 4));
        cur = std::uint8_t((v & 15) << 4);
        break;
      case 2:
        *p++ = std::uint8_t(cur | (v >> 2));
        cur = std::uint8_t((v & 3) << 6);
        break;
      case 3:
        *p++ = std::uint8_t(cur | v);
        cur = 0;
        break;
    }
    k = (k + 1) & 3;
  }
  // The length is fixed before the two closing bytes are stored, so the bits of an incomplete byte
  // are kept behind the result but not counted. These two writes are why dst needs room beyond
  // 3n/4.
  const std::uint32_t len = std::uint32_t(p - dst);
  p[0] = k ? cur : 0;
  p[1] = 0;
  return len;
}

// The decoders' shared body: a block of 3n/4 + extra bytes.
char* decodeToBlock(const char* text, std::uint32_t n, std::uint32_t extra, int* outLength, bool* ok) {
  if (ok) *ok = false;
  if (!outLength) return nullptr;
  *outLength = 0;
  if (!text || n == 0) {
    if (ok) *ok = true;
    return nullptr;
  }
  if (n > kMaxDecodeInput) return nullptr;
  auto* block = static_cast<std::uint8_t*>(libAlloc(std::size_t(3) * n / 4 + extra));
  if (!block) return nullptr;
  *outLength = int(decodeInto(text, n, block));
  if (ok) *ok = true;
  return reinterpret_cast<char*>(block);
}

}  // namespace

// An upper bound, not the exact length: it allows five letters per group instead of four, plus
// line breaks, the closing break and a NUL. For n = 57 and length 76, c is 98 and the result 103,
// while the text takes 80. The 64-bit arithmetic keeps large n from wrapping before the clamp to
// UINT32_MAX.
std::uint32_t base64EncodedSize(std::uint32_t n, std::uint32_t lineLength) {
  const std::uint64_t c = ((std::uint64_t(n) + 2) * 5) / 3;
  const std::uint64_t size = lineLength ? c + (2 * c) / lineLength + 3 : c + 3;
  return size >= UINT32_MAX ? UINT32_MAX : std::uint32_t(size);
}

bool TransferCodec::encodeBase64(const void* data, std::uint32_t n, TextBuffer& out) const {
  return encodeToText(data, n, kBase64Alphabet, lineLength_, out);
}

char* TransferCodec::encodeBase64Alloc(const void* data, std::uint32_t n, int* outLength) const {
  return encodeToBlock(data, n, kBase64Alphabet, lineLength_, outLength);
}

bool TransferCodec::decodeBase64ToText(TextBuffer& out, const char* text) const {
  if (!text) return true;
  int len = 0;
  char* block = decodeBase64Alloc(text, std::uint32_t(std::strlen(text)), &len);
  // Null comes back for empty text too, which is a success; for any other text it means the
  // decoding failed.
  if (!block) return *text == 0;
  const bool ok = out.appendBytes(block, std::uint32_t(len));
  libFree(block);
  return ok;
}

char* TransferCodec::decodeBase64WithStatus(const char* text, std::uint32_t n, int* outLength,
                                            bool* ok) const {
  return decodeToBlock(text, n, 4, outLength, ok);
}

// The buffer takes over the block, so it is not freed here on success. The capacity passed must
// match what decodeBase64WithStatus allocates, 3n/4 + 4; change the two together.
bool TransferCodec::decodeBase64ToBuffer(const char* text, std::uint32_t n, ByteBuffer& out) const {
  int len = 0;
  bool ok = false;
  char* block = decodeBase64WithStatus(text, n, &len, &ok);
  if (!ok) {
    libFree(block);
    return false;
  }
  // The block is larger than the bytes; the buffer keeps it as capacity.
  out.adoptWithCapacity(block, std::uint32_t(len), block ? std::uint32_t(3 * std::uint64_t(n) / 4 + 4) : 0);
  return true;
}

// Tests low byte first units. The first unit is not examined, nor is an odd last byte.
bool TransferCodec::isBase64Utf16Text(const void* data, std::uint32_t nBytes) {
  if (!data || nBytes <= 2) return false;
  const auto* s = static_cast<const std::uint8_t*>(data);
  for (std::uint32_t i = 2; i + 1 < nBytes; i += 2)
    if (!isBase64TextChar(s[i]) || s[i + 1] != 0) return false;
  return true;
}

bool encodeBase64NoWrap(const void* data, std::uint32_t n, TextBuffer& out) {
  return encodeToText(data, n, kBase64Alphabet, 0, out);
}

bool encodeBase64UrlNoWrap(const void* data, std::uint32_t n, TextBuffer& out) {
  return encodeToText(data, n, kBase64UrlAlphabet, 0, out);
}

// The alphabet must hold at least 64 characters; the length is not checked.
bool encodeBase64WithAlphabet(const void* data, std::uint32_t n, const char* alphabet, TextBuffer& out) {
  if (!alphabet) return false;
  return encodeToText(data, n, alphabet, 0, out);
}

char* encodeBase64AllocNoWrap(const void* data, std::uint32_t n, int* outLength) {
  return encodeToBlock(data, n, kBase64Alphabet, 0, outLength);
}

char* encodeBase64UrlAlloc(const void* data, std::uint32_t n, int* outLength) {
  return encodeToBlock(data, n, kBase64UrlAlphabet, 0, outLength);
}

char* encodeBase64AllocWithAlphabet(const void* data, std::uint32_t n, const char* alphabet,
                                    int* outLength) {
  if (!alphabet) {
    if (outLength) *outLength = 0;
    return nullptr;
  }
  return encodeToBlock(data, n, alphabet, 0, outLength);
}

// Gives no way to tell empty input from failure, since both return null with length 0.
char* decodeBase64Alloc(const char* text, std::uint32_t n, int* outLength) {
  return decodeToBlock(text, n, 8, outLength, nullptr);
}

// Empty but non-null text counts as base64.
bool isBase64Text(const char* text, std::uint32_t n) {
  if (!text) return false;
  for (std::uint32_t i = 0; i < n; ++i)
    if (!isBase64TextChar(std::uint8_t(text[i]))) return false;
  return true;
}

// A looser test than isBase64Text: it accepts the whole range '+' to 'z', so "a.b" passes, and
// answers true at the first NUL or '=' without looking at what follows.
bool looksLikeBase64(const char* text, std::uint32_t n) {
  if (!text) return false;
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint8_t c = std::uint8_t(text[i]);
    if (c == 0 || c == '=') return true;
    if (c == '\r' || c == '\n' || c == '\t' || c == ' ') continue;
    if (c < '+' || c > 'z') return false;
  }
  return true;
}

}  // namespace complib
