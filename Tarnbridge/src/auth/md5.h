// MD5 message digest (RFC 1321), used for the endpoints' digest
// authentication. The library carries its own copy so that it links
// nothing beyond the C and C++ runtimes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarnbridge {

class Md5 {
 public:
  Md5() { reset(); }
  void reset();
  void update(const void* data, size_t length);
  void update(std::string_view text) { update(text.data(), text.size()); }
  // Finishes the digest into 16 bytes; the object must be reset before reuse.
  void finish(uint8_t out[16]);

 private:
  void block(const uint8_t* p);
  uint32_t state_[4];
  uint64_t bytes_;
  uint8_t buffer_[64];
  size_t fill_;
};

// 32 lowercase hexadecimal characters of the MD5 of `text`.
std::string md5Hex(std::string_view text);
// Writes the 16-byte digest as 32 lowercase hex characters plus a NUL.
void hexDigest(const uint8_t digest[16], char out[33]);

}  // namespace tarnbridge
