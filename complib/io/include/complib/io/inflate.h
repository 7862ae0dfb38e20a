// Inflate: the decoder of zlib-wrapped DEFLATE streams (RFC 1950 around
// RFC 1951 blocks), of raw DEFLATE and of Deflate64 (the 64 KiB-window
// variant found in zip entries of method 9).
//
// InflateDecoder is resumable: input comes in chunks of any size, decoded
// bytes go to a DataOutput. Output is written when a window's worth
// (windowSize bytes) has been decoded and at the end of every chunk, so
// every byte a chunk decodes has been written when inflateBlock returns.
// When the stream ends inside a chunk, `unconsumed` tells how many of the
// chunk's bytes follow it.
//
// The decoder refuses what zlib refuses. Errors log logDataInt
// "decodeErrNum" with the number, then logError "inflate decode error.":
//    1 bad zlib header          2 invalid code in the code-length code
//    3 invalid literal/length   4 output failed while writing literals
//    5 invalid distance code    6 output failed while copying a match
//    7 stored length check      8 output failed while writing stored data
//    9 Adler-32 mismatch       10 reserved block type
//   11 distance too far back   12 invalid code lengths
//   13 the source ended before the stream (inflateSource)
//
// HuffmanLookup, buildHuffmanLookup and decodeSymbol are the general
// multi-level table (root of at most 9 bits, sub-levels of at most 7); the
// decoder itself decodes through tables of its own layout.
#pragma once

#include <cstddef>
#include <cstdint>

#include "complib/core/lib_alloc.h"

namespace complib {

class DataOutput;
class DataSource;
class LogSink;
class ProgressTracker;

struct HuffmanLookup;

struct HuffmanLookupEntry {
  // Bits this entry takes at its level.
  std::uint8_t bits;
  // The decoded symbol, -1 when the entry does not end a code.
  std::int16_t symbol;
  // The next level, owned; null when none.
  HuffmanLookup* sub;
};

struct HuffmanLookup {
  // Table size minus 1 (the size is a power of two).
  std::int32_t mask;
  HuffmanLookupEntry* entries;
};

// A lookup for the canonical code of the lengths (0 = symbol unused, at
// most 15). Null when the lengths are over-subscribed (no prefix code has
// them), a length exceeds 15, count is not positive, or memory runs out.
// An incomplete set builds: its unused bit patterns decode to -2.
HuffmanLookup* buildHuffmanLookup(const std::uint8_t* lengths, std::int32_t count);
// Frees the table with all its levels and nulls the pointer; nothing for
// null.
void freeHuffmanLookup(HuffmanLookup** table);
// The symbol at the start of the bit buffer (least significant bit first),
// its bits taken off. -1 when the bits present are not enough (nothing
// taken), -2 for a pattern that is no code (or a null table).
int decodeSymbol(std::uint32_t& bitBuf, std::int32_t& bitCount, const HuffmanLookup* table);

// The fixed-code tables every decoder shares are constant data, made once
// on first use by any thread and published for the decoders. Freeing them
// withdraws the publication only: a decoder still running keeps using the
// data, and the next decoder publishes it again.
void freeFixedHuffmanTables();
bool fixedHuffmanTablesPublished();

struct InflateTestAccess;

class InflateDecoder : public LibHeapObject {
 public:
  static constexpr std::int32_t kWindow32K = 32768;
  static constexpr std::int32_t kWindow64K = 65536;

  InflateDecoder();
  InflateDecoder(const InflateDecoder&) = delete;
  InflateDecoder& operator=(const InflateDecoder&) = delete;
  virtual ~InflateDecoder();

  // 32,768 (DEFLATE) or 65,536 (Deflate64). False for any other size or
  // once the first chunk has been given.
  bool setWindowSize(std::int32_t size);
  std::int32_t windowSize() const { return windowSize_; }
  // Raw mode: no zlib header and trailer. False once the first chunk has
  // been given.
  bool setRaw(bool raw);
  bool isRaw() const { return raw_; }

  // Decodes one chunk. `unconsumed` is 0, or, when the stream ended in this
  // chunk, the chunk's bytes after its end. A chunk given after the end is
  // not read (all of it unconsumed). False on a decode error (logged as
  // above), when the window cannot be allocated (no message), or when
  // writing to the output at the end of the chunk fails (logError "Failed
  // to flush to output."). After a failure the decoder refuses every
  // further chunk with the same error.
  bool inflateBlock(const void* bytes, std::uint32_t length, std::uint32_t& unconsumed, DataOutput& output,
                    ProgressTracker* tracker, LogSink& log);

  // Reads the source in pieces of bufferSize bytes (0 = 32,768; clamped to
  // 256..262,144) and decodes them; what follows the stream is given back to
  // the source (seekRelative). An abort through the tracker ends the call
  // with true and the output incomplete. A source that ends before the
  // stream gives error 13 with logError "Inflate stream ended before its
  // end.".
  bool inflateSource(DataSource& source, std::uint32_t bufferSize, DataOutput& output,
                     ProgressTracker* tracker, LogSink& log);

  bool isFinished() const { return finished_; }
  // The trailer's checksum once read (0 before, and in raw mode).
  std::uint32_t storedAdler32() const { return storedAdler32_; }
  // The number of the error that stopped the decoder, 0 while none did.
  int errorNumber() const { return errorNum_; }
  // Bytes decoded so far.
  std::uint64_t totalOut() const { return outBase_ + pos_; }

  // Where decoded bytes go: plain functions, so the engine needs no
  // knowledge of the output classes.
  struct Sink {
    bool (*write)(void* context, const std::uint8_t* bytes, std::uint32_t count);
    void* context;
    // Optional: memory of at least `wanted` bytes (`size` says how many)
    // where the bytes of the next writes would land, so that the decoder
    // can make them there and write them from that very place; `before`
    // bytes right before it are the output's own and may be read. Null
    // when the output has none to offer. The memory stays valid until a
    // write of bytes other than its own, in order, from its start.
    std::uint8_t* (*room)(void* context, std::uint32_t wanted, std::uint32_t& size,
                          std::uint32_t& before) = nullptr;
  };

 private:
  friend struct InflateTestAccess;
  // The fast decoding loop and its compiled forms (inflate.cpp).
  struct Fast;

  bool runChunk(const std::uint8_t* in, std::uint32_t length, std::uint32_t& unconsumed, const Sink& sink,
                LogSink& log);
  bool decodeChunk(const std::uint8_t* in, std::uint32_t length, std::uint32_t& unconsumed, const Sink& sink,
                   LogSink& log);
  bool fail(int number, LogSink& log);
  bool allocWindow();
  void slide(const Sink& sink);
  void moveHistoryHome();
  bool enterDirect(const Sink& sink);
  void leaveDirect();
  bool flushBoundaries(const Sink& sink, int errNum, LogSink& log);
  bool readDynamicTables(LogSink& log);
  int fastLoop(const std::uint8_t*& in, const std::uint8_t* end, const Sink& sink, LogSink& log);

  // Decode tables of the current block (the shared fixed ones, or this
  // decoder's own dynamic ones).
  const std::uint32_t* litTable_ = nullptr;
  const std::uint32_t* distTable_ = nullptr;
  const void* fixed_ = nullptr;
  std::uint32_t* dynLit_ = nullptr;
  std::uint32_t* dynDist_ = nullptr;
  std::uint32_t clTable_[128] = {};

  bool zlibHeaderSeen_ = false;
  bool raw_ = false;
  bool started_ = false;
  bool finalSeen_ = false;
  bool finished_ = false;
  int errorNum_ = 0;
  std::uint32_t storedAdler32_ = 0;
  std::uint32_t adler_ = 1;
  std::int32_t windowSize_ = kWindow32K;
  std::uint32_t state_ = 0;

  std::uint32_t hlit_ = 0, hdist_ = 0, hclen_ = 0;
  std::uint32_t lengthIndex_ = 0;
  std::uint32_t repeatBits_ = 0, repeatBase_ = 0, repeatValue_ = 0;
  std::uint32_t copyLength_ = 0;
  std::uint32_t extraBits_ = 0;
  std::uint32_t storedRemaining_ = 0;
  std::uint8_t codeLengths_[19 + 320] = {};

  std::uint64_t bitBuf_ = 0;
  std::uint32_t bitCount_ = 0;

  // The window is a linear buffer several windows long: decoded bytes are
  // appended at pos_, history reaches back windowSize bytes, and the
  // buffer slides back only when it nears its end.
  //
  // Where the output offers room (Sink::room) whose bytes before it hold
  // the history, the decoder decodes straight into it: window_ and the
  // positions then describe that memory, starting with the history, and
  // what is written from it is not copied again. The history moves back
  // to the decoder's own buffer (home_) when the room runs out and at the
  // end of every chunk.
  std::uint8_t* window_ = nullptr;
  std::uint8_t* home_ = nullptr;
  std::size_t homeCapacity_ = 0;
  bool direct_ = false;
  std::size_t capacity_ = 0;
  std::size_t pos_ = 0;
  std::size_t flushedPos_ = 0;
  // Position in the buffer where the output reaches the next multiple of
  // windowSize: the window is written out there.
  std::size_t boundary_ = 0;
  // Bytes that slid out of the buffer's start.
  std::uint64_t outBase_ = 0;
};

}  // namespace complib
