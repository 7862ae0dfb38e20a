/*
 * Checks MD5 against fixed digests and against Python's hashlib, both through the one-call md5Hex
 * and through Md5's update and finish, whose raw 16 bytes hexDigest turns into text. Both routes
 * must give the same digest however the input is divided.
 */
#include "auth/md5.h"

#include <gtest/gtest.h>

#include <random>

#include "python_ref.h"

using tarnbridge::Md5;
using tarnbridge::md5Hex;

TEST(Md5, Rfc1321TestSuite) {
  struct {
    const char* input;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (auto& c : cases) EXPECT_EQ(md5Hex(c.input), c.digest) << '"' << c.input << '"';
}

// Lengths around the 55/56/64-byte padding boundaries and multi-block
// inputs, fed whole and in uneven pieces, against Python's hashlib.
TEST(Md5, MatchesHashlibAcrossBlockBoundaries) {
  // The fixed seed gives the same inputs on each run, so a failing length can be repeated.
  std::mt19937 rng(1459);
  std::vector<std::string> inputs;
  // Padding adds at least 9 bytes: 55 bytes just fill one 64-byte block, 56 need a second; 119 and
  // 120 do the same one block later.
  for (size_t len : {1u, 54u, 55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u, 1000u, 4097u}) {
    std::string data(len, '\0');
    for (auto& ch : data) ch = char(rng());
    inputs.push_back(data);
  }
  std::vector<std::string> expected = pythonMd5(inputs);
  ASSERT_EQ(expected.size(), inputs.size()) << "python3 did not answer";
  for (size_t i = 0; i < inputs.size(); ++i) {
    const std::string& data = inputs[i];
    size_t len = data.size();
    EXPECT_EQ(md5Hex(data), expected[i]) << "length " << len;

    Md5 md5;
    // Steps run 1, 4, 13, 40, 50, 9 and so on, always 1 to 71, so the loop advances and pieces
    // straddle blocks; min trims the last one.
    for (size_t at = 0, step = 1; at < len; at += step, step = step * 3 % 71 + 1)
      md5.update(data.data() + at, std::min(step, len - at));
    uint8_t digest[16];
    md5.finish(digest);
    char hex[33];
    tarnbridge::hexDigest(digest, hex);
    EXPECT_EQ(std::string(hex), expected[i]) << "pieces, length " << len;
  }
}
