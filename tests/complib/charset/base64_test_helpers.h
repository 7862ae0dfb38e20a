// Base64 helpers shared by the base64 test programs: each form of the
// encoder and the decoder as bytes in, bytes out, and every base64 path of
// this processor in turn.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "charset_test_support.h"
#include "complib/charset/testing/base64_testing.h"
#include "complib/charset/transfer_codec.h"
#include "complib/core/lib_alloc.h"

namespace charset_test {

using complib::TextBuffer;
using complib::TransferCodec;

inline Bytes wrapped(const Bytes& data, std::uint32_t lineLength = 76) {
  TransferCodec codec;
  codec.setLineLength(lineLength);
  TextBuffer out;
  EXPECT_TRUE(codec.encodeBase64(data.data(), std::uint32_t(data.size()), out));
  return toBytes(out);
}

inline Bytes unwrapped(const Bytes& data, bool url = false) {
  TextBuffer out;
  EXPECT_TRUE(url ? complib::encodeBase64UrlNoWrap(data.data(), std::uint32_t(data.size()), out)
                  : complib::encodeBase64NoWrap(data.data(), std::uint32_t(data.size()), out));
  return toBytes(out);
}

// Decodes with decodeBase64Alloc; also checks the two bytes after the data.
inline Bytes decoded(const Bytes& text, std::uint8_t* pending = nullptr) {
  int len = -1;
  char* block = complib::decodeBase64Alloc(text.data(), std::uint32_t(text.size()), &len);
  if (!block) {
    EXPECT_EQ(len, 0);
    return {};
  }
  Bytes out(block, std::size_t(len));
  if (pending) *pending = std::uint8_t(block[len]);
  EXPECT_EQ(block[len + 1], 0);
  complib::libFree(block);
  return out;
}

// Each base64 path this processor can run, for the life of a scope.
class EveryBase64Path {
 public:
  EveryBase64Path() : paths_(complib::base64_testing::usablePaths()) {}
  ~EveryBase64Path() { complib::base64_testing::useBestPath(); }
  const std::vector<std::string>& paths() const { return paths_; }
  static void use(const std::string& path) { ASSERT_TRUE(complib::base64_testing::forcePath(path)) << path; }

 private:
  std::vector<std::string> paths_;
};

}  // namespace charset_test
