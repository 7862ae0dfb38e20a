// Quoted-printable encoders (mail body and ';'-escaping forms) and the
// line-oriented and compact decoders.
#include <climits>
#include <cstring>

#include "complib/core/byte_buffer.h"
#include "complib/core/lib_alloc.h"
#include "complib/core/text_buffer.h"
#include "complib/charset/transfer_codec.h"
#include "output_stage.h"

namespace complib {

using charset_detail::hexValue;
using charset_detail::kUpperHex;
using charset_detail::OutputStage;
using charset_detail::StableInput;

namespace {

class QpWriter {
public:
  QpWriter(TextBuffer& out, std::uint32_t lineLength) : stage_(out), limit_(lineLength - 1) {}

  void literal(std::uint8_t c) {
    // A decoder reads "=FF" followed by "FFFF" and two digits as one
    // sign-extended escape, so an 'F' never follows "=FF" literally.
    if (c == 'F' && afterFF_) return escapeOnLine(c);
    stage_.put(c);
    ++col_;
    afterFF_ = false;
  }
  void escape(std::uint8_t c) {
    stage_.put3('=', std::uint8_t(kUpperHex[c >> 4]), std::uint8_t(kUpperHex[c & 15]));
    col_ += 3;
    afterFF_ = c == 0xFF;
  }
  // A soft line break first when an escape would not fit the line.
  void escapeOnLine(std::uint8_t c) {
    if (col_ + 2 >= limit_) softBreak();
    escape(c);
  }
  void hardBreak() {
    stage_.put2('\r', '\n');
    col_ = 0;
    afterFF_ = false;
  }
  void softBreak() {
    stage_.put3('=', '\r', '\n');
    col_ = 0;
    afterFF_ = false;
  }
  // The break due after a byte: the line is full and no hard break follows.
  void breakIfFull(const std::uint8_t* in, std::uint32_t n, std::uint32_t next) {
    if (col_ >= limit_ && !(n - next >= 2 && in[next] == '\r' && in[next + 1] == '\n')) softBreak();
  }
  std::uint32_t column() const { return col_; }
  bool finish() { return stage_.flush(); }

private:
  OutputStage<TextBuffer> stage_;
  std::uint32_t limit_;
  std::uint32_t col_ = 0;
  bool afterFF_ = false;
};

void encodeMailBody(const std::uint8_t* in, std::uint32_t n, QpWriter& w) {
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint8_t c = in[i];
    const bool crlfNext = n - i > 2 && in[i + 1] == '\r' && in[i + 2] == '\n';
    if (w.column() == 0 &&
        (c == '.' || (c == 'F' && n - i > 4 && std::memcmp(in + i + 1, "rom ", 4) == 0))) {
      w.escape(c);
    } else if ((c >= 0x21 && c <= 0x3C) || (c >= 0x3E && c <= 0x7E)) {
      w.literal(c);
    } else if (c == ' ' || c == '\t') {
      if (i + 1 == n || crlfNext)
        w.escapeOnLine(c);
      else
        w.literal(c);
    } else if (c == '\r' && i + 1 < n && in[i + 1] == '\n') {
      w.hardBreak();
      ++i;
      continue;
    } else {
      w.escapeOnLine(c);
    }
    w.breakIfFull(in, n, i + 1);
  }
}

bool isQpWhite(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Decodes one line's content [s, e); true when it ends in a soft break.
template <class Stage>
bool decodeLine(const std::uint8_t* s, const std::uint8_t* e, Stage& stage) {
  while (s < e) {
    const std::uint8_t c = *s;
    if (c != '=') {
      const auto* eq = static_cast<const std::uint8_t*>(std::memchr(s, '=', std::size_t(e - s)));
      const std::uint8_t* stop = eq ? eq : e;
      stage.put(s, std::uint32_t(stop - s));
      s = stop;
      continue;
    }
    if (e - s == 1) return true;  // '=' ending the line: soft line break
    const int hi = e - s >= 3 ? hexValue(s[1]) : -1;
    const int lo = hi >= 0 ? hexValue(s[2]) : -1;
    if (lo < 0) {
      stage.put('=');
      ++s;
      continue;
    }
    int value = hi * 16 + lo;
    s += 3;
    // A sign-extended escape of a byte 0x80-0xFF: "=FFFFFF" and two digits.
    if (value == 0xFF && e - s >= 6 && std::memcmp(s, "FFFF", 4) == 0) {
      const int h2 = hexValue(s[4]), l2 = hexValue(s[5]);
      if (h2 >= 0 && l2 >= 0) {
        value = h2 * 16 + l2;
        s += 6;
      }
    }
    stage.put(std::uint8_t(value));
  }
  return false;
}

}  // namespace

bool TransferCodec::encodeQuotedPrintable(const void* data, std::uint32_t n, TextBuffer& out) const {
  if (!data || n == 0) return true;
  const StableInput in(data, n, out);
  if (!in.ok() || !out.ensureRoom(n)) return false;
  QpWriter w(out, lineLength_);
  encodeMailBody(in.bytes(), n, w);
  return w.finish();
}

char* TransferCodec::encodeQuotedPrintableAlloc(const void* data, std::uint32_t n, int* outLength) const {
  if (outLength) *outLength = 0;
  if (!data || n == 0 || !outLength) return nullptr;
  TextBuffer text;
  if (!encodeQuotedPrintable(data, n, text) || text.getSize() > std::uint32_t(INT32_MAX)) return nullptr;
  std::uint32_t len = 0;
  char* block = text.detachStorage(&len);
  if (block) *outLength = int(len);
  return block;
}

bool TransferCodec::encodeQuotedPrintableSemicolon(const void* data, std::uint32_t n, TextBuffer& out) const {
  if (!data || n == 0) return true;
  const StableInput stable(data, n, out);
  if (!stable.ok() || !out.ensureRoom(n)) return false;
  const std::uint8_t* in = stable.bytes();
  QpWriter w(out, lineLength_);
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint8_t c = in[i];
    if (c <= 0x20 || c == '=' || c == ';' || c >= 0x7F)
      w.escapeOnLine(c);
    else
      w.literal(c);
    w.breakIfFull(in, n, i + 1);
  }
  return w.finish();
}

bool TransferCodec::decodeQuotedPrintable(const char* text, std::uint32_t n, ByteBuffer& out) const {
  if (!text || n == 0 || text[0] == 0) return false;
  // Only the bytes before the first NUL are read (and copied, when they lie
  // in the output).
  const void* nul = std::memchr(text, 0, n);
  const std::uint32_t len = nul ? std::uint32_t(static_cast<const char*>(nul) - text) : n;
  const StableInput stable(text, len, out);
  if (!stable.ok()) return false;
  const std::uint8_t* s = stable.bytes();
  const std::uint8_t* end = s + len;
  // Text with CR LF line ends gives at most a byte per character (a bare LF
  // becomes CR LF, so other text may need more).
  if (!out.reserveRoom(len)) return false;
  OutputStage<ByteBuffer> stage(out);
  while (s < end) {
    const auto* lf = static_cast<const std::uint8_t*>(std::memchr(s, '\n', std::size_t(end - s)));
    const std::uint8_t* lineEnd = lf ? lf : end;
    const std::uint8_t* e = lineEnd;
    while (e > s && isQpWhite(e[-1])) --e;
    if (e == s) {
      // A line of only white space keeps its blanks and tabs.
      e = lineEnd;
      while (e > s && (e[-1] == '\r' || e[-1] == '\n')) --e;
    }
    const bool soft = decodeLine(s, e, stage);
    if (lf && !soft) stage.put2('\r', '\n');
    s = lf ? lf + 1 : end;
  }
  return stage.flush();
}

bool decodeQuotedPrintableCompact(const char* text, std::uint32_t n, ByteBuffer& out) {
  if (!text || n == 0) return true;
  const StableInput stable(text, n, out);
  if (!stable.ok()) return false;
  const std::uint8_t* s = stable.bytes();
  // No character gives more than one byte.
  if (!out.reserveRoom(n)) return false;
  OutputStage<ByteBuffer> stage(out);
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint8_t c = s[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (c == '=' && n - i > 2) {
      const int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        stage.put(std::uint8_t(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    stage.put(c);
  }
  return stage.flush();
}

}  // namespace complib
