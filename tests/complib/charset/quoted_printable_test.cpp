// Quoted-printable against Python's binascii: a2b_qp decodes what the
// encoders write back to the input, and the line decoder reads b2a_qp
// output.
//
// Where the library differs on purpose: '.' and "From " at the start of a
// line are escaped; a lone CR or LF is escaped; the line decoder drops
// trailing white space of each line and writes LF line ends as CR LF; it
// reads "=FFFFFF" and two digits as one escape of a byte 0x80-0xFF (so the
// encoder escapes an 'F' that directly follows "=FF").
#include <gtest/gtest.h>

#include <random>

#include "charset_test_support.h"
#include "complib/core/lib_alloc.h"
#include "complib/core/testing/alloc_testing.h"
#include "complib/charset/transfer_codec.h"

using namespace complib;
using namespace charset_test;

namespace {

Bytes qp(const Bytes& data, std::uint32_t lineLength = 76) {
  TransferCodec codec;
  codec.setLineLength(lineLength);
  TextBuffer out;
  EXPECT_TRUE(codec.encodeQuotedPrintable(data.data(), std::uint32_t(data.size()), out));
  return toBytes(out);
}

Bytes qpSemicolon(const Bytes& data, std::uint32_t lineLength = 76) {
  TransferCodec codec;
  codec.setLineLength(lineLength);
  TextBuffer out;
  EXPECT_TRUE(codec.encodeQuotedPrintableSemicolon(data.data(), std::uint32_t(data.size()), out));
  return toBytes(out);
}

Bytes unqp(const Bytes& text) {
  TransferCodec codec;
  ByteBuffer out;
  EXPECT_TRUE(codec.decodeQuotedPrintable(text.data(), std::uint32_t(text.size()), out)) << text;
  return toBytes(out);
}

Bytes unqpCompact(const Bytes& text) {
  ByteBuffer out;
  EXPECT_TRUE(decodeQuotedPrintableCompact(text.data(), std::uint32_t(text.size()), out));
  return toBytes(out);
}

// Every line, soft line break '=' included, is at most `limit` characters,
// and CR appears only in CR LF.
void expectLines(const Bytes& text, std::size_t limit) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find("\r\n", start);
    if (end == Bytes::npos) end = text.size();
    EXPECT_LE(end - start, limit) << text.substr(start, end - start);
    EXPECT_EQ(text.substr(start, end - start).find_first_of("\r\n"), Bytes::npos);
    start = end + 2;
  }
}

TEST(QuotedPrintable, MailBodyEncoding) {
  EXPECT_EQ(qp(Bytes(100, 'a')), Bytes(75, 'a') + "=\r\n" + Bytes(25, 'a'));
  EXPECT_EQ(qp(".x\r\n.y z.\r\n"), "=2Ex\r\n=2Ey z.\r\n");
  EXPECT_EQ(qp("From here\r\nFrom me\r\nFrom"), "=46rom here\r\n=46rom me\r\nFrom");
  EXPECT_EQ(qp("a From b"), "a From b");
  EXPECT_EQ(qp("a b \r\nc\t"), "a b=20\r\nc=09");
  EXPECT_EQ(qp("a\nb\rc\r\n"), "a=0Ab=0Dc\r\n");
  EXPECT_EQ(qp(Bytes("1=2\x7F\xE9\x00", 6)), "1=3D2=7F=E9=00");
  EXPECT_EQ(qp(""), "");

  // A line ending with a full escape, and a line full right before CR LF.
  EXPECT_EQ(qp(Bytes(73, 'a') + "\xFF"), Bytes(73, 'a') + "=\r\n=FF");
  EXPECT_EQ(qp(Bytes(72, 'a') + "\xFF"), Bytes(72, 'a') + "=FF=\r\n");
  EXPECT_EQ(qp(Bytes(75, 'a') + "\r\nb"), Bytes(75, 'a') + "\r\nb");
  expectLines(qp(Bytes(1000, '\x01')), 76);
  expectLines(qp(Bytes(1000, '\x01'), 10), 10);

  TransferCodec codec;
  int len = -1;
  char* block = codec.encodeQuotedPrintableAlloc("a=b", 3, &len);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(Bytes(block, std::size_t(len)), "a=3Db");
  EXPECT_EQ(block[len], 0);
  libFree(block);
  EXPECT_EQ(codec.encodeQuotedPrintableAlloc("a", 0, &len), nullptr);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(codec.encodeQuotedPrintableAlloc("a", 1, nullptr), nullptr);
}

TEST(QuotedPrintable, EscapesAnFAfterFF) {
  // "=FF" followed by "FFFF" and two digits reads as one escape, so a literal
  // F right after =FF would lose data.
  const Bytes tricky = "\xFF" "FFFFAB";
  const Bytes text = qp(tricky);
  EXPECT_EQ(text, "=FF=46FFFAB");
  EXPECT_EQ(unqp(text), tricky);
  EXPECT_EQ(qp("\xFF" "fFFFAB"), "=FFfFFFAB");
  EXPECT_EQ(qp("\xFE" "FFFFAB"), "=FEFFFFAB");
  EXPECT_EQ(qpSemicolon("\xFF" "FFFFAB"), "=FF=46FFFAB");
  EXPECT_EQ(unqp(qpSemicolon("i\xFF\xFF\xFF" "FFFFE4 \ri\n.")), "i\xFF\xFF\xFF" "FFFFE4 \ri\n.");
}

TEST(QuotedPrintable, SemicolonEncoding) {
  EXPECT_EQ(qpSemicolon("a=b;c d\r\n"), "a=3Db=3Bc=20d=0D=0A");
  EXPECT_EQ(qpSemicolon("\x7F\xFF~!"), "=7F=FF~!");
  // Every line, escapes included, fits the line length.
  const Bytes text = qpSemicolon(Bytes(74, 'a') + ";" + Bytes(100, ';'));
  expectLines(text, 76);
  EXPECT_EQ(text.substr(0, 77), Bytes(74, 'a') + "=\r\n");
  expectLines(qpSemicolon(Bytes(75, 'a') + "\r\n\r\n;;;"), 76);
}

TEST(QuotedPrintable, LineDecoding) {
  EXPECT_EQ(unqp("=41=\r\nB"), "AB");
  EXPECT_EQ(unqp("=41=\nB"), "AB");
  EXPECT_EQ(unqp("=G1"), "=G1");
  EXPECT_EQ(unqp("a=4"), "a=4");
  EXPECT_EQ(unqp("=e9=E9"), "\xE9\xE9");
  EXPECT_EQ(unqp("=FFFFFFE9"), "\xE9");
  EXPECT_EQ(unqp("=ffFFFFe9"), "\xE9");
  EXPECT_EQ(unqp("line\nnext"), "line\r\nnext");
  EXPECT_EQ(unqp("line  \t\r\nnext \n"), "line\r\nnext\r\n");
  EXPECT_EQ(unqp("   \r\nx"), "   \r\nx") << "a line of only blanks keeps them";
  EXPECT_EQ(unqp("soft= \r\nbreak"), "softbreak");
  EXPECT_EQ(unqp(Bytes("ab\0cd", 5)), "ab");
  // Escapes are read within their line only.
  EXPECT_EQ(unqp("=4\n1"), "=4\r\n1");
  EXPECT_EQ(unqp("=FFFFFF\nAB"), "\xFF" "FFFF\r\nAB");
  EXPECT_EQ(unqp("=FFFFFFA\nB"), "\xFF" "FFFFA\r\nB");
  EXPECT_EQ(unqp("=FFFFFFZZ"), "\xFF" "FFFFZZ");
  // 8-bit bytes are copied as they are, never taken for '=' or digits.
  EXPECT_EQ(unqp("\xBD" "41\xC1"), "\xBD" "41\xC1");
  EXPECT_EQ(unqp("=\xB4\xB1"), "=\xB4\xB1");

  TransferCodec codec;
  ByteBuffer out;
  EXPECT_FALSE(codec.decodeQuotedPrintable(nullptr, 3, out));
  EXPECT_FALSE(codec.decodeQuotedPrintable("abc", 0, out));
  EXPECT_FALSE(codec.decodeQuotedPrintable(Bytes("\0a", 2).data(), 2, out));
  EXPECT_EQ(out.getSize(), 0u);
}

TEST(QuotedPrintable, CompactDecoding) {
  EXPECT_EQ(unqpCompact("=41 =42"), "AB");
  EXPECT_EQ(unqpCompact("a=\r\nb"), "a=b");
  EXPECT_EQ(unqpCompact("x=4"), "x=4");
  EXPECT_EQ(unqpCompact("=4a=zz\t"), "J=zz");
  EXPECT_EQ(unqpCompact("\xBD" "41"), "\xBD" "41");
  ByteBuffer out;
  EXPECT_TRUE(decodeQuotedPrintableCompact(nullptr, 2, out));
  EXPECT_EQ(out.getSize(), 0u);
}

TEST(QuotedPrintable, FailedGrowthIsReported) {
  TransferCodec codec;
  TextBuffer text;
  ByteBuffer bytes;
  const Bytes data(5000, '\x01');
  alloc_testing::ScopedFailNth fail(1, -1);
  EXPECT_FALSE(codec.encodeQuotedPrintable(data.data(), 5000, text));
  EXPECT_FALSE(codec.encodeQuotedPrintableSemicolon(data.data(), 5000, text));
  EXPECT_FALSE(codec.decodeQuotedPrintable(data.data(), 5000, bytes));
  EXPECT_FALSE(decodeQuotedPrintableCompact(data.data(), 5000, bytes));
}

// Random inputs that reach every rule: binary, and text made of words,
// blanks, tabs, dots, "From ", CR LF and lone line ends.
std::vector<Bytes> qpInputs() {
  std::mt19937 gen(4111);
  const Bytes pieces[] = {"word", " ", "\t", ".", "From ", "\r\n", "\n", "\r", "=", "F", "\xFF", "x"};
  std::vector<Bytes> inputs;
  for (int i = 0; i < 400; ++i) {
    if (i % 2) {
      inputs.push_back(randomBytes(gen, gen() % 600));
    } else {
      Bytes s;
      for (int k = int(gen() % 200); k > 0; --k) s += pieces[gen() % std::size(pieces)];
      inputs.push_back(s);
    }
  }
  return inputs;
}

TEST(QuotedPrintable, PythonDecodesWhatWeWrite) {
  const auto inputs = qpInputs();
  Oracle oracle;
  std::vector<Bytes> texts;
  for (const auto& in : inputs) {
    texts.push_back(qp(in));
    oracle.ask("a2b_qp", texts.back());
    texts.push_back(qpSemicolon(in));
    oracle.ask("a2b_qp", texts.back());
    texts.push_back(qp(in, 20));
    oracle.ask("a2b_qp", texts.back());
  }
  const auto answers = oracle.answers();
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    for (int form = 0; form < 3; ++form) {
      const Bytes& text = texts[3 * i + std::size_t(form)];
      EXPECT_EQ(hex(answers[3 * i + std::size_t(form)].bytes), hex(inputs[i])) << form << " " << text;
      EXPECT_EQ(unqp(text.empty() ? Bytes("=") : text), inputs[i]) << form << " round trip " << text;
      expectLines(text, form == 2 ? 20 : 76);
    }
  }
}

TEST(QuotedPrintable, WeDecodeWhatPythonWrites) {
  const auto inputs = qpInputs();
  Oracle oracle;
  for (const auto& in : inputs) {
    oracle.ask("b2a_qp", in);
    oracle.ask("b2a_qp_text", in);
  }
  const auto answers = oracle.answers();
  int skipped = 0;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const Bytes& in = inputs[i];
    const Bytes& binary = answers[2 * i].bytes;
    // Python writes a byte 0xFF followed by "FFFF" as "=FFFFFF", which this
    // decoder reads as one sign-extended escape.
    if (binary.find("=FFFFFF") != Bytes::npos) {
      ++skipped;
      continue;
    }
    EXPECT_EQ(hex(in.empty() ? in : unqp(binary)), hex(in)) << binary;

    // Text mode keeps line breaks: LF and CR LF both come back as CR LF.
    // Inputs with lone CRs or trailing blanks before a line end are left
    // out: Python keeps them raw.
    const Bytes& text = answers[2 * i + 1].bytes;
    if (in.find('\r') != Bytes::npos || in.empty() || in.find_first_of(Bytes("\0", 1)) != Bytes::npos)
      continue;
    Bytes expect;
    for (char c : in) expect += c == '\n' ? Bytes("\r\n") : Bytes(1, c);
    if (text.find(" \n") != Bytes::npos || text.find("\t\n") != Bytes::npos) continue;
    EXPECT_EQ(hex(unqp(text)), hex(expect)) << text;
  }
  EXPECT_LT(skipped, 20);
}

}  // namespace
