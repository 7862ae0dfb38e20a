// TextBuffer storage, appends, trims, comparisons, number and hex text.
#include "complib/core/text_buffer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <clocale>
#include <cstring>
#include <locale.h>
#include <new>

#include "complib/core/byte_buffer.h"
#include "complib/core/lib_alloc.h"
#include "complib/core/object_pool.h"
#include "complib/core/stable_input.h"
#include "complib/core/str_util.h"

namespace complib {

namespace {

bool isTrimAll(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isTrimBlank(unsigned char c) { return c == ' ' || c == '\t'; }
bool isTrimPunct(unsigned char c) {
  return c == '-' || c == '*' || c == '/' || c == '@' || c == '\'' || c == '"';
}

bool inLeadClass(unsigned char c, TextBuffer::LeadClass cls) {
  bool lower = c >= 'a' && c <= 'z';
  bool upper = c >= 'A' && c <= 'Z';
  bool digit = c >= '0' && c <= '9';
  switch (cls) {
    case TextBuffer::LeadClass::Digits: return digit;
    case TextBuffer::LeadClass::HexDigits:
      return digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    case TextBuffer::LeadClass::Whitespace: return isTrimAll(c);
    case TextBuffer::LeadClass::Identifier: return lower || upper || digit || c == '_';
    case TextBuffer::LeadClass::Letters: return lower || upper;
    case TextBuffer::LeadClass::LettersDigits: return lower || upper || digit;
  }
  return false;
}

// Heap blocks of this size are the object pool's small blocks.
constexpr uint32_t kSmallBlockSize = ObjectPool::kSmallBlockSize;

const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
const char kHexUpper[] = "0123456789ABCDEF";

void reverseBytes(char* s, int n) {
  for (int i = 0, j = n - 1; i < j; ++i, --j) std::swap(s[i], s[j]);
}

// Keeps the slack at zero for one growth and restores it afterwards.
class ExactFit {
public:
  explicit ExactFit(uint32_t& slack) : slack_(slack), saved_(slack) { slack_ = 0; }
  ~ExactFit() { slack_ = saved_; }

private:
  uint32_t& slack_;
  uint32_t saved_;
};

}  // namespace

// ---- lifetime ---------------------------------------------------------------

TextBuffer::TextBuffer() : text_(inline_) { inline_[0] = 0; }

TextBuffer::TextBuffer(const char* str) : TextBuffer() { append(str); }

TextBuffer::TextBuffer(const TextBuffer& other) : TextBuffer() { appendBuffer(other); }

TextBuffer::~TextBuffer() {
  magic_ = 0;
  if (heap_) freeHeapBlock(heap_, capacity_);
  inline_[0] = 0;
  text_ = nullptr;
  heap_ = nullptr;
  length_ = capacity_ = slack_ = 0;
}

TextBuffer& TextBuffer::assign(const TextBuffer& other) {
  if (&other == this) return *this;
  clearAndFree();
  appendBuffer(other);
  return *this;
}

void TextBuffer::trapBadMagic() {
  std::fputs("TextBuffer: operation on a destroyed or corrupt object\n", stderr);
  std::abort();
}

void TextBuffer::freeHeapBlock(char* block, uint32_t capacity) {
  // 202-byte blocks are the object pool's small blocks.
  if (capacity == kSmallBlockSize)
    ObjectPool::releaseSmallBlock(block);
  else
    libFree(block);
}

void TextBuffer::resetToInline() {
  heap_ = nullptr;
  capacity_ = 0;
  text_ = inline_;
  inline_[0] = 0;
  length_ = 0;
  slack_ = kDefaultSlack;
}

void TextBuffer::giveUpBlock() {
  if (heap_) freeHeapBlock(heap_, capacity_);
  resetToInline();
}

TextBuffer* TextBuffer::create() { return new (std::nothrow) TextBuffer(); }

TextBuffer* TextBuffer::createFrom(const char* str) {
  TextBuffer* t = new (std::nothrow) TextBuffer();
  if (!t) return nullptr;
  if (!t->appendExact(str)) {
    delete t;
    return nullptr;
  }
  return t;
}

TextBuffer* TextBuffer::createCopy(const TextBuffer& other) {
  TextBuffer* t = new (std::nothrow) TextBuffer();
  if (!t) return nullptr;
  if (!t->appendBufferExact(other)) {
    delete t;
    return nullptr;
  }
  return t;
}

TextBuffer* TextBuffer::createWithSlack(uint32_t slack) {
  TextBuffer* t = new (std::nothrow) TextBuffer();
  if (t) t->slack_ = slack;
  return t;
}

void TextBuffer::takeFrom(TextBuffer& other) {
  check();
  other.check();
  if (&other == this) return;
  clearAndFree();
  length_ = other.length_;
  slack_ = other.slack_;
  if (other.heap_) {
    heap_ = text_ = other.heap_;
    capacity_ = other.capacity_;
  } else {
    std::memcpy(inline_, other.inline_, other.length_ + 1);
  }
  other.resetToInline();
}

TextBuffer& TextBuffer::setGrowthSlack(uint32_t n) {
  check();
  slack_ = n;
  return *this;
}

bool TextBuffer::containsChar(char c) const {
  check();
  return length_ && std::memchr(text_, c, length_) != nullptr;
}

// ---- emptying -------------------------------------------------------------

void TextBuffer::clear() {
  check();
  text_[0] = 0;
  inline_[0] = 0;
  length_ = 0;
  slack_ = kDefaultSlack;
}

void TextBuffer::clearAndFree() {
  check();
  giveUpBlock();
}

void TextBuffer::secureClear() {
  check();
  volatile char* p = text_;
  for (uint32_t i = 0; i < length_; ++i) p[i] = 0;
  clearAndFree();
}

// ---- storage --------------------------------------------------------------

bool TextBuffer::fits(uint32_t n) const {
  uint64_t need = uint64_t(length_) + n + 1;
  return heap_ ? need <= capacity_ : need <= kInlineLimit;
}

bool TextBuffer::ensureRoom(uint32_t n) {
  check();
  uint64_t need = uint64_t(length_) + n;
  if (heap_ ? need < capacity_ : need < kInlineLimit) return true;
  uint64_t size = need + slack_ + 1;
  // A large text's slack may reach past 32 bits before the text itself
  // does: the block then takes what is left up to the limit.
  const bool large = heap_ && capacity_ > kLargeCapacity;
  if (large && size > UINT32_MAX && need < UINT32_MAX) size = UINT32_MAX;
  if (size > UINT32_MAX) return false;
  // A heap block is resized, so the heap may grow it in place instead of
  // copying; pool-sized blocks are left to the pool's own rule.
  auto resizes = [this](uint64_t bytes) {
    return heap_ && capacity_ != kSmallBlockSize && bytes != kSmallBlockSize;
  };
  auto take = [&](uint64_t bytes) {
    if (resizes(bytes)) return static_cast<char*>(libRealloc(heap_, size_t(bytes)));
    if (bytes == kSmallBlockSize) return static_cast<char*>(ObjectPool::takeSmallBlock());
    return static_cast<char*>(libAlloc(size_t(bytes)));
  };
  char* block = take(size);
  if (!block && large && slack_ > kMaxSlack) {
    // The large slack may be what failed: the capped one may still be had.
    size = need + kMaxSlack + 1;
    if (size <= UINT32_MAX) block = take(size);
  }
  if (!block) return false;
  bool hadBlock = heap_ != nullptr;
  if (!resizes(size)) {
    std::memcpy(block, text_, length_);
    if (hadBlock) freeHeapBlock(heap_, capacity_);
  }
  block[length_] = 0;
  heap_ = text_ = block;
  capacity_ = uint32_t(size);
  if (hadBlock && slack_ < kMaxSlack) slack_ = std::min<uint32_t>(capacity_ / 2, kMaxSlack);
  // Fixed-size steps would make a large text's growth quadratic.
  if (capacity_ > kLargeCapacity) slack_ = std::max(slack_, capacity_ / 8);
  return true;
}

bool TextBuffer::reserveExactly(uint64_t n) {
  return n <= UINT32_MAX && reserveRoom(uint32_t(n));
}

bool TextBuffer::reserveRoom(uint32_t n) {
  check();
  if (fits(n)) return true;
  ExactFit exact(slack_);
  return ensureRoom(n);
}

void TextBuffer::shrinkToFit() {
  check();
  if (!heap_) return;
  if (length_ < kInlineLimit) {
    std::memcpy(inline_, heap_, length_ + 1);
    freeHeapBlock(heap_, capacity_);
    heap_ = nullptr;
    capacity_ = 0;
    text_ = inline_;
    return;
  }
  if (uint64_t(length_) + 256 < capacity_) {
    char* block = static_cast<char*>(libAlloc(size_t(length_) + 1));
    if (!block) return;
    std::memcpy(block, heap_, length_ + 1);
    freeHeapBlock(heap_, capacity_);
    heap_ = text_ = block;
    capacity_ = length_ + 1;
  }
}

// ---- appending ------------------------------------------------------------

bool TextBuffer::appendRaw(const char* data, uint32_t n) {
  check();
  if (!data || n == 0) return true;
  if (!fits(n)) {
    // The source may be this buffer's own text, which the growth moves:
    // remember where it sits and find it again in the new storage.
    bool own = data >= text_ && data <= text_ + length_;
    size_t offset = own ? size_t(data - text_) : 0;
    if (!ensureRoom(n)) return false;
    if (own) data = text_ + offset;
  }
  std::memmove(text_ + length_, data, n);
  setLength(length_ + n);
  return true;
}

bool TextBuffer::measure(const char* str, uint32_t& n) {
  size_t len = std::strlen(str);
  n = uint32_t(len);
  return len <= UINT32_MAX;
}

bool TextBuffer::viaCopy(const char* str, uint32_t n, bool (TextBuffer::*op)(const char*)) {
  TextBuffer copy;
  if (!copy.appendRaw(str, n)) return false;
  return (this->*op)(copy.getString());
}

bool TextBuffer::append(const char* str) {
  check();
  if (!str || !*str) return true;
  uint32_t n;
  return measure(str, n) && appendRaw(str, n);
}

TextBuffer& TextBuffer::appendChain(const char* str) {
  append(str);
  return *this;
}

bool TextBuffer::appendBytesChecked(const void* data, uint32_t n) {
  check();
  if (!data || n == 0) return true;
  if (!appendRaw(static_cast<const char*>(data), n)) return false;
  while (length_ && text_[length_ - 1] == 0) --length_;
  return true;
}

bool TextBuffer::appendAllBytes(const void* data, uint32_t n) {
  check();
  if (!data || n == 0) return true;
  return appendRaw(static_cast<const char*>(data), n);
}

bool TextBuffer::appendExact(const char* str) {
  check();
  ExactFit exact(slack_);
  return append(str);
}

bool TextBuffer::appendStrings(const char* a, const char* b) { return appendStrings(a, b, nullptr); }

bool TextBuffer::appendStrings(const char* a, const char* b, const char* c) {
  // Joined aside: b and c may lie in this text, which appending a moves.
  TextBuffer joined;
  return joined.append(a) && joined.append(b) && joined.append(c) && appendBuffer(joined);
}

bool TextBuffer::appendTwoChars(char a, char b) {
  const char s[2] = {a, b};
  return appendRaw(s, 2);
}

bool TextBuffer::appendThreeChars(char a, char b, char c) {
  const char s[3] = {a, b, c};
  return appendRaw(s, 3);
}

bool TextBuffer::appendRepeated(char c, uint32_t n) {
  check();
  if (n == 0) return true;
  if (!fits(n) && !ensureRoom(n)) return false;
  std::memset(text_ + length_, c, n);
  setLength(length_ + n);
  return true;
}

bool TextBuffer::appendByteBuffer(const ByteBuffer& bytes) {
  return appendBytes(bytes.getData(), bytes.getSize());
}

bool TextBuffer::appendInt(int32_t v) {
  char buf[48];
  int n = intToDecimal(v, buf);
  return appendRaw(buf, uint32_t(n));
}

bool TextBuffer::appendUInt(uint32_t v) {
  char buf[48];
  int n = uintToDecimal(v, buf);
  return appendRaw(buf, uint32_t(n));
}

bool TextBuffer::appendInt64(int64_t v) { return Int64Text::appendDecimal(v, *this); }

bool TextBuffer::prepend(const char* str) {
  check();
  if (!str || !*str) return true;
  if (length_ == 0) return append(str);
  uint32_t n;
  if (!measure(str, n)) return false;
  // Part of our own text moves with the text: prepend a copy of it.
  if (isOwnText(str)) return viaCopy(str, n, &TextBuffer::prepend);
  if (!fits(n) && !ensureRoom(n)) return false;
  std::memmove(text_ + n, text_, length_ + 1);
  std::memcpy(text_, str, n);
  length_ += n;
  return true;
}

uint32_t TextBuffer::appendLeading(const char* str, LeadClass cls) {
  check();
  if (!str) return 0;
  uint32_t n = 0;
  while (str[n] && inLeadClass(static_cast<unsigned char>(str[n]), cls)) ++n;
  if (n) appendRaw(str, n);
  return n;
}

bool TextBuffer::isHex() const {
  check();
  for (uint32_t i = 0; i < length_; ++i)
    if (!inLeadClass(static_cast<unsigned char>(text_[i]), LeadClass::HexDigits)) return false;
  return true;
}

bool TextBuffer::padToEvenLength() {
  check();
  if (length_ % 2 == 0) return true;
  return prepend("0");
}

// ---- trimming and cutting -------------------------------------------------

void TextBuffer::trimBothEnds(bool (*isTrim)(unsigned char)) {
  check();
  if (length_ == 0) return;
  uint32_t end = length_;
  while (end && isTrim(static_cast<unsigned char>(text_[end - 1]))) --end;
  uint32_t start = 0;
  while (start < end && isTrim(static_cast<unsigned char>(text_[start]))) ++start;
  if (start) std::memmove(text_, text_ + start, end - start);
  setLength(end - start);
}

void TextBuffer::trim() { trimBothEnds(isTrimAll); }
void TextBuffer::trimBlanks() { trimBothEnds(isTrimBlank); }
void TextBuffer::trimPunctuation() { trimBothEnds(isTrimPunct); }

void TextBuffer::trimEnd() {
  check();
  uint32_t end = length_;
  while (end && isTrimAll(static_cast<unsigned char>(text_[end - 1]))) --end;
  if (end != length_) setLength(end);
}

void TextBuffer::trimTrailingCrLf() {
  check();
  uint32_t end = length_;
  while (end && (text_[end - 1] == '\r' || text_[end - 1] == '\n')) --end;
  if (end != length_) setLength(end);
}

void TextBuffer::truncateAt(uint32_t pos) {
  check();
  if (pos < length_) setLength(pos);
}

void TextBuffer::truncateAtChar(char c) {
  check();
  if (!length_) return;
  const void* p = std::memchr(text_, c, length_);
  if (p) setLength(uint32_t(static_cast<const char*>(p) - text_));
}

void TextBuffer::truncateAtLastChar(char c) {
  const char* p = findLastChar(c);
  if (p) setLength(uint32_t(p - text_));
}

void TextBuffer::truncateAfterLastChar(char c, bool drop) {
  const char* p = findLastChar(c);
  if (p) setLength(uint32_t(p - text_) + (drop ? 0 : 1));
}

void TextBuffer::truncateAtString(const char* str, bool keep) {
  check();
  if (!str || !*str || !length_) return;
  const char* p = std::strstr(text_, str);
  if (!p) return;
  uint32_t at = uint32_t(p - text_);
  if (keep) at += uint32_t(std::strlen(str));
  setLength(at);
}

void TextBuffer::dropBeforeChar(char c, bool drop) {
  check();
  if (!length_) return;
  const void* p = std::memchr(text_, c, length_);
  if (!p) return;
  uint32_t at = uint32_t(static_cast<const char*>(p) - text_) + (drop ? 1 : 0);
  std::memmove(text_, text_ + at, length_ - at);
  setLength(length_ - at);
}

uint32_t TextBuffer::removeCharFrom(char c, uint32_t start) {
  check();
  if (start >= length_) return length_;
  uint32_t w = start;
  for (uint32_t r = start; r < length_; ++r)
    if (text_[r] != c) text_[w++] = text_[r];
  setLength(w);
  return w;
}

void TextBuffer::nulsToBlanks() {
  check();
  for (uint32_t i = 0; i < length_; ++i)
    if (text_[i] == 0) text_[i] = ' ';
}

int TextBuffer::replaceChar(char from, char to) {
  check();
  int count = 0;
  for (uint32_t i = 0; i < length_; ++i)
    if (text_[i] == from) {
      text_[i] = to;
      ++count;
    }
  return count;
}

int TextBuffer::replaceAnyOf(const char* set, uint32_t setLen, char to) {
  check();
  if (!set || !setLen) return 0;
  int count = 0;
  for (uint32_t i = 0; i < length_; ++i)
    if (std::memchr(set, text_[i], setLen)) {
      text_[i] = to;
      ++count;
    }
  return count;
}

// ---- comparisons ----------------------------------------------------------

int TextBuffer::compare(const char* str) const {
  check();
  return std::strcmp(text_, str ? str : "");
}

int TextBuffer::compareNoCase(const char* str) const {
  check();
  return StrUtil::compareNoCase(text_, str);
}

bool TextBuffer::beginsWith(const char* str) const {
  check();
  if (!str) return false;
  return std::strncmp(text_, str, std::strlen(str)) == 0;
}

bool TextBuffer::beginsWithNoCase(const char* str) const {
  check();
  if (!str) return false;
  return StrUtil::compareNoCaseN(text_, str, std::strlen(str)) == 0;
}

bool TextBuffer::beginsWithBytes(const void* data, uint32_t n) const {
  check();
  if (!data) return false;
  if (n == 0) return true;
  return n <= length_ && std::memcmp(text_, data, n) == 0;
}

bool TextBuffer::beginsWithBytesNoCase(const void* data, uint32_t n) const {
  check();
  if (!data) return false;
  if (n == 0) return true;
  if (n > length_) return false;
  const unsigned char* d = static_cast<const unsigned char*>(data);
  for (uint32_t i = 0; i < n; ++i) {
    unsigned char a = static_cast<unsigned char>(text_[i]), b = d[i];
    if (a >= 'A' && a <= 'Z') a += 32;
    if (b >= 'A' && b <= 'Z') b += 32;
    if (a != b) return false;
  }
  return true;
}

bool TextBuffer::endsWith(const char* str) const {
  check();
  if (!str) return false;
  size_t n = std::strlen(str);
  if (n > length_) return false;
  return std::memcmp(text_ + length_ - n, str, n) == 0;
}

bool TextBuffer::endsWithNoCase(const char* str) const {
  check();
  if (!str) return false;
  size_t n = std::strlen(str);
  if (n > length_) return false;
  return StrUtil::compareNoCaseN(text_ + length_ - n, str, n) == 0;
}

// ---- splitting ------------------------------------------------------------

bool TextBuffer::splitAtChar(char c, TextBuffer& left, TextBuffer& right) const {
  check();
  if (!length_) return false;
  if (&left == this || &right == this) {
    // Appending to either side would change the text being split.
    const TextBuffer copy(*this);
    return copy.length_ == length_ && copy.splitAtChar(c, left, right);
  }
  const void* p = std::memchr(text_, c, length_);
  if (!p) return false;
  uint32_t at = uint32_t(static_cast<const char*>(p) - text_);
  if (at) left.appendBytes(text_, at);
  right.appendBytes(text_ + at + 1, length_ - at - 1);
  return true;
}

void TextBuffer::splitNameValue(TextBuffer& nameOut, TextBuffer& valueOut,
                                bool stripQuotes) const {
  check();
  if (&nameOut == this || &valueOut == this) {
    // Emptying either output would empty the text being split.
    const TextBuffer copy(*this);
    copy.splitNameValue(nameOut, valueOut, stripQuotes);
    return;
  }
  nameOut.clear();
  valueOut.clear();
  uint32_t i = 0;
  while (i < length_ && isTrimAll(static_cast<unsigned char>(text_[i]))) ++i;
  uint32_t nameStart = i;
  while (i < length_ && text_[i] != '=') ++i;
  nameOut.appendBytes(text_ + nameStart, i - nameStart);
  nameOut.trim();
  if (i >= length_) return;
  ++i;  // the '='
  while (i < length_ && isTrimAll(static_cast<unsigned char>(text_[i]))) ++i;
  if (stripQuotes && i < length_ && text_[i] == '"') ++i;
  valueOut.appendBytes(text_ + i, length_ - i);
  valueOut.trim();
  if (stripQuotes && valueOut.lastChar() == '"') valueOut.shorten(1);
}

bool TextBuffer::getNamedValue(const char* name, TextBuffer& out) const {
  check();
  TextBuffer key(name);
  key.trim();
  key.appendChar('=');
  // The value is built aside: out may be this buffer (or hold the name).
  TextBuffer value;
  const char* p = std::strstr(text_, key.getString());
  if (p) {
    p += key.getSize();
    const char* e = std::strchr(p, ';');
    value.appendBytes(p, uint32_t(e ? e - p : std::strlen(p)));
  }
  out.takeFrom(value);
  return p != nullptr;
}

void TextBuffer::getBetween(const char* start, const char* end, bool inclusive,
                            TextBuffer& out) const {
  check();
  if (!start || !*start || !end || !*end) return;
  const char* s = std::strstr(text_, start);
  if (!s) return;
  if (inclusive) {
    const char* e = std::strstr(s + 1, end);
    if (!e) return;
    out.appendBytes(s, uint32_t(e + std::strlen(end) - s));
  } else {
    const char* v = s + std::strlen(start);
    const char* e = std::strstr(v, end);
    if (!e) return;
    out.appendBytes(v, uint32_t(e - v));
  }
}

// ---- decimal text and number parsing -----------------------------------------

int TextBuffer::uintToDecimal(uint32_t v, char* out) {
  if (!out) return 0;
  int n = 0;
  do {
    out[n++] = kDigits[v % 10];
    v /= 10;
  } while (v && n < 38);
  out[n] = 0;
  reverseBytes(out, n);
  return n;
}

int TextBuffer::intToDecimal(int32_t v, char* out) {
  if (!out) return 0;
  // The magnitude is taken unsigned, so the most negative value prints as
  // "-2147483648".
  uint32_t mag = v < 0 ? 0u - uint32_t(v) : uint32_t(v);
  int n = 0;
  do {
    out[n++] = kDigits[mag % 10];
    mag /= 10;
  } while (mag && n < 38);
  if (v < 0) out[n++] = '-';
  out[n] = 0;
  reverseBytes(out, n);
  return n;
}

int TextBuffer::int64ToDecimal(int64_t v, char* out) {
  if (!out) return 0;
  Int64Text::formatInt64(v, out, 10);
  return int(std::strlen(out));
}

int32_t TextBuffer::toInt() const {
  check();
  if (!length_) return 0;
  uint32_t i = 0;
  bool neg = false;
  if (text_[0] == '-' || text_[0] == '+') {
    neg = text_[0] == '-';
    ++i;
  }
  while (i < length_ && text_[i] == '0') ++i;
  // Unsigned accumulation: an over-long number wraps instead of overflowing.
  uint32_t v = 0;
  for (; i < length_ && text_[i] >= '0' && text_[i] <= '9'; ++i) v = v * 10u + uint32_t(text_[i] - '0');
  return int32_t(neg ? 0u - v : v);
}

uint32_t TextBuffer::toUInt() const {
  check();
  if (!length_) return 0;
  uint32_t i = text_[0] == '+' ? 1 : 0;
  while (i < length_ && text_[i] == '0') ++i;
  uint32_t v = 0;
  for (; i < length_ && text_[i] >= '0' && text_[i] <= '9'; ++i) v = v * 10u + uint32_t(text_[i] - '0');
  return v;
}

double TextBuffer::toDouble() const {
  check();
  if (!length_) return 0;
  // Always the C locale's number form: a program that switched the process
  // locale (for its user interface) must not turn "2.5" into 2.
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
  char* end = nullptr;
  double d = cLocale ? strtod_l(text_, &end, cLocale) : std::strtod(text_, &end);
  return end == text_ ? 0 : d;
}

uint32_t TextBuffer::parseHexInt(const char* str) {
  if (!str) return 0;
  unsigned v = 0;
  if (std::sscanf(str, "%x", &v) != 1) return 0;
  return v;
}

// ---- hex writers and reader ---------------------------------------------------

bool TextBuffer::appendHexDump(const void* data, uint32_t n) {
  check();
  if (!data || !n) return true;
  const StableInput stable(data, n, *this);
  if (!stable.ok()) return false;
  const unsigned char* p = stable.bytes();
  // Two digits a byte and a blank or line feed after every second byte.
  if (!reserveExactly(2 * uint64_t(n) + n / 2)) return false;
  char stage[128];
  uint32_t used = 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (used + 3 > sizeof stage) {
      if (!appendRaw(stage, used)) return false;
      used = 0;
    }
    stage[used++] = kHexUpper[p[i] >> 4];
    stage[used++] = kHexUpper[p[i] & 15];
    if (i % 16 == 15)
      stage[used++] = '\n';
    else if (i % 2 == 1)
      stage[used++] = ' ';
  }
  return appendRaw(stage, used);
}

bool TextBuffer::appendHex(const void* data, uint32_t n) {
  check();
  if (!data || !n) return true;
  const StableInput stable(data, n, *this);
  if (!stable.ok()) return false;
  const unsigned char* p = stable.bytes();
  reserveExactly(2 * uint64_t(n));
  char stage[255];
  uint32_t used = 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (used + 2 > sizeof stage) {
      appendRaw(stage, used);
      used = 0;
    }
    stage[used++] = kHexUpper[p[i] >> 4];
    stage[used++] = kHexUpper[p[i] & 15];
  }
  appendRaw(stage, used);
  return true;
}

uint32_t TextBuffer::appendHexSpaced(const void* data, uint32_t n) {
  check();
  if (!data) return 0;
  const StableInput stable(data, n, *this);
  if (!stable.ok()) return 0;
  const unsigned char* p = stable.bytes();
  reserveExactly(3 * uint64_t(n));
  for (uint32_t i = 0; i < n; ++i) {
    const char s[3] = {kDigits[p[i] >> 4], kDigits[p[i] & 15], ' '};
    appendRaw(s, 3);
  }
  return n;
}

void TextBuffer::decodeHexToBytes(const char* text, uint32_t n, ByteBuffer& out) {
  if (!text || !n) return;
  const StableInput stable(text, n, out);
  if (!stable.ok()) return;
  text = stable.chars();
  out.reserveRoom(n / 2 + n % 2);
  auto value = [](unsigned char c) -> unsigned {
    if (c > '9') {
      if (c >= 'a' && c <= 'f') c = static_cast<unsigned char>(c - 32);
      return unsigned(c) - 55;
    }
    return unsigned(c) - 48;
  };
  unsigned char stage[500];
  uint32_t used = 0;
  uint32_t i = 0;
  if (n % 2) stage[used++] = static_cast<unsigned char>(value(static_cast<unsigned char>(text[i++])));
  for (; i < n; i += 2) {  // an even count remains
    if (used == sizeof stage) {
      out.append(stage, used);
      used = 0;
    }
    stage[used++] = static_cast<unsigned char>(value(static_cast<unsigned char>(text[i])) * 16 +
                                               value(static_cast<unsigned char>(text[i + 1])));
  }
  out.append(stage, used);
}

void TextBuffer::decodeHex(ByteBuffer& out) const {
  check();
  decodeHexToBytes(text_, length_, out);
}

// ---- link makers and environment -------------------------------------------------

void TextBuffer::linkifyUrls(TextBuffer& buf) {
  buf.check();
  TextBuffer out;
  const char* p = buf.getString();
  for (;;) {
    const char* a = StrUtil::findNoCase(p, "http://");
    const char* b = StrUtil::findNoCase(p, "https://");
    const char* m = a && b ? std::min(a, b) : (a ? a : b);
    if (!m) break;
    out.appendBytes(p, uint32_t(m - p));
    const char* e = m;
    while (*e && !std::strchr(" \t\r\n><(){}[]", *e)) ++e;
    uint32_t len = uint32_t(e - m);
    out.append("<a href=\"");
    out.appendBytes(m, len);
    out.append("\">");
    out.appendBytes(m, len);
    out.append("</a>");
    p = e;
    if (!*p) break;
  }
  out.append(p);
  buf.setBuffer(out);
}

void TextBuffer::linkifyHtmlBody() {
  check();
  TextBuffer out;
  const char* p = text_;
  const char* body = StrUtil::findNoCase(p, "<body");
  if (body) {
    out.appendBytes(p, uint32_t(body - p));
    p = body;
  }
  while (*p) {
    const char* a = StrUtil::findNoCase(p, "<a");
    TextBuffer stretch;
    stretch.appendBytes(p, uint32_t(a ? a - p : std::strlen(p)));
    linkifyUrls(stretch);
    out.appendBuffer(stretch);
    if (!a) break;
    const char* close = StrUtil::findNoCase(a + 2, "</a");
    if (!close) {
      out.append(a);
      break;
    }
    out.appendBytes(a, uint32_t(close - a));
    p = close;
  }
  setBuffer(out);
}

void TextBuffer::expandEnvironment() {
  check();
  TextBuffer out;
  bool found = false;
  const char* p = text_;
  for (;;) {
    const char* a = std::strchr(p, '%');
    const char* b = a ? std::strchr(a + 1, '%') : nullptr;
    if (!b) break;
    found = true;
    out.appendBytes(p, uint32_t(a - p));
    TextBuffer name;
    name.appendBytes(a + 1, uint32_t(b - a - 1));
    const char* value = name.getSize() ? std::getenv(name.getString()) : nullptr;
    out.append(value);
    p = b + 1;
  }
  if (!found) return;
  out.append(p);
  takeFrom(out);
}

bool TextBuffer::appendTemplateString(const char* tmpl, const char* value) {
  check();
  TextBuffer t(tmpl);
  t.replaceFirst("%s", value ? value : "");
  return appendBuffer(t);
}

bool TextBuffer::appendTemplateInt(const char* tmpl, int32_t n) {
  check();
  char num[16];
  std::snprintf(num, sizeof num, "%d", n);
  TextBuffer t(tmpl);
  t.replaceFirst("%d", num);
  return appendBuffer(t);
}

}  // namespace complib
