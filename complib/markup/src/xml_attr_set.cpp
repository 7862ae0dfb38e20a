/*
 * Keeps attribute pairs in two packed arrays: a bytes store where each name is followed at once by
 * its value, with no terminators, and a lengths store with two entries for each pair. A pair's
 * offset is not kept anywhere: lookups add up the lengths in front of it, so the two stores must
 * change together. Both can start inside the set's own block and move to page blocks when they
 * outgrow it, and the release helpers tell these cases apart by address and flag. Additions go
 * through the name switches and then appendPair, while createWithPairs fills a new set directly.
 * The write step leaves the stores untouched and turns them into escaped markup.
 */
#include "complib/markup/xml_attr_set.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "complib/core/ptr_array.h"
#include "complib/core/str_util.h"
#include "complib/core/text_buffer.h"
#include "xml_names.h"
#include "xml_pages.h"

namespace complib {

namespace {

// These two switches hold for the whole process. Relaxed ordering is enough because each is a lone
// flag that publishes no other data.
std::atomic<std::uint8_t> gLowerCaseNames{0};
std::atomic<std::uint8_t> gReplaceDuplicateNames{0};

// Two entries for each pair, so the lengths of three pairs fit in the set before growLengths is
// needed.
constexpr int kLengthsCapacity = 6;
// The first bytes store holds this much (or the first pair).
constexpr std::uint32_t kCharsFirst = 48;
constexpr int kRemoveAllLimit = 101;

// The Char range of XML 1.0: of the control characters below 0x20 only tab, line feed and carriage
// return, no surrogates, and neither 0xFFFE nor 0xFFFF.
bool isXmlCodePoint(std::uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// Gives -1 for a byte that is no hex digit, which ends the digit loop of the caller.
int hexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of a complete numeric reference "&#123;" or "&#x1F;" at p (p[0] is
// '&') that names an XML character, within n bytes; 0 when there is none.
std::uint32_t numericReferenceLength(const char* p, std::uint32_t n) {
  // The shortest reference, such as "&#9;", has four bytes, so this test also makes p[1] and p[2]
  // readable.
  if (n < 4 || p[1] != '#') return 0;
  std::uint32_t i = 2;
  // Only a small x starts the hex form: "&#X1F;" is read as decimal, stops at the X without a
  // digit and gives 0.
  bool hex = p[2] == 'x';
  if (hex) ++i;
  std::uint32_t value = 0;
  std::uint32_t digits = 0;
  for (; i < n; ++i) {
    int d = hex ? hexValue(static_cast<unsigned char>(p[i])) : (p[i] >= '0' && p[i] <= '9' ? p[i] - '0' : -1);
    if (d < 0) break;
    ++digits;
    // Past 0x10FFFF the value can only grow: stop counting it.
    if (value <= 0x10FFFF) value = value * (hex ? 16u : 10u) + static_cast<std::uint32_t>(d);
  }
  // For "&#65;" the loop stops at i = 4 on the semicolon with value 65, and the result is 5.
  // "&#0;" gives 0, since 0 is no XML character.
  if (!digits || i >= n || p[i] != ';' || !isXmlCodePoint(value)) return 0;
  return i + 1;
}

}  // namespace

// Gives back stores that lie outside the set's block. Stores within it go with the block, which
// operator delete releases.
XmlAttrSet::~XmlAttrSet() {
  clear();
}

// Sets come from the XML pages in each of their forms, with or without room behind the object, so
// a plain delete ends them all.
void* XmlAttrSet::operator new(std::size_t n) {
  void* block = xmlpages::allocate(n);
  if (!block) throw std::bad_alloc();
  return block;
}
void* XmlAttrSet::operator new(std::size_t n, const std::nothrow_t&) noexcept {
  return xmlpages::allocate(n);
}
void XmlAttrSet::operator delete(void* p) noexcept {
  xmlpages::release(p);
}
void XmlAttrSet::operator delete(void* p, const std::nothrow_t&) noexcept {
  xmlpages::release(p);
}

// Adds room for bytes behind the object, held between 48 and 4096: a request for 10 gives 48, one
// for 5000 gives 4096. The room is only noted here; chars_ stays null until appendPair takes it.
XmlAttrSet* XmlAttrSet::create(std::uint32_t firstChars) {
  const std::uint32_t room = std::min<std::uint32_t>(std::max(firstChars, kCharsFirst), 4096);
  void* block = xmlpages::allocate(sizeof(XmlAttrSet) + room);
  if (!block) return nullptr;
  auto* set = ::new (block) XmlAttrSet();
  set->ownCharRoom_ = room;
  return set;
}

// Builds a filled set with one allocation. Names are copied as given and neither name switch is
// applied, so a caller must use this only while both are off. Null is returned for no pairs, for
// too many bytes and when no block can be had.
XmlAttrSet* XmlAttrSet::createWithPairs(const XmlAttrSpan* pairs, int count) {
  if (!pairs || count <= 0 || count > INT32_MAX / 4) return nullptr;
  // Summed in 64 bits, so that the total cannot wrap before it is compared with INT32_MAX.
  std::uint64_t chars = 0;
  for (int i = 0; i < count; ++i) chars += std::uint64_t{pairs[i].nameLength} + pairs[i].valueLength;
  if (chars > INT32_MAX) return nullptr;
  const std::size_t lengthCount = static_cast<std::size_t>(count) * 2;
  // Four pairs need 8 entries, more than the 6 in the set, so 32 bytes for them follow the bytes
  // store. With 50 bytes of text the store is rounded up to 52, and the lengths start there.
  const bool inBlock = lengthCount > static_cast<std::size_t>(kLengthsCapacity);
  // The bytes store first (the set's own), then the lengths, aligned.
  const std::size_t charRoom = (static_cast<std::size_t>(chars) + 3) & ~std::size_t{3};
  void* block = xmlpages::allocate(sizeof(XmlAttrSet) + charRoom + (inBlock ? lengthCount * sizeof(std::int32_t) : 0));
  if (!block) return nullptr;
  auto* set = ::new (block) XmlAttrSet();
  // The room is exact, so the next pair that has bytes makes appendPair move the text to a larger
  // block.
  set->ownCharRoom_ = static_cast<std::uint32_t>(chars);
  set->chars_ = set->ownChars();
  set->charCapacity_ = static_cast<std::uint32_t>(chars);
  if (inBlock) {
    set->lengths_ = reinterpret_cast<std::int32_t*>(set->ownChars() + charRoom);
    set->lengthCapacity_ = static_cast<std::int32_t>(lengthCount);
    // Without this flag releaseLengths would hand a pointer into the middle of the set's block to
    // the pages.
    set->lengthsInBlock_ = true;
  } else {
    set->lengths_ = set->ownLengths_;
    set->lengthCapacity_ = kLengthsCapacity;
  }
  char* at = set->chars_;
  std::int32_t* lengths = set->lengths_;
  for (int i = 0; i < count; ++i) {
    const XmlAttrSpan& pair = pairs[i];
    std::memcpy(at, pair.name, pair.nameLength);
    at += pair.nameLength;
    // An empty value may come with a null pointer, which memcpy must not be given.
    if (pair.valueLength) std::memcpy(at, pair.value, pair.valueLength);
    at += pair.valueLength;
    *lengths++ = static_cast<std::int32_t>(pair.nameLength);
    *lengths++ = static_cast<std::int32_t>(pair.valueLength);
  }
  set->charCount_ = static_cast<std::uint32_t>(chars);
  set->lengthCount_ = static_cast<std::int32_t>(lengthCount);
  return set;
}

// Only a lengths store with a block of its own is released; the array in the set and the tail of
// the set's block are not. The count and capacity are left to the caller, as growLengths still
// needs the count.
void XmlAttrSet::releaseLengths() {
  if (lengths_ != ownLengths_ && !lengthsInBlock_) xmlpages::release(lengths_);
  lengths_ = nullptr;
  lengthsInBlock_ = false;
}

// The set's own room is recognised by its address and is not released. As with the lengths, the
// counts stay as they are, because appendPair calls this in the middle of a move.
void XmlAttrSet::releaseChars() {
  if (!ownCharRoom_ || chars_ != ownChars()) xmlpages::release(chars_);
  chars_ = nullptr;
}

// A switch acts on later additions only; names already stored keep their form.
void XmlAttrSet::setLowerCaseNames(std::uint8_t on) {
  gLowerCaseNames.store(on, std::memory_order_relaxed);
}
void XmlAttrSet::setReplaceDuplicateNames(std::uint8_t on) {
  gReplaceDuplicateNames.store(on, std::memory_order_relaxed);
}
bool XmlAttrSet::lowerCaseNames() {
  return gLowerCaseNames.load(std::memory_order_relaxed) != 0;
}
bool XmlAttrSet::replaceDuplicateNames() {
  return gReplaceDuplicateNames.load(std::memory_order_relaxed) != 0;
}

int XmlAttrSet::count() const {
  return lengths_ ? lengthCount_ / 2 : 0;
}

// Compares lengths before bytes, and case matters. With id="7" and href="x" the lengths are 2, 1,
// 4, 1: a search for "href" skips 3 bytes, stores 3 in offset and returns 1. The offset saves
// callers a second walk and is not written when nothing is found.
int XmlAttrSet::findName(const char* name, std::uint32_t nameLength, std::uint32_t* offset) const {
  if (!lengths_ || !chars_ || !name || !nameLength) return -1;
  const std::int32_t* len = lengths_;
  const int pairs = lengthCount_ / 2;
  const char* text = chars_;
  std::uint32_t at = 0;
  for (int k = 0; k < pairs; ++k) {
    const std::uint32_t nl = static_cast<std::uint32_t>(len[2 * k]);
    if (nl == nameLength && std::memcmp(text + at, name, nl) == 0) {
      if (offset) *offset = at;
      return k;
    }
    at += nl + static_cast<std::uint32_t>(len[2 * k + 1]);
  }
  return -1;
}

void XmlAttrSet::nameAt(int index, TextBuffer& out) const {
  TextBuffer value;
  pairAt(index, out, value);
}

bool XmlAttrSet::valueAt(int index, TextBuffer& out) const {
  TextBuffer name;
  return pairAt(index, name, out);
}

// Both outputs are emptied before the index is checked, so a bad index leaves no old text in them.
// Each call adds up all lengths before the index, which makes a loop over all pairs quadratic.
bool XmlAttrSet::pairAt(int index, TextBuffer& nameOut, TextBuffer& valueOut) const {
  nameOut.clear();
  valueOut.clear();
  if (index < 0 || index >= count() || !chars_) return false;
  const std::int32_t* len = lengths_;
  std::uint32_t at = 0;
  for (int k = 0; k < index; ++k) at += static_cast<std::uint32_t>(len[2 * k] + len[2 * k + 1]);
  const char* text = chars_;
  nameOut.appendBytes(text + at, static_cast<std::uint32_t>(len[2 * index]));
  valueOut.appendBytes(text + at + len[2 * index], static_cast<std::uint32_t>(len[2 * index + 1]));
  return true;
}

// The result tells a missing attribute from an empty one, as out is empty in both cases. Since out
// is emptied first, name must not point into it.
bool XmlAttrSet::valueOf(const char* name, TextBuffer& out) const {
  out.clear();
  if (!name || !*name) return false;
  std::uint32_t at = 0;
  const int k = findName(name, static_cast<std::uint32_t>(std::strlen(name)), &at);
  if (k < 0) return false;
  const std::int32_t* len = lengths_;
  out.appendBytes(chars_ + at + len[2 * k], static_cast<std::uint32_t>(len[2 * k + 1]));
  return true;
}

bool XmlAttrSet::hasName(const char* name) const {
  if (!name || !*name) return false;
  return findName(name, static_cast<std::uint32_t>(std::strlen(name)), nullptr) >= 0;
}

bool XmlAttrSet::hasValue(const char* name, const char* value) const {
  if (!name || !*name || !lengths_ || !chars_) return false;
  // A null value asks for an attribute whose value is empty.
  if (!value) value = "";
  const std::uint32_t nameLength = static_cast<std::uint32_t>(std::strlen(name));
  const std::uint32_t wantLength = static_cast<std::uint32_t>(std::strlen(value));
  const std::int32_t* len = lengths_;
  const int pairs = count();
  const char* text = chars_;
  std::uint32_t at = 0;
  for (int k = 0; k < pairs; ++k) {
    const std::uint32_t nl = static_cast<std::uint32_t>(len[2 * k]);
    const std::uint32_t vl = static_cast<std::uint32_t>(len[2 * k + 1]);
    if (nl == nameLength && std::memcmp(text + at, name, nl) == 0) {
      if (vl == 0 && wantLength == 0) return true;
      if (vl <= wantLength && std::memcmp(text + at + nl, value, vl) == 0) return vl == wantLength;
    }
    at += nl + vl;
  }
  return false;
}

// Tries every pair of this name until one matches, with case respected. A null pattern counts as
// an empty one.
bool XmlAttrSet::valueMatches(const char* name, const char* pattern) const {
  if (!name || !*name || !lengths_ || !chars_) return false;
  if (!pattern) pattern = "";
  const std::uint32_t nameLength = static_cast<std::uint32_t>(std::strlen(name));
  const std::int32_t* len = lengths_;
  const int pairs = count();
  std::uint32_t at = 0;
  for (int k = 0; k < pairs; ++k) {
    const std::uint32_t nl = static_cast<std::uint32_t>(len[2 * k]);
    const std::uint32_t vl = static_cast<std::uint32_t>(len[2 * k + 1]);
    const char* text = chars_;
    if (nl == nameLength && std::memcmp(text + at, name, nl) == 0) {
      if (vl == 0 && !*pattern) return true;
      // The value needs a terminator of its own for the match: a short one
      // is copied to the stack, a long one to a temporary text.
      char local[500];
      // At most 499 bytes go to the stack, as the terminator takes the last place.
      if (vl < sizeof(local)) {
        std::memcpy(local, text + at + nl, vl);
        local[vl] = 0;
        if (StrUtil::wildcardMatch(local, pattern, true)) return true;
      } else {
        TextBuffer copy;
        if (copy.appendBytes(text + at + nl, vl) && StrUtil::wildcardMatch(copy.getString(), pattern, true))
          return true;
      }
    }
    at += nl + vl;
  }
  return false;
}

// Copies unchanged bytes in runs and puts a replacement between them: for a<b the run "a" goes
// out, then "&lt;", and the next run starts at b. A numeric reference such as "&#10;" passes
// unchanged, but "&amp;" in the value becomes "&amp;amp;". A NUL ends the value early.
void XmlAttrSet::escapeValue(TextBuffer& out, const char* value, std::uint32_t length) {
  if (!value) return;
  const char* p = value;
  const char* end = value + length;
  const char* run = p;
  while (p < end && *p) {
    const char* rep = nullptr;
    switch (*p) {
      case '"':
        rep = "&quot;";
        break;
      case '<':
        rep = "&lt;";
        break;
      case '>':
        rep = "&gt;";
        break;
      case '\'':
        rep = "&apos;";
        break;
      case '&':
        if (!numericReferenceLength(p, static_cast<std::uint32_t>(end - p))) rep = "&amp;";
        break;
      default:
        break;
    }
    if (rep) {
      out.appendBytes(run, static_cast<std::uint32_t>(p - run));
      out.append(rep);
      run = p + 1;
    }
    ++p;
  }
  out.appendBytes(run, static_cast<std::uint32_t>(p - run));
}

void XmlAttrSet::write(TextBuffer& out) const {
  if (!lengths_ || !chars_) return;
  const std::int32_t* len = lengths_;
  const int pairs = count();
  // Each name as XML allows it; of several pairs of one written name only
  // the first, which every lookup gives, so the element stays well-formed.
  //
  // The common case first, without a heap block: a few pairs whose names
  // XML takes as they are.
  constexpr int kFew = 16;
  if (pairs <= kFew) {
    std::string_view few[kFew];
    std::uint32_t at = 0;
    bool plain = true;
    // Every name is checked before a byte is written, so the general path below can still start
    // from an untouched output.
    for (int k = 0; k < pairs && plain; ++k) {
      const std::uint32_t nl = static_cast<std::uint32_t>(len[2 * k]);
      plain = xmlnames::isPlainXmlName(chars_ + at, nl);
      few[k] = std::string_view(chars_ + at, nl);
      at += nl + static_cast<std::uint32_t>(len[2 * k + 1]);
    }
    if (plain) {
      at = 0;
      for (int k = 0; k < pairs; ++k) {
        const std::uint32_t nl = static_cast<std::uint32_t>(len[2 * k]);
        const std::uint32_t vl = static_cast<std::uint32_t>(len[2 * k + 1]);
        const char* value = chars_ + at + nl;
        at += nl + vl;
        // A linear search is cheap here: 16 different names take 120 comparisons at the most.
        if (std::find(few, few + k, few[k]) != few + k) continue;
        out.appendChar(' ');
        out.appendBytes(few[k].data(), nl);
        out.appendTwoChars('=', '"');
        escapeValue(out, value, vl);
        out.appendChar('"');
      }
      return;
    }
  }
  std::vector<std::string_view> names(static_cast<std::size_t>(pairs));
  std::vector<std::string> fixed;
  std::uint32_t at = 0;
  for (int k = 0; k < pairs; ++k) {
    const std::uint32_t nl = static_cast<std::uint32_t>(len[2 * k]);
    const char* name = chars_ + at;
    if (xmlnames::isPlainXmlName(name, nl)) {
      names[static_cast<std::size_t>(k)] = std::string_view(name, nl);
    } else {
      // The views in names point into these strings. Reserving one place for each pair keeps the
      // vector from moving them, which would break the views of short strings held inside the
      // string object.
      if (fixed.empty()) fixed.reserve(static_cast<std::size_t>(pairs));
      fixed.emplace_back();
      xmlnames::writtenXmlName(name, nl, fixed.back());
      names[static_cast<std::size_t>(k)] = fixed.back();
    }
    at += nl + static_cast<std::uint32_t>(len[2 * k + 1]);
  }
  std::unordered_set<std::string_view> seen;
  const bool many = pairs > 16;
  at = 0;
  for (int k = 0; k < pairs; ++k) {
    const std::uint32_t nl = static_cast<std::uint32_t>(len[2 * k]);
    const std::uint32_t vl = static_cast<std::uint32_t>(len[2 * k + 1]);
    const char* value = chars_ + at + nl;
    at += nl + vl;
    const std::string_view name = names[static_cast<std::size_t>(k)];
    // A name without a usable character has no written form, so its pair is left out.
    if (name.empty()) continue;
    if (many) {
      // The written forms are compared, not the stored ones: "a!" and "a" are both written as "a",
      // and only the first goes out.
      if (!seen.insert(name).second) continue;
    } else if (std::find(names.begin(), names.begin() + k, name) != names.begin() + k) {
      continue;
    }
    out.appendChar(' ');
    out.appendBytes(name.data(), static_cast<std::uint32_t>(name.size()));
    out.appendTwoChars('=', '"');
    escapeValue(out, value, vl);
    out.appendChar('"');
  }
}

// Prepares only the lengths. The bytes store waits for appendPair, which knows how much the first
// pair needs.
bool XmlAttrSet::ensureStores() {
  static_assert(sizeof(ownLengths_) / sizeof(ownLengths_[0]) == kLengthsCapacity, "the first lengths store");
  if (!lengths_) {
    lengths_ = ownLengths_;
    lengthCapacity_ = kLengthsCapacity;
    lengthCount_ = 0;
  }
  return true;
}

// Doubles the capacity, from 6 to 12 to 24. The new block is filled before the old one is
// released, so a failure leaves the set as it was.
bool XmlAttrSet::growLengths() {
  const std::int64_t wanted = static_cast<std::int64_t>(lengthCapacity_) * 2;
  if (wanted > INT32_MAX / 2) return false;
  const std::size_t bytes = static_cast<std::size_t>(wanted) * sizeof(std::int32_t);
  auto* bigger = static_cast<std::int32_t*>(xmlpages::allocate(bytes));
  if (!bigger) return false;
  std::memcpy(bigger, lengths_, static_cast<std::size_t>(lengthCount_) * sizeof(std::int32_t));
  releaseLengths();
  lengths_ = bigger;
  lengthCapacity_ = static_cast<std::int32_t>(wanted);
  return true;
}

// The one place that adds a pair to an existing set. Everything that can fail comes before the
// first byte is stored, so false means the pairs are unchanged. Neither name nor value may point
// into this set, because growth releases the old bytes before they are copied.
bool XmlAttrSet::appendPair(const char* name, std::uint32_t nameLength, const char* value,
                            std::uint32_t valueLength) {
  if (!ensureStores()) return false;
  if (lengthCount_ + 2 > lengthCapacity_ && !growLengths()) return false;
  if (!value) valueLength = 0;
  const std::uint64_t need = static_cast<std::uint64_t>(charCount_) + nameLength + valueLength;
  if (need > INT32_MAX) return false;
  // The room behind the object is taken for the first pair, or again after clear, if the pair
  // fits.
  if (!chars_ && ownCharRoom_ && need <= ownCharRoom_) {
    chars_ = ownChars();
    charCapacity_ = ownCharRoom_;
  }
  if (need > charCapacity_ || !chars_) {
    // With a capacity of 48, 40 bytes in use and a pair of 20, the need is 60 and the new capacity
    // 96. The limit of INT32_MAX still covers the need, which was checked above.
    std::uint64_t capacity = std::max<std::uint64_t>(need, std::uint64_t{charCapacity_} * 2);
    capacity = std::min<std::uint64_t>(std::max<std::uint64_t>(capacity, kCharsFirst), INT32_MAX);
    char* bigger = static_cast<char*>(xmlpages::allocate(static_cast<std::size_t>(capacity)));
    if (!bigger) return false;  // the set stays as it was
    if (charCount_) std::memcpy(bigger, chars_, charCount_);
    releaseChars();
    chars_ = bigger;
    charCapacity_ = static_cast<std::uint32_t>(capacity);
  }
  if (nameLength) std::memcpy(chars_ + charCount_, name, nameLength);
  if (valueLength) std::memcpy(chars_ + charCount_ + nameLength, value, valueLength);
  charCount_ += nameLength + valueLength;
  lengths_[lengthCount_++] = static_cast<std::int32_t>(nameLength);
  lengths_[lengthCount_++] = static_cast<std::int32_t>(value ? valueLength : 0);
  return true;
}

// Changes the caller's name buffer when names are lowered. Lowering comes before the duplicate
// check, so that "ID" replaces a stored "id"; the replacement goes to the end of the set.
bool XmlAttrSet::add(TextBuffer& name, const char* value, std::uint32_t valueLength) {
  if (lowerCaseNames()) name.toLower();
  if (replaceDuplicateNames() && hasName(name.getString())) removeAll(name.getString());
  return appendPair(name.getString(), name.getSize(), value, valueLength);
}

// An absent name is no failure: nothing is added and the result is true. The name is copied only
// when a switch is on, either to change it or to give the lookup a terminated text.
bool XmlAttrSet::addBytes(const char* name, std::uint32_t nameLength, const char* value,
                          std::uint32_t valueLength) {
  if (!name || !*name || !nameLength) return true;
  if (!value) {
    value = "";
    valueLength = 0;
  }
  if (lowerCaseNames()) {
    TextBuffer copy;
    if (!copy.appendBytes(name, nameLength)) return false;
    return add(copy, value, valueLength);
  }
  if (replaceDuplicateNames()) {
    TextBuffer copy;
    if (!copy.appendBytes(name, nameLength)) return false;
    if (hasName(copy.getString())) removeAll(copy.getString());
  }
  return appendPair(name, nameLength, value, valueLength);
}

// Closes the gap in both stores. From "a1b2c3" the removal of b finds offset 2 and 2 bytes to
// drop, moves "c3" down and leaves 4 bytes; in the lengths the last 2 entries move down too. The
// capacities stay for later pairs.
bool XmlAttrSet::removeFirst(const char* name) {
  if (!name || !*name) return false;
  std::uint32_t at = 0;
  const int k = findName(name, static_cast<std::uint32_t>(std::strlen(name)), &at);
  if (k < 0) return false;
  const std::int32_t* len = lengths_;
  const std::uint32_t gone = static_cast<std::uint32_t>(len[2 * k] + len[2 * k + 1]);
  std::memmove(chars_ + at, chars_ + at + gone, charCount_ - at - gone);
  charCount_ -= gone;
  std::memmove(lengths_ + 2 * k, lengths_ + 2 * k + 2,
               static_cast<std::size_t>(lengthCount_ - 2 * k - 2) * sizeof(std::int32_t));
  lengthCount_ -= 2;
  return true;
}

bool XmlAttrSet::removeAll(const char* name) {
  bool result = false;
  // Each round searches from the front again, as a removal shifts the pairs behind it.
  for (int i = 0; i < kRemoveAllLimit; ++i) {
    result = removeFirst(name);
    if (!result) break;
  }
  return result;
}

// Leaves the set ready for new pairs: ownCharRoom_ is kept, so the next appendPair can use the
// room behind the object again.
void XmlAttrSet::clear() {
  releaseLengths();
  lengthCount_ = 0;
  lengthCapacity_ = 0;
  releaseChars();
  charCount_ = 0;
  charCapacity_ = 0;
}

}  // namespace complib
