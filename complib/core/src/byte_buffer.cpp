/*
 * Implements a growable byte array whose contents sit in a heap block, a pool block or memory
 * borrowed from a caller. Appends check the 32-bit size limit, get a larger block through
 * reallocate when room is short, then copy and advance length_. Three rules hold the state
 * together: length_ stays at or below capacity_, a null data_ goes with zero length and capacity,
 * and borrowed_ decides whether the block is given back. Edits such as reversing, swapping or
 * removing work directly on the current storage, so on a borrowed buffer they change the lender's
 * memory. Mutating calls check a magic value first and abort the process if it is wrong.
 */
#include "complib/core/byte_buffer.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "complib/core/object_pool.h"
#include "complib/core/str_util.h"
#include "complib/core/text_buffer.h"

namespace complib {
namespace {

// Lengths and capacities are 32-bit, so sums are formed in 64 bits and compared with this limit
// before they are narrowed.
constexpr std::uint64_t kMaxSize = std::numeric_limits<std::uint32_t>::max();

// Least room added by single-byte and repeated-byte appends.
constexpr std::uint32_t kByteAppendRoom = 10000;
// Longest run appendWithOrder and readWithOrder reverse.
constexpr std::uint32_t kMaxOrderedBytes = 40;
// Above this length every growth step is at least half the length, so that
// appends of every size stay amortised constant time however large the
// buffer becomes.
constexpr std::uint32_t kHalfStepFrom = 12000000;

// Saturates instead of wrapping: a growth step that overshoots the limit yields the largest
// capacity, not a small wrapped one.
std::uint32_t clampSize(std::uint64_t n) {
  return n > kMaxSize ? static_cast<std::uint32_t>(kMaxSize) : static_cast<std::uint32_t>(n);
}

// The step of the growth rule's rows: a buffer of at least `row` bytes grows
// by `row` for an append smaller than that; 0 when no row applies.
std::uint32_t rowStep(std::uint32_t length, std::uint32_t n) {
  // Ordered from largest to smallest, because rowStep returns the first row that fits. A
  // 5,000,000-byte buffer taking 100 bytes skips 12000000 and 8000000 and grows by 4000000; if it
  // takes 4,500,000 bytes, no row is both larger than the append and within the length, and the
  // result is 0.
  static constexpr std::uint32_t kRows[] = {12000000, 8000000, 4000000, 3000000,
                                            2000000,  1000000, 100000,  50000};
  for (std::uint32_t row : kRows)
    if (n < row && length >= row) return row;
  return 0;
}

// A 30,000,000-byte buffer with a row step of 12,000,000 gets 15,000,000 here; at 12,000,000 bytes
// or below the step passes through unchanged.
std::uint64_t atLeastHalfTheLength(std::uint32_t length, std::uint64_t step) {
  return length > kHalfStepFrom ? std::max<std::uint64_t>(step, length / 2) : step;
}

// Step of the growth rule: large buffers grow by large steps unless the
// append itself is at least as large.
std::uint64_t growthStep(std::uint32_t length, std::uint32_t n) {
  // The step is never smaller than n: a row is chosen only if it exceeds n, and otherwise the
  // maximum includes n. growBy relies on this for its first attempt to hold the append.
  std::uint32_t row = rowStep(length, n);
  return atLeastHalfTheLength(length, row ? row : std::max(n, ByteBuffer::kLargeBlockSize));
}

// Room the small appends (single bytes, repeated bytes, UTF-8 characters)
// add: their own figure below the first row, the row's step from there on,
// so that writing a byte at a time does not copy a large buffer every few
// thousand bytes.
std::uint64_t smallAppendRoom(std::uint32_t length, std::uint32_t n, std::uint32_t least) {
  // For one byte with a least room of 10000, a 2,000-byte buffer gets 10000 and a 60,000-byte
  // buffer gets the 50000 row.
  return atLeastHalfTheLength(length, std::max(least, rowStep(length, n)));
}

// Reads a unit low byte first on any host, one byte at a time, so p needs no alignment: bytes 34
// 12 give 0x1234.
std::uint16_t unitAt(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

void putUnit(std::uint8_t* p, std::uint16_t u) {
  p[0] = static_cast<std::uint8_t>(u);
  p[1] = static_cast<std::uint8_t>(u >> 8);
}

}  // namespace

// Returns the first match, or null for null arguments, an empty pattern or one longer than the
// memory. A match can start at size - patternLength + 1 places, so 10 bytes and a pattern of 4
// leave 7 starts; keeping memchr within those starts is what stops memcmp from reading past the
// end.
const std::uint8_t* findBytes(const void* memory, std::size_t size, const void* pattern,
                              std::size_t patternLength) {
  if (!memory || !pattern || patternLength == 0 || patternLength > size) return nullptr;
  const auto* m = static_cast<const std::uint8_t*>(memory);
  const auto* p = static_cast<const std::uint8_t*>(pattern);
  // Forward scan: memchr finds each candidate start, memcmp checks it.
  const std::uint8_t* end = m + (size - patternLength) + 1;
  for (const std::uint8_t* at = m; at < end; ++at) {
    at = static_cast<const std::uint8_t*>(std::memchr(at, p[0], end - at));
    if (!at) return nullptr;
    if (std::memcmp(at, p, patternLength) == 0) return at;
  }
  return nullptr;
}

namespace byte_buffer_testing {
// Lets a test put a live buffer into the state the destructor leaves behind, so that the next
// checked call traps.
void zeroMagic(ByteBuffer& buffer) { buffer.magic_ = 0; }
}  // namespace byte_buffer_testing

// ---------------------------------------------------------------------------
// Storage

void ByteBuffer::checkMagic() const {
  if (magic_ != kMagic) trapBadMagic(this);
}

// Writes the message and flushes it before aborting, since abort need not flush open streams.
void ByteBuffer::trapBadMagic(const ByteBuffer* self) {
  std::fprintf(stderr, "ByteBuffer %p: bad magic byte 0x%02x (destroyed or never constructed)\n",
               static_cast<const void*>(self), self->magic_);
  std::fflush(stderr);
  std::abort();
}

// Blocks of exactly kLargeBlockSize are the object pool's large-block class.
std::uint8_t* ByteBuffer::takeBlock(std::uint32_t capacity) {
  if (capacity == ObjectPool::kLargeBlockSize) return static_cast<std::uint8_t*>(ObjectPool::takeLargeBlock());
  return static_cast<std::uint8_t*>(libAlloc(capacity));
}

// The capacity alone decides where a block goes back to, so it must be the size the block was
// obtained with. A wrong capacity_ would hand a heap block to the pool or a pool block to the
// heap.
void ByteBuffer::giveUpBlock(std::uint8_t* block, std::uint32_t capacity) {
  if (capacity == ObjectPool::kLargeBlockSize)
    ObjectPool::releaseLargeBlock(block);
  else
    libFree(block);
}

void ByteBuffer::release(const OldBlock& old) {
  if (old.owned) giveUpBlock(old.data, old.capacity);
}

// Gives up owned storage (borrowed storage is only forgotten).
void ByteBuffer::dropStorage() {
  // borrowed_ is left as it was, so a caller that installs a new block afterwards has to set the
  // flag itself.
  if (data_ && !borrowed_) giveUpBlock(data_, capacity_);
  data_ = nullptr;
  length_ = 0;
  capacity_ = 0;
}

// Tests against the whole capacity, not just the length, because source bytes may also lie in the
// spare room. Addresses are compared as integers since ordering pointers into unrelated objects
// has no defined result.
bool ByteBuffer::overlapsStorage(const void* p, std::uint64_t n) const {
  if (!data_ || !p || n == 0) return false;
  auto a = reinterpret_cast<std::uintptr_t>(p);
  auto lo = reinterpret_cast<std::uintptr_t>(data_);
  return a < lo + capacity_ && lo < a + n;
}

// Moves the contents into a new block of the given capacity. With `keep`
// the old block stays alive (and is handed back through it) so that bytes
// the caller still reads from it remain valid; else it is given up here.
bool ByteBuffer::reallocate(std::uint32_t capacity, OldBlock* keep) {
  // A request below the current length is raised to it, so contents are never cut off by a
  // reallocation.
  if (capacity < length_) capacity = length_;
  // An owned heap block nobody reads from any more is resized: the heap may
  // grow it in place instead of copying. Pool-sized blocks are left to the
  // pool's own rule.
  if (!keep && data_ && !borrowed_ && capacity_ != kLargeBlockSize && capacity != kLargeBlockSize) {
    // The result goes into a local first, so a failure leaves data_ and capacity_ describing the
    // block still held.
    auto* block = static_cast<std::uint8_t*>(libRealloc(data_, capacity));
    if (!block) return false;
    data_ = block;
    capacity_ = capacity;
    return true;
  }
  std::uint8_t* block = takeBlock(capacity);
  if (!block) return false;
  if (length_) std::memcpy(block, data_, length_);
  // Borrowed memory is recorded as not owned, so release leaves it alone. This is also the point
  // where a borrowed buffer becomes an owning one, with borrowed_ cleared just below.
  OldBlock old{data_, capacity_, data_ != nullptr && !borrowed_};
  data_ = block;
  capacity_ = capacity;
  borrowed_ = false;
  if (keep)
    *keep = old;
  else
    release(old);
  return true;
}

// Grows for an append of n bytes by the growth rule. On failure nothing has changed, so the caller
// can return false with its contents intact.
bool ByteBuffer::growBy(std::uint32_t n, OldBlock* keep) {
  std::uint64_t need = std::uint64_t(length_) + n;
  if (need > kMaxSize) return false;
  std::uint32_t first = clampSize(std::uint64_t(length_) + growthStep(length_, n));
  if (reallocate(first, keep)) return true;
  // The big step may be what failed: try once more with little to spare.
  std::uint32_t retry = clampSize(need + 400);
  return reallocate(retry, keep);
}

// The fallback is tried only when it is smaller than the first request. A full 60,000-byte buffer
// appending one byte asks for 110,000 and then 70,000; at 2,000 bytes both figures are 12,000 and
// there is no second try.
bool ByteBuffer::growSmall(std::uint32_t capacity, std::uint32_t fallback) {
  if (reallocate(capacity)) return true;
  // The large step may be what failed: the small room may still be had.
  return fallback < capacity && reallocate(fallback);
}

// Copies the capacity as well as the length, so the copy keeps the same spare room. It gets a
// block of its own even if the source is borrowed, and stays without storage if the allocation
// fails.
ByteBuffer::ByteBuffer(const ByteBuffer& other) : LibObject() {
  if (!other.data_ || other.capacity_ == 0) return;
  std::uint8_t* block = takeBlock(other.capacity_);
  if (!block) return;
  if (other.length_) std::memcpy(block, other.data_, other.length_);
  data_ = block;
  length_ = other.length_;
  capacity_ = other.capacity_;
}

ByteBuffer& ByteBuffer::operator=(const ByteBuffer& other) {
  assignCopy(other);
  return *this;
}

// The block counts as completely filled: length and capacity both become size, or zero when block
// is null.
ByteBuffer::ByteBuffer(void* block, std::uint32_t size)
    : data_(static_cast<std::uint8_t*>(block)),
      length_(block ? size : 0),
      capacity_(block ? size : 0) {}

ByteBuffer::~ByteBuffer() {
  checkMagic();
  dropStorage();
  borrowed_ = false;
  // Clearing the magic value last lets a later checkMagic recognise use of a destroyed buffer or a
  // second destruction, as long as the memory has not been reused.
  magic_ = 0;
}

ByteBuffer* ByteBuffer::create() { return new (std::nothrow) ByteBuffer; }

void ByteBuffer::freeStorage() {
  checkMagic();
  dropStorage();
}

// An owned block is kept with its capacity for reuse, while borrowed memory is let go, so later
// appends cannot write into it.
void ByteBuffer::clear() {
  checkMagic();
  length_ = 0;
  if (borrowed_) {
    data_ = nullptr;
    capacity_ = 0;
    borrowed_ = false;
  }
}

// Zeroes the bytes up to length_ and keeps the storage, borrowed or owned. The memset must come
// before length_ is reset, as it takes its size from there.
void ByteBuffer::wipe() {
  checkMagic();
  if (length_) std::memset(data_, 0, length_);
  length_ = 0;
}

// Drops the pointer without freeing it, for a block whose ownership has already passed elsewhere.
void ByteBuffer::forgetStorage() {
  checkMagic();
  data_ = nullptr;
  length_ = 0;
  capacity_ = 0;
  borrowed_ = false;
}

// Hands the block to the caller and leaves the buffer empty. Borrowed memory is copied first, so
// the caller receives a block it owns in either case. If that copy cannot be allocated the result
// is null and the buffer is unchanged; null is also the result when there was no storage.
std::uint8_t* ByteBuffer::releaseStorage() {
  checkMagic();
  std::uint8_t* out = data_;
  if (data_ && borrowed_) {
    out = takeBlock(capacity_);
    if (!out) return nullptr;
    if (length_) std::memcpy(out, data_, length_);
  }
  data_ = nullptr;
  length_ = 0;
  capacity_ = 0;
  borrowed_ = false;
  return out;
}

void ByteBuffer::takeOwnership(void* block, std::uint32_t size) {
  adoptWithCapacity(block, size, size);
}

// Takes over a block of which length bytes are in use. A length above the capacity is cut to it,
// and a null block gives an empty buffer. The capacity must be the block's real size, because it
// later selects how the block is freed.
void ByteBuffer::adoptWithCapacity(void* block, std::uint32_t length, std::uint32_t capacity) {
  checkMagic();
  // Adopting the block already held must not free it first.
  if (block != data_) dropStorage();
  data_ = static_cast<std::uint8_t*>(block);
  capacity_ = block ? capacity : 0;
  length_ = std::min(block ? length : 0, capacity_);
  borrowed_ = false;
}

// Uses the caller's memory without copying; it must outlive the borrowing. Capacity equals length,
// so an append finds no room and moves the contents into an owned block first.
void ByteBuffer::borrow(void* memory, std::uint32_t size) {
  checkMagic();
  if (memory != data_) dropStorage();
  data_ = static_cast<std::uint8_t*>(memory);
  length_ = capacity_ = memory ? size : 0;
  borrowed_ = memory != nullptr;
}

// Transfers the storage along with its borrowed state, so a borrowed block remains the lender's.
// The self check matters: without it dropStorage would free the very contents being moved.
void ByteBuffer::moveFrom(ByteBuffer& other) {
  checkMagic();
  other.checkMagic();
  if (&other == this) return;
  dropStorage();
  data_ = other.data_;
  length_ = other.length_;
  capacity_ = other.capacity_;
  borrowed_ = other.borrowed_;
  other.data_ = nullptr;
  other.length_ = 0;
  other.capacity_ = 0;
  other.borrowed_ = false;
}

void ByteBuffer::moveFromOrClear(ByteBuffer* other) {
  if (other)
    moveFrom(*other);
  else
    clear();
}

bool ByteBuffer::takeTextBuffer(TextBuffer& text) {
  checkMagic();
  std::uint32_t length = 0, blockSize = 0;
  // Detaching comes first, so when there is no block to take this buffer keeps its contents and
  // false is returned.
  char* block = text.detachStorageSized(&length, &blockSize);
  if (!block) return false;
  adoptWithCapacity(block, length, blockSize);
  return true;
}

// Replaces the contents with an owned copy that has the other buffer's capacity. If allocation
// fails the old contents are gone too: the buffer ends up empty and the result is false.
bool ByteBuffer::assignCopy(const ByteBuffer& other) {
  checkMagic();
  if (&other == this) return true;
  if (!other.data_ || other.capacity_ == 0) {
    dropStorage();
    borrowed_ = false;
    return true;
  }
  // The new block is filled before the old storage goes: the other buffer
  // may borrow memory that lies in ours.
  std::uint8_t* block = takeBlock(other.capacity_);
  if (block && other.length_) std::memcpy(block, other.data_, other.length_);
  dropStorage();
  borrowed_ = false;
  if (!block) return false;
  data_ = block;
  length_ = other.length_;
  capacity_ = other.capacity_;
  return true;
}

// The copy is made before the old storage is dropped, so bytes may point into this buffer. Null or
// zero-length input empties the buffer and succeeds; a failed allocation empties it and returns
// false.
bool ByteBuffer::assignBytes(const void* bytes, std::uint32_t n) {
  checkMagic();
  std::uint8_t* block = nullptr;
  if (bytes && n) {
    block = takeBlock(n);
    if (block) std::memcpy(block, bytes, n);
  }
  dropStorage();
  borrowed_ = false;
  if (!block) return !(bytes && n);
  data_ = block;
  length_ = capacity_ = n;
  return true;
}

// Gives callers a non-null pointer even for an empty buffer. Without storage it installs four zero
// bytes but leaves the length at 0, so they count as room, not content.
std::uint8_t* ByteBuffer::ensureStorage() {
  checkMagic();
  if (data_) return data_;
  std::uint8_t* block = takeBlock(4);
  if (!block) return nullptr;
  std::memset(block, 0, 4);
  data_ = block;
  capacity_ = 4;
  length_ = 0;
  borrowed_ = false;
  return data_;
}

// ---------------------------------------------------------------------------
// Size and single bytes

std::uint8_t* ByteBuffer::pointerAt(std::uint32_t i) {
  return data_ && i < length_ ? data_ + i : nullptr;
}

const std::uint8_t* ByteBuffer::pointerAt(std::uint32_t i) const {
  return data_ && i < length_ ? data_ + i : nullptr;
}

// Never allocates: a request beyond the capacity stops at it. With capacity 100, asking for 150
// gives a length of 100, and raising the length exposes whatever bytes are already in the block.
void ByteBuffer::setSize(std::uint32_t n) {
  checkMagic();
  length_ = std::min(n, capacity_);
}

// Asks for exactly n bytes, without the growth rule, so calling it before each small append would
// reallocate each time.
bool ByteBuffer::ensureCapacity(std::uint32_t n) {
  checkMagic();
  if (n == 0 || capacity_ >= n) return true;
  return reallocate(n);
}

bool ByteBuffer::reserveRoom(std::uint32_t n) {
  checkMagic();
  std::uint64_t need = std::uint64_t(length_) + n;
  if (need > kMaxSize) return false;
  return ensureCapacity(static_cast<std::uint32_t>(need));
}

bool ByteBuffer::compact() {
  checkMagic();
  // Leaves up to four spare bytes alone: at length 100 a capacity of 104 stays, while 105 or more
  // is reduced to 104.
  if (std::uint64_t(capacity_) > std::uint64_t(length_) + 4) return reallocate(length_ + 4);
  return true;
}

// Only counts the length without trailing zero bytes; the buffer itself is not shortened.
std::uint32_t ByteBuffer::trimmedLength() const {
  std::uint32_t n = length_;
  while (n > 0 && data_[n - 1] == 0) --n;
  return n;
}

std::uint8_t ByteBuffer::byteAt(std::uint32_t i) const {
  return data_ && i < length_ ? data_[i] : 0;
}

// Needs no null check, because a nonzero length implies storage.
std::uint8_t ByteBuffer::firstByte() const { return length_ ? data_[0] : 0; }

std::uint8_t ByteBuffer::lastByte() const { return length_ ? data_[length_ - 1] : 0; }

bool ByteBuffer::containsByte(std::uint8_t b) const {
  return length_ && std::memchr(data_, b, length_) != nullptr;
}

void ByteBuffer::replaceByte(std::uint8_t from, std::uint8_t to) {
  checkMagic();
  std::replace(data_, data_ + length_, from, to);
}

// ---------------------------------------------------------------------------
// Appending

// Appends n bytes (reversed when asked) by the growth rule. The bytes may
// lie anywhere in this buffer's storage: the old block outlives the copy.
bool ByteBuffer::appendWith(const void* bytes, std::uint32_t n, bool reversed) {
  // False means the limit or an allocation stopped the append and the contents are unchanged; null
  // or empty input counts as success.
  checkMagic();
  if (!bytes || n == 0) return true;
  if (std::uint64_t(length_) + n > kMaxSize) return false;
  // The old block outlives the growth only when the bytes lie in it.
  OldBlock old;
  OldBlock* keep = overlapsStorage(bytes, n) ? &old : nullptr;
  if (capacity_ - length_ < n && !growBy(n, keep)) return false;
  std::uint8_t* dest = data_ + length_;
  // memmove is needed because a source inside this buffer can reach into the spare room being
  // written. Reversal then works on the copied bytes at the destination.
  std::memmove(dest, bytes, n);
  if (reversed) std::reverse(dest, dest + n);
  length_ += n;
  release(old);
  return true;
}

// Grows to precisely the needed size, leaving no spare room, which suits a last or only append
// rather than a series.
bool ByteBuffer::appendExact(const void* bytes, std::uint32_t n) {
  checkMagic();
  if (!bytes || n == 0) return true;
  std::uint64_t need = std::uint64_t(length_) + n;
  if (need > kMaxSize) return false;
  OldBlock old;
  OldBlock* keep = overlapsStorage(bytes, n) ? &old : nullptr;
  if (capacity_ < need && !reallocate(static_cast<std::uint32_t>(need), keep)) return false;
  std::memmove(data_ + length_, bytes, n);
  length_ += n;
  release(old);
  return true;
}

bool ByteBuffer::appendByteGrowing(std::uint8_t b) {
  checkMagic();
  if (length_ == kMaxSize) return false;
  if (capacity_ == length_ && !growSmall(clampSize(length_ + smallAppendRoom(length_, 1, kByteAppendRoom)),
                                         clampSize(std::uint64_t(length_) + kByteAppendRoom)))
    return false;
  data_[length_++] = b;
  return true;
}

// The room is added on top of the needed size: 500 bytes on a full 1,000-byte buffer ask for 1,500
// + 10,000 = 11,500.
bool ByteBuffer::appendRepeated(std::uint8_t b, std::uint32_t count) {
  checkMagic();
  if (count == 0) return true;
  std::uint64_t need = std::uint64_t(length_) + count;
  if (need > kMaxSize) return false;
  if (capacity_ < need && !growSmall(clampSize(need + smallAppendRoom(length_, count, kByteAppendRoom)),
                                     clampSize(need + kByteAppendRoom)))
    return false;
  std::memset(data_ + length_, b, count);
  length_ += count;
  return true;
}

// Encodes the low 16 bits of unit and returns the number of bytes appended, or 0 on failure. 0x41
// takes one byte, 0xE9 becomes C3 A9, and 0x20AC becomes E2 82 AC.
int ByteBuffer::appendUtf8Char(std::uint32_t unit) {
  checkMagic();
  std::uint32_t u = unit & 0xFFFF;
  std::uint8_t bytes[3];
  int k;
  if (u <= 0x7F) {
    bytes[0] = static_cast<std::uint8_t>(u);
    k = 1;
  } else if (u <= 0x7FF) {
    bytes[0] = static_cast<std::uint8_t>(0xC0 | (u >> 6));
    bytes[1] = static_cast<std::uint8_t>(0x80 | (u & 0x3F));
    k = 2;
  } else {
    bytes[0] = static_cast<std::uint8_t>(0xE0 | ((u >> 12) & 0x0F));
    bytes[1] = static_cast<std::uint8_t>(0x80 | ((u >> 6) & 0x3F));
    bytes[2] = static_cast<std::uint8_t>(0x80 | (u & 0x3F));
    k = 3;
  }
  std::uint64_t need = std::uint64_t(length_) + k;
  if (need > kMaxSize) return 0;
  if (capacity_ < need && !growSmall(clampSize(length_ + smallAppendRoom(length_, k, kLargeBlockSize)),
                                     clampSize(std::uint64_t(length_) + kLargeBlockSize)))
    return 0;
  std::memcpy(data_ + length_, bytes, k);
  length_ += k;
  return k;
}

bool ByteBuffer::appendBuffer(const ByteBuffer& other) {
  return appendWith(other.data_, other.length_, false);
}

bool ByteBuffer::appendText(const TextBuffer& text) {
  return appendWith(text.getString(), text.getSize(), false);
}

bool ByteBuffer::appendCString(const char* text) {
  checkMagic();
  if (!text) return true;
  std::size_t n = std::strlen(text);
  if (n > kMaxSize) return false;
  return appendWith(text, static_cast<std::uint32_t>(n), false);
}

// Appends the units low byte first together with their zero terminator, so "ab" adds 6 bytes. A
// null pointer adds the two terminator bytes alone.
bool ByteBuffer::appendUtf16String(const char16_t* text) {
  checkMagic();
  if (!text) {
    static const std::uint8_t kZero[2] = {0, 0};
    return appendWith(kZero, 2, false);
  }
  std::size_t units = 0;
  while (text[units]) ++units;
  std::uint64_t n = (std::uint64_t(units) + 1) * 2;
  if (n > kMaxSize) return false;
  if constexpr (std::endian::native == std::endian::little) {
    return appendWith(text, static_cast<std::uint32_t>(n), false);
  } else {
    if (std::uint64_t(length_) + n > kMaxSize) return false;
    OldBlock old;
    if (capacity_ - length_ < n && !growBy(static_cast<std::uint32_t>(n), &old)) return false;
    std::uint8_t* dest = data_ + length_;
    // The loop runs through index units inclusive, which writes the terminator. The old block is
    // kept until here because text may lie in it.
    for (std::size_t i = 0; i <= units; ++i) putUnit(dest + 2 * i, text[i]);
    length_ += static_cast<std::uint32_t>(n);
    release(old);
    return true;
  }
}

// Clips the range to what the source holds: start 8 and count 5 on a 10-byte source append 2
// bytes. A start at or past the end appends nothing and still succeeds.
bool ByteBuffer::appendRange(const ByteBuffer& source, std::uint32_t start, std::uint32_t count) {
  checkMagic();
  if (start >= source.length_) return true;
  return appendWith(source.data_ + start, std::min(count, source.length_ - start), false);
}

bool ByteBuffer::appendExactRange(const ByteBuffer& source, std::uint32_t start,
                                  std::uint32_t count) {
  checkMagic();
  // Unlike appendRange, a range that does not fit is refused. Subtracting start from the length,
  // once start is known to be smaller, avoids the overflow that start + count could have.
  if (start >= source.length_ || count > source.length_ - start) return false;
  return appendWith(source.data_ + start, count, false);
}

bool ByteBuffer::appendMaybeReversed(const void* bytes, std::uint32_t n, bool reverse) {
  return appendWith(bytes, n, reverse);
}

// Only the reversing case has the 40-byte limit; with keepOrder set a run of any length goes
// through.
bool ByteBuffer::appendWithOrder(bool keepOrder, const void* bytes, std::uint32_t n) {
  checkMagic();
  if (n == 0) return true;
  if (!keepOrder && n > kMaxOrderedBytes) return false;
  return appendWith(bytes, n, !keepOrder);
}

bool ByteBuffer::appendUInt16(std::uint16_t v) {
  std::uint8_t b[2];
  StrUtil::putUInt16(true, v, b);
  return append(b, 2);
}

bool ByteBuffer::appendUInt16BE(std::uint16_t v) {
  std::uint8_t b[2];
  StrUtil::putUInt16(false, v, b);
  return append(b, 2);
}

bool ByteBuffer::appendInt32(std::uint32_t v) {
  std::uint8_t b[4];
  StrUtil::putUInt32(true, v, b);
  return append(b, 4);
}

bool ByteBuffer::appendUInt32BE(std::uint32_t v) {
  std::uint8_t b[4];
  StrUtil::putUInt32(false, v, b);
  return append(b, 4);
}

bool ByteBuffer::appendUInt64(std::uint64_t v) {
  std::uint8_t b[8];
  // The value is passed as its low word and then its high word; the first argument selects the
  // byte order.
  StrUtil::putUInt64(true, static_cast<std::uint32_t>(v), static_cast<std::uint32_t>(v >> 32), b);
  return append(b, 8);
}

bool ByteBuffer::appendUInt64BE(std::uint64_t v) {
  std::uint8_t b[8];
  StrUtil::putUInt64(false, static_cast<std::uint32_t>(v), static_cast<std::uint32_t>(v >> 32), b);
  return append(b, 8);
}

// Copies n bytes out, reversed unless keepOrder is set. The 40-byte limit applies in both orders
// here, and a range past the end fails without touching dest.
bool ByteBuffer::readWithOrder(bool keepOrder, std::uint32_t start, std::uint32_t n,
                               void* dest) const {
  if (!dest || n > kMaxOrderedBytes) return false;
  if (std::uint64_t(start) + n > length_) return false;
  if (n == 0) return true;
  auto* out = static_cast<std::uint8_t*>(dest);
  std::memmove(out, data_ + start, n);
  if (!keepOrder) std::reverse(out, out + n);
  return true;
}

// ---------------------------------------------------------------------------
// Editing in place

bool ByteBuffer::prepend(const void* bytes, std::uint32_t n) {
  checkMagic();
  if (!bytes || n == 0) return true;
  std::uint64_t need = std::uint64_t(length_) + n;
  if (need > kMaxSize) return false;
  // Bytes from our own storage would be moved by the shift below: take a
  // copy of them first.
  std::uint8_t* copy = nullptr;
  if (overlapsStorage(bytes, n)) {
    copy = static_cast<std::uint8_t*>(libAlloc(n));
    if (!copy) return false;
    std::memcpy(copy, bytes, n);
    bytes = copy;
  }
  // Room is made to the exact size, and a failure still passes through libFree below so that the
  // temporary copy is released.
  bool ok = ensureCapacity(static_cast<std::uint32_t>(need));
  if (ok) {
    if (length_) std::memmove(data_ + n, data_, length_);
    std::memcpy(data_, bytes, n);
    length_ += n;
  }
  libFree(copy);
  return ok;
}

// Signed arguments let negative positions and counts be ignored. On 10 bytes, position 2 and count
// 3 move the last 5 bytes down and leave 7; position 7 and count 5 cut the buffer to 7.
void ByteBuffer::removeRange(std::int32_t pos, std::int32_t n) {
  checkMagic();
  if (pos < 0 || n <= 0) return;
  auto p = static_cast<std::uint32_t>(pos);
  auto count = static_cast<std::uint32_t>(n);
  if (p >= length_) return;
  if (count > length_ - p) {
    length_ = p;
    return;
  }
  std::memmove(data_ + p, data_ + p + count, length_ - p - count);
  length_ -= count;
}

void ByteBuffer::removeFirst(std::uint32_t n) {
  checkMagic();
  if (n == 0) return;
  // Removing everything goes through clear, so a borrowed buffer also lets go of its memory in
  // this case.
  if (n >= length_) {
    clear();
    return;
  }
  std::memmove(data_, data_ + n, length_ - n);
  length_ -= n;
}

std::uint32_t ByteBuffer::dropLast(std::uint32_t n) {
  checkMagic();
  length_ -= std::min(n, length_);
  return length_;
}

void ByteBuffer::reverse() {
  checkMagic();
  std::reverse(data_, data_ + length_);
}

// Exchanges the bytes of each pair; an odd last byte stays where it is.
void ByteBuffer::swap16() {
  checkMagic();
  for (std::uint32_t i = 0; i + 1 < length_; i += 2) std::swap(data_[i], data_[i + 1]);
}

// Reverses each group of four and then the shorter tail: 1 2 3 4 5 6 7 becomes 4 3 2 1 7 6 5. In a
// tail of three the middle byte already has its place, so one swap is enough.
void ByteBuffer::swap32() {
  checkMagic();
  std::uint32_t i = 0;
  for (; length_ - i >= 4; i += 4) std::reverse(data_ + i, data_ + i + 4);
  std::uint32_t tail = length_ - i;
  if (tail == 2) std::swap(data_[i], data_[i + 1]);
  if (tail == 3) std::swap(data_[i], data_[i + 2]);
}

bool ByteBuffer::assignXor(const ByteBuffer& a, const ByteBuffer& b) {
  checkMagic();
  if (a.length_ != b.length_) return false;
  std::uint32_t n = a.length_;
  if (n == 0) {
    clear();
    return true;
  }
  // When this is a or b its capacity already holds n, so nothing moves.
  if (!ensureCapacity(n)) return false;
  // Both inputs are read at i before the result is stored there, so the target may be a or b
  // itself.
  for (std::uint32_t i = 0; i < n; ++i) data_[i] = a.data_[i] ^ b.data_[i];
  length_ = n;
  return true;
}

// Replaces matches from left to right and returns their number. The search runs over the old
// contents, so inserted text is not searched again and matches do not overlap: "aaa" with "aa"
// replaced by "b" gives "ba" and 1. A null or empty replacement deletes the matches. A result of 0
// means the contents are unchanged, whether nothing matched or memory ran out.
std::uint32_t ByteBuffer::replaceAll(const void* pattern, std::uint32_t patternLength,
                                     const void* replacement, std::uint32_t replacementLength) {
  checkMagic();
  if (!pattern || patternLength == 0 || length_ == 0 || !data_) return 0;
  if (!findBytes(data_, length_, pattern, patternLength)) return 0;

  // The old contents stay aside (and intact) until the new ones are built,
  // so pattern and replacement may lie in them.
  OldBlock old{data_, capacity_, !borrowed_};
  const std::uint8_t* src = data_;
  std::uint32_t oldLength = length_;
  // Starts at the old length, enough if the text shrinks or keeps its size; append enlarges the
  // block if replacements make it longer.
  std::uint8_t* block = takeBlock(oldLength);
  if (!block) return 0;
  data_ = block;
  capacity_ = oldLength;
  length_ = 0;
  borrowed_ = false;

  std::uint32_t count = 0;
  std::uint32_t pos = 0;
  bool ok = true;
  for (;;) {
    const std::uint8_t* hit = findBytes(src + pos, oldLength - pos, pattern, patternLength);
    if (!hit) {
      ok = append(src + pos, oldLength - pos);
      break;
    }
    auto at = static_cast<std::uint32_t>(hit - src);
    ok = append(src + pos, at - pos) &&
         (!replacement || replacementLength == 0 || append(replacement, replacementLength));
    if (!ok) break;
    ++count;
    pos = at + patternLength;
    if (pos >= oldLength) break;
  }
  if (!ok) {
    // Gives up the partly built block and reinstates the saved one, including its borrowed state,
    // so a failure partway leaves no half-replaced text.
    giveUpBlock(data_, capacity_);
    data_ = old.data;
    capacity_ = old.capacity;
    length_ = oldLength;
    borrowed_ = !old.owned;
    return 0;
  }
  release(old);
  return count;
}

// ---------------------------------------------------------------------------
// Searching and comparing

const std::uint8_t* ByteBuffer::find(const void* pattern, std::uint32_t n) const {
  return data_ ? findBytes(data_, length_, pattern, n) : nullptr;
}

// The offset is 0 both for a match at the start and for no match, so found has to be checked.
std::uint32_t ByteBuffer::indexOf(const void* pattern, std::uint32_t n, bool& found) const {
  const std::uint8_t* hit = find(pattern, n);
  found = hit != nullptr;
  return hit ? static_cast<std::uint32_t>(hit - data_) : 0;
}

bool ByteBuffer::startsWith(const void* pattern, std::uint32_t n) const {
  if (!pattern || n > length_) return false;
  return n == 0 || std::memcmp(data_, pattern, n) == 0;
}

// A limit of 0, or one past the end, searches everything. Otherwise the match must lie completely
// within the first limit bytes. Empty text is found whenever there is storage.
bool ByteBuffer::containsText(const char* text, std::uint32_t limit) const {
  if (!text || !data_) return false;
  std::uint32_t span = (limit == 0 || limit >= length_) ? length_ : limit;
  std::size_t n = std::strlen(text);
  if (n == 0) return true;
  return findBytes(data_, span, text, n) != nullptr;
}

bool ByteBuffer::equals(const ByteBuffer& other) const {
  return length_ == other.length_ &&
         (length_ == 0 || std::memcmp(data_, other.data_, length_) == 0);
}

bool ByteBuffer::equalsBytes(const void* bytes, std::uint32_t n) const {
  // Comparing with zero bytes is settled before the pointer is looked at, so null with n of 0
  // equals an empty buffer.
  if (n == 0) return length_ == 0;
  if (!bytes || n != length_) return false;
  return std::memcmp(data_, bytes, n) == 0;
}

// Checks the first n bytes, or all of them when n is 0 or too large; an empty buffer counts as
// ASCII.
bool ByteBuffer::isAscii(std::uint32_t n) const {
  std::uint32_t span = (n == 0 || n >= length_) ? length_ : n;
  for (std::uint32_t i = 0; i < span; ++i)
    if (data_[i] & 0x80) return false;
  return true;
}

// ---------------------------------------------------------------------------
// 16-bit units

void ByteBuffer::removeUnit16(std::uint16_t unit) {
  checkMagic();
  if (unit == 0 || length_ < 2) return;
  std::uint32_t units = length_ / 2, kept = 0;
  for (std::uint32_t i = 0; i < units; ++i) {
    std::uint16_t u = unitAt(data_ + 2 * i);
    // Compacts in place: kept never runs ahead of i, so no unread unit is overwritten. The new
    // length is even, which drops an odd last byte.
    if (u != unit) putUnit(data_ + 2 * kept++, u);
  }
  length_ = 2 * kept;
}

void ByteBuffer::replaceUnit16(std::uint16_t from, std::uint16_t to) {
  checkMagic();
  // Zero is refused on both sides, so this call neither removes nor creates zero units.
  if (from == 0 || to == 0) return;
  for (std::uint32_t i = 0; i + 1 < length_; i += 2)
    if (unitAt(data_ + i) == from) putUnit(data_ + i, to);
}

// Cuts at the first match but leaves a zero unit in its place as terminator: a b ; c cut at ;
// becomes a b 0, 6 bytes long. Without a match only an odd last byte is dropped.
void ByteBuffer::truncateAtUnit16(std::uint16_t unit) {
  checkMagic();
  if (unit == 0) return;
  std::uint32_t units = length_ / 2;
  for (std::uint32_t i = 0; i < units; ++i) {
    if (unitAt(data_ + 2 * i) == unit) {
      putUnit(data_ + 2 * i, 0);
      length_ = 2 * i + 2;
      return;
    }
  }
  length_ = 2 * units;
}

// Gives each byte a zero high byte, so 41 E9 becomes 41 00 E9 00. The result is built in a
// separate block, and on failure the buffer is unchanged.
bool ByteBuffer::widenToUtf16() {
  checkMagic();
  if (length_ == 0) return true;
  std::uint64_t n = std::uint64_t(length_) * 2;
  if (n > kMaxSize) return false;
  std::uint8_t* block = takeBlock(static_cast<std::uint32_t>(n));
  if (!block) return false;
  for (std::uint32_t i = 0; i < length_; ++i) {
    block[2 * i] = data_[i];
    block[2 * i + 1] = 0;
  }
  dropStorage();
  data_ = block;
  length_ = capacity_ = static_cast<std::uint32_t>(n);
  borrowed_ = false;
  return true;
}

// Keeps the low byte of each unit and discards the high byte whatever its value. Working upwards
// in place is sound because the read index 2 * i is never behind i. An odd last byte is kept: 5
// bytes become 3.
void ByteBuffer::narrowUtf16() {
  checkMagic();
  std::uint32_t kept = (length_ + 1) / 2;
  for (std::uint32_t i = 0; i < kept; ++i) data_[i] = data_[2 * i];
  length_ = kept;
}

// Maps each unit by itself and writes one unit back, so the length never changes and an odd last
// byte is left alone.
void ByteBuffer::upperCaseUtf16() {
  checkMagic();
  for (std::uint32_t i = 0; i + 1 < length_; i += 2)
    putUnit(data_ + i, CharCase16::toUpper16(unitAt(data_ + i)));
}

void ByteBuffer::lowerCaseUtf16() {
  checkMagic();
  for (std::uint32_t i = 0; i + 1 < length_; i += 2)
    putUnit(data_ + i, CharCase16::toLower16(unitAt(data_ + i)));
}

// Looks only at the high bytes, at odd offsets: 41 00 E9 00 passes and AC 20 does not. An empty
// buffer gives false.
bool ByteBuffer::isLatin1Utf16() const {
  if (length_ == 0) return false;
  for (std::uint32_t i = 1; i < length_; i += 2)
    if (data_[i] != 0) return false;
  return true;
}

}  // namespace complib
