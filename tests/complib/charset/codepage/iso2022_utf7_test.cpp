// ISO-2022-KR, ISO-2022-JP, EUC-JP and UTF-7: the codecs' own rules, and
// interoperation with Python's codecs and glibc's iconv in both directions.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "codepage_test_support.h"
#include "complib/charset/iso2022_codecs.h"
#include "complib/charset/utf7_codec.h"

using namespace complib;
using namespace codepage_test;

namespace {

Bytes run(void (Iso2022KrCodec::*f)(const std::uint8_t*, std::uint32_t, ByteBuffer&) const, const Bytes& in) {
  ByteBuffer out;
  (Iso2022KrCodec().*f)(reinterpret_cast<const std::uint8_t*>(in.data()), std::uint32_t(in.size()), out);
  return toBytes(out);
}

Bytes jp(void (JapaneseCodec::*f)(const std::uint8_t*, std::uint32_t, ByteBuffer&) const, const Bytes& in) {
  ByteBuffer out;
  (JapaneseCodec().*f)(reinterpret_cast<const std::uint8_t*>(in.data()), std::uint32_t(in.size()), out);
  return toBytes(out);
}

Bytes euc(void (JapaneseCodec::*f)(const std::uint8_t*, std::uint32_t, ByteBuffer&, bool) const, const Bytes& in,
          bool widen) {
  ByteBuffer out;
  (JapaneseCodec().*f)(reinterpret_cast<const std::uint8_t*>(in.data()), std::uint32_t(in.size()), out, widen);
  return toBytes(out);
}

// One run of Python: its codec's encoding of the UTF-8 text, and its
// reading (as UTF-8) of our encoded bytes.
struct PythonResult {
  Bytes encoded, decoded;
};
PythonResult python(const char* codec, const Bytes& utf8, const Bytes& ours) {
  std::string cmd = std::string("python3 -c \"import sys;c=sys.argv[1];t=bytes.fromhex(sys.argv[2]);o=bytes.fromhex(sys.argv[3]);"
                                "print(t.decode('utf-8').encode(c).hex());print(o.decode(c).encode('utf-8').hex())\" ") +
                    codec + " '" + hex(utf8) + "' '" + hex(ours) + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
  PythonResult r;
  if (!p) return r;
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p.get())) > 0) out.append(buf, n);
  std::size_t nl = out.find('\n');
  if (nl == std::string::npos) return r;
  r.encoded = unhex(out.substr(0, nl));
  r.decoded = unhex(out.substr(nl + 1));
  return r;
}

TEST(Iso2022Kr, EncodesPairsBetweenShiftsAndEndsInAscii) {
  EXPECT_EQ(hex(run(&Iso2022KrCodec::toIso2022Kr, "abc")), hex("\x1B$)Cabc"));
  EXPECT_EQ(hex(run(&Iso2022KrCodec::toIso2022Kr, "\xB0\xA1" "A")), hex("\x1B$)C\x0E\x30\x21\x0F" "A"));
  // Output that ends in a pair still ends in ASCII.
  EXPECT_EQ(hex(run(&Iso2022KrCodec::toIso2022Kr, "\xB0\xA1")), hex("\x1B$)C\x0E\x30\x21\x0F"));
  // A byte that starts no KS X 1001 pair is dropped alone; the ASCII byte
  // after it survives, and no byte outside 0x21-0x7E is shifted out.
  EXPECT_EQ(hex(run(&Iso2022KrCodec::toIso2022Kr, "\x81" "A\xB0")), hex("\x1B$)CA"));
  EXPECT_EQ(hex(run(&Iso2022KrCodec::toIso2022Kr, "\x81\x41\xB0\xA1")), hex("\x1B$)CA\x0E\x30\x21\x0F"));
  EXPECT_EQ(run(&Iso2022KrCodec::toIso2022Kr, ""), "");
}

TEST(Iso2022Kr, DecodesItsOwnOutputAndDropsUnknownEscapes) {
  Bytes euckr = "A\xB0\xA1\xC7\xD1 \xB1\xB9\r\nz";
  EXPECT_EQ(hex(run(&Iso2022KrCodec::fromIso2022Kr, run(&Iso2022KrCodec::toIso2022Kr, euckr))), hex(euckr));
  EXPECT_EQ(run(&Iso2022KrCodec::fromIso2022Kr, "\x1B(Bx"), "(Bx");
  // A single byte left in SO mode ends the conversion.
  EXPECT_EQ(hex(run(&Iso2022KrCodec::fromIso2022Kr, "\x0E\x30\x21\x30")), hex("\xB0\xA1"));
}

TEST(Iso2022Jp, ShiftJisToIso2022Jp) {
  struct C {
    Bytes sjis, jis;
  };
  const C cases[] = {
      {"\xB6\xDE", "\x1B$B\x25\x2C\x1B(B"},  // half-width ka + voiced mark -> ga
      {"\xCA\xDF", "\x1B$B\x25\x51\x1B(B"},  // ha + semi-voiced -> pa
      {"\xB3\xDE", "\x1B$B\x25\x74\x1B(B"},  // u + voiced -> vu
      {"\xFA\x40", "\x1B$B\x7C\x71\x1B(B"},
      {"\xFA\x80", "\x1B$B\x79\x44\x1B(B"},
      {"\xFC\x40", "\x1B$B\x7C\x63\x1B(B"},
      {"\x88\x9F" "a\r\n\x88\x9F", "\x1B$B\x30\x21\x1B(Ba\r\n\x1B$B\x30\x21\x1B(B"},
      {"\x88", ""},           // a lead at the end ends the conversion
      {"\x88" "1", "1"},      // a lead without a trail is dropped alone
  };
  for (const C& c : cases) EXPECT_EQ(hex(jp(&JapaneseCodec::sjisToIso2022Jp, c.sjis)), hex(c.jis)) << hex(c.sjis);
}

TEST(Iso2022Jp, Iso2022JpToShiftJis) {
  EXPECT_EQ(hex(jp(&JapaneseCodec::iso2022JpToSjis, "\x1B$B\x30\x21\x1B(B")), "889F");
  EXPECT_EQ(hex(jp(&JapaneseCodec::iso2022JpToSjis, "\x1B(I\x31")), "B1");
  EXPECT_EQ(hex(jp(&JapaneseCodec::iso2022JpToSjis, "\x0E\x31\x0F" "A")), "B141");
  EXPECT_EQ(hex(jp(&JapaneseCodec::iso2022JpToSjis, "\x1B$@\x30\x21\r\x30")), hex("\x88\x9F\r\x30"));
  // IBM rows go back to their FA-FC pairs through the auxiliary block.
  EXPECT_EQ(hex(jp(&JapaneseCodec::iso2022JpToSjis, "\x1B$B\x7C\x71\x79\x21\x7C\x63")), "FA40FA5CFC40");
  EXPECT_EQ(jp(&JapaneseCodec::iso2022JpToSjis, "\x1B$"), "");
  EXPECT_EQ(jp(&JapaneseCodec::iso2022JpToSjis, "\x1B$B\x30"), "");
  // Every IBM-extension pair goes to its JIS cell and back unchanged.
  for (int lead = 0xFA; lead <= 0xFC; ++lead)
    for (int t = 0x40; t <= 0xFC; ++t) {
      int row, cell;
      if (!JapaneseCodec::ibmExtensionToJis(lead, t, row, cell)) continue;
      Bytes sj{char(lead), char(t)};
      EXPECT_EQ(hex(jp(&JapaneseCodec::iso2022JpToSjis, jp(&JapaneseCodec::sjisToIso2022Jp, sj))), hex(sj));
    }
}

TEST(EucJp, ShiftJisAndEucJpBothWays) {
  EXPECT_EQ(hex(euc(&JapaneseCodec::sjisToEucJp, "\x88\x9F" "a\xB1", false)), hex("\xB0\xA1" "a\x8E\xB1"));
  EXPECT_EQ(hex(euc(&JapaneseCodec::sjisToEucJp, "\xB6\xDE", true)), hex("\xA5\xAC"));
  EXPECT_EQ(hex(euc(&JapaneseCodec::eucJpToSjis, "\xB0\xA1" "a\x8E\xB1", false)), hex("\x88\x9F" "a\xB1"));
  EXPECT_EQ(hex(euc(&JapaneseCodec::eucJpToSjis, "\x8E\xB6\x8E\xDE", true)), hex("\x83\x4B"));
  EXPECT_EQ(hex(euc(&JapaneseCodec::eucJpToSjis, "\x8F\xA1\xA1", false)), "8F8140");
  EXPECT_EQ(euc(&JapaneseCodec::eucJpToSjis, "\xB0", false), "");
  // Every JIS X 0208 pair of 932 goes to EUC-JP and back.
  MapList m = readMap(932);
  for (auto& [bytes, u] : m.decode) {
    if (bytes.size() != 2 || std::uint8_t(bytes[0]) >= 0xF0) continue;
    Bytes e = euc(&JapaneseCodec::sjisToEucJp, bytes, false);
    ASSERT_EQ(hex(euc(&JapaneseCodec::eucJpToSjis, e, false)), hex(bytes));
  }
}

TEST(Katakana, EveryHalfWidthFormWidensToItsFullWidthCounterpart) {
  // Against 932's own mapping: the widened pair is the full-width form of
  // the same character (and the two sound marks become spacing marks).
  MapList m = readMap(932);
  for (int k = 0xA1; k <= 0xDF; ++k) {
    int kana = k, trail = 0;
    EXPECT_EQ(JapaneseCodec::widenKatakana(nullptr, 0, kana, trail, 5), 0);
    Bytes pair{char(kana), char(trail)};
    std::uint16_t half = m.decode.at(Bytes(1, char(k)));
    std::uint16_t full = m.decode.at(pair);
    static const std::u16string halves = u"｡｢｣､･ｦｧｨｩｪｫｬｭｮｯｰｱｲｳｴｵｶｷｸｹｺｻｼｽｾｿﾀﾁﾂﾃﾄﾅﾆﾇﾈﾉﾊﾋﾌﾍﾎﾏﾐﾑﾒﾓﾔﾕﾖﾗﾘﾙﾚﾛﾜﾝ";
    static const std::u16string fulls = u"。「」、・ヲァィゥェォャュョッーアイウエオカキクケコサシスセソタチツテトナニヌネノハヒフヘホマミムメモヤユヨラリルレロワン";
    if (k <= 0xDD) {
      EXPECT_EQ(half, halves[k - 0xA1]);
      EXPECT_EQ(full, fulls[k - 0xA1]) << std::hex << k;
    } else {
      EXPECT_EQ(full, k == 0xDE ? 0x309B : 0x309C);
    }
  }
}

// Text of JIS X 0208 and ASCII: byte for byte what Python writes, and each
// side reads the other's output; glibc too.
TEST(Iso2022Jp, InteroperatesWithPythonAndGlibc) {
  const Bytes utf8 = "日本語のテキスト、漢字とカナ。\r\nASCII line\r\n混在 text 〒";
  Result ours = convert(65001, 50220, utf8);
  EXPECT_TRUE(ours.ok);
  PythonResult pr = python("iso2022_jp", utf8, ours.out);
  Bytes py = pr.encoded;
  EXPECT_EQ(hex(ours.out), hex(py));
  EXPECT_EQ(pr.decoded, utf8);
  EXPECT_EQ(convert(50220, 65001, py).out, utf8);
  Iconv toJis("ISO-2022-JP", "UTF-8"), fromJis("UTF-8", "ISO-2022-JP");
  Bytes glibc, back;
  const Bytes plain = "日本語のテキスト\r\nline";
  ASSERT_TRUE(toJis.run(plain, glibc));
  EXPECT_EQ(convert(50222, 65001, glibc).out, plain);
  ASSERT_TRUE(fromJis.run(convert(65001, 50221, plain).out, back));
  EXPECT_EQ(back, plain);
  // IBM extensions travel in rows 0x79-0x7C; all three page numbers write
  // the same text.
  for (int page : {50220, 50221, 50222}) {
    Result ibm = convert(65001, page, "\xE2\x85\xB0\xE7\xBA\x8A");  // small roman one, U+7E8A
    EXPECT_EQ(hex(ibm.out), hex("\x1B$B\x7C\x71\x79\x21\x1B(B"));
    EXPECT_EQ(convert(page, 65001, ibm.out).out, "\xE2\x85\xB0\xE7\xBA\x8A");
  }
  // Half-width katakana are widened on the way out.
  EXPECT_EQ(convert(50220, 65001, convert(65001, 50220, "ｶﾞｷﾞ").out).out, "ガギ");
}

TEST(Iso2022Kr, InteroperatesWithPythonAndGlibc) {
  const Bytes utf8 = "한국어 텍스트입니다.\r\nplain ASCII\r\n가나다";
  Result ours = convert(65001, 50225, utf8);
  EXPECT_TRUE(ours.ok);
  PythonResult pr = python("iso2022_kr", utf8, ours.out);
  Bytes py = pr.encoded;
  EXPECT_EQ(hex(ours.out), hex(py));
  EXPECT_EQ(pr.decoded, utf8);
  EXPECT_EQ(convert(50225, 65001, py).out, utf8);
  Iconv to("ISO-2022-KR", "UTF-8"), from("UTF-8", "ISO-2022-KR");
  Bytes glibc, back;
  ASSERT_TRUE(to.run(utf8, glibc));
  EXPECT_EQ(convert(50225, 65001, glibc).out, utf8);
  ASSERT_TRUE(from.run(ours.out, back));
  EXPECT_EQ(back, utf8);
  // Hangul outside KS X 1001 takes the unmapped action; the output stays
  // valid ISO-2022-KR.
  Result r = convert(65001, 50225, "가\xEA\xB0\x82", 1, "?");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(hex(r.out), hex("\x1B$)C\x0E\x30\x21\x0F?"));
}

Bytes units(const std::u16string& s) { return utf16(s); }

Bytes utf7(bool modified, const Bytes& utf16le) {
  ByteBuffer in, out;
  in.append(utf16le.data(), std::uint32_t(utf16le.size()));
  modified ? Utf7Codec::encodeModified(in, out) : Utf7Codec::encode(in, out);
  return toBytes(out);
}

Result unutf7(bool modified, const Bytes& text) {
  ByteBuffer in, out;
  in.append(text.data(), std::uint32_t(text.size()));
  bool ok = modified ? Utf7Codec::decodeModified(in, out) : Utf7Codec::decode(in, out);
  return {ok, toBytes(out)};
}

TEST(Utf7, EncodesBothForms) {
  EXPECT_EQ(utf7(false, units(u"Hi Mom -\u263A-!")), "Hi Mom -+Jjo--+ACE-");
  EXPECT_EQ(utf7(true, units(u"Hi Mom -\u263A-!")), "Hi Mom -&Jjo--!");
  EXPECT_EQ(utf7(false, units(u"+")), "+-");
  EXPECT_EQ(utf7(true, units(u"&")), "&-");
  EXPECT_EQ(utf7(false, units(u"\u00E9")), "+AOk-");
  EXPECT_EQ(utf7(false, units(u"\u00E9.")), "+AOk-.");
  EXPECT_EQ(utf7(false, units(u"\uFEFFA")), "A");
  EXPECT_EQ(utf7(false, units(u"\uFEFF")), "");
  EXPECT_EQ(utf7(false, "A"), "");
  EXPECT_EQ(utf7(true, units(u"~/a_b")), "&AH4ALw-a_b");
}

TEST(Utf7, DecodesAndReportsFaults) {
  struct C {
    bool modified;
    Bytes in;
    Bytes out;
    bool ok;
  };
  const C cases[] = {
      {false, "+-", units(u"+"), true},
      {false, "+AOk", units(u"\u00E9"), true},
      {false, "+AOk-x", units(u"\u00E9x"), true},
      {false, "+!", units(u"!"), false},
      {false, "\xE9", units(u"\u00E9"), false},
      {false, "+AOl-", units(u"\u00E9"), false},  // leftover bits not zero
      {true, "&AOk&AOk", units(u"\u00E9AOk"), true},
      {false, "++", "", false},
      {false, "", "", true},
      {true, "&-", units(u"&"), true},
      {true, "&AH4ALw-", units(u"~/"), true},
      {true, "&AOk/", units(u"\u00E9/"), true},
      {false, std::string("a\0b", 3), units(u"ab"), true},
  };
  for (const C& c : cases) {
    Result r = unutf7(c.modified, c.in);
    EXPECT_EQ(hex(r.out), hex(c.out)) << c.in;
    EXPECT_EQ(r.ok, c.ok) << c.in;
  }
}

TEST(Utf7, InteroperatesWithPythonAndGlibc) {
  const Bytes utf8 = "Hi Mom -\xE2\x98\xBA-! A+B=C ~/\\ \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80 end.";
  Result ours = convert(65001, 65000, utf8);
  EXPECT_TRUE(ours.ok);
  PythonResult pr = python("utf-7", utf8, ours.out);
  EXPECT_EQ(pr.decoded, utf8);
  EXPECT_EQ(convert(65000, 65001, pr.encoded).out, utf8);
  Iconv to("UTF-7", "UTF-8"), from("UTF-8", "UTF-7");
  Bytes glibc, back;
  ASSERT_TRUE(to.run(utf8, glibc));
  EXPECT_EQ(convert(65000, 65001, glibc).out, utf8);
  ASSERT_TRUE(from.run(ours.out, back));
  EXPECT_EQ(back, utf8);

  // The modified form against glibc's UTF-7-IMAP (it reads our shifted
  // '/' and '~' too).
  Iconv toImap("UTF-7-IMAP", "UTF-8"), fromImap("UTF-8", "UTF-7-IMAP");
  Result u16 = convert(65001, 1200, "Inbox/Entw\xC3\xBC" "rfe & \xE6\x97\xA5\xE6\x9C\xAC");
  ByteBuffer in, mod;
  in.append(u16.out.data(), std::uint32_t(u16.out.size()));
  Utf7Codec::encodeModified(in, mod);
  ASSERT_TRUE(fromImap.run(toBytes(mod), back));
  EXPECT_EQ(back, "Inbox/Entw\xC3\xBC" "rfe & \xE6\x97\xA5\xE6\x9C\xAC");
  ASSERT_TRUE(toImap.run("Entw\xC3\xBC" "rfe & \xE6\x97\xA5", glibc));
  Result dec = unutf7(true, glibc);
  EXPECT_TRUE(dec.ok);
  EXPECT_EQ(convert(1200, 65001, dec.out).out, "Entw\xC3\xBC" "rfe & \xE6\x97\xA5");
}

} // namespace
