// MD5 as in RFC 1321, with the compression function written out in full.
#include "complib/core/md5.h"

#include <bit>
#include <cstring>

#include "platform/secure_wipe.h"

namespace complib {

namespace {

// Reading through memcpy lets p have any alignment, which transform needs because update hands it
// the caller's buffer directly. The swap on big-endian machines makes the bytes 01 02 03 04 give
// 0x04030201 everywhere.
inline std::uint32_t load32le(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  if constexpr (std::endian::native == std::endian::big)
    v = __builtin_bswap32(v);
  return v;
}

// The inverse of load32le. finish uses it for both the message length and the digest words, so the
// output bytes do not depend on the machine. v is a copy, so swapping it leaves the caller's word
// alone.
inline void store32le(std::uint8_t* p, std::uint32_t v) {
  if constexpr (std::endian::native == std::endian::big)
    v = __builtin_bswap32(v);
  std::memcpy(p, &v, 4);
}

// The four auxiliary functions, in forms that compile to few instructions:
// F = (b & c) | (~b & d), G = (b & d) | (c & ~d) (the two terms never share
// a bit, so they may be added), H = b ^ c ^ d, I = c ^ (b | ~d). The message
// word and constant are added first, and the terms that do not need b (the
// word computed last) before those that do, to keep the dependency chain
// from one step to the next short.
// Some compilers fold the constant in after the auxiliary function, which puts
// one more addition on the chain; an empty asm pins the order.
#if defined(__GNUC__)
#define MD5_KEEP(v) __asm__("" : "+r"(v))
#else
// With no asm statement the macro is empty. The digest is the same, since only the order of
// additions was being pinned.
#define MD5_KEEP(v)
#endif
// Here d ^ (b & (c ^ d)) picks c where a bit of b is 1 and d where it is 0. The step macros expand
// to bare statements with unparenthesised arguments, so a to d must be plain variables and a step
// cannot be the body of an unbraced if.
#define MD5_STEP_F(a, b, c, d, x, s, k)            \
  a += (x) + (k);                                  \
  MD5_KEEP(a);                                     \
  a += d ^ (b & (c ^ d));                          \
  a = std::rotl(a, s) + b;
#define MD5_STEP_G(a, b, c, d, x, s, k)            \
  a += (x) + (k);                                  \
  MD5_KEEP(a);                                     \
  a += ~d & c;                                     \
  a += d & b;                                      \
  a = std::rotl(a, s) + b;
#define MD5_STEP_H(a, b, c, d, x, s, k)            \
  a += (x) + (k);                                  \
  MD5_KEEP(a);                                     \
  a += b ^ (c ^ d);                                \
  a = std::rotl(a, s) + b;
#define MD5_STEP_I(a, b, c, d, x, s, k)            \
  a += (x) + (k);                                  \
  MD5_KEEP(a);                                     \
  a += c ^ (b | ~d);                               \
  a = std::rotl(a, s) + b;

// Transforms blocks consecutive 64-byte blocks into the state.
void transform(std::uint32_t state[4], const std::uint8_t* data, std::size_t blocks) {
  // The chaining words live in locals across all blocks and go back to state once at the end. With
  // blocks equal to 0 the state comes out unchanged.
  std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  std::uint32_t x[16];
  for (; blocks > 0; --blocks, data += 64) {
    for (int i = 0; i < 16; ++i)
      x[i] = load32le(data + 4 * i);
    // These are the values before the block; they are added back after the 64 steps, so each
    // block's result feeds on the one before it.
    const std::uint32_t aa = a, bb = b, cc = c, dd = d;

    // Each step changes only its first argument, so the names rotate (a, d, c, b) instead of the
    // values being moved. The first round takes the words in order; counting i from 0 in each
    // later round, the word index is 5i + 1, then 3i + 5, then 7i, all modulo 16. The second round
    // thus starts 1, 6, 11, 0.
    MD5_STEP_F(a, b, c, d, x[0], 7, 0xd76aa478)
    MD5_STEP_F(d, a, b, c, x[1], 12, 0xe8c7b756)
    MD5_STEP_F(c, d, a, b, x[2], 17, 0x242070db)
    MD5_STEP_F(b, c, d, a, x[3], 22, 0xc1bdceee)
    MD5_STEP_F(a, b, c, d, x[4], 7, 0xf57c0faf)
    MD5_STEP_F(d, a, b, c, x[5], 12, 0x4787c62a)
    MD5_STEP_F(c, d, a, b, x[6], 17, 0xa8304613)
    MD5_STEP_F(b, c, d, a, x[7], 22, 0xfd469501)
    MD5_STEP_F(a, b, c, d, x[8], 7, 0x698098d8)
    MD5_STEP_F(d, a, b, c, x[9], 12, 0x8b44f7af)
    MD5_STEP_F(c, d, a, b, x[10], 17, 0xffff5bb1)
    MD5_STEP_F(b, c, d, a, x[11], 22, 0x895cd7be)
    MD5_STEP_F(a, b, c, d, x[12], 7, 0x6b901122)
    MD5_STEP_F(d, a, b, c, x[13], 12, 0xfd987193)
    MD5_STEP_F(c, d, a, b, x[14], 17, 0xa679438e)
    MD5_STEP_F(b, c, d, a, x[15], 22, 0x49b40821)

    MD5_STEP_G(a, b, c, d, x[1], 5, 0xf61e2562)
    MD5_STEP_G(d, a, b, c, x[6], 9, 0xc040b340)
    MD5_STEP_G(c, d, a, b, x[11], 14, 0x265e5a51)
    MD5_STEP_G(b, c, d, a, x[0], 20, 0xe9b6c7aa)
    MD5_STEP_G(a, b, c, d, x[5], 5, 0xd62f105d)
    MD5_STEP_G(d, a, b, c, x[10], 9, 0x02441453)
    MD5_STEP_G(c, d, a, b, x[15], 14, 0xd8a1e681)
    MD5_STEP_G(b, c, d, a, x[4], 20, 0xe7d3fbc8)
    MD5_STEP_G(a, b, c, d, x[9], 5, 0x21e1cde6)
    MD5_STEP_G(d, a, b, c, x[14], 9, 0xc33707d6)
    MD5_STEP_G(c, d, a, b, x[3], 14, 0xf4d50d87)
    MD5_STEP_G(b, c, d, a, x[8], 20, 0x455a14ed)
    MD5_STEP_G(a, b, c, d, x[13], 5, 0xa9e3e905)
    MD5_STEP_G(d, a, b, c, x[2], 9, 0xfcefa3f8)
    MD5_STEP_G(c, d, a, b, x[7], 14, 0x676f02d9)
    MD5_STEP_G(b, c, d, a, x[12], 20, 0x8d2a4c8a)

    MD5_STEP_H(a, b, c, d, x[5], 4, 0xfffa3942)
    MD5_STEP_H(d, a, b, c, x[8], 11, 0x8771f681)
    MD5_STEP_H(c, d, a, b, x[11], 16, 0x6d9d6122)
    MD5_STEP_H(b, c, d, a, x[14], 23, 0xfde5380c)
    MD5_STEP_H(a, b, c, d, x[1], 4, 0xa4beea44)
    MD5_STEP_H(d, a, b, c, x[4], 11, 0x4bdecfa9)
    MD5_STEP_H(c, d, a, b, x[7], 16, 0xf6bb4b60)
    MD5_STEP_H(b, c, d, a, x[10], 23, 0xbebfbc70)
    MD5_STEP_H(a, b, c, d, x[13], 4, 0x289b7ec6)
    MD5_STEP_H(d, a, b, c, x[0], 11, 0xeaa127fa)
    MD5_STEP_H(c, d, a, b, x[3], 16, 0xd4ef3085)
    MD5_STEP_H(b, c, d, a, x[6], 23, 0x04881d05)
    MD5_STEP_H(a, b, c, d, x[9], 4, 0xd9d4d039)
    MD5_STEP_H(d, a, b, c, x[12], 11, 0xe6db99e5)
    MD5_STEP_H(c, d, a, b, x[15], 16, 0x1fa27cf8)
    MD5_STEP_H(b, c, d, a, x[2], 23, 0xc4ac5665)

    MD5_STEP_I(a, b, c, d, x[0], 6, 0xf4292244)
    MD5_STEP_I(d, a, b, c, x[7], 10, 0x432aff97)
    MD5_STEP_I(c, d, a, b, x[14], 15, 0xab9423a7)
    MD5_STEP_I(b, c, d, a, x[5], 21, 0xfc93a039)
    MD5_STEP_I(a, b, c, d, x[12], 6, 0x655b59c3)
    MD5_STEP_I(d, a, b, c, x[3], 10, 0x8f0ccc92)
    MD5_STEP_I(c, d, a, b, x[10], 15, 0xffeff47d)
    MD5_STEP_I(b, c, d, a, x[1], 21, 0x85845dd1)
    MD5_STEP_I(a, b, c, d, x[8], 6, 0x6fa87e4f)
    MD5_STEP_I(d, a, b, c, x[15], 10, 0xfe2ce6e0)
    MD5_STEP_I(c, d, a, b, x[6], 15, 0xa3014314)
    MD5_STEP_I(b, c, d, a, x[13], 21, 0x4e0811a1)
    MD5_STEP_I(a, b, c, d, x[4], 6, 0xf7537e82)
    MD5_STEP_I(d, a, b, c, x[11], 10, 0xbd3af235)
    MD5_STEP_I(c, d, a, b, x[2], 15, 0x2ad7d2bb)
    MD5_STEP_I(b, c, d, a, x[9], 21, 0xeb86d391)

    a += aa;
    b += bb;
    c += cc;
    d += dd;
  }
  state[0] = a;
  state[1] = b;
  state[2] = c;
  state[3] = d;
  // Leave no copy of the message words behind on the stack.
  platform::secureWipe(x, sizeof x);
}

#undef MD5_STEP_F
#undef MD5_STEP_G
#undef MD5_STEP_H
#undef MD5_STEP_I
#undef MD5_KEEP

}  // namespace

// block_ needs no clearing: a zero bit count puts the next write at index 0, and bytes of block_
// are read only after being overwritten.
void Md5Context::restart() {
  bitCount_[0] = bitCount_[1] = 0;
  state_[0] = 0x67452301u;
  state_[1] = 0xEFCDAB89u;
  state_[2] = 0x98BADCFEu;
  state_[3] = 0x10325476u;
}

void Md5Context::copyFrom(const Md5Context& other) {
  // memcpy must not be given overlapping ranges, so copying onto itself returns early.
  if (this == &other)
    return;
  // State, count and buffered bytes belong together: the count says how many bytes of block_ are
  // pending. Copying all three lets a message be continued separately in each context.
  std::memcpy(state_, other.state_, sizeof state_);
  std::memcpy(bitCount_, other.bitCount_, sizeof bitCount_);
  std::memcpy(block_, other.block_, sizeof block_);
}

// Input may arrive in pieces of any size. For example, with 60 bytes pending and 70 arriving, 4
// complete the buffered block, 64 are transformed straight from the input and 2 are kept.
void Md5Context::update(const void* data, std::size_t count) {
  if (!data || count == 0)
    return;
  const auto* p = static_cast<const std::uint8_t*>(data);
  // The number of pending bytes is not stored separately; it is the byte count modulo 64, taken
  // from the low word before the new count is added.
  std::size_t index = (bitCount_[0] >> 3) & 63;

  // The bit count is kept modulo 2^64, as MD5 defines it.
  std::uint64_t bits = (std::uint64_t{bitCount_[1]} << 32) | bitCount_[0];
  bits += std::uint64_t{count} << 3;
  bitCount_[0] = static_cast<std::uint32_t>(bits);
  bitCount_[1] = static_cast<std::uint32_t>(bits >> 32);

  const std::size_t room = 64 - index;
  // The comparison is strict, so input that exactly fills the block is transformed at once.
  // Between calls block_ therefore holds at most 63 bytes, which finish relies on.
  if (count < room) {
    std::memcpy(block_ + index, p, count);
    return;
  }
  if (index != 0) {
    std::memcpy(block_ + index, p, room);
    transform(state_, block_, 1);
    p += room;
    count -= room;
  }
  // From here block_ holds nothing pending, so whole blocks are read in place without copying. The
  // block count may be 0.
  transform(state_, p, count / 64);
  p += count & ~std::size_t{63};
  std::memcpy(block_, p, count & 63);
}

// The length must be captured first, because the padding goes through update and raises bitCount_.
// The context is left in its padded state, so call restart before hashing another message with it.
void Md5Context::finish(std::uint8_t digest[kDigestSize]) {
  std::uint8_t length[8];
  store32le(length, bitCount_[0]);
  store32le(length + 4, bitCount_[1]);

  static const std::uint8_t kPadding[64] = {0x80};
  const std::size_t index = (bitCount_[0] >> 3) & 63;
  // Padding runs to 56 modulo 64, leaving 8 bytes for the length. With 3 bytes pending, 53 are
  // added; with 56 pending there is no room left, so 64 are added and the length ends the
  // following block. That is the largest case and uses all of kPadding.
  update(kPadding, index < 56 ? 56 - index : 120 - index);
  // These 8 bytes complete a block, so update runs the last transform and state_ is final when it
  // is written out.
  update(length, 8);
  for (int i = 0; i < 4; ++i)
    store32le(digest + 4 * i, state_[i]);
}

// Anything fed to the context earlier is discarded. Null data gives the digest of the empty
// message, as update ignores it.
void Md5Context::digestBytes(const void* data, std::size_t count,
                             std::uint8_t digest[kDigestSize]) {
  restart();
  update(data, count);
  finish(digest);
}

void Md5Context::digestText(const char* text, std::uint8_t digest[kDigestSize]) {
  digestBytes(text, text ? std::strlen(text) : 0, digest);
}

// Appends two digits per byte, high half first, so 0x4F becomes 4f. Text already in out is kept,
// and a null pointer or a length of zero or less adds nothing. The bytes must not lie inside out,
// whose storage may move.
void appendLowerHex(const void* bytes, std::int32_t length, std::string& out) {
  if (!bytes || length <= 0)
    return;
  static const char kDigits[] = "0123456789abcdef";
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  const auto n = static_cast<std::size_t>(length);
  const std::size_t start = out.size();
  out.resize(start + 2 * n);
  // Taken after resize, which may reallocate and would invalidate an earlier pointer.
  char* w = out.data() + start;
  for (std::size_t i = 0; i < n; ++i) {
    *w++ = kDigits[p[i] >> 4];
    *w++ = kDigits[p[i] & 15];
  }
}

}  // namespace complib
