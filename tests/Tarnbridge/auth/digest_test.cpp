/*
 * Checks the digest functions from three sides: a published worked example, formulas rebuilt by
 * hand with md5Hex, and responses computed by Python's hashlib. digestHA1 makes the credential
 * hash, and digestResponse combines it with the nonce, method and URI. endpointResponse must equal
 * that pair run with the realm KOVA, the method AUTHENTICATE, an empty URI and no quality of
 * protection. The last test covers wireText, which reads a text from a fixed-width field.
 */
#include "auth/digest.h"

#include <gtest/gtest.h>

#include "auth/md5.h"
#include "python_ref.h"

using namespace tarnbridge;

// The worked example of RFC 2617 section 3.5.
TEST(Digest, Rfc2617WorkedExample) {
  std::string ha1 = digestHA1("MD5", "Mufasa", "testrealm@host.com", "Circle Of Life",
                              "dcd98b7102dd2f0e8b11d0f600bfb0c093", "0a4f113b");
  EXPECT_EQ(ha1, "939e7578ed9e3c518a452acee763bce9");
  EXPECT_EQ(digestResponse(ha1, "dcd98b7102dd2f0e8b11d0f600bfb0c093", "00000001", "0a4f113b", "auth", "GET",
                           "/dir/index.html", ""),
            "6629fae49393a05397450978507c4ef1");
}

TEST(Digest, Md5SessAndAuthIntForms) {
  std::string plain = md5Hex("u:r:p");
  EXPECT_EQ(digestHA1("md5-sess", "u", "r", "p", "N", "C"), md5Hex(plain + ":N:C"));
  std::string ha2 = md5Hex("M:/x:" + md5Hex("body"));
  // "H" stands in for the credential hash and is joined in as it is, so this check doesn't depend
  // on digestHA1.
  EXPECT_EQ(digestResponse("H", "N", "00000001", "C", "auth-int", "M", "/x", md5Hex("body")),
            md5Hex("H:N:00000001:C:auth-int:" + ha2));
  // The keywords are matched without regard to case; others are plain.
  EXPECT_EQ(digestHA1("MD5-Sess", "u", "r", "p", "N", "C"), md5Hex(plain + ":N:C"));
  // Differs from md5-sess in its last letter only, so a comparison of the prefix alone would fail
  // here.
  EXPECT_EQ(digestHA1("md5-sesx", "u", "r", "p", "N", "C"), plain);
  // Case is ignored when choosing the form, but the keyword enters the hash as the caller spelled
  // it.
  EXPECT_EQ(digestResponse("H", "N", "00000001", "C", "AUTH-INT", "M", "/x", md5Hex("body")),
            md5Hex("H:N:00000001:C:AUTH-INT:" + ha2));
}

// The endpoints' response, checked against an independent computation in
// Python: md5hex(md5hex(user:KOVA:pw):nonce:md5hex("AUTHENTICATE:")).
TEST(Digest, EndpointResponseMatchesHashlib) {
  const char* program =
      "import hashlib,sys\n"
      "h=lambda s: hashlib.md5(s.encode()).hexdigest()\n"
      "for a in sys.argv[1:]:\n"
      " u,p,n=bytes.fromhex(a).decode().split(chr(1))\n"
      " print(h(h(u+\":KOVA:\"+p)+\":\"+n+\":\"+h(\"AUTHENTICATE:\")))";
  struct {
    const char *user, *password, *nonce;
  } cases[] = {
      {"Front Door", "secret", "0123456789abcdef0123456789abcdef"},
      {"", "", "ffffffffffffffffffffffffffffffff"},
      {"Lobby 2", "fifteen-chars!!", "12:05:09 "},
      {"A name of exactly forty-eight characters, padded", "x", "a"},
  };
  std::vector<std::string> args;
  // Hex keeps spaces and empty fields intact on the command line; the second case still splits
  // into three parts, two of them empty.
  for (auto& c : cases) args.push_back(hexOf(std::string(c.user) + '\1' + c.password + '\1' + c.nonce));
  std::vector<std::string> expected = pythonLines(program, args);
  // The loop below indexes cases by the number of lines Python printed, so a mismatch has to stop
  // the test first.
  ASSERT_EQ(expected.size(), std::size(cases));
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(endpointResponse(cases[i].user, cases[i].password, cases[i].nonce), expected[i])
        << cases[i].user;
}

// With an empty quality of protection the nonce count and client nonce
// take no part in the response.
TEST(Digest, ClientNonceAndCountDoNotMatter) {
  std::string ha1 = digestHA1("md5", "u", "KOVA", "pw", "n", "x");
  std::string a = digestResponse(ha1, "n", "00000002", "6b1e04d9", "", "AUTHENTICATE", "", "");
  EXPECT_EQ(a, digestResponse(ha1, "n", "00000009", "deadbeef", "", "AUTHENTICATE", "", ""));
  EXPECT_EQ(a, endpointResponse("u", "pw", "n"));
}

TEST(Digest, WireTextStopsAtNulOrField) {
  uint8_t field[40];
  memset(field, 'z', sizeof field);
  // No NUL in 40 bytes: the limit of 32 comes from wireText, not from the array.
  EXPECT_EQ(wireText(field).size(), 32u);
  field[5] = 0;
  EXPECT_EQ(wireText(field), "zzzzz");
}
