// ByteBuffer: the library's growable run of arbitrary bytes.
//
// A buffer either owns its storage (a block from libAlloc) or borrows a
// caller's memory, which it never frees. Appends grow the storage by a step
// that rises with the length, so large buffers are not copied on every
// append; above 12,000,000 bytes every growth step of an append (the exact
// forms aside) is at least half the length, so filling a buffer of any
// size, even a byte at a time, costs amortised constant time per byte.
// Contents are not NUL-terminated.
//
// Every operation that changes the storage or its ownership first checks
// the object's magic byte and stops the process when it is wrong: that
// catches use of a destroyed or never-constructed buffer. Plain accessors do
// not check it.
//
// Failed allocations are reported by a false (0, null) result and leave the
// contents as they were; nothing is thrown. Out-of-range positions give 0,
// null or false and never touch memory outside the storage.
//
// Byte sources may point into the buffer's own storage: appends, prepends
// and inserts copy them before the storage moves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "complib/core/lib_object.h"

namespace complib {

class LogSink;

class ByteBuffer;
class MultiFormText;
class TextBuffer;
namespace byte_buffer_testing {
// Zeroes the magic byte, as destruction does, so that tests can show the
// next storage operation stops the process.
void zeroMagic(ByteBuffer& buffer);
}  // namespace byte_buffer_testing

// First position of the pattern in the memory; null when it is absent, when
// either pointer is null, the pattern is empty or longer than the memory.
const std::uint8_t* findBytes(const void* memory, std::size_t size, const void* pattern,
                              std::size_t patternLength);

// Two uppercase hex digits per byte, appended to out; nothing for null
// bytes or n = 0. False when out cannot grow.
bool hexEncodeToText(const void* bytes, std::uint32_t n, TextBuffer& out);

// The charset name of an "encoding" attribute in XML-like text (quoted
// with '"' or '\''); empties out first. False when there is none, when the
// value is unquoted at the end of the text or empty.
bool findEncodingName(const char* text, TextBuffer& out);

class ByteBuffer : public LibObject {
public:
  static constexpr std::uint8_t kMagic = 0xDB;
  // Capacity of the block the first growth of an empty buffer makes.
  static constexpr std::uint32_t kLargeBlockSize = 20000;

  ByteBuffer() = default;
  // Deep copy: a block of the other's capacity holding its bytes; empty when
  // the other has no storage or the allocation fails.
  ByteBuffer(const ByteBuffer& other);
  ByteBuffer& operator=(const ByteBuffer& other);
  // Adopts a block from libAlloc: length = capacity = size.
  ByteBuffer(void* block, std::uint32_t size);
  ~ByteBuffer() override;

  // A new heap buffer; null when memory is short.
  static ByteBuffer* create();

  // --- Files (compiled into complib_io; a program using them links it).
  // Each replaces the contents by the whole file (64-bit sizes; a file
  // whose size does not fit the buffer is refused before anything is
  // allocated). The capacity is the size + 4, the 4 bytes beyond the
  // length zero.
  bool loadFile(const char* utf8Path, LogSink* log);
  bool loadFileByAnsiName(const char* ansiPath, LogSink* log);
  bool loadFileByWideName(const char16_t* path, LogSink* log);
  // Writes the contents as the whole file (atomically).
  bool saveFile(const char* utf8Path, LogSink* log) const;
  // A header file: a 4-byte little-endian length H counting itself, H - 4
  // header bytes (into header), then the body (into this buffer). H must
  // be above 4 and at most maxHeader; a file shorter than 4 bytes fails.
  bool loadFileWithHeader(const char* utf8Path, ByteBuffer& header, std::uint32_t maxHeader,
                          LogSink* log);
  // Appends only the header bytes of such a file.
  bool loadFileHeader(const char* utf8Path, std::uint32_t maxHeader, LogSink* log);

  // --- Ownership
  // Gives up owned storage; length and capacity 0; the borrowed flag stays.
  void freeStorage();
  // Length 0; borrowed storage is forgotten, owned storage kept.
  void clear();
  // Overwrites the contents with zeros, then length 0.
  void wipe();
  // Forgets the storage without freeing it (it belongs elsewhere now).
  void forgetStorage();
  // Hands the storage to the caller, who frees it with libFree; the
  // buffer is left empty and not borrowed. Borrowed memory is not the
  // buffer's to give: the caller gets an owned copy of it instead (null
  // when memory is short, the buffer then unchanged).
  std::uint8_t* releaseStorage();
  // Frees owned storage and owns the block (from libAlloc): length =
  // capacity = size. A null block leaves the buffer empty.
  void takeOwnership(void* block, std::uint32_t size);
  void assignOwned(void* block, std::uint32_t size) { takeOwnership(block, size); }
  // Frees owned storage and uses the memory without owning it.
  void borrow(void* memory, std::uint32_t size);
  // Frees owned storage and owns the block with the given length and
  // capacity (length is clamped to the capacity).
  void adoptWithCapacity(void* block, std::uint32_t length, std::uint32_t capacity);
  // The text gives up its block (length and block size kept) and this
  // buffer owns it; false with both unchanged when the text cannot.
  bool takeTextBuffer(TextBuffer& text);
  // Frees owned storage and takes the other's storage, length, capacity and
  // borrowed flag; the other is left empty.
  void moveFrom(ByteBuffer& other);
  // As moveFrom; clears instead for null.
  void moveFromOrClear(ByteBuffer* other);
  // A new owned block of the other's capacity holding a copy of its bytes;
  // empty (and false) when the allocation fails.
  bool assignCopy(const ByteBuffer& other);
  // A new owned block of n bytes holding a copy; empty (and false) when the
  // allocation fails. The bytes may lie in this buffer.
  bool assignBytes(const void* bytes, std::uint32_t n);
  // Without storage, allocates 4 zero bytes (capacity 4, length 0); returns
  // the data pointer, null when that allocation fails.
  std::uint8_t* ensureStorage();

  // --- Size and storage
  std::uint32_t getSize() const { return length_; }
  std::uint32_t getCapacity() const { return capacity_; }
  std::uint8_t* getData() { return data_; }
  const std::uint8_t* getData() const { return data_; }
  bool isBorrowed() const { return borrowed_; }
  // Address of byte i; null without storage or for i outside 0..length-1.
  std::uint8_t* pointerAt(std::uint32_t i);
  const std::uint8_t* pointerAt(std::uint32_t i) const;
  // length = min(n, capacity).
  void setSize(std::uint32_t n);
  // True at once for n = 0 or capacity >= n; else reallocates to n.
  bool ensureCapacity(std::uint32_t n);
  // Room for n more bytes, exactly: a writer that knows how much it will
  // append reserves once and then grows no more. False (unchanged) when
  // length + n passes the 32-bit limit or memory is short.
  bool reserveRoom(std::uint32_t n);
  // Reallocates to length + 4 when the capacity is larger than that.
  bool compact();
  // The length without trailing zero bytes.
  std::uint32_t trimmedLength() const;

  // --- Single bytes
  std::uint8_t byteAt(std::uint32_t i) const;
  std::uint8_t firstByte() const;
  std::uint8_t lastByte() const;
  bool containsByte(std::uint8_t b) const;
  void replaceByte(std::uint8_t from, std::uint8_t to);

  // --- Appending: true on success; false when the storage cannot grow,
  // the contents then unchanged.
  bool append(const void* bytes, std::uint32_t n) {
    // The common case inline: a live buffer with room for the bytes.
    if (magic_ == kMagic && bytes && n && n <= capacity_ - length_) {
      std::memmove(data_ + length_, bytes, n);
      length_ += n;
      return true;
    }
    return appendWith(bytes, n, false);
  }
  bool appendExact(const void* bytes, std::uint32_t n);
  bool appendByte(std::uint8_t b) {
    if (magic_ == kMagic && length_ < capacity_) {
      data_[length_++] = b;
      return true;
    }
    return appendByteGrowing(b);
  }
  bool appendRepeated(std::uint8_t b, std::uint32_t count);
  // The low 16 bits as 1 to 3 UTF-8 bytes; the number appended, 0 on failure.
  int appendUtf8Char(std::uint32_t unit);
  bool appendBuffer(const ByteBuffer& other);
  // The text's bytes without its terminator.
  bool appendText(const TextBuffer& text);
  bool appendCString(const char* text);
  // The units and the terminating zero unit, little-endian; null appends
  // two zero bytes.
  bool appendUtf16String(const char16_t* text);
  // min(count, its length - start) bytes from start; nothing when start is
  // at or beyond its length.
  bool appendRange(const ByteBuffer& source, std::uint32_t start, std::uint32_t count);
  // False when start is at or beyond its length or fewer than count bytes
  // follow start.
  bool appendExactRange(const ByteBuffer& source, std::uint32_t start, std::uint32_t count);
  bool appendMaybeReversed(const void* bytes, std::uint32_t n, bool reverse);
  // keepOrder clear: the bytes reversed, for n <= 40 only.
  bool appendWithOrder(bool keepOrder, const void* bytes, std::uint32_t n);
  bool appendUInt16(std::uint16_t v);
  bool appendUInt16BE(std::uint16_t v);
  bool appendInt32(std::uint32_t v);
  bool appendUInt32BE(std::uint32_t v);
  bool appendUInt64(std::uint64_t v);
  bool appendUInt64BE(std::uint64_t v);

  // Copies n (at most 40) bytes from start as stored (keepOrder) or
  // reversed; false for a null destination, n > 40 or a range past the end.
  bool readWithOrder(bool keepOrder, std::uint32_t start, std::uint32_t n, void* dest) const;

  // --- Editing in place
  bool prepend(const void* bytes, std::uint32_t n);
  void removeRange(std::int32_t pos, std::int32_t n);
  void removeFirst(std::uint32_t n);
  std::uint32_t dropLast(std::uint32_t n);
  void reverse();
  void swap16();
  void swap32();
  bool assignXor(const ByteBuffer& a, const ByteBuffer& b);
  // Replaces every occurrence (not overlapping) of the pattern; returns the
  // number of replacements. The contents are unchanged when memory fails.
  std::uint32_t replaceAll(const void* pattern, std::uint32_t patternLength,
                           const void* replacement, std::uint32_t replacementLength);

  // --- Searching and comparing
  const std::uint8_t* find(const void* pattern, std::uint32_t n) const;
  std::uint32_t indexOf(const void* pattern, std::uint32_t n, bool& found) const;
  bool startsWith(const void* pattern, std::uint32_t n) const;
  // The string within the first limit bytes (all for 0 or limit >= length).
  bool containsText(const char* text, std::uint32_t limit) const;
  bool equals(const ByteBuffer& other) const;
  bool equalsBytes(const void* bytes, std::uint32_t n) const;
  // No byte with the high bit among the first n (all for 0 or n >= length).
  bool isAscii(std::uint32_t n) const;

  // --- 16-bit units (contents as UTF-16LE; a last odd byte is ignored)
  void removeUnit16(std::uint16_t unit);
  void replaceUnit16(std::uint16_t from, std::uint16_t to);
  void truncateAtUnit16(std::uint16_t unit);
  // Every byte becomes the unit (byte, 0); false and unchanged when memory
  // fails.
  bool widenToUtf16();
  void narrowUtf16();
  // Every unit through the library's 16-bit case mapping.
  void upperCaseUtf16();
  void lowerCaseUtf16();
  bool isLatin1Utf16() const;

  // --- Named encodings and code-page conversions. These are compiled into
  // complib_charset (they need its codecs and converter).
  //
  // Names (trimmed, any case, the whole name): "base64"/"base-64",
  // "qp-<n>" (quoted-printable, line length n; 0 or none: 76),
  // "qp"/"quoted-printable", "hex"/"hexidecimal", "asc"/"ansi" (encode only),
  // "url", "url_rfc1738", "url_rfc2396", "url_rfc3986", "url_oauth" (the
  // last three encode only).
  //
  // Decodes the text into a temporary and appends that; an unknown name
  // decodes nothing (true). False when this buffer cannot grow.
  bool appendDecoded(const char* text, const char* encoding);
  // Encodes the bytes into out (appending); an unknown name clears out.
  void encodeBytes(const char* encoding, const void* bytes, std::uint32_t n, TextBuffer& out) const;
  void encodeTo(const char* encoding, TextBuffer& out) const;
  // min(count, length - start) bytes from start; nothing when start is at
  // or beyond the length.
  void encodeRange(const char* encoding, std::uint32_t start, std::uint32_t count, TextBuffer& out) const;
  // Uppercase hex of the contents, appended.
  void appendHexTo(TextBuffer& out) const;
  // Contents as UTF-16LE: out emptied, then the text in the ANSI page or
  // UTF-8. Failures are not reported.
  void utf16ToAnsiText(TextBuffer& out) const;
  void utf16ToUtf8Text(TextBuffer& out) const;
  void utf16ToUtf8(ByteBuffer& out) const;
  // Contents in the named charset (an unknown name or code page 0: the
  // ANSI page) into the text; out is cleared first.
  void decodeCharsetTo(const char* charsetName, MultiFormText& out) const;
  // Whether the contents hold C2 or C3 followed by a byte 0x80 or above and
  // do not convert exactly from the page to UTF-8.
  bool utf8PairsFailConversion(int codePage) const;

  // --- Block padding. Schemes: 0 PKCS#7 (c bytes of value c, a whole
  // block when the length is a multiple), 1 random bytes then the count,
  // 2 random bytes, 3 zeros, 4 blanks (2-4 add nothing to a whole block).
  // pad takes a block other than 8 as 16.
  void pad(int scheme, int block);
  // This buffer becomes the source followed by its padding (schemes 0-2);
  // a block outside 1..16 is taken as 16.
  void padInto(const ByteBuffer& source, int scheme, int block);
  // Schemes 0 and 1: drops as many bytes as the last byte's value (all
  // when it exceeds the length). Always true; the padding is not checked.
  bool unpad(int scheme, int block, LogSink* log);
  // findEncodingName over the contents; contents and length unchanged.
  bool sniffEncoding(TextBuffer& out);

private:
  friend void byte_buffer_testing::zeroMagic(ByteBuffer&);

  // An old block kept alive until bytes that may lie in it have been copied.
  struct OldBlock {
    std::uint8_t* data = nullptr;
    std::uint32_t capacity = 0;
    bool owned = false;
  };

  void checkMagic() const;
  [[noreturn]] static void trapBadMagic(const ByteBuffer* self);
  static std::uint8_t* takeBlock(std::uint32_t capacity);
  static void giveUpBlock(std::uint8_t* block, std::uint32_t capacity);
  void dropStorage();
  bool overlapsStorage(const void* p, std::uint64_t n) const;

  bool reallocate(std::uint32_t capacity, OldBlock* keep = nullptr);
  bool growBy(std::uint32_t n, OldBlock* keep);
  // Reallocates to capacity, or when that fails and fallback is smaller, to
  // fallback.
  bool growSmall(std::uint32_t capacity, std::uint32_t fallback);
  static void release(const OldBlock& old);
  bool appendWith(const void* bytes, std::uint32_t n, bool reverse);
  bool appendByteGrowing(std::uint8_t b);

  std::uint8_t magic_ = kMagic;
  bool borrowed_ = false;
  std::uint8_t* data_ = nullptr;
  std::uint32_t length_ = 0;
  std::uint32_t capacity_ = 0;
};

}  // namespace complib
