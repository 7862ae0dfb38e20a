// UTF-8, UTF-16 and UTF-32 helpers: the single-sequence tests, the filter,
// and the whole-buffer conversions against Python's codecs and glibc iconv.
//
// Where the library differs from Python's codecs on purpose:
// - lone surrogates are carried through (Python needs "surrogatepass");
// - a conversion from UTF-8 stops at the first bad sequence and keeps what
//   it converted (Python raises; the oracle answers for the valid prefix);
// - an encoded surrogate pair (CESU-8) read into UTF-32 becomes the one code
//   point it stands for (Python keeps two surrogate values);
// - UTF-32 values above U+10FFFF become U+FFFD (Python raises);
// - an odd last byte of UTF-16 and 1-3 trailing bytes of UTF-32 are ignored.
#include "complib/charset/utf8_util.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>
#include <random>

#include "charset_test_support.h"
#include "complib/core/testing/alloc_testing.h"

using namespace complib;
using namespace charset_test;

namespace {

// Only a view of the string's bytes: it is valid as long as the string lives and is not changed.
const std::uint8_t* u8(const Bytes& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

// The lead byte limits the second byte: E0 9F BF would be 7FF, which fits in two bytes, and F4 90
// 80 80 would be 110000, one past the last code point. Surrogates pass, since the library carries
// them through.
TEST(Utf8Util, LegalSequences) {
  struct Case {
    Bytes bytes;
    bool legal;
  } cases[] = {
      {"A", true},
      {"\xC3\xA9", true},
      {"\xED\xA0\x80", true},  // an encoded surrogate
      {"\xE0\x9F\xBF", false},  // overlong
      {"\xE0\xA0\x80", true},
      {"\xF0\x8F\xBF\xBF", false},
      {"\xF0\x90\x80\x80", true},
      {"\xF4\x8F\xBF\xBF", true},
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"\xC1\xBF", false},
      {"\xC2\x7F", false},
      {"\xC2\xC0", false},
      {"\x80", false},
      {"\xE2\x82\x41", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Utf8Util::isLegalSequence(u8(c.bytes), int(c.bytes.size())), c.legal) << hex(c.bytes);
  // No five-byte form is legal, whatever its bits; a length of 0 and a null pointer also give
  // false and are not errors of the caller.
  const Bytes five = "\xF8\x88\x80\x80\x80";
  EXPECT_FALSE(Utf8Util::isLegalSequence(u8(five), 5));
  EXPECT_FALSE(Utf8Util::isLegalSequence(u8(five), 0));
  EXPECT_FALSE(Utf8Util::isLegalSequence(nullptr, 1));
}

TEST(Utf8Util, SequenceLength) {
  struct Case {
    Bytes bytes;
    int available;
    // The bytes to step over. A wrong continuation byte or a stray one gives 1, so a scan moves on
    // by one byte; a sequence cut off by the end gives what is left; 0 comes only from empty or
    // null input.
    int length;
  } cases[] = {
      {"\xC3", 1, 1},  {"\xC3\x28", 2, 1}, {"\xC3\xA9", 2, 2}, {"A", 1, 1},
      {"\xE2\x82", 2, 2},  // cut short: the rest of the input
      {"\xF0\x9F\x98\x80", 4, 4}, {"\xF0\x9F\x98\x80", 3, 3}, {"\x80\x80", 2, 1}, {"A", 0, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Utf8Util::sequenceLength(u8(c.bytes), c.available), c.length) << hex(c.bytes);
  EXPECT_EQ(Utf8Util::sequenceLength(nullptr, 3), 0);
}

TEST(Utf8Util, DropInvalidKeepsEverythingValid) {
  struct Case {
    Bytes in;
    Bytes out;
  } cases[] = {
      {"A\x80" "B", "AB"},
      {"A\xE2\x82", "A"},               // cut short at the end
      {"A\xE2" "B", "AB"},              // cut short in the middle: B is kept
      {"\xF0\x9F\x98" "abc", "abc"},    // a 4-byte lead missing its last byte
      {"x\xC3\xA9y", "x\xC3\xA9y"},
      {"\xC0\xAF", ""},
      {"\xFF\xFE" "ok", "ok"},
      {"\xE2\x82\xAC\xE2\x82", "\xE2\x82\xAC"},
      {"\xED\xA0\x80", "\xED\xA0\x80"},  // only the shape is checked
  };
  for (const auto& c : cases) {
    // The extra byte is for the terminator, which the filter writes after the kept bytes. The AA
    // fill proves that the zero found at dst[kept] was written by the call.
    std::vector<std::uint8_t> dst(c.in.size() + 1, 0xAA);
    const std::uint32_t kept = Utf8Util::dropInvalidUtf8(u8(c.in), std::uint32_t(c.in.size()), dst.data());
    EXPECT_EQ(Bytes(reinterpret_cast<char*>(dst.data()), kept), c.out) << hex(c.in);
    EXPECT_EQ(dst[kept], 0) << hex(c.in);
  }
  // In place.
  Bytes text = "a\xE2" "b\x80" "c";
  // Source and target may be the same memory. Five bytes shrink to three and a zero, but the
  // string's own size stays 5, so the result is compared as a C string.
  Utf8Util::dropInvalidUtf8(u8(text), std::uint32_t(text.size()), reinterpret_cast<std::uint8_t*>(text.data()));
  EXPECT_STREQ(text.c_str(), "abc");
  std::uint8_t untouched = 0x55;
  // With no input not even the terminator is written, so a target without room is allowed here.
  EXPECT_EQ(Utf8Util::dropInvalidUtf8(u8(text), 0, &untouched), 0u);
  EXPECT_EQ(untouched, 0x55);
}

TEST(Utf8Util, WholeBufferConversionEdges) {
  ByteBuffer out;
  EXPECT_TRUE(Utf8Util::utf8ToUtf16(byteBuffer("\xF0\x9F\x98\x80"), out));
  EXPECT_EQ(toBytes(out), Bytes("\x3D\xD8\x00\xDE", 4));

  out.clear();
  // The sequence is cut short at the very start, so there is no valid prefix to keep.
  EXPECT_FALSE(Utf8Util::utf8ToUtf16(byteBuffer("\xC3"), out));
  EXPECT_EQ(out.getSize(), 0u);

  out.clear();
  // The result is false, yet "ab" stays in the output: a caller that needs all of the text must
  // check the result, not the size.
  EXPECT_FALSE(Utf8Util::utf8ToUtf16(byteBuffer("ab\xFF"), out));
  EXPECT_EQ(toBytes(out), Bytes("a\0b\0", 4));

  // Outputs are appended to, never cleared.
  ByteBuffer kept = byteBuffer("XY");
  // U+00E9 in big-endian UTF-32 is 00 00 00 E9, placed after the two bytes already there.
  EXPECT_TRUE(Utf8Util::utf8ToUtf32BE(byteBuffer("\xC3\xA9"), kept));
  EXPECT_EQ(toBytes(kept), Bytes("XY\0\0\0\xE9", 6));

  // Empty input: true, nothing appended.
  ByteBuffer empty;
  out.clear();
  EXPECT_TRUE(Utf8Util::utf8ToUtf16(empty, out));
  EXPECT_TRUE(Utf8Util::utf16ToUtf8(empty, out));
  EXPECT_TRUE(Utf8Util::utf32ToUtf8(empty, out));
  EXPECT_EQ(out.getSize(), 0u);

  out.clear();
  // A high surrogate with nothing after it is no failure: D800 is written as the three bytes ED A0
  // 80.
  EXPECT_TRUE(Utf8Util::utf16ToUtf8(byteBuffer(Bytes("\x00\xD8", 2)), out));
  EXPECT_EQ(toBytes(out), "\xED\xA0\x80");
  out.clear();
  // One byte does not make a unit, so this is a failure, while an odd byte after whole units is
  // only ignored.
  EXPECT_FALSE(Utf8Util::utf16ToUtf8(byteBuffer("A"), out));
  out.clear();
  EXPECT_TRUE(Utf8Util::utf16ToUtf8(byteBuffer(Bytes("\x3D\xD8\x00\xDE", 4)), out));
  EXPECT_EQ(toBytes(out), "\xF0\x9F\x98\x80");

  out.clear();
  // Read low byte first this is 200000, far above the last code point. It becomes U+FFFD and the
  // result is still true.
  EXPECT_TRUE(Utf8Util::utf32ToUtf8(byteBuffer(Bytes("\x00\x00\x20\x00", 4)), out));
  EXPECT_EQ(toBytes(out), "\xEF\xBF\xBD");
  out.clear();
  // 110000 is the first value out of range; 10FFFF, tested next, is the last one that keeps its
  // own form.
  EXPECT_TRUE(Utf8Util::utf32ToUtf8(byteBuffer(Bytes("\x00\x00\x11\x00", 4)), out));
  EXPECT_EQ(toBytes(out), "\xEF\xBF\xBD") << "no UTF-8 form above U+10FFFF";
  out.clear();
  EXPECT_TRUE(Utf8Util::utf32ToUtf8(byteBuffer(Bytes("\xFF\xFF\x10\x00", 4)), out));
  EXPECT_EQ(toBytes(out), "\xF4\x8F\xBF\xBF");
  out.clear();
  // Five bytes hold one whole value and a spare byte, which is ignored. The three bytes below hold
  // no whole value at all, and that is a failure.
  EXPECT_TRUE(Utf8Util::utf32ToUtf8(byteBuffer(Bytes("A\0\0\0B", 5)), out));
  EXPECT_EQ(toBytes(out), "A");
  EXPECT_FALSE(Utf8Util::utf32ToUtf8(byteBuffer(Bytes("A\0\0", 3)), out));
}

TEST(Utf8Util, EncodedSurrogatePairsReadAsOneCharacter) {
  // ED A0 BD is D83D and ED B8 80 is DE00. Together they give 10000 + (3D << 10) + 200 = 1F600.
  const Bytes cesu = "\xED\xA0\xBD\xED\xB8\x80";  // U+1F600 as two 3-byte surrogates
  ByteBuffer u16, u32le, u32be, back;
  EXPECT_TRUE(Utf8Util::utf8ToUtf16(byteBuffer(cesu), u16));
  EXPECT_EQ(toBytes(u16), Bytes("\x3D\xD8\x00\xDE", 4));
  EXPECT_TRUE(Utf8Util::utf16ToUtf8(u16, back));
  EXPECT_EQ(toBytes(back), "\xF0\x9F\x98\x80") << "written back as standard UTF-8";
  EXPECT_TRUE(Utf8Util::utf8ToUtf32LE(byteBuffer(cesu), u32le));
  EXPECT_EQ(toBytes(u32le), Bytes("\x00\xF6\x01\x00", 4));
  // The added ED A0 80 has no partner, so it stays a value of its own, D800, after the joined
  // pair.
  EXPECT_TRUE(Utf8Util::utf8ToUtf32BE(byteBuffer(cesu + "\xED\xA0\x80"), u32be));
  EXPECT_EQ(toBytes(u32be), Bytes("\x00\x01\xF6\x00\x00\x00\xD8\x00", 8)) << "a lone surrogate stays";
}

TEST(Utf8Util, FailedGrowthIsReported) {
  // Built before the failing scope opens, so its own allocation is not affected. Its 20 bytes also
  // make ten UTF-16 units or five UTF-32 values, so each conversion has something to write.
  const ByteBuffer in = byteBuffer("some text to convert");
  for (auto convert : {&Utf8Util::utf8ToUtf16, &Utf8Util::utf8ToUtf32LE, &Utf8Util::utf16ToUtf8,
                       &Utf8Util::utf32ToUtf8}) {
    ByteBuffer out;
    alloc_testing::ScopedFailNth fail(1, -1);
    EXPECT_FALSE(convert(in, out));
    EXPECT_EQ(out.getSize(), 0u);
  }
}

TEST(Utf8Codec, DecodeAndEncodeOneSequence) {
  struct Case {
    Bytes bytes;
    int n;
    // A positive result is the number of bytes read, -1 means malformed, and -2 means that more
    // bytes are needed. C1 81 is -1 because its value, 41, fits in one byte.
    int result;
    std::uint32_t scalar;
  } cases[] = {
      {"A", 1, 1, 'A'},
      {"\xC3\xA9", 2, 2, 0xE9},
      {"\xC3", 1, -2, 0},
      {"\xC1\x81", 2, -1, 0},
      {"\xE2\x82\xAC", 3, 3, 0x20AC},
      {"\xE2\x82", 2, -2, 0},
      {"\xE0\x80\x80", 3, -1, 0},
      {"\xED\xA0\x80", 3, 3, 0xD800},
      {"\xF0\x9F\x98\x80", 4, 4, 0x1F600},
      {"\xF0\x8F\xBF\xBF", 4, -1, 0},
      {"\xF4\x90\x80\x80", 4, 4, 0xFFFD},  // beyond Unicode
      {"\xF8\x88\x80\x80\x80", 5, 5, 0xFFFD},
      {"\xF8\x87\x80\x80\x80", 5, -1, 0},
      {"\xFC\x84\x80\x80\x80\x80", 6, 6, 0xFFFD},
      {"\xFC\x84\x80\x80\x80", 5, -2, 0},
      {"\xFE", 1, -1, 0},
      {"\xFF", 1, -1, 0},
      {"\xE2\x28\xA1", 3, -1, 0},
      {"A", 0, -2, 0},
  };
  // Unlike isLegalSequence, the codec reads well-formed sequences beyond Unicode, even of five and
  // six bytes, and gives U+FFFD for them. F8 88 starts the first value that needs five bytes; F8
  // 87 would fit in four and is refused.
  Utf8Codec codec;
  for (const auto& c : cases) {
    std::uint32_t scalar = 0;
    std::uint16_t unit = 0;
    EXPECT_EQ(codec.decodeScalar(u8(c.bytes), c.n, scalar), c.result) << hex(c.bytes);
    EXPECT_EQ(codec.decodeChar(u8(c.bytes), c.n, unit), c.result) << hex(c.bytes);
    // The outputs are compared only after a success; for a negative result nothing is expected of
    // them.
    if (c.result > 0) {
      EXPECT_EQ(scalar, c.scalar) << hex(c.bytes);
      // One 16-bit unit cannot hold a character above FFFF, so 1F600 comes back as FFFD here,
      // while decodeScalar gives it in full.
      EXPECT_EQ(unit, c.scalar > 0xFFFF ? 0xFFFD : c.scalar) << hex(c.bytes);
    }
  }

  // Each call appends and returns the bytes it wrote: 1 + 2 + 3 + 4 + 3 make the 13 compared at
  // the end. 110000 has no form of its own and is written as U+FFFD.
  ByteBuffer out;
  EXPECT_EQ(codec.encodeChar(0x41, out), 1);
  EXPECT_EQ(codec.encodeChar(0xE9, out), 2);
  EXPECT_EQ(codec.encodeChar(0xD800, out), 3);
  EXPECT_EQ(codec.encodeScalar(0x1F600, out), 4);
  EXPECT_EQ(codec.encodeScalar(0x110000, out), 3);
  EXPECT_EQ(toBytes(out), "A\xC3\xA9\xED\xA0\x80\xF0\x9F\x98\x80\xEF\xBF\xBD");
}

// Random text: characters from every plane, byte-order marks, lone
// surrogates and, unless clean, malformed bytes.
Bytes randomUtf8(std::mt19937& gen, bool clean) {
  Bytes s;
  const int pieces = int(gen() % 40);
  std::uint8_t b[4];
  for (int i = 0; i < pieces; ++i) {
    // Clean text draws only from kinds 0 to 3, so a new kind of valid piece must be numbered below
    // the malformed ones and both limits adjusted.
    const unsigned kind = gen() % (clean ? 4 : 9);
    std::uint32_t cp;
    switch (kind) {
      case 0:
        s += char(gen() % 0x80);
        continue;
      case 1:  // any plane
        // Plane 0 to 16 in the upper bits and any 16 bits below reach exactly up to 10FFFF.
        cp = (gen() % 17) << 16 | (gen() & 0xFFFF);
        // Surrogates would spoil clean text, which iconv has to accept, so they are swapped for a
        // byte-order mark.
        if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFEFF;
        break;
      case 2:
        cp = 0xFEFF;
        break;
      case 3:
        // 80 to 7FF, the range that takes two bytes.
        cp = 0x80 + gen() % 0x780;
        break;
      case 4:  // a lone surrogate
        cp = 0xD800 + gen() % 0x800;
        break;
      case 5:  // a stray byte
        s += char(0x80 + gen() % 0x80);
        continue;
      case 6: {  // a sequence cut short
        // The value is at least 800, so it takes three or four bytes, and dropping the last one
        // leaves a lead with at least one continuation byte.
        const int n = Utf8Util::encodeCodePoint(0x800 + gen() % 0x10F000, b);
        s.append(reinterpret_cast<char*>(b), std::size_t(n - 1));
        continue;
      }
      case 7:  // overlong or beyond Unicode
        s += (gen() & 1) ? "\xC0\xAF" : "\xF4\x90\x80\x80";
        continue;
      default:  // a pair written as two surrogates
        s += "\xED\xA0\xBD\xED\xB8\x80";
        continue;
    }
    // Only the kinds that chose a code point get here; those that appended raw bytes have already
    // gone on to the next piece.
    const int n = Utf8Util::encodeCodePoint(cp, b);
    s.append(reinterpret_cast<char*>(b), std::size_t(n));
  }
  return s;
}

// Random 16-bit units (pairs, lone surrogates, byte-order marks), sometimes
// with an odd last byte.
Bytes randomUtf16(std::mt19937& gen) {
  Bytes s;
  const int units = int(gen() % 40);
  for (int i = 0; i < units; ++i) {
    std::uint16_t u;
    switch (gen() % 6) {
      case 0:
        // High and low surrogates are drawn apart, so they form a pair only when a high one
        // happens to come right before a low one.
        u = std::uint16_t(0xD800 + gen() % 0x400);
        break;
      case 1:
        u = std::uint16_t(0xDC00 + gen() % 0x400);
        break;
      case 2:
        u = (gen() & 1) ? 0xFEFF : 0xFFFE;
        break;
      case 3:
        u = std::uint16_t(gen() % 0x80);
        break;
      default:
        u = std::uint16_t(gen());
    }
    // Low byte first, the order that utf16ToUtf8 reads.
    s += char(u & 0xFF);
    s += char(u >> 8);
  }
  // About one text in five gets an odd last byte. If there are no units before it, the input is a
  // lone byte, which must fail.
  if (gen() % 5 == 0) s += char(gen());
  return s;
}

Bytes randomUtf32(std::mt19937& gen) {
  Bytes s;
  const int values = int(gen() % 30);
  for (int i = 0; i < values; ++i) {
    std::uint32_t v;
    switch (gen() % 5) {
      case 0:
        v = 0xD800 + gen() % 0x800;
        break;
      case 1:
        // Values just past the last code point, 110000 to 20FFFF; the next case takes any 32 bits
        // at all.
        v = 0x110000 + gen() % 0x100000;
        break;
      case 2:
        v = std::uint32_t(gen());
        break;
      default:
        v = gen() % 0x110000;
    }
    for (int k = 0; k < 4; ++k) s += char(v >> (8 * k));
  }
  // One to three bytes that do not fill a value: ignored after whole values, a failure when they
  // are all there is.
  if (gen() % 5 == 0) s.append(std::size_t(1 + gen() % 3), 'x');
  return s;
}

using Convert = bool (*)(const ByteBuffer&, ByteBuffer&);

TEST(Utf8Util, ConversionsEqualPythonCodecs) {
  struct Conversion {
    // The name by which the oracle knows the matching Python conversion.
    const char* op;
    Convert convert;
    Bytes (*make)(std::mt19937&);
  };
  const Conversion conversions[] = {
      {"utf8to16", &Utf8Util::utf8ToUtf16, [](std::mt19937& g) { return randomUtf8(g, false); }},
      {"utf8to32le", &Utf8Util::utf8ToUtf32LE, [](std::mt19937& g) { return randomUtf8(g, false); }},
      {"utf8to32be", &Utf8Util::utf8ToUtf32BE, [](std::mt19937& g) { return randomUtf8(g, false); }},
      {"utf16to8", &Utf8Util::utf16ToUtf8, randomUtf16},
      {"utf32to8", &Utf8Util::utf32ToUtf8, randomUtf32},
  };
  std::mt19937 gen(4101);
  Oracle oracle;
  struct Sample {
    const Conversion* conv;
    Bytes input;
  };
  std::vector<Sample> samples;
  // All 3000 questions are asked before any answer is fetched, and each sample is stored as it is
  // asked, so samples[i] belongs to answers[i].
  for (const auto& c : conversions)
    for (int i = 0; i < 600; ++i) {
      samples.push_back({&c, c.make(gen)});
      oracle.ask(c.op, samples.back().input);
    }
  const auto answers = oracle.answers();
  int partial = 0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    ByteBuffer out;
    const bool ok = samples[i].conv->convert(byteBuffer(samples[i].input), out);
    // The flag must match too: it is true only if the input was converted to its end.
    EXPECT_EQ(ok, answers[i].whole) << samples[i].conv->op << " " << hex(samples[i].input);
    EXPECT_EQ(hex(toBytes(out)), hex(answers[i].bytes)) << samples[i].conv->op << " " << hex(samples[i].input);
    partial += !answers[i].whole;
  }
  // Guards the test itself: if the generators made only valid text, the failing paths would go
  // untested and nobody would notice.
  EXPECT_GT(partial, 100) << "the samples should include malformed input";
}

Bytes iconvConvert(const char* to, const char* from, const Bytes& in) {
  iconv_t cd = iconv_open(to, from);
  EXPECT_NE(cd, iconv_t(-1));
  // The largest growth is ASCII to UTF-32, four bytes for one, so iconv cannot run out of room.
  Bytes out(in.size() * 4 + 16, 0);
  char* src = const_cast<char*>(in.data());
  std::size_t srcLeft = in.size();
  char* dst = out.data();
  std::size_t dstLeft = out.size();
  EXPECT_NE(iconv(cd, &src, &srcLeft, &dst, &dstLeft), std::size_t(-1)) << hex(in);
  iconv_close(cd);
  // dstLeft is the space not used, so this cuts the string to what iconv wrote.
  out.resize(out.size() - dstLeft);
  return out;
}

TEST(Utf8Util, ValidTextEqualsIconv) {
  std::mt19937 gen(11);
  for (int i = 0; i < 500; ++i) {
    // Clean text only, because iconv stops with an error at malformed bytes and surrogates, which
    // iconvConvert reports as a test failure.
    const Bytes text = randomUtf8(gen, true);
    ByteBuffer u16, u32le, u32be, back16, back32;
    ASSERT_TRUE(Utf8Util::utf8ToUtf16(byteBuffer(text), u16));
    ASSERT_TRUE(Utf8Util::utf8ToUtf32LE(byteBuffer(text), u32le));
    ASSERT_TRUE(Utf8Util::utf8ToUtf32BE(byteBuffer(text), u32be));
    EXPECT_EQ(toBytes(u16), iconvConvert("UTF-16LE", "UTF-8", text));
    EXPECT_EQ(toBytes(u32le), iconvConvert("UTF-32LE", "UTF-8", text));
    EXPECT_EQ(toBytes(u32be), iconvConvert("UTF-32BE", "UTF-8", text));
    // The way back must give the very same bytes, byte-order marks included. Only the
    // little-endian UTF-32 is read back, since utf32ToUtf8 takes that order.
    ASSERT_TRUE(Utf8Util::utf16ToUtf8(u16, back16));
    ASSERT_TRUE(Utf8Util::utf32ToUtf8(u32le, back32));
    EXPECT_EQ(toBytes(back16), text);
    EXPECT_EQ(toBytes(back32), text);
  }
}

}  // namespace
