// Every base64 path this processor can run (the vector ones and the
// portable one) gives the same text and the same bytes.
#include <gtest/gtest.h>

#include <random>

#include "base64_test_helpers.h"

using namespace complib;
using namespace charset_test;

namespace {

// The vector paths work on runs of letters and leave anything else to the
// letter-at-a-time loop: every path must stop, skip and resume exactly
// where the portable one does, wherever in a run the odd character falls,
// and encode any alphabet as it does.
TEST(Base64, EveryPathAgreesWithThePortableOne) {
  std::mt19937 gen(7);
  Bytes data(700, 0);
  for (auto& c : data) c = char(gen());
  const Bytes text = unwrapped(data);
  // Characters that end, are skipped, or are letters of the other alphabet,
  // with bytes from 0x80 up (negative as signed bytes).
  const char odd[] = {'=', '\0', '\r', ' ', '-', '_', '.', '\x80', '\xC1', '\xFF', '@', '[', '`', '{', ':'};
  std::vector<Bytes> texts;
  for (std::size_t at = 0; at < 140; ++at)
    for (char c : odd) {
      Bytes t = text.substr(0, 200);
      t.insert(t.begin() + std::ptrdiff_t(at), c);
      texts.push_back(t);
    }
  for (std::size_t n = 0; n < 140; ++n) texts.push_back(text.substr(0, n));
  const char alphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz!?";

  const auto results = [&] {
    std::vector<Bytes> out;
    for (const Bytes& t : texts) {
      std::uint8_t pending = 0;
      out.push_back(decoded(t, &pending));
      out.back() += char(pending);
    }
    for (std::size_t n = 0; n <= data.size(); n += 1 + n / 16) {
      const Bytes part = data.substr(0, n);
      out.push_back(unwrapped(part));
      out.push_back(unwrapped(part, true));
      out.push_back(wrapped(part, 1 + n % 97));
      TextBuffer custom;
      EXPECT_TRUE(encodeBase64WithAlphabet(part.data(), std::uint32_t(n), alphabet, custom));
      out.push_back(toBytes(custom));
      int len = 0;
      char* block = encodeBase64AllocWithAlphabet(part.data(), std::uint32_t(n), alphabet, &len);
      out.push_back(block ? Bytes(block, std::size_t(len)) : Bytes());
      libFree(block);
    }
    return out;
  };
  EveryBase64Path every;
  EveryBase64Path::use("portable");
  const auto expected = results();
  for (const std::string& path : every.paths()) {
    SCOPED_TRACE(path);
    EveryBase64Path::use(path);
    EXPECT_EQ(base64_testing::currentPath(), path);
    const auto got = results();
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t k = 0; k < got.size(); ++k) EXPECT_EQ(got[k], expected[k]) << k;
  }
  EXPECT_FALSE(base64_testing::forcePath("no such path"));
}

}  // namespace
