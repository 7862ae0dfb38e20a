// Byte-level converters between the stateful ISO-2022 encodings and their
// multibyte counterparts, used by the code-page converter:
//
// Iso2022KrCodec: EUC-KR (KS X 1001 pairs, both bytes 0xA1-0xFE) and
// ISO-2022-KR (code page 50225). Output always ends in ASCII.
//
// JapaneseCodec: Shift_JIS (932) and ISO-2022-JP (50220-50222), and
// Shift_JIS and EUC-JP, widening half-width katakana where asked.
// Half-width katakana never appear in ISO-2022-JP output.
//
// Every conversion reads a byte range and appends to a ByteBuffer; none
// reads past the range, logs or fails (bytes that start no known sequence
// are copied or dropped as each function says).
#pragma once

#include <cstdint>

namespace complib {

class ByteBuffer;

class Iso2022KrCodec {
public:
  virtual ~Iso2022KrCodec() = default;

  // The designator ESC $ ) C, then ASCII as it is and each KS X 1001 pair
  // with 0x80 taken off both bytes between SO and SI. A byte 0x80-0xFF that
  // does not start a pair (no second byte, or either byte outside
  // 0xA1-0xFE) is dropped on its own; the byte after it is read normally.
  void toIso2022Kr(const std::uint8_t* data, std::uint32_t n, ByteBuffer& out) const;
  // The reverse: designators and shifts are consumed, pairs in SO mode gain
  // 0x80 on both bytes. In SO mode a control byte or blank is copied (and a
  // byte outside 0x21-0x7E without a partner dropped); other ESC
  // sequences lose only the ESC.
  void fromIso2022Kr(const std::uint8_t* data, std::uint32_t n, ByteBuffer& out) const;
};

class JapaneseCodec {
public:
  virtual ~JapaneseCodec() = default;

  // Widens the half-width katakana byte `kana` (0xA1-0xDF) into the
  // Shift_JIS pair (kana = lead, trail) of its full-width form, merging a
  // following voiced or semi-voiced sound mark. form 5: the mark is the
  // next byte (Shift_JIS input); form 4: it is 0x8E then the mark (EUC-JP).
  // Returns the number of input bytes the merge consumed (0, 1 or 2).
  static int widenKatakana(const std::uint8_t* next, std::uint32_t remaining, int& kana, int& trail,
                           int form);

  void sjisToIso2022Jp(const std::uint8_t* data, std::uint32_t n, ByteBuffer& out) const;
  void iso2022JpToSjis(const std::uint8_t* data, std::uint32_t n, ByteBuffer& out) const;
  void sjisToEucJp(const std::uint8_t* data, std::uint32_t n, ByteBuffer& out, bool widen) const;
  void eucJpToSjis(const std::uint8_t* data, std::uint32_t n, ByteBuffer& out, bool widen) const;

  // The JIS X 0208 row and cell of an IBM-extension pair (lead 0xFA-0xFC);
  // false when the pair is not one of them.
  static bool ibmExtensionToJis(int lead, int trail, int& row, int& cell);
};

} // namespace complib
