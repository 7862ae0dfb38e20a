// The code-page table store: turns the stored table text of each supported
// code page, on first use and once per process, into the lookup structures
// the converter reads:
//
//   to Unicode:   a CharsetTableBlock (256 units indexed by the byte) for a
//                 single-byte page, a CharMapHash keyed by the character's
//                 bytes for a multibyte page;
//   from Unicode: a CharMapHash keyed by the UTF-16LE unit;
//
// and for a multibyte page, made from those when first asked for, direct
// tables indexed by lead and trail byte and by BMP unit (below).
//
// Tables are built lazily, per page and per direction. Any thread may ask
// for them: a finished table is published with a compare-and-swap, so two
// threads that build the same table at once keep the first one published
// and the loser frees its own and uses the winner's. Published tables are
// never changed. freeCodePageTables (part of the library's global clean-up)
// frees them all; it must not run while conversions are in progress.
//
// Stored table text: a marker character ('x': stored as it is; anything
// else: a compressed block, which this build does not read) and base64 of
// the payload. The payload starts with 'a' (bytes 01-7F are ASCII) or not,
// then 'd' (diff format) or not (complete format):
//   complete: byte delta (8 bits) + unit delta (16 bits) entries ended by a
//             0 byte, then character delta (16 bits) + unit delta entries
//             ended by a 16-bit 0; deltas wrap and start from 0;
//   diff:     removed units (16 bits) ended by 0000, single-byte changes
//             (byte, unit) ended by a 0 byte, double-byte changes
//             (lead, trail, unit) ended by 00 00.
// All 16-bit fields are little-endian.
#pragma once

#include <cstdint>

#include "complib/core/lib_alloc.h"

namespace complib {

class CharMapHash;
class LogSink;

class CharsetTableBlock : public LibHeapObject {
public:
  virtual ~CharsetTableBlock() = default;
  // A new block, all values 0, or null when memory runs out.
  static CharsetTableBlock* create();
  // The UTF-16 unit of each byte; 0 means no mapping (byte 0 is always 0).
  std::uint16_t values[256] = {};
};

// Fills the table from a stored text. A text that does not decode, a
// compressed text, or a diff payload for a multibyte-keyed table leaves the
// entries unchanged (the ASCII flag is still taken from a payload).
void loadCodePageTable(const char* text, CharMapHash& table, bool keyIsUnicode, LogSink& log);
// Inserts every mapping of a complete-format body (n bytes). Walks stop at
// the end of the body even when a terminator is missing.
void buildFromComplete(const std::uint8_t* body, std::uint32_t n, CharMapHash& table, bool keyIsUnicode,
                       LogSink& log);
// Applies a diff-format body to a Unicode-keyed table.
void buildFromDiffs(const std::uint8_t* body, std::uint32_t n, CharMapHash& table, LogSink& log);
// values[1..255] from a byte-keyed table (identity for 1-127 when the table
// is ASCII-compatible); value 0 stays 0.
void fillCharsetTableBlock(const CharMapHash& hash, CharsetTableBlock& block, LogSink& log);

// Build and publish a page's table for one direction when it is absent.
// Pages outside the supported list are ignored.
void ensureHashToUnicode(int page, LogSink& log);
void ensureHashFromUnicode(int page, LogSink& log);

// The published structures (null when not built or unsupported).
const CharsetTableBlock* singleByteToUnicode(int page);
const CharMapHash* multibyteToUnicode(int page);
const CharMapHash* fromUnicodeTable(int page);

// Direct lookup tables of a multibyte page, made from its two published
// tables the first time a conversion asks for them, and kept like them
// until freeCodePageTables. For every key they hold what the table's own
// lookup gives, where that is one UTF-16 unit other than U+0000 and the
// surrogates (to Unicode) or one or two bytes (from Unicode); every other
// entry is 0, and the converter then asks the table itself. The stored
// table texts are not changed by them.
struct DirectToUnicode {
  bool asciiCompatible;
  // The unit of a byte 0x80-0xFF on its own (0 below 0x80, and for a lead
  // byte of which a pair is left out of pair[]).
  std::uint16_t single[256];
  // The unit of a lead byte 0x80-0xFF and its trail byte: pair[lead - 0x80][trail].
  std::uint16_t pair[128][256];
};
struct DirectFromUnicode {
  bool asciiCompatible;
  // For each BMP unit: 0x01-0xFF a one-byte value; 0x100 and above a
  // two-byte value, its first byte in the high 8 bits.
  std::uint16_t bmp[65536];
};

// The direct tables of a multibyte page, built (with the tables they come
// from) when absent. Null for a page without them (single-byte or
// unsupported pages) and when memory runs out.
const DirectToUnicode* directToUnicode(int page, LogSink& log);
const DirectFromUnicode* directFromUnicode(int page, LogSink& log);

// Number of direct tables this process has built and published so far
// (not counted by codePageTablesPublished).
std::uint64_t directTablesPublished();

// Supported pages: 96 single-byte pages and 10 multibyte ones (52936 shares
// the tables of 936).
bool isSingleBytePage(int page);
bool isMultibytePage(int page);
inline bool isSupportedCodePage(int page) { return isSingleBytePage(page) || isMultibytePage(page); }

// The 752-byte block that maps JIS X 0208 rows 0x79-0x7C to Shift_JIS:
// entry (row - 0x79) * 94 + (cell - 0x21) holds the pair. Decoded on first
// call and kept; null only when memory runs out.
const std::uint8_t* getIso2022JpTable();

// Frees every published table and the auxiliary block; later use builds
// them again. Called by the library's global clean-up.
void freeCodePageTables();

// Number of tables (and auxiliary blocks) this process has built and
// published so far; for tests that check each is built once.
std::uint64_t codePageTablesPublished();

} // namespace complib
