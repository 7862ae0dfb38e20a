/*
 * Converts Korean text between its high-bit pair form and ISO-2022-KR, and Japanese text between
 * Shift_JIS and either ISO-2022-JP or EUC-JP. Japanese conversions go through JIS row and cell
 * numbers worked out by arithmetic, with small tables for extension characters and half-width
 * katakana. Each conversion takes a stable view of its input, walks it once and appends to the
 * output through a Stage. Shift states live in local variables, so a text must be passed whole:
 * nothing carries over to the next call.
 */
#include "complib/charset/iso2022_codecs.h"

#include "complib/core/byte_buffer.h"
#include "complib/charset/code_page_tables.h"

#include "output_stage.h"

namespace complib {

namespace {

constexpr std::uint8_t ESC = 0x1B, SO = 0x0E, SI = 0x0F;

// Output collected in a small local buffer and appended in runs.
class Stage {
public:
  explicit Stage(ByteBuffer& out) : out_(out) {}
  // Delivers what is still buffered when a converter ends, including by an early return. Until
  // then out may lack the last bytes.
  ~Stage() { flush(); }
  void put(std::uint8_t b) {
    // Flushing before the write keeps the index below the buffer's 200 bytes. A pair may be split
    // between two runs, which does no harm since runs are appended in order.
    if (n_ == sizeof buf_) flush();
    buf_[n_++] = b;
  }
  void put(std::uint8_t a, std::uint8_t b) { put(a), put(b); }
  void put(std::uint8_t a, std::uint8_t b, std::uint8_t c) { put(a), put(b), put(c); }
  void flush() {
    if (n_) out_.append(buf_, n_);
    n_ = 0;
  }

private:
  ByteBuffer& out_;
  std::uint8_t buf_[200];
  std::uint32_t n_ = 0;
};

bool isKsPairByte(std::uint8_t b) { return b >= 0xA1 && b <= 0xFE; }

// Shift_JIS pair of the full-width form of each half-width katakana byte
// 0xA1-0xDF; the sound marks 0xDE and 0xDF become the spacing marks.
constexpr std::uint16_t kKatakana[63] = {
    0x8142, 0x8175, 0x8176, 0x8141, 0x8145, 0x8392, 0x8340, 0x8342,
    0x8344, 0x8346, 0x8348, 0x8383, 0x8385, 0x8387, 0x8362, 0x815B,
    0x8341, 0x8343, 0x8345, 0x8347, 0x8349, 0x834A, 0x834C, 0x834E,
    0x8350, 0x8352, 0x8354, 0x8356, 0x8358, 0x835A, 0x835C, 0x835E,
    0x8360, 0x8363, 0x8365, 0x8367, 0x8369, 0x836A, 0x836B, 0x836C,
    0x836D, 0x836E, 0x8371, 0x8374, 0x8377, 0x837A, 0x837D, 0x837E,
    0x8380, 0x8381, 0x8382, 0x8384, 0x8386, 0x8388, 0x8389, 0x838A,
    0x838B, 0x838C, 0x838D, 0x838F, 0x8393, 0x814A, 0x814B,
};

// Shift_JIS pairs with this lead and a trail from lo to hi belong to one JIS row; the cell is the
// trail plus delta.
struct Remap {
  std::uint8_t lead, lo, hi, row;
  int delta;
};
// FA 5C gives row 0x79, cell 0x5C - 0x3B = 0x21. Ranges are split at trail 0x7F, which is not
// used: FA 7E gives cell 0x43 and FA 80 gives 0x44, hence deltas that differ by one.
constexpr Remap kIbmRemap[] = {
    {0xFA, 0x40, 0x49, 0x7C, +0x31}, {0xFA, 0x55, 0x57, 0x7C, +0x27},
    {0xFA, 0x5C, 0x7E, 0x79, -0x3B}, {0xFA, 0x80, 0xBA, 0x79, -0x3C},
    {0xFA, 0xBB, 0xFC, 0x7A, -0x9A}, {0xFB, 0x40, 0x5B, 0x7A, +0x23},
    {0xFB, 0x5C, 0x7E, 0x7B, -0x3B}, {0xFB, 0x80, 0xBA, 0x7B, -0x3C},
    {0xFB, 0xBB, 0xFC, 0x7C, -0x9A}, {0xFC, 0x40, 0x4B, 0x7C, +0x23},
};

// 0xFA-0xFC are not leads here, so a caller that supports the extension characters must test for
// them separately.
bool isSjisLead(std::uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xEF); }
bool isSjisTrail(std::uint8_t b) { return b >= 0x40 && b <= 0xFC; }

// One lead byte covers two JIS rows, and a trail below 0x9F selects the odd one. 83 41 gives row 2
// * 0x13 - 1 = 0x25 and cell 0x41 - 0x1F = 0x22; 82 A0 gives row 0x24 and cell 0x22. Trails from
// 0x80 subtract one more because 0x7F is skipped.
void sjisToJis(std::uint8_t s1, std::uint8_t s2, std::uint8_t& r, std::uint8_t& c) {
  r = static_cast<std::uint8_t>(2 * (s1 - (s1 < 0xA0 ? 0x70 : 0xB0)) - (s2 < 0x9F ? 1 : 0));
  c = static_cast<std::uint8_t>(s2 - (s2 < 0x9F ? (s2 >= 0x80 ? 0x20 : 0x1F) : 0x7E));
}

// The inverse: 25 22 gives lead 0x13 + 0x70 = 0x83 and trail 0x22 + 0x1F = 0x41. Rows from 0x5F up
// move to the leads from 0xE0, past the half-width katakana.
void jisToSjis(std::uint8_t r, std::uint8_t c, std::uint8_t& s1, std::uint8_t& s2) {
  s1 = static_cast<std::uint8_t>(((r + 1) >> 1) + (r < 0x5F ? 0x70 : 0xB0));
  s2 = static_cast<std::uint8_t>(c + ((r & 1) ? (c < 0x60 ? 0x1F : 0x20) : 0x7E));
}

} // namespace

// ------------------------------------------------------------ ISO-2022-KR

void Iso2022KrCodec::toIso2022Kr(const std::uint8_t* data, std::uint32_t n, ByteBuffer& out) const {
  if (!data || n == 0) return;
  // Appending to out can move its storage, so the bytes are read through stable from here on and
  // not through the caller's pointer.
  const charset_detail::StableInput stable(data, n, out);
  if (!stable.ok()) return;
  data = stable.bytes();
  Stage st(out);
  // The designator is written once at the start, even when the text turns out to be plain ASCII.
  st.put(ESC, '$', ')'), st.put('C');
  bool shifted = false;
  for (std::uint32_t i = 0; i < n; ++i) {
    std::uint8_t b = data[i];
    if (b >= 0x80) {
      if (i + 1 < n && isKsPairByte(b) && isKsPairByte(data[i + 1])) {
        // Shifts are written on a change of state and not per character: B0 A1 41 becomes SO 30 21
        // SI 41 after the designator.
        if (!shifted) st.put(SO), shifted = true;
        st.put(b - 0x80, data[i + 1] - 0x80);
        ++i;
      }
      continue;  // a byte that starts no pair is dropped alone
    }
    if (shifted) st.put(SI), shifted = false;
    st.put(b);
  }
  // Text that ends in a pair is shifted back, so whatever is appended next starts in ASCII.
  if (shifted) st.put(SI);
}

void Iso2022KrCodec::fromIso2022Kr(const std::uint8_t* data, std::uint32_t n, ByteBuffer& out) const {
  if (!data || n == 0) return;
  const charset_detail::StableInput stable(data, n, out);
  if (!stable.ok()) return;
  data = stable.bytes();
  Stage st(out);
  bool shifted = false;
  for (std::uint32_t i = 0; i < n; ++i) {
    std::uint8_t b = data[i];
    if (b == ESC) {
      // The designator counts when all four bytes are there. Any other ESC is dropped alone and
      // the bytes after it are read as text.
      if (i + 3 < n && data[i + 1] == '$' && data[i + 2] == ')' && data[i + 3] == 'C') {
        i += 3;
        shifted = false;
      }
      continue;
    }
    if (b == SO) { shifted = true; continue; }
    if (b == SI) { shifted = false; continue; }
    if (!shifted) {
      st.put(b);
      continue;
    }
    // Control characters and spaces pass singly without ending the shift. Other bytes need a
    // partner in 0x21-0x7E: 30 21 becomes B0 A1, and a byte without one is dropped.
    if (b < 0x21) {
      st.put(b);
    } else if (b <= 0x7E && i + 1 < n && data[i + 1] >= 0x21 && data[i + 1] <= 0x7E) {
      st.put(b + 0x80, data[i + 1] + 0x80);
      ++i;
    }
  }
}

// -------------------------------------------------------------- Japanese

bool JapaneseCodec::ibmExtensionToJis(int lead, int trail, int& row, int& cell) {
  // On false, row and cell are left unset, so callers must test the result before using them.
  for (const Remap& m : kIbmRemap) {
    if (lead == m.lead && trail >= m.lo && trail <= m.hi) {
      row = m.row;
      cell = trail + m.delta;
      return true;
    }
  }
  return false;
}

// Turns the half-width byte in kana into a full-width Shift_JIS pair, lead in kana and trail in
// trail. The return value is the number of following bytes merged in as a sound mark, which the
// caller must skip. A byte outside 0xA1-0xDF changes nothing and returns 0.
int JapaneseCodec::widenKatakana(const std::uint8_t* next, std::uint32_t remaining, int& kana, int& trail,
                                 int form) {
  int k = kana;
  if (k < 0xA1 || k > 0xDF) return 0;
  int mark = -1;
  int used = 0;
  if (next) {
    // Form 5 expects the mark as a single byte, as in Shift_JIS; form 4 expects it behind 0x8E, as
    // in EUC-JP, so it takes two bytes.
    if (form == 5 && remaining >= 1) mark = next[0], used = 1;
    if (form == 4 && remaining >= 2 && next[0] == 0x8E) mark = next[1], used = 2;
  }
  bool voiced = mark == 0xDE && ((k >= 0xB6 && k <= 0xC4) || (k >= 0xCA && k <= 0xCE) || k == 0xB3);
  bool semi = mark == 0xDF && k >= 0xCA && k <= 0xCE;
  std::uint16_t pair = kKatakana[k - 0xA1];
  kana = pair >> 8;
  trail = pair & 0xFF;
  if (voiced) {
    // A voiced kana directly follows its plain one: B6 DE starts from 83 4A and gives 83 4B. The
    // kana 83 45 is the exception, its voiced form being 83 94.
    if ((trail >= 0x4A && trail <= 0x67) || (trail >= 0x6E && trail <= 0x7A)) ++trail;
    else if (kana == 0x83 && trail == 0x45) trail = 0x94;
    return used;
  }
  if (semi) {
    // In this group the order is plain, voiced, semi-voiced, hence a step of two: CA DF gives 83
    // 6E, then 83 70.
    if (trail >= 0x6E && trail <= 0x7A) trail += 2;
    return used;
  }
  // The next byte was no mark that fits this kana, so it is not consumed and the caller reads it
  // as a character of its own.
  return 0;
}

void JapaneseCodec::sjisToIso2022Jp(const std::uint8_t* data, std::uint32_t n, ByteBuffer& out) const {
  if (!data || n == 0) return;
  const charset_detail::StableInput stable(data, n, out);
  if (!stable.ok()) return;
  data = stable.bytes();
  Stage st(out);
  bool kanji = false;
  // Escapes are written when the state changes, so 41 82 A0 becomes 41, ESC $ B, 24 22 and, at the
  // end, ESC ( B.
  auto enterKanji = [&] {
    if (!kanji) st.put(ESC, '$', 'B'), kanji = true;
  };
  auto leaveKanji = [&] {
    if (kanji) st.put(ESC, '(', 'B'), kanji = false;
  };
  for (std::uint32_t i = 0; i < n; ++i) {
    std::uint8_t b = data[i];
    if (b >= 0xFA && b <= 0xFC) {
      // A lead cut off by the end of the input is dropped. It must be break, not return, so that
      // the closing leaveKanji still runs.
      if (i + 1 >= n) break;
      std::uint8_t t = data[++i];
      int row, cell;
      if (ibmExtensionToJis(b, t, row, cell)) {
        enterKanji();
        st.put(static_cast<std::uint8_t>(row), static_cast<std::uint8_t>(cell));
      }
      continue;  // pairs outside the remap have no ISO-2022-JP form
    }
    if (isSjisLead(b)) {
      if (i + 1 >= n) break;
      if (!isSjisTrail(data[i + 1])) continue;  // a stray lead is dropped alone
      std::uint8_t r, c;
      sjisToJis(b, data[++i], r, c);
      enterKanji();
      st.put(r, c);
      continue;
    }
    if (b >= 0xA1 && b <= 0xDF) {
      int kana = b, trail = 0;
      // Adds the merged sound mark to i; the loop's own step covers the kana itself.
      i += widenKatakana(data + i + 1, n - i - 1, kana, trail, 5);
      std::uint8_t r, c;
      sjisToJis(static_cast<std::uint8_t>(kana), static_cast<std::uint8_t>(trail), r, c);
      enterKanji();
      st.put(r, c);
      continue;
    }
    if (b < 0x80) {
      leaveKanji();
      st.put(b);
    }
    // 0x80, 0xA0, 0xF0-0xF9, 0xFD-0xFF start nothing: dropped.
  }
  // The output has to end in ASCII, whatever the last character was.
  leaveKanji();
}

void JapaneseCodec::iso2022JpToSjis(const std::uint8_t* data, std::uint32_t n, ByteBuffer& out) const {
  if (!data || n == 0) return;
  const charset_detail::StableInput stable(data, n, out);
  if (!stable.ok()) return;
  data = stable.bytes();
  Stage st(out);
  // shiftedOut records that katakana was entered by SO, so that SI ends it. An SI at other times
  // is handled like any other byte.
  bool kanji = false, katakana = false, shiftedOut = false;
  const std::uint8_t* aux = getIso2022JpTable();
  for (std::uint32_t i = 0; i < n; ++i) {
    std::uint8_t b = data[i];
    if (shiftedOut && b == SI) {
      kanji = katakana = shiftedOut = false;
      continue;
    }
    if (b == ESC) {
      // An escape sequence cut off by the end of the input is dropped; the Stage still delivers
      // what came before it.
      if (i + 1 >= n) return;
      std::uint8_t a = data[i + 1];
      if (a != '$' && a != '(') {
        i += 1;
        continue;
      }
      if (i + 2 >= n) return;
      std::uint8_t f = data[i + 2];
      // '@' and 'B' both select two-byte kanji, "(B" and "(J" single bytes, "(I" half-width
      // katakana. An unknown final byte is skipped with its sequence and the state stays as it
      // was.
      if (a == '$' && (f == '@' || f == 'B')) kanji = true, katakana = false;
      if (a == '(' && (f == 'B' || f == 'J')) kanji = katakana = false;
      if (a == '(' && f == 'I') katakana = true, kanji = false;
      i += 2;
      continue;
    }
    if (b == '\r' || b == '\n') {
      // A line end returns kanji to single bytes even without an escape, so a lost one garbles no
      // more than its line.
      if (kanji) kanji = katakana = false;
      st.put(b);
      continue;
    }
    if (kanji) {
      if (i + 1 >= n) return;
      std::uint8_t c = data[++i];
      // Rows 0x79-0x7C are looked up, 94 cells to a row: 79 21 is entry 0 and 7C 7E is 3 * 94 + 93
      // = 375, the last. Without the table these rows fall back to the arithmetic.
      if (b >= 0x79 && b <= 0x7C && c >= 0x21 && c <= 0x7E && aux) {
        int index = (b - 0x79) * 94 + (c - 0x21);
        st.put(aux[2 * index], aux[2 * index + 1]);
      } else {
        std::uint8_t s1, s2;
        jisToSjis(b, c, s1, s2);
        st.put(s1, s2);
      }
      continue;
    }
    if (katakana) {
      // Seven-bit katakana gets its high bit back: 31 becomes the half-width byte B1.
      st.put(static_cast<std::uint8_t>(b + 0x80));
      continue;
    }
    if (b == SO) {
      katakana = shiftedOut = true;
      continue;
    }
    st.put(b);
  }
}

void JapaneseCodec::sjisToEucJp(const std::uint8_t* data, std::uint32_t n, ByteBuffer& out,
                                bool widen) const {
  if (!data || n == 0) return;
  const charset_detail::StableInput stable(data, n, out);
  if (!stable.ok()) return;
  data = stable.bytes();
  Stage st(out);
  for (std::uint32_t i = 0; i < n; ++i) {
    std::uint8_t b = data[i];
    if (isSjisLead(b)) {
      if (i + 1 >= n) return;
      std::uint8_t t = data[++i];
      // A pair with an invalid trail is copied as it stands, whereas the ISO-2022-JP conversion
      // drops the lead.
      if (!isSjisTrail(t)) {
        st.put(b, t);
        continue;
      }
      std::uint8_t r, c;
      sjisToJis(b, t, r, c);
      // EUC-JP is the JIS row and cell with the high bits set: 82 A0 is 24 22 and becomes A4 A2.
      st.put(r | 0x80, c | 0x80);
    } else if (b >= 0xA1 && b <= 0xDF) {
      // Without widen the kana stays half-width behind the prefix 0x8E, and a sound mark after it
      // remains a character of its own.
      if (!widen) {
        st.put(0x8E, b);
        continue;
      }
      int kana = b, trail = 0;
      i += widenKatakana(data + i + 1, n - i - 1, kana, trail, 5);
      std::uint8_t r, c;
      sjisToJis(static_cast<std::uint8_t>(kana), static_cast<std::uint8_t>(trail), r, c);
      st.put(r | 0x80, c | 0x80);
    } else {
      st.put(b);
    }
  }
}

void JapaneseCodec::eucJpToSjis(const std::uint8_t* data, std::uint32_t n, ByteBuffer& out,
                                bool widen) const {
  if (!data || n == 0) return;
  const charset_detail::StableInput stable(data, n, out);
  if (!stable.ok()) return;
  data = stable.bytes();
  Stage st(out);
  for (std::uint32_t i = 0; i < n; ++i) {
    std::uint8_t b = data[i];
    if (b >= 0xA1 && b <= 0xFE) {
      if (i + 1 >= n) return;
      std::uint8_t t = data[++i];
      if (t < 0xA1 || t > 0xFE) {
        st.put(b, t);
        continue;
      }
      std::uint8_t s1, s2;
      // Clearing the high bits gives row and cell: A4 A2 becomes 24 22, then 82 A0.
      jisToSjis(b & 0x7F, t & 0x7F, s1, s2);
      st.put(s1, s2);
    } else if (b == 0x8E) {
      if (i + 1 >= n) return;
      std::uint8_t k = data[++i];
      if (k < 0xA1 || k > 0xDF) {
        st.put(b, k);
      } else if (!widen) {
        st.put(k);
      } else {
        int kana = k, trail = 0;
        // Form 4, because a sound mark carries its own 0x8E here: 8E B6 8E DE becomes 83 4B, with
        // the last two bytes skipped.
        i += widenKatakana(data + i + 1, n - i - 1, kana, trail, 4);
        st.put(static_cast<std::uint8_t>(kana), static_cast<std::uint8_t>(trail));
      }
    } else {
      st.put(b);
    }
  }
}

} // namespace complib
