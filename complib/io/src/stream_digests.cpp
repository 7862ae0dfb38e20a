// Operations of the core's and the charset's classes that read a data
// source or write a data output: the MD5 of buffers and sources, the CRC-32
// of a file and the transfer encoders' output forms.
#include <cstring>

#include "complib/charset/transfer_codec.h"
#include "complib/core/byte_buffer.h"
#include "complib/core/checksum.h"
#include "complib/core/lib_alloc.h"
#include "complib/core/log_sink.h"
#include "complib/core/md5.h"
#include "complib/core/multi_form_text.h"
#include "complib/core/progress.h"
#include "complib/core/str_util.h"
#include "complib/core/text_buffer.h"
#include "complib/io/data_output.h"
#include "complib/io/data_source.h"

namespace complib {

namespace {

constexpr std::uint32_t kBase64Piece = 256;
constexpr std::uint32_t kQpPiece = 2000;
// Input lines the base64 encoder takes per round.
constexpr std::uint32_t kBase64LinesPerRound = 512;

// Writes text in order, in blocks of at most piece bytes: 5000 bytes with a piece of 2000 go out
// as 2000, 2000 and 1000. Empty text writes nothing and succeeds. After a failed write, the
// earlier blocks have already been sent.
bool writePieces(const TextBuffer& text, std::uint32_t piece, DataOutput& out, ProgressTracker* progress,
                 LogSink& log) {
  const char* p = text.getString();
  std::uint32_t left = text.getSize();
  while (left > 0) {
    const std::uint32_t n = left < piece ? left : piece;
    if (!out.writeBytes(p, n, progress, log)) return false;
    p += n;
    left -= n;
  }
  return true;
}

}  // namespace

// ------------------------------------------------------------------------ MD5

void Md5Context::digestText(const TextBuffer& text, std::uint8_t digest[kDigestSize]) {
  digestBytes(text.getString(), text.getSize(), digest);
}

void Md5Context::digestByteBuffer(const ByteBuffer& bytes, std::uint8_t digest[kDigestSize]) {
  digestBytes(bytes.getData(), bytes.getSize(), digest);
}

// Hashes the source from its current position to its end, block by block, so its size need not be
// known. If copy is given, it is handed the same bytes. Once reading has started, digest is filled
// in even on failure, so only the return value tells whether it covers the whole source.
bool Md5Context::digestSource(DataSource& source, ProgressTracker* tracker, LogSink& log,
                              std::uint8_t digest[kDigestSize], ByteBuffer* copy) {
  restart();
  auto* buf = static_cast<std::uint8_t*>(StrUtil::allocOrNull(DataSource::kReadBufferSize));
  if (!buf) return false;
  bool ok = true;
  int emptyReads = 0;
  while (!source.endOfStream()) {
    std::uint32_t n = 0;
    // At most kChunkSize bytes are requested, so that constant must not exceed kReadBufferSize.
    if (!source.readTracked(buf, DataSource::kChunkSize, n, tracker, log)) {
      log.logError("Failed to read data source for MD5 digest.");
      ok = false;
      break;
    }
    if (n == 0) {
      // Only consecutive empty reads count, since any data resets the counter. The limit keeps a
      // source that neither delivers nor ends from looping forever.
      if (++emptyReads >= DataSource::kMaxEmptyReads) {
        log.logError("Failed to read data source for MD5 digest.");
        ok = false;
        break;
      }
      continue;
    }
    emptyReads = 0;
    if (copy) copy->append(buf, n);
    update(buf, n);
    if (tracker && tracker->addAmount(n)) {
      log.logError("Digest MD5 aborted by application");
      ok = false;
      break;
    }
  }
  // Errors leave the loop by break rather than return, so the buffer is released here on every
  // path.
  libFree(buf);
  finish(digest);
  return ok;
}

// --------------------------------------------------------------------- CRC-32

std::uint32_t Crc32::crcOfFile(const MultiFormText& path) {
  // Runs the whole file through a copy and takes the checksum the source gathers on the way. A
  // failure yields 0, which is also the CRC-32 of an empty file, so callers cannot tell the two
  // apart by the result.
  SilentLog log;
  MultiFormText& p = const_cast<MultiFormText&>(path);
  FileDataSource* source = FileDataSource::openFileSource(p.getUtf8(), log);
  if (!source) return 0;
  // Must be set before the copy, because the checksum is built while the data passes through.
  source->crcEnabled = true;
  DataOutput discard;
  std::uint64_t copied = 0;
  const bool ok = source->copyToOutput(discard, copied, nullptr, log);
  const std::uint32_t crc = ok ? source->getCrc32() : 0;
  delete source;
  return crc;
}

// ------------------------------------------------------------ transfer codecs

bool TransferCodec::encodeBase64ToOutput(const void* data, std::uint32_t n, DataOutput& out,
                                         ProgressTracker* progress, LogSink& log) const {
  if (data == nullptr || n == 0) return true;
  // Whole input lines per round: each round's text is the encoder's text
  // of those bytes without the closing CR LF that only the end gets.
  const std::uint32_t letters = (lineLength() + 3) / 4 * 4;
  // A line length of 76 gives 76 letters and 57 input bytes; 75 is rounded up to the same. This is
  // a multiple of 3, so no '=' padding can appear before the last round.
  const std::uint32_t lineBytes = letters / 4 * 3;
  const std::uint32_t round = lineBytes * kBase64LinesPerRound;
  const auto* p = static_cast<const std::uint8_t*>(data);
  TextBuffer text;  // encoded, not yet written: always less than a piece between rounds
  while (n > 0) {
    const bool last = n <= round;
    const std::uint32_t take = last ? n : round;
    // The new text must go after what the previous round left in the buffer, so the buffer is not
    // cleared before this call.
    if (!encodeBase64(p, take, text)) return false;
    if (!last) text.shorten(2);
    p += take;
    n -= take;
    const std::uint32_t size = text.getSize();
    // Before the last round only full pieces are written: of 1000 bytes, 768 go out as three
    // pieces and 232 wait for the next round. The last round writes everything, so only the final
    // piece can be shorter.
    const std::uint32_t whole = last ? size : size / kBase64Piece * kBase64Piece;
    for (std::uint32_t at = 0; at < whole; at += kBase64Piece) {
      const std::uint32_t k = whole - at < kBase64Piece ? whole - at : kBase64Piece;
      if (!out.writeBytes(text.getString() + at, k, progress, log)) return false;
    }
    // The remainder goes through a second buffer because clearing text would destroy it.
    TextBuffer rest;
    if (whole < size && !rest.appendBytes(text.getString() + whole, size - whole)) return false;
    text.clear();
    if (rest.getSize() != 0 && !text.appendBytes(rest.getString(), rest.getSize())) return false;
  }
  return true;
}

bool TransferCodec::encodeQuotedPrintableToOutput(const void* data, std::uint32_t n, DataOutput& out,
                                                  ProgressTracker* progress, LogSink& log) const {
  if (data == nullptr || n == 0) return true;
  TextBuffer text;
  // The whole input is encoded in memory before the first write, unlike the base64 rounds, so an
  // encoding failure sends nothing to the output.
  if (!encodeQuotedPrintable(data, n, text)) return false;
  return writePieces(text, kQpPiece, out, progress, log);
}

}  // namespace complib
