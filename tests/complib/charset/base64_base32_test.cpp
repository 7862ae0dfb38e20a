// Base64 and base32 against RFC 4648, Python's base64 module and coreutils.
//
// Where the library differs on purpose: wrapped base64 ends every line, the
// last included, with CR LF, so a last line filled exactly is followed by an
// empty one; decoding stops at the first '=' and skips characters outside
// the alphabet; base32 decoding skips characters outside its alphabet and
// ignores a final incomplete group.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

#include "base64_test_helpers.h"
#include "charset_test_support.h"
#include "complib/core/lib_alloc.h"
#include "complib/core/testing/alloc_testing.h"
#include "complib/charset/testing/base64_testing.h"
#include "complib/charset/transfer_codec.h"

using namespace complib;
using namespace charset_test;

namespace {

Bytes base32(const Bytes& data) {
  // Empty input has to count as success here: the vector table passes "" through this helper and
  // expects an empty text, not a failure.
  TextBuffer out;
  EXPECT_TRUE(encodeBase32(data.data(), std::uint32_t(data.size()), out));
  return toBytes(out);
}

// Each call must report success, so the tests of skipped characters and cut-off groups also show
// that malformed text is never an error for this decoder, just a shorter result.
Bytes unbase32(const Bytes& text) {
  ByteBuffer out;
  EXPECT_TRUE(decodeBase32(text.data(), std::uint32_t(text.size()), out));
  return toBytes(out);
}

TEST(Base64, Rfc4648Vectors) {
  const std::pair<Bytes, Bytes> vectors[] = {{"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},
                                             {"foo", "Zm9v"},   {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
                                             {"foobar", "Zm9vYmFy"}};
  for (const auto& [data, text] : vectors) {
    EXPECT_EQ(unwrapped(data), text);
    EXPECT_EQ(decoded(text), data);
    EXPECT_EQ(wrapped(data), data.empty() ? "" : text + "\r\n");
  }
  // 0xFF splits into 111111 and 11 padded to 110000, values 63 and 48, hence '/' and 'w'. 0xFB
  // 0xFF below gives 62, 63 and 60, so the two inputs reach both characters in which the alphabets
  // differ.
  EXPECT_EQ(unwrapped("\xFF"), "/w==");
  EXPECT_EQ(unwrapped("\xFF", true), "_w==");
  EXPECT_EQ(unwrapped("\xFB\xFF"), "+/8=");
  EXPECT_EQ(unwrapped("\xFB\xFF", true), "-_8=");
}

TEST(Base64, WrappedLines) {
  EXPECT_EQ(wrapped("abc"), "YWJj\r\n");
  // 57 bytes are 19 groups of three and fill a 76-character line exactly. The 58th byte, 'x' =
  // 0x78, spills onto a second line as 30 and 0, "eA==".
  const Bytes b57(57, 'x'), b58(58, 'x');
  const Bytes line(unwrapped(b57));
  ASSERT_EQ(line.size(), 76u);
  EXPECT_EQ(wrapped(b57), line + "\r\n\r\n");
  EXPECT_EQ(wrapped(b58), line + "\r\neA==\r\n");

  TransferCodec codec;
  EXPECT_EQ(codec.lineLength(), 76u);
  // Lengths under 10 are raised to 10 rather than refused, while 11 is kept as given and not
  // rounded to a multiple of four.
  codec.setLineLength(0);
  EXPECT_EQ(codec.lineLength(), 10u);
  codec.setLineLength(7);
  EXPECT_EQ(codec.lineLength(), 10u);
  codec.setLineLength(11);
  EXPECT_EQ(codec.lineLength(), 11u);
  // Lines break only between groups of four. The requested 7 becomes 10, the first group end at or
  // past 10 is 12, so 18 bytes (24 characters) make two full lines and then the empty one.
  const Bytes twelve = unwrapped(Bytes(9, 'y'));
  EXPECT_EQ(wrapped(Bytes(18, 'y'), 7), twelve + "\r\n" + twelve + "\r\n\r\n");
}

TEST(Base64, HeapBlockForms) {
  TransferCodec codec;
  // Preset to a value no call reports, so that the later checks prove the length was really
  // written.
  int len = -1;
  char* block = codec.encodeBase64Alloc("hello", 5, &len);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(Bytes(block, std::size_t(len)), "aGVsbG8=\r\n");
  // The block carries a terminating NUL that the reported length leaves out: "hello" gives 8
  // characters plus CR LF, so len is 10 and the NUL sits at index 10.
  EXPECT_EQ(block[len], 0);
  libFree(block);

  block = encodeBase64AllocNoWrap("\xFF\xFE", 2, &len);
  ASSERT_NE(block, nullptr);
  EXPECT_STREQ(block, "//4=");
  EXPECT_EQ(len, 4);
  libFree(block);
  block = encodeBase64UrlAlloc("\xFF\xFE", 2, &len);
  ASSERT_NE(block, nullptr);
  EXPECT_STREQ(block, "__4=");
  libFree(block);
  // The length argument decides what is read, not a terminator: the single zero byte is data and
  // encodes as "AA==".
  block = encodeBase64AllocWithAlphabet("\x00", 1, kBase64UrlAlphabet, &len);
  ASSERT_NE(block, nullptr);
  EXPECT_STREQ(block, "AA==");
  libFree(block);

  len = 7;
  EXPECT_EQ(encodeBase64AllocNoWrap(nullptr, 3, &len), nullptr);
  EXPECT_EQ(len, 0);
  len = 7;
  // Empty input also returns null with length 0, so from this call alone a caller can't tell
  // "nothing to encode" from a refusal or a failed allocation.
  EXPECT_EQ(codec.encodeBase64Alloc("x", 0, &len), nullptr);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(codec.encodeBase64Alloc("x", 1, nullptr), nullptr);
  {
    alloc_testing::ScopedFailNth fail(1);
    len = 7;
    EXPECT_EQ(codec.encodeBase64Alloc("x", 1, &len), nullptr);
    EXPECT_EQ(len, 0);
  }
}

TEST(Base64, DecoderSkipsAndStops) {
  // A nonzero start value makes the later check for 0 meaningful: "QQ" holds 12 bits, 8 for 'A'
  // and 4 left over that are all zero.
  std::uint8_t pending = 0xAA;
  EXPECT_EQ(decoded("Zm9v\r\nYmFy\r\n"), "foobar");
  EXPECT_EQ(decoded(" Z m 9\tv "), "foo");
  EXPECT_EQ(decoded("QQ", &pending), "A");
  EXPECT_EQ(pending, 0);
  EXPECT_EQ(decoded("QUJ", &pending), "AB");
  // Four letters complete "ABC"; 'R' is value 17 and supplies just 6 bits, too few for a byte.
  // They are handed back left-aligned, 17 << 2 = 68, instead of being written out.
  EXPECT_EQ(decoded("QUJDR", &pending), "ABC");
  EXPECT_EQ(pending, std::uint8_t('R' - 'A') << 2) << "the bits of the unfinished group";
  EXPECT_EQ(decoded("QQ==QkM="), "A") << "the first '=' ends the text";
  // An embedded NUL ends the text just as '=' does. Were it skipped, "QQQk" would form a full
  // group and yield three bytes.
  EXPECT_EQ(decoded(Bytes("QQ\0QkM=", 7)), "A");
  // The URL-safe characters are not translated to 62 and 63 on decoding, so text made with that
  // alphabet loses those characters here.
  EXPECT_EQ(decoded("Q-Q_=="), "A") << "'-' and '_' are skipped";
  EXPECT_EQ(decoded("Q\xC1Q\x80"), "A");
  EXPECT_EQ(decoded(""), "");

  int len = 5;
  EXPECT_EQ(decodeBase64Alloc(nullptr, 4, &len), nullptr);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(decodeBase64Alloc("QQ==", 4, nullptr), nullptr);
  // A length whose result could not be reported is refused before reading.
  len = 5;
  // 0xFFFFFFF0 characters would decode to about 3.2 billion bytes, more than the int behind len
  // can hold.
  EXPECT_EQ(decodeBase64Alloc("QQ==", 0xFFFFFFF0u, &len), nullptr);
  EXPECT_EQ(len, 0);

  TransferCodec codec;
  bool ok = false;
  char* block = codec.decodeBase64WithStatus("Zm9v", 4, &len, &ok);
  EXPECT_TRUE(ok);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(Bytes(block, std::size_t(len)), "foo");
  libFree(block);
  // A null block with ok set means an empty result; the refusals below return null with ok
  // cleared. The status is what separates the two cases.
  EXPECT_EQ(codec.decodeBase64WithStatus("", 0, &len, &ok), nullptr);
  EXPECT_TRUE(ok);
  EXPECT_EQ(codec.decodeBase64WithStatus("Zm9v", 4, nullptr, &ok), nullptr);
  EXPECT_FALSE(ok);
  EXPECT_EQ(codec.decodeBase64WithStatus("Zm9v", 0xFFFFFFF0u, &len, &ok), nullptr);
  EXPECT_FALSE(ok);
  {
    alloc_testing::ScopedFailNth fail(1);
    EXPECT_EQ(codec.decodeBase64WithStatus("Zm9v", 4, &len, &ok), nullptr);
    EXPECT_FALSE(ok);
  }
}

TEST(Base64, DecodeIntoBuffersAndText) {
  TransferCodec codec;
  ByteBuffer out = byteBuffer("old contents");
  EXPECT_TRUE(codec.decodeBase64ToBuffer("Zm9vYmFy", 8, out));
  EXPECT_EQ(toBytes(out), "foobar") << "the contents are replaced";
  // Appending directly after a decode shows that the buffer's size is the exact decoded length,
  // with no slack or terminator counted.
  EXPECT_TRUE(out.append("!", 1));
  EXPECT_EQ(toBytes(out), "foobar!");
  EXPECT_TRUE(codec.decodeBase64ToBuffer("", 0, out));
  EXPECT_EQ(out.getSize(), 0u);
  out = byteBuffer("kept");
  {
    // A failed decode must leave the destination as it was, so its old contents may not be dropped
    // before the new memory is secured.
    alloc_testing::ScopedFailNth fail(1);
    EXPECT_FALSE(codec.decodeBase64ToBuffer("Zm9v", 4, out));
  }
  EXPECT_EQ(toBytes(out), "kept");

  TextBuffer text("x");
  // Unlike the buffer form, this one appends to what the text already holds. The input decodes to
  // 'A', 'B', 0, 0, and the two zeros are cut, leaving "xAB".
  EXPECT_TRUE(codec.decodeBase64ToText(text, "QUIAAA=="));
  EXPECT_EQ(toBytes(text), "xAB") << "trailing zero bytes are not counted";
  EXPECT_TRUE(codec.decodeBase64ToText(text, ""));
  EXPECT_TRUE(codec.decodeBase64ToText(text, nullptr));
  EXPECT_EQ(toBytes(text), "xAB");
}

TEST(Base64, Sniffers) {
  EXPECT_TRUE(isBase64Text("QUJD\r\n ==\t", 10));
  EXPECT_TRUE(isBase64Text("", 0));
  // A null pointer is rejected even with length 0, whereas an empty string passes.
  EXPECT_FALSE(isBase64Text(nullptr, 0));
  EXPECT_FALSE(isBase64Text("QU-J", 4));
  // The explicit length 4 keeps the NUL inside the string; here it makes the text invalid, while
  // looksLikeBase64 below treats it as the end.
  EXPECT_FALSE(isBase64Text(Bytes("QU\0J", 4).data(), 4));

  EXPECT_TRUE(looksLikeBase64("QUJD", 4));
  EXPECT_TRUE(looksLikeBase64("QU-_", 4)) << "anything within '+'..'z'";
  EXPECT_TRUE(looksLikeBase64("QQ==\x01", 5)) << "'=' ends the walk";
  EXPECT_TRUE(looksLikeBase64("QQ\0\x01", 4));
  // '{' is 0x7B, the first value past 'z', so this pins the upper edge of the accepted range.
  EXPECT_FALSE(looksLikeBase64("QU{J", 4));
  EXPECT_FALSE(looksLikeBase64("QU\x80", 3));
  EXPECT_FALSE(looksLikeBase64(nullptr, 3));

  // The byte order mark alone is not enough; at least one character must follow. Each following
  // unit needs a zero high byte and a low byte from the standard alphabet, which is why 'Q' with
  // 0x01 and '-' both fail.
  EXPECT_FALSE(TransferCodec::isBase64Utf16Text("\xFF\xFE", 2));
  EXPECT_TRUE(TransferCodec::isBase64Utf16Text("\xFF\xFEQ\0Q\0", 6));
  EXPECT_FALSE(TransferCodec::isBase64Utf16Text("\xFF\xFEQ\x01Q\0", 6));
  EXPECT_FALSE(TransferCodec::isBase64Utf16Text("\xFF\xFE-\0", 4));
  EXPECT_FALSE(TransferCodec::isBase64Utf16Text(nullptr, 6));
}

TEST(Base64, SizesAndRefusals) {
  EXPECT_EQ(base64EncodedSize(0, 76), 6u);
  // The size is an upper bound, not the exact length: 57 bytes really produce 76 characters and
  // two CR LF pairs, 80 in all, against the 103 reported.
  EXPECT_EQ(base64EncodedSize(57, 76), 98u + 2 + 3);
  EXPECT_EQ(base64EncodedSize(3, 0), 11u);
  EXPECT_EQ(base64EncodedSize(UINT32_MAX, 76), UINT32_MAX) << "saturates instead of wrapping";
  EXPECT_EQ(base32EncodedSize(5), 8u);
  // Every started group of five bytes costs eight characters, so a sixth byte doubles the size.
  EXPECT_EQ(base32EncodedSize(6), 16u);
  EXPECT_EQ(base32EncodedSize(UINT32_MAX), UINT32_MAX);

  // Inputs whose text could not be held are refused without being read.
  const char one = 'x';
  TextBuffer out;
  EXPECT_FALSE(encodeBase64NoWrap(&one, UINT32_MAX, out));
  EXPECT_FALSE(encodeBase32(&one, UINT32_MAX, out));
  int len = 9;
  EXPECT_EQ(encodeBase64AllocNoWrap(&one, UINT32_MAX, &len), nullptr);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(out.getSize(), 0u);

  {
    alloc_testing::ScopedFailNth fail(1, -1);
    EXPECT_FALSE(encodeBase64NoWrap(Bytes(500, 'x').data(), 500, out));
    TransferCodec codec;
    EXPECT_FALSE(codec.encodeBase64(Bytes(500, 'x').data(), 500, out));
  }
  // Checked after both failed encodes, so neither may leave partial output behind.
  EXPECT_EQ(out.getSize(), 0u);
}

TEST(Base32, Rfc4648Vectors) {
  const std::pair<Bytes, Bytes> vectors[] = {
      {"", ""},
      {"f", "MY======"},
      {"fo", "MZXQ===="},
      {"foo", "MZXW6==="},
      {"foob", "MZXW6YQ="},
      {"fooba", "MZXW6YTB"},
      {"foobar", "MZXW6YTBOI======"},
  };
  for (const auto& [data, text] : vectors) {
    EXPECT_EQ(base32(data), text);
    EXPECT_EQ(unbase32(text), data);
    std::string lower = text;
    // The cast matters because tolower is undefined for negative char values.
    for (auto& c : lower) c = char(tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(unbase32(lower), data);
  }
}

TEST(Base32, DecoderGroupsAndSkips) {
  // The first eight letters give "fooba"; the remaining "OI" is dropped whole, although its 10
  // bits would cover another byte. With five '=' the group is still one short, so the next line
  // gives the same result.
  EXPECT_EQ(unbase32("MZXW6YTBOI"), "fooba") << "a final group of fewer than eight is ignored";
  EXPECT_EQ(unbase32("MZXW6YTBOI=====") , "fooba");
  EXPECT_EQ(unbase32("MZXW\r\n6YTB OI==\t===="), "foobar") << "characters outside the alphabet are skipped";
  // Here '=' fills places in a group of eight and does not end the text, in contrast to the base64
  // decoder.
  EXPECT_EQ(unbase32("MY======MZXQ===="), "ffo") << "padded groups may follow one another";
  EXPECT_EQ(unbase32("M\xCDY======"), "f");
  ByteBuffer out;
  EXPECT_TRUE(decodeBase32(nullptr, 8, out));
  EXPECT_EQ(out.getSize(), 0u);
}

// Lengths 0-300 and some larger random sizes, each with random bytes.
std::vector<Bytes> referenceInputs() {
  // The fixed seed makes every call return the same inputs, so a failure can be repeated and both
  // reference tests work on the same data.
  std::mt19937 gen(4110);
  std::vector<Bytes> inputs;
  for (std::size_t n = 0; n <= 300; ++n) inputs.push_back(randomBytes(gen, n));
  for (int i = 0; i < 20; ++i) inputs.push_back(randomBytes(gen, 301 + gen() % 20000));
  return inputs;
}

TEST(Base64, EqualsPythonForEveryLength) {
  const auto inputs = referenceInputs();
  Oracle oracle;
  // The order is a contract with the loop below, which takes the answers by a running index: seven
  // per input, in this sequence. Adding or moving an operation means changing the matching checks
  // too.
  const char* ops[] = {"b64", "b64url", "b64wrap:76", "b64wrap:10", "b64wrap:101", "b64encodebytes", "b32"};
  for (const auto& in : inputs)
    for (const char* op : ops) oracle.ask(op, in);
  const auto answers = oracle.answers();
  EveryBase64Path every;
  ASSERT_EQ(every.paths().back(), "portable");
  for (const std::string& path : every.paths()) {
    SCOPED_TRACE(path);
    EveryBase64Path::use(path);
    // Restarts for each path, since all paths are held to the same set of answers.
    std::size_t k = 0;
    for (const auto& in : inputs) {
      EXPECT_EQ(unwrapped(in), answers[k++].bytes) << in.size();
      EXPECT_EQ(unwrapped(in, true), answers[k++].bytes) << in.size();
      const Bytes w76 = wrapped(in);
      EXPECT_EQ(w76, answers[k++].bytes) << in.size();
      EXPECT_EQ(wrapped(in, 10), answers[k++].bytes) << in.size();
      EXPECT_EQ(wrapped(in, 101), answers[k++].bytes) << in.size();
      // This answer is only decoded, not compared with the encoder's text, because Python's form
      // ends its lines with a bare LF.
      EXPECT_EQ(decoded(answers[k++].bytes), in) << "Python's MIME form decodes, " << in.size();
      const Bytes b32 = base32(in);
      EXPECT_EQ(b32, answers[k++].bytes) << in.size();
      EXPECT_EQ(decoded(w76), in);
      EXPECT_EQ(unbase32(b32), in);
      // Walks the lines by their CR LF. The assertion inside demands that the last line is
      // terminated as well, and an empty closing line simply counts as length 0.
      for (std::size_t start = 0, end; start < w76.size(); start = end + 2) {
        end = w76.find("\r\n", start);
        ASSERT_NE(end, Bytes::npos);
        EXPECT_LE(end - start, 76u);
      }
    }
  }
}

// Splits a tool's output into the pieces that each end with "#\n".
std::vector<Bytes> pieces(const Bytes& out) {
  std::vector<Bytes> parts;
  std::size_t start = 0, end;
  // '#' belongs to neither alphabet, so it can't occur inside encoded output, and line feeds
  // within a piece survive. Anything after the last marker is ignored.
  while ((end = out.find("#\n", start)) != Bytes::npos) {
    parts.push_back(out.substr(start, end - start));
    start = end + 2;
  }
  return parts;
}

// Python covers every length from 0 to 300 above; a process per input is
// costly, so coreutils sees every length up to 24, the lengths around one
// and two full lines, the longest ones and the large random inputs.
TEST(Base64, EqualsCoreutils) {
  std::vector<Bytes> inputs;
  for (const auto& in : referenceInputs()) {
    const std::size_t n = in.size();
    // Lines fill at 57 and 114 bytes, so both ranges straddle that edge by two. With the 20 random
    // inputs, all longer than 300, this keeps 60 in total.
    if (n <= 24 || (n >= 55 && n <= 59) || (n >= 112 && n <= 116) || n >= 296) inputs.push_back(in);
  }
  TempDir dir;
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    writeFile(dir.file("in_" + std::to_string(k)), inputs[k]);
    writeFile(dir.file("wrapped_" + std::to_string(k)), wrapped(inputs[k]));
  }
  // One shell run per tool over every input.
  auto each = [&](const std::string& command) {
    const std::string loop = "cd '" + dir.file("") + "' && for k in $(seq 0 " + std::to_string(inputs.size() - 1) +
                             "); do " + command + "; echo '#'; done";
    const auto parts = pieces(runCommand(loop));
    // One piece per input is what keeps piece k matched to inputs[k] in the comparisons below.
    EXPECT_EQ(parts.size(), inputs.size()) << command;
    return parts;
  };
  const auto plain = each("base64 -w 0 in_$k");
  const auto url = each("basenc --base64url -w 0 in_$k");
  const auto b32 = each("base32 -w 0 in_$k");
  const auto mime = each("base64 in_$k");
  const auto b32wrapped = each("base32 in_$k");
  // coreutils reads the library's wrapped text (CR LF line ends) back.
  each("base64 -d -i wrapped_$k > back_$k");

  for (std::size_t k = 0; k < inputs.size(); ++k) {
    const Bytes& data = inputs[k];
    EXPECT_EQ(plain[k], unwrapped(data)) << data.size();
    EXPECT_EQ(url[k], unwrapped(data, true)) << data.size();
    EXPECT_EQ(b32[k], base32(data)) << data.size();
    // coreutils wraps at 76 with LF and ends with LF; the library writes CR
    // LF and follows a last line filled by whole groups with an empty one.
    std::string crlf;
    // Turning each LF into CR LF lets the tool's text be compared as a prefix of the library's.
    // For 57 bytes that is 78 characters against 80, the difference being the empty line.
    for (char c : mime[k]) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const Bytes w = wrapped(data);
    EXPECT_EQ(w.substr(0, crlf.size()), crlf) << data.size();
    EXPECT_TRUE(w.size() == crlf.size() || (data.size() % 57 == 0 && w.substr(crlf.size()) == "\r\n"))
        << data.size();
    std::ifstream back(dir.file("back_" + std::to_string(k)), std::ios::binary);
    EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(back), {}), data) << data.size();
    // The tool's line feeds are outside the base32 alphabet, so the decoder passes over them
    // without disturbing its groups.
    EXPECT_EQ(unbase32(b32wrapped[k]), data) << "wrapped base32 decodes, " << data.size();
  }
}

}  // namespace
