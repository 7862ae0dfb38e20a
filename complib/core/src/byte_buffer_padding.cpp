// ByteBuffer block padding, hex text and "encoding" sniffing.
#include <cstdlib>
#include <cstring>

#include "complib/core/byte_buffer.h"
#include "complib/core/lib_alloc.h"
#include "complib/core/stable_input.h"
#include "complib/core/str_util.h"
#include "complib/core/text_buffer.h"

namespace complib {

namespace {

// The padding count of a scheme for a length and block; 0 for an unknown
// scheme.
std::uint32_t paddingCount(int scheme, std::uint32_t length, std::uint32_t block) {
  // With length 20 and block 16 the rest is 4, so schemes 0 to 4 all give 12. With length 32 the
  // rest is 0: schemes 0 and 1 then add a whole block of 16, so that their last byte is always a
  // count, while schemes 2 to 4 add nothing.
  const std::uint32_t rest = length % block;
  if (scheme == 0 || scheme == 1) return block - rest;
  if (scheme >= 2 && scheme <= 4) return rest ? block - rest : 0;
  return 0;
}

// Writes the c padding bytes of the scheme (c <= 16).
void fillPadding(int scheme, std::uint32_t c, std::uint8_t* out) {
  for (std::uint32_t i = 0; i < c; ++i) {
    switch (scheme) {
      case 0:
        out[i] = static_cast<std::uint8_t>(c);
        break;
      case 3:
        out[i] = 0;
        break;
      case 4:
        out[i] = ' ';
        break;
      default:
        // Schemes 1 and 2 come here; for scheme 1 the count then replaces the last of these bytes.
        out[i] = static_cast<std::uint8_t>(std::rand() & 0xFF);
        break;
    }
  }
  if (scheme == 1 && c) out[c - 1] = static_cast<std::uint8_t>(c);
}

}  // namespace

void ByteBuffer::pad(int scheme, int block) {
  checkMagic();
  const std::uint32_t b = block == 8 ? 8 : 16;
  const std::uint32_t c = paddingCount(scheme, length_, b);
  if (c == 0) return;
  std::uint8_t bytes[16];
  fillPadding(scheme, c, bytes);
  appendExact(bytes, c);
}

void ByteBuffer::padInto(const ByteBuffer& source, int scheme, int block) {
  checkMagic();
  if (scheme < 0 || scheme > 2) return;
  // A block outside 1 to 16 becomes 16, which keeps the modulo off zero and c within the staged
  // bytes.
  const std::uint32_t b = block >= 1 && block <= 16 ? static_cast<std::uint32_t>(block) : 16;
  const std::uint32_t length = source.length_;
  const std::uint32_t c = paddingCount(scheme, length, b);
  if (length > UINT32_MAX - c) return;
  std::uint8_t bytes[16];
  fillPadding(scheme, c, bytes);
  const std::uint32_t total = length + c;
  // An empty source under scheme 2 gives a total of 0: nothing is allocated, and this buffer still
  // gives up its old storage.
  std::uint8_t* joined = total ? static_cast<std::uint8_t*>(libAlloc(total)) : nullptr;
  if (total && !joined) {
    freeStorage();
    borrowed_ = false;
    return;
  }
  if (length) std::memcpy(joined, source.data_, length);
  if (c) std::memcpy(joined + length, bytes, c);
  // The source may be this buffer: its storage goes only now.
  freeStorage();
  borrowed_ = false;
  if (joined) adoptWithCapacity(joined, total, total);
}

bool ByteBuffer::unpad(int scheme, int /*block*/, LogSink* /*log*/) {
  checkMagic();
  // Schemes 0 and 1 keep the count in the last byte. The others store none, so their padding stays
  // on the data.
  if ((scheme == 0 || scheme == 1) && length_) dropLast(lastByte());
  return true;
}

bool hexEncodeToText(const void* bytes, std::uint32_t n, TextBuffer& out) {
  if (!bytes || n == 0) return true;
  static const char kDigits[] = "0123456789ABCDEF";
  // The bytes may lie in out, which the appends below move.
  StableInput in(bytes, n, out);
  if (!in.ok()) return false;
  const std::uint8_t* p = in.bytes();
  // The size must be even: digits go in by pairs and the flush test waits for an exact fill,
  // reached after 250 input bytes.
  char staged[500];
  std::uint32_t k = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    staged[k++] = kDigits[p[i] >> 4];
    staged[k++] = kDigits[p[i] & 15];
    if (k == sizeof staged) {
      if (!out.appendBytes(staged, k)) return false;
      k = 0;
    }
  }
  return k == 0 || out.appendBytes(staged, k);
}

bool findEncodingName(const char* text, TextBuffer& out) {
  out.clear();
  if (!text) return false;
  const char* p = StrUtil::findNoCase(text, "encoding");
  if (!p) return false;
  p += 8;
  while (*p && *p != '=') ++p;
  if (!*p) return false;
  ++p;
  while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
  if (!*p) return false;
  if (*p == '"') {
    ++p;
    if (*p == '\'') ++p;
  } else if (*p == '\'') {
    ++p;
  }
  const char* start = p;
  while (*p && *p != '"' && *p != '\'') ++p;
  // A closing quote is required: encoding=utf-8 at the end of the text finds nothing, while
  // encoding="utf-8" gives utf-8.
  if (!*p) return false;
  out.appendBytes(start, static_cast<std::uint32_t>(p - start));
  return out.getSize() != 0;
}

bool ByteBuffer::sniffEncoding(TextBuffer& out) {
  checkMagic();
  if (length_ == 0) return false;
  // The search reads a C string, so a zero byte is added for its duration and dropped again
  // whether or not a name was found.
  if (!appendByte(0)) return false;
  const bool found = findEncodingName(reinterpret_cast<const char*>(data_), out);
  dropLast(1);
  return found;
}

}  // namespace complib
