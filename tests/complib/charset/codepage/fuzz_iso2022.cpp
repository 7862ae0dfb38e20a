// ISO-2022-JP, ISO-2022-KR and EUC-JP decoders on arbitrary bytes: no read
// past the input, and the decoded text goes back through the encoders.
#include <cstddef>
#include <cstdint>

#include "complib/core/byte_buffer.h"
#include "complib/charset/code_page_converter.h"
#include "complib/charset/iso2022_codecs.h"
#include "complib/core/log_sink.h"

// Runs the codecs directly, passing decoded or converted text back the other way, then sends the
// same input through the converter; results go unchecked, so only a crash or sanitizer report
// counts as failure.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace complib;
  std::uint32_t n = std::uint32_t(size);
  JapaneseCodec jp;
  Iso2022KrCodec kr;
  ByteBuffer sjis, euckr, eucjp, back;
  jp.iso2022JpToSjis(data, n, sjis);
  jp.sjisToIso2022Jp(sjis.getData(), sjis.getSize(), back);
  jp.sjisToIso2022Jp(data, n, back);
  // Bits 0 and 1 of the input length set the widening flag here and on the next call: length 5
  // widens only here, length 6 only there.
  jp.sjisToEucJp(data, n, eucjp, size & 1);
  jp.eucJpToSjis(data, n, back, size & 2);
  jp.eucJpToSjis(eucjp.getData(), eucjp.getSize(), back, true);
  kr.fromIso2022Kr(data, n, euckr);
  kr.toIso2022Kr(euckr.getData(), euckr.getSize(), back);
  kr.toIso2022Kr(data, n, back);
  SilentLog log;
  CodePageConverter c;
  c.setUnmappedAction(size % 9);
  c.setReplacement("?", 1);
  ByteBuffer out;
  c.convert(50220, 65001, data, n, out, log);
  c.convert(50225, 1200, data, n, out, log);
  c.convert(65001, 50222, data, n, out, log);
  c.convert(65001, 50225, data, n, out, log);
  return 0;
}
