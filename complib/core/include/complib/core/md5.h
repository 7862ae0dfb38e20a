// MD5 message digest (RFC 1321).
//
//   complib::Md5Context md5;
//   std::uint8_t digest[16];
//   md5.digestBytes(data, size, digest);
//
// or incrementally: restart(), update() as often as needed, finish().
// A context is used by one thread at a time; there is no shared state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace complib {

class ByteBuffer;
class DataSource;
class LogSink;
class ProgressTracker;
class TextBuffer;

class Md5Context {
public:
  static constexpr std::size_t kDigestSize = 16;

  Md5Context() { restart(); }
  virtual ~Md5Context() = default;

  // Back to the initial state: nothing hashed.
  void restart();

  // Takes over another context's state, bit count and pending bytes, so the
  // two can be finished separately.
  void copyFrom(const Md5Context& other);

  // Hashes more bytes. A null pointer or a count of 0 does nothing.
  void update(const void* data, std::size_t count);

  // Pads and writes the 16-byte digest of everything hashed since the last
  // restart. The context is not restarted: further updates continue from
  // the padded state and give no meaningful digest until restart().
  void finish(std::uint8_t digest[kDigestSize]);

  // restart(), update(), finish() in one call.
  void digestBytes(const void* data, std::size_t count, std::uint8_t digest[kDigestSize]);

  // The digest of a NUL-terminated text's bytes, without the terminator. A
  // null text counts as empty.
  void digestText(const char* text, std::uint8_t digest[kDigestSize]);

  // --- Buffers and data sources (compiled into complib_io; a program
  // using them links it).
  // The digest of the text's bytes, without the terminator.
  void digestText(const TextBuffer& text, std::uint8_t digest[kDigestSize]);
  void digestByteBuffer(const ByteBuffer& bytes, std::uint8_t digest[kDigestSize]);
  // The digest of the rest of the source, read in 20,000-byte chunks (each
  // also appended to copy when one is given, and added to the tracker).
  // False, with the digest of what was read written all the same, after an
  // abort ("Digest MD5 aborted by application") or a failed read ("Failed
  // to read data source for MD5 digest."); false with nothing written when
  // the read buffer cannot be had.
  bool digestSource(DataSource& source, ProgressTracker* tracker, LogSink& log,
                    std::uint8_t digest[kDigestSize], ByteBuffer* copy = nullptr);

private:
  std::uint32_t state_[4];
  std::uint32_t bitCount_[2];  // low word, then high word
  std::uint8_t block_[64] = {};  // bytes of a block not yet transformed
};

// Appends two lowercase hexadecimal digits per byte, high nibble first. A
// null pointer or a length of 0 or less appends nothing.
void appendLowerHex(const void* bytes, std::int32_t length, std::string& out);

}  // namespace complib
