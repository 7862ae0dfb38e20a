// Percent-encoding for URLs and form data, and the SSL/TLS version names.
//
// The encoders differ only in the bytes they leave as they are ("letters"
// and "digits" are the ASCII ones, whatever the locale); every other byte
// becomes '%' and two uppercase hexadecimal digits:
//   urlEncode         letters, digits and - . , _ ~
//   urlEncodeOAuth    letters, digits and - . _ ~ (RFC 5849: ',' escaped)
//   urlEncodeRfc1738  letters, digits and $ - _ . + ! * ' ( ) ,
//   urlEncodeRfc2396  letters, digits and - _ . ! ~ * ' ( )
//   urlEncodeForm     letters, digits and = &, with a blank written as '+'
// The encoders append to the output and return false only when it cannot
// grow; null data or n = 0 append nothing.
#pragma once

#include <cstdint>

namespace complib {

class ByteBuffer;
class TextBuffer;

// The encoders below are free functions; the class exists as the home of
// the family.
class UrlCodec {
public:
  virtual ~UrlCodec() = default;
};

bool urlEncode(const void* data, std::uint32_t n, TextBuffer& out);
bool urlEncodeOAuth(const void* data, std::uint32_t n, TextBuffer& out);
bool urlEncodeRfc1738(const void* data, std::uint32_t n, TextBuffer& out);
bool urlEncodeRfc2396(const void* data, std::uint32_t n, TextBuffer& out);
bool urlEncodeForm(const void* data, std::uint32_t n, TextBuffer& out);
// urlEncode of the buffer's bytes.
bool urlEncodeBuffer(const ByteBuffer& in, TextBuffer& out);
// Replaces the text by its urlEncode form; unchanged (false) when memory
// runs short.
bool urlEncodeInPlace(TextBuffer& text);

// Decodes the text up to its first NUL and appends the bytes: '+' gives a
// blank, '%' and two characters give one byte, every other byte is copied.
// The two characters after '%' are not checked (a-f and A-F both count
// 10-15; other characters give the byte their codes compute); a '%' with
// fewer than two characters after it ends the decoding, and those
// characters are dropped. *wellFormed (when given) is set to whether every
// '%' was followed by two hexadecimal digits. False only when out cannot
// grow.
bool urlDecode(const TextBuffer& text, ByteBuffer& out, bool* wellFormed = nullptr);
// Replaces the text by its decoded bytes; unchanged (false) when memory
// runs short.
bool urlDecodeInPlace(TextBuffer& text, bool* wellFormed = nullptr);

// "ssl20" 20, "ssl30" 30, "tls10" 31, "tls11" 32, "tls12" 33, compared
// after trimming, lower-casing and removing blanks and dots ("TLS 1.2" and
// " Tls12 " give 33); anything else (and null) 0.
int tlsVersionFromName(const char* name);
// Sets out to "SSL 2.0", "SSL 3.0", "TLS 1.0", "TLS 1.1" or "TLS 1.2";
// "DEFAULT" for 0 and every other number.
void tlsVersionName(int version, TextBuffer& out);

}  // namespace complib
