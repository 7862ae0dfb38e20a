// UTF-8, UTF-16 and UTF-32 helpers that every Unicode path of the library
// stands on.
//
// Utf8Util: the legality test of one UTF-8 sequence, the length of the
// sequence at a position, a filter that drops malformed UTF-8, and
// whole-buffer conversions between UTF-8 and UTF-16 or UTF-32. The
// conversions read one ByteBuffer and append to another; they never clear
// the output.
//
// UTF-16 is read and written as 16-bit units in host order (UTF-16LE on the
// hosts the library serves); UTF-32 input is always little-endian.
//
// Characters above U+FFFF travel as surrogate pairs in UTF-16 and as one
// 4-byte sequence in UTF-8. Encoded surrogates (ED A0 80 ..) are accepted on
// input, so text written as surrogate pairs in 3-byte form (CESU-8) still
// reads; a lone surrogate is carried through as it is. Values above U+10FFFF
// have no UTF-8 form and become U+FFFD.
//
// Utf8Codec: one UTF-8 sequence to one 16-bit unit and back, for converters
// that work unit by unit; decodeScalar/encodeScalar give the whole code
// point.
//
// Nothing here logs or keeps state; nothing reads past the length given.
#pragma once

#include <cstdint>

namespace complib {

class ByteBuffer;

class Utf8Util {
public:
  // Trailing bytes announced by a lead byte: 0 for 0x00-0xBF, 1 for
  // 0xC0-0xDF, 2 for 0xE0-0xEF, 3 for 0xF0-0xF7, 4 for 0xF8-0xFB, 5 above.
  static int trailingCount(std::uint8_t lead);

  // Whether the `length` bytes (1-4) at s form a legal UTF-8 sequence:
  // no overlong forms, nothing above U+10FFFF, continuation bytes where
  // they belong. 3-byte forms of U+D800-U+DFFF count as legal. The length
  // is not checked against the lead byte.
  static bool isLegalSequence(const std::uint8_t* s, int length);

  // Bytes to consume at s: 0 without input; the rest of the input when the
  // lead announces more bytes than are available; the whole sequence when
  // it is legal; else 1.
  static int sequenceLength(const std::uint8_t* s, int available);

  // Copies the n source bytes to dst without malformed UTF-8: bytes that
  // cannot begin a sequence are dropped, as is a lead whose continuation
  // bytes are missing or wrong (the bytes after it are then judged on their
  // own, so valid text after a broken or cut-short sequence is kept). Only
  // the shape is checked. dst needs room for n + 1 bytes and ends with a
  // NUL. Returns the number of bytes kept; nothing happens (0) for a null
  // argument or n = 0.
  static std::uint32_t dropInvalidUtf8(const std::uint8_t* src, std::uint32_t n, std::uint8_t* dst);

  // UTF-8 to UTF-16 (host order). Stops with false at the first cut-short
  // or illegal sequence, keeping what was appended before it; false too
  // when the output cannot grow. True at once for empty input.
  static bool utf8ToUtf16(const ByteBuffer& in, ByteBuffer& out);
  // UTF-8 to UTF-32, least or most significant byte first, with the same
  // stop rule. An encoded surrogate pair becomes the one code point it
  // stands for.
  static bool utf8ToUtf32LE(const ByteBuffer& in, ByteBuffer& out);
  static bool utf8ToUtf32BE(const ByteBuffer& in, ByteBuffer& out);
  // UTF-16 (host order) to UTF-8; pairs become 4-byte sequences, lone
  // surrogates their 3-byte forms. An odd last byte is ignored; a one-byte
  // input gives false.
  static bool utf16ToUtf8(const ByteBuffer& in, ByteBuffer& out);
  // UTF-32LE to UTF-8; values above U+10FFFF become U+FFFD. Up to 3
  // trailing bytes are ignored; an input shorter than 4 bytes gives false.
  static bool utf32ToUtf8(const ByteBuffer& in, ByteBuffer& out);

  // Writes the UTF-8 form of one code point (1-4 bytes; U+FFFD for values
  // above U+10FFFF; surrogates in their 3-byte form) to out and returns the
  // count.
  static int encodeCodePoint(std::uint32_t cp, std::uint8_t out[4]);
};

class Utf8Codec {
public:
  virtual ~Utf8Codec() = default;

  // Decodes the sequence at s (n bytes available) into one 16-bit unit.
  // Returns the bytes used (1-6), -1 for an illegal sequence, -2 when the
  // sequence needs more than n bytes (also for n <= 0 or null s). Sequences
  // of 4 to 6 bytes do not fit one unit and store U+FFFD; decodeScalar gives
  // their value.
  int decodeChar(const std::uint8_t* s, int n, std::uint16_t& out) const;
  // The same lengths and errors, storing the whole code point (U+FFFD for
  // 5- and 6-byte forms and anything above U+10FFFF).
  int decodeScalar(const std::uint8_t* s, int n, std::uint32_t& out) const;

  // Appends one 16-bit unit as 1-3 UTF-8 bytes (surrogates one by one);
  // returns the count, 0 when the output cannot grow.
  int encodeChar(std::uint16_t unit, ByteBuffer& out) const;
  // Appends one code point as 1-4 bytes (U+FFFD above U+10FFFF); returns the
  // count, 0 when the output cannot grow.
  int encodeScalar(std::uint32_t cp, ByteBuffer& out) const;
};

}  // namespace complib
