// charset_probe OPERATION [ARGUMENT]
//
// Reads standard input, writes the result to standard output. Encoders and
// decoders:
//   b64enc, b64url, b64wrap [LINE], b64dec, b32enc, b32dec,
//   qpenc [LINE], qpsemicolon [LINE], qpdec, qpcompact,
//   urlenc, urloauth, url1738, url2396, urlform, urldec,
//   utf8to16, utf8to32le, utf8to32be, utf16to8, utf32to8
// The multi-form text: forms PAGE SET GET sets the input as SET (utf8,
// ansi or utf16) under the ANSI page PAGE and writes the GET form (utf8,
// ansi, utf16, or fits: "1" when the text fits the ANSI page, else "0").
// Named encodings: encode NAME, decode NAME. Encoded words: qword CHARSET,
// bword CHARSET, word CHARSET, qfolded PAGE CHARSET, bfolded PAGE CHARSET,
// words (both forms decoded to UTF-8), qwords, bwords, qtext,
// rfc2231 [DEFAULT CHARSET] (the value decoded to UTF-8).
// Lookups (no input read): name NAME (prints "page<TAB>canonical name"),
// page NUMBER (prints the canonical name), tls NAME (prints the number).
// Exit status: 0 done, 1 the operation reported a failure (its output is
// still written), 2 usage.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "complib/charset/charset_names.h"
#include "complib/charset/encoded_words.h"
#include "complib/charset/transfer_codec.h"
#include "complib/charset/url_codec.h"
#include "complib/charset/utf8_util.h"
#include "complib/core/byte_buffer.h"
#include "complib/core/lib_alloc.h"
#include "complib/core/library_globals.h"
#include "complib/core/log_sink.h"
#include "complib/core/multi_form_text.h"
#include "complib/core/text_buffer.h"

using namespace complib;

namespace {

std::string readAll() {
  std::string data;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0) data.append(buf, n);
  return data;
}

void write(const void* p, std::size_t n) {
  if (n) std::fwrite(p, 1, n, stdout);
}
void write(const TextBuffer& t) {
  write(t.getString(), t.getSize());
}
void write(const ByteBuffer& b) {
  write(b.getData(), b.getSize());
}

int usage() {
  std::fputs("usage: charset_probe OPERATION [ARGUMENT] < input > output\n", stderr);
  return 2;
}

int status(bool ok) {
  return ok ? 0 : 1;
}

int forms(int page, const std::string& set, const std::string& get, const std::string& in) {
  if (!LibraryGlobals::setCodePages(page, LibraryGlobals::oemCodePage())) return usage();
  MultiFormText t;
  if (set == "utf8")
    t.setUtf8Bytes(in.data(), std::uint32_t(in.size()));
  else if (set == "ansi")
    t.setAnsiBytes(in.data(), std::uint32_t(in.size()));
  else if (set == "utf16")
    t.setUtf16Units(reinterpret_cast<const char16_t*>(in.data()), std::uint32_t(in.size() / 2));
  else
    return usage();
  if (get == "utf8") {
    write(t.utf8Buffer());
  } else if (get == "ansi") {
    write(t.ansiBuffer());
  } else if (get == "utf16") {
    write(t.utf16Buffer().getData(), t.getUtf16Length() * 2);
  } else if (get == "fits") {
    std::printf("%d\n", t.fitsAnsi() ? 1 : 0);
  } else {
    return usage();
  }
  return 0;
}

// The encoded-word and named-encoding operations; -1 for another operation.
int headerWords(const std::string& op, const char* arg, const char* arg2, const std::string& in) {
  const auto n = std::uint32_t(in.size());
  const char* data = in.data();
  TransferCodec codec;
  TextBuffer text;
  TextBuffer input;
  input.appendBytes(data, n);
  ByteBuffer bytes;
  SilentLog log;
  if (op == "encode" && arg) {
    bytes.append(data, n);
    bytes.encodeTo(arg, text);
  } else if (op == "decode" && arg) {
    const bool ok = bytes.appendDecoded(input.getString(), arg);
    write(bytes);
    return status(ok);
  } else if (op == "qword" && arg) {
    codec.encodeQWord(data, n, arg, text);
  } else if (op == "bword" && arg) {
    codec.encodeBWord(data, n, arg, text);
  } else if (op == "word" && arg) {
    codec.encodeWord(data, n, arg, text);
  } else if ((op == "qfolded" || op == "bfolded") && arg && arg2) {
    if (op == "qfolded")
      codec.encodeQWordsFolded(data, n, std::atoi(arg), arg2, text);
    else
      codec.encodeBWordsFolded(data, n, std::atoi(arg), arg2, text);
  } else if (op == "words") {
    codec.decodeWordsToUtf8(input, log);
    text.takeFrom(input);
  } else if (op == "qwords" || op == "bwords") {
    op == "qwords" ? decodeQWords(input, bytes) : decodeBWords(input, bytes);
    write(bytes);
    return 0;
  } else if (op == "qtext") {
    int length = 0;
    char* block = decodeQText(data, n, &length);
    write(block, std::size_t(length));
    libFree(block);
    return 0;
  } else if (op == "rfc2231") {
    TextBuffer charset;
    decodeRfc2231Value(input, arg, text, charset);
  } else {
    return -1;
  }
  write(text);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string op = argv[1];
  const char* arg = argc > 2 ? argv[2] : nullptr;

  if (op == "name" && arg) {
    CharsetSpec spec;
    const bool ok = spec.setByName(arg);
    std::printf("%d\t%s\n", spec.codePage(), spec.charsetName());
    return status(ok);
  }
  if (op == "page" && arg) {
    TextBuffer name;
    const bool ok = CharsetNames::codePageToName(std::atoi(arg), name);
    std::printf("%s\n", name.getString());
    return status(ok);
  }
  if (op == "tls" && arg) {
    std::printf("%d\n", tlsVersionFromName(arg));
    return 0;
  }

  const std::string in = readAll();
  const auto n = std::uint32_t(in.size());
  const char* data = in.data();
  const char* arg2 = argc > 3 ? argv[3] : nullptr;
  const char* arg3 = argc > 4 ? argv[4] : nullptr;
  if (op == "forms" && arg && arg2 && arg3) return forms(std::atoi(arg), arg2, arg3, in);
  if (int result = headerWords(op, arg, arg2, in); result >= 0) return result;
  TransferCodec codec;
  if (arg) codec.setLineLength(std::uint32_t(std::strtoul(arg, nullptr, 10)));
  TextBuffer text;
  ByteBuffer bytes;
  bool ok = true;
  bool textOut = true;

  using TextEncoder = bool (*)(const void*, std::uint32_t, TextBuffer&);
  struct Named {
    const char* name;
    TextEncoder encode;
  };
  static const Named encoders[] = {
      {"b64enc", encodeBase64NoWrap}, {"b64url", encodeBase64UrlNoWrap}, {"b32enc", encodeBase32},
      {"urlenc", urlEncode},          {"urloauth", urlEncodeOAuth},      {"url1738", urlEncodeRfc1738},
      {"url2396", urlEncodeRfc2396},  {"urlform", urlEncodeForm},
  };
  using Conversion = bool (*)(const ByteBuffer&, ByteBuffer&);
  struct NamedConversion {
    const char* name;
    Conversion convert;
  };
  static const NamedConversion conversions[] = {
      {"utf8to16", Utf8Util::utf8ToUtf16},     {"utf8to32le", Utf8Util::utf8ToUtf32LE},
      {"utf8to32be", Utf8Util::utf8ToUtf32BE}, {"utf16to8", Utf8Util::utf16ToUtf8},
      {"utf32to8", Utf8Util::utf32ToUtf8},
  };

  bool known = false;
  for (const auto& e : encoders)
    if (op == e.name) {
      ok = e.encode(data, n, text);
      known = true;
    }
  for (const auto& c : conversions)
    if (op == c.name) {
      ByteBuffer input;
      ok = input.append(data, n) && c.convert(input, bytes);
      textOut = false;
      known = true;
    }
  if (!known) {
    textOut = false;
    known = true;
    if (op == "b64wrap") {
      ok = codec.encodeBase64(data, n, text);
      textOut = true;
    } else if (op == "qpenc") {
      ok = codec.encodeQuotedPrintable(data, n, text);
      textOut = true;
    } else if (op == "qpsemicolon") {
      ok = codec.encodeQuotedPrintableSemicolon(data, n, text);
      textOut = true;
    } else if (op == "b64dec") {
      int len = 0;
      char* block = decodeBase64Alloc(data, n, &len);
      ok = block || n == 0;
      write(block, std::size_t(len));
      libFree(block);
    } else if (op == "b32dec") {
      ok = decodeBase32(data, n, bytes);
    } else if (op == "qpdec") {
      ok = n == 0 || codec.decodeQuotedPrintable(data, n, bytes);
    } else if (op == "qpcompact") {
      ok = decodeQuotedPrintableCompact(data, n, bytes);
    } else if (op == "urldec") {
      TextBuffer t;
      bool wellFormed = true;
      ok = t.appendBytes(data, n) && urlDecode(t, bytes, &wellFormed) && wellFormed;
    } else {
      known = false;
    }
  }
  if (!known) return usage();
  if (textOut)
    write(text);
  else
    write(bytes);
  return status(ok);
}
