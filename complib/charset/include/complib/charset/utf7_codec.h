// UTF-7 (RFC 2152, code page 65000) and its modified form, which shifts
// with '&' and writes ',' in place of '/' in its base64 alphabet.
//
// UTF-16 is read and written as 16-bit units in host order. The standard
// encoder shifts everything but letters, digits, ' ( ) , - . / : ? and
// white space (so the optional characters ! " # $ % * ; < = > @ [ \ ] ^ `
// { | } are encoded too); the modified encoder writes the optional
// characters, '_', '+' and '!' directly and shifts only '&', '/', '~' and
// non-ASCII. A run is always closed by '-'. A leading U+FEFF is skipped.
#pragma once

namespace complib {

class ByteBuffer;

class Utf7Codec {
public:
  // Append the UTF-7 text of the units in utf16 (an odd last byte is
  // ignored); always true.
  static bool encode(const ByteBuffer& utf16, ByteBuffer& out);
  static bool encodeModified(const ByteBuffer& utf16, ByteBuffer& out);
  // Append the UTF-16 units of the UTF-7 text. True when the input was well
  // formed; false (with everything decodable still written) after a run
  // that wrote nothing, leftover non-zero bits or a byte above 0x7F, which
  // is written as the unit of its own value (U+0080-U+00FF).
  static bool decode(const ByteBuffer& utf7, ByteBuffer& out);
  static bool decodeModified(const ByteBuffer& utf7, ByteBuffer& out);
};

} // namespace complib
