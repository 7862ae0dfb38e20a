/*
 * Checks MD5 digests, as lower-case hex, against the RFC 1321 suite and then the life cycle of a
 * context: updates accumulate, finish() writes 16 bytes, and restart() is needed before an
 * unrelated message. The one-call digest methods restart by themselves, so they may follow any
 * earlier use.
 */
#include "complib/core/md5.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace complib;

namespace {

std::string hex(const std::uint8_t* d) {
  std::string s;
  appendLowerHex(d, 16, s);
  return s;
}

std::string md5Hex(const std::string& s) {
  Md5Context ctx;
  std::uint8_t d[16];
  ctx.digestBytes(s.data(), s.size(), d);
  return hex(d);
}

}  // namespace

TEST(Md5, Rfc1321TestSuite) {
  struct Case {
    const char* input;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
       "0",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  // The longer inputs cross MD5's 64-byte block: 62 bytes plus at least 9 of padding and length
  // make 71, which spills into a second block, and 80 bytes fill one block before padding starts.
  for (const auto& c : cases) {
    EXPECT_EQ(md5Hex(c.input), c.digest) << c.input;
    Md5Context ctx;
    std::uint8_t d[16];
    ctx.digestText(c.input, d);
    EXPECT_EQ(hex(d), c.digest) << c.input;
  }
  Md5Context ctx;
  std::uint8_t d[16];
  // Null text counts as the empty message.
  ctx.digestText(nullptr, d);
  EXPECT_EQ(hex(d), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(Md5, EmptyUpdatesChangeNothing) {
  Md5Context ctx;
  ctx.update("ab", 2);
  ctx.update(nullptr, 10);
  ctx.update("zz", 0);
  ctx.update("c", 1);
  std::uint8_t d[16];
  ctx.finish(d);
  EXPECT_EQ(hex(d), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Md5, SnapshotsFinishSeparately) {
  Md5Context a;
  a.update("message ", 8);
  Md5Context b;
  b.update("unrelated bytes", 15);
  // The copy must replace the 15 bytes b already took, not add to them, and from then on the two
  // contexts must not affect each other.
  b.copyFrom(a);
  a.update("digest", 6);
  b.update("abc", 3);
  std::uint8_t da[16], db[16];
  a.finish(da);
  b.finish(db);
  EXPECT_EQ(hex(da), "f96b697d7cb7938d525a2f31aaf161d0");
  EXPECT_EQ(hex(db), md5Hex("message abc"));
  b.copyFrom(b);
}

TEST(Md5, DigestOperationsRestartFirst) {
  Md5Context ctx;
  ctx.update("left over from before", 21);
  std::uint8_t d[16];
  ctx.digestBytes("abc", 3, d);
  EXPECT_EQ(hex(d), "900150983cd24fb0d6963f7d28e17f72");
  // finish() does not restart; restart() does.
  ctx.update("more", 4);
  ctx.finish(d);
  EXPECT_NE(hex(d), "900150983cd24fb0d6963f7d28e17f72");
  ctx.restart();
  ctx.update("abc", 3);
  ctx.finish(d);
  EXPECT_EQ(hex(d), "900150983cd24fb0d6963f7d28e17f72");
}

// Appends after what the string holds and keeps leading zeros, so 0x0F becomes 0f. A zero or
// negative count or null data adds nothing.
TEST(Md5, AppendLowerHex) {
  const std::uint8_t bytes[] = {0x00, 0x0F, 0xA5, 0xFF, 0x10};
  std::string s = "x=";
  appendLowerHex(bytes, 5, s);
  EXPECT_EQ(s, "x=000fa5ff10");
  appendLowerHex(bytes, 0, s);
  appendLowerHex(bytes, -3, s);
  appendLowerHex(nullptr, 4, s);
  EXPECT_EQ(s, "x=000fa5ff10");
}
