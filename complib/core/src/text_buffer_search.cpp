// TextBuffer search, replace, set and compare.
//
// Searches follow C string rules: a NUL byte inside the length ends what is
// searched. Rebuilding operations work in a temporary buffer and take it
// over only when it is complete, so a failed allocation changes nothing.
#include <cstring>

#include "complib/core/str_util.h"
#include "complib/core/text_buffer.h"

namespace complib {

// Finds, compares, rewrites and assigns the text held in a TextBuffer. A whole-word search takes
// candidates from a plain search and tests the bytes on both sides of each. Single replacements
// meet in replaceAt and the replace-all forms in replaceAllWith; both end in takeRebuilt, which
// adds the rest of the old text and takes over the result. Two replacements that cannot lengthen
// the text work in place instead. Setting a new value goes through replaceText, which needs a
// source outside this text. Pointers returned by searches lead into the text, so they hold only
// until it changes.
bool isWordCharAnsi(unsigned char c);

namespace {

// Unscoped, so the values pass as the plain int that replaceAllWith and findIn take.
enum Mode { kExact = 0, kNoCase = 1, kWholeWord = 2, kWholeWordNoCase = 3 };

// Whole-word search starting at `from`; the byte before a match is looked up
// in `text`, so a search resumed inside a text still sees its neighbour.
const char* findWholeWordFrom(const char* text, const char* from, const char* pattern,
                              bool caseSensitive, bool urlClass) {
  if (!text || !*text || !pattern || !*pattern) return nullptr;
  // The class decides what counts as a neighbour: "a" in "a.b" is a whole word in the ANSI class,
  // but not in the URL class, where '.' belongs to the word.
  bool (*inWord)(unsigned char) = urlClass ? isUrlWordChar : isWordCharAnsi;
  size_t plen = std::strlen(pattern);
  const char* p = from;
  while (*p) {
    const char* m = caseSensitive ? std::strstr(p, pattern) : StrUtil::findNoCase(p, pattern);
    if (!m) return nullptr;
    // The test against `text` comes first, so that the byte before the start of the text is never
    // read.
    bool before = m > text && inWord(static_cast<unsigned char>(m[-1]));
    // At worst this reads the terminating NUL, which counts as a word edge.
    unsigned char next = static_cast<unsigned char>(m[plen]);
    bool after = next && inWord(next);
    if (!before && !after) return m;
    // One byte on, not past the whole candidate, since a valid match may overlap a rejected one.
    // For "cat" in "concat cat" the match at 3 is refused because of the 'n' before it, and the
    // one at 7 is returned.
    p = m + 1;
  }
  return nullptr;
}

// Runs one search step for replaceAllWith. `from` is where to look; `text` is the start of the
// whole text and matters only to the whole-word modes. Any mode outside the first three acts as
// kWholeWordNoCase, which has no URL form and ignores urlClass.
const char* findIn(const char* text, const char* from, const char* pattern, int mode, bool urlClass) {
  switch (mode) {
    case kExact: return std::strstr(from, pattern);
    case kNoCase: return StrUtil::findNoCase(from, pattern);
    case kWholeWord: return findWholeWordFrom(text, from, pattern, true, urlClass);
    default: return findWholeWordFrom(text, from, pattern, false, false);
  }
}

}  // namespace

// Bytes 0x80 to 0xBF are not word bytes, so a match beside one stands at a word edge.
bool isWordCharAnsi(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return c >= 0xC0 && c != 0xD7 && c != 0xF7;
}

bool isUrlWordChar(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // The test for zero is needed because strchr also finds the terminator of its string, which
  // would make NUL a word byte.
  if (c && std::strchr("!%&-./:;?_@", c)) return true;
  return c >= 0xC0 && c != 0xD7 && c != 0xF7;
}

const char* findWholeWord(const char* text, const char* pattern, bool caseSensitive,
                          bool urlClass) {
  return findWholeWordFrom(text, text, pattern, caseSensitive, urlClass);
}

// ---- queries ---------------------------------------------------------------

bool TextBuffer::contains(const char* str) const {
  check();
  return str && std::strstr(text_, str) != nullptr;
}

bool TextBuffer::containsNoCase(const char* str) const {
  check();
  return str && StrUtil::findNoCase(text_, str) != nullptr;
}

// Byte offset of the first match, or -1 for no match or a null string. An empty string is found at
// 0.
int TextBuffer::indexOf(const char* str) const {
  check();
  if (!str) return -1;
  const char* m = std::strstr(text_, str);
  return m ? int(m - text_) : -1;
}

int TextBuffer::indexOfNoCase(const char* str) const {
  check();
  if (!str) return -1;
  const char* m = StrUtil::findNoCase(text_, str);
  return m ? int(m - text_) : -1;
}

bool TextBuffer::matchesWildcard(const char* pattern, bool caseSensitive) const {
  check();
  return pattern && StrUtil::wildcardMatch(text_, pattern, caseSensitive);
}

// Walks back over the full length, so unlike the strstr searches it also sees bytes behind an
// embedded NUL.
const char* TextBuffer::findLastChar(char c) const {
  check();
  for (uint32_t i = length_; i > 0; --i)
    if (text_[i - 1] == c) return text_ + i - 1;
  return nullptr;
}

// Appends to `out` what lies between `start` and the needle, without the needle. The offset counts
// from `start`, not from the beginning: in "a=1;b=2;" with start 4 and needle ";" it is 3, and
// "b=2" is appended. When nothing is found the offset is 0 and `out` is left alone.
bool TextBuffer::copyUntil(const char* needle, uint32_t start, uint32_t* outOffset,
                           TextBuffer& out) const {
  check();
  if (outOffset) *outOffset = 0;
  if (!needle || start >= length_) return false;
  const char* m = std::strstr(text_ + start, needle);
  if (!m) return false;
  uint32_t dist = uint32_t(m - (text_ + start));
  if (outOffset) *outOffset = dist;
  out.appendBytes(text_ + start, dist);
  return true;
}

bool TextBuffer::extractBetween(const char* begin, const char* end, TextBuffer& out) const {
  check();
  if (!begin || !*begin || !end || !*end) return false;
  const char* b = std::strstr(text_, begin);
  if (!b) return false;
  b += std::strlen(begin);
  // Searching behind the begin marker lets both markers be the same string.
  const char* e = std::strstr(b, end);
  if (!e) return false;
  out.appendBytes(b, uint32_t(e - b));
  return true;
}

// ---- replacing ---------------------------------------------------------------

bool TextBuffer::takeRebuilt(TextBuffer& out, const char* rest) {
  if (!out.appendBytes(rest, uint32_t(text_ + length_ - rest))) return false;
  takeFrom(out);
  return true;
}

// `match` must point into this text. The old text stays intact until takeRebuilt, so the
// replacement may itself lie inside it.
bool TextBuffer::replaceAt(const char* match, uint32_t matchLen, const char* replacement) {
  if (!replacement) return true;  // nothing to put in: the text stays
  uint32_t at = uint32_t(match - text_);
  uint32_t tail = at + matchLen;
  TextBuffer out;
  return out.appendBytes(text_, at) && out.append(replacement) && takeRebuilt(out, text_ + tail);
}

bool TextBuffer::replaceFirst(const char* pattern, const char* replacement) {
  check();
  if (!pattern || !*pattern) return false;
  const char* m = std::strstr(text_, pattern);
  if (!m) return false;
  return replaceAt(m, uint32_t(std::strlen(pattern)), replacement);
}

bool TextBuffer::replaceLast(const char* pattern, const char* replacement) {
  check();
  if (!pattern || !*pattern) return false;
  size_t plen = std::strlen(pattern);
  const char* last = nullptr;
  // Matches are taken from the left without overlap, and the last of these is used: in "aaa" the
  // pattern "aa" is replaced at 0, not at 1.
  for (const char* m = std::strstr(text_, pattern); m; m = std::strstr(m + plen, pattern)) last = m;
  if (!last) return false;
  return replaceAt(last, uint32_t(plen), replacement);
}

bool TextBuffer::replaceFirstWholeWord(const char* pattern, const char* replacement,
                                       bool urlClass) {
  check();
  const char* m = findWholeWord(text_, pattern, true, urlClass);
  if (!m) return false;
  return replaceAt(m, uint32_t(std::strlen(pattern)), replacement);
}

// Returns the number of replacements; 0 means no match or a failed allocation, and the text is
// unchanged in both cases. The search runs over the old text, so inserted text is never searched
// again and replacing "a" by "aa" ends. Replacing "aa" by "b" in "aaa" gives "ba" and 1.
int TextBuffer::replaceAllWith(const char* pattern, const char* replacement, int mode,
                               bool urlClass) {
  check();
  if (!pattern || !*pattern) return 0;
  size_t plen = std::strlen(pattern);
  TextBuffer out;
  int count = 0;
  const char* p = text_;
  while (*p) {
    const char* m = findIn(text_, p, pattern, mode, urlClass);
    if (!m) break;
    if (!out.appendBytes(p, uint32_t(m - p)) || !out.append(replacement)) return 0;
    ++count;
    p = m + plen;
  }
  // Without a match the rebuild is skipped and the text keeps its storage.
  return count && takeRebuilt(out, p) ? count : 0;
}

int TextBuffer::replaceAll(const char* pattern, const char* replacement) {
  return replaceAllWith(pattern, replacement, kExact, false);
}

int TextBuffer::replaceAllNoCase(const char* pattern, const char* replacement) {
  return replaceAllWith(pattern, replacement, kNoCase, false);
}

int TextBuffer::replaceAllWholeWord(const char* pattern, const char* replacement,
                                    bool urlClass) {
  return replaceAllWith(pattern, replacement, kWholeWord, urlClass);
}

int TextBuffer::replaceAllWholeWordNoCase(const char* pattern, const char* replacement) {
  return replaceAllWith(pattern, replacement, kWholeWordNoCase, false);
}

// Compacts in place: "a--b--" with "--" and '+' becomes "a+b+", and 2 is returned. `str` must not
// lie inside this text, which is overwritten while it is still being compared.
int TextBuffer::replaceStringWithChar(const char* str, char c) {
  check();
  if (!str || !*str) return 0;
  size_t slen = std::strlen(str);
  if (slen == 1) return replaceChar(str[0], c);
  int count = 0;
  uint32_t w = 0, r = 0;
  while (r < length_) {
    // The remaining length is checked first to keep memcmp inside the text. As memcmp does not
    // stop at NUL, matches behind an embedded one are found too.
    if (length_ - r >= slen && std::memcmp(text_ + r, str, slen) == 0) {
      text_[w++] = c;
      r += uint32_t(slen);
      ++count;
    } else {
      // The write index never passes the read index, so no unread byte is overwritten.
      text_[w++] = text_[r++];
    }
  }
  setLength(w);
  return count;
}

int TextBuffer::replaceCharInMatches(const char* pattern, char from, char to) {
  check();
  if (!pattern || !*pattern) return 0;
  size_t plen = std::strlen(pattern);
  int count = 0;
  // The search goes on behind the match, so bytes just changed cannot form part of a new one.
  for (char* m = std::strstr(text_, pattern); m; m = std::strstr(m + plen, pattern)) {
    for (size_t i = 0; i < plen; ++i)
      if (m[i] == from) m[i] = to;
    ++count;
  }
  return count;
}

// Replaces the pattern only between marker pairs, keeps the markers, and returns the number of
// closed regions, even those without the pattern. "a<aa>a" with "<", ">", "a" and "b" becomes
// "a<bb>a" and gives 1. A begin marker with no end marker after it opens no region.
int TextBuffer::replaceBetween(const char* begin, const char* end, const char* pattern,
                               const char* replacement) {
  check();
  // Empty markers would match without moving on; they mark no region.
  if (!begin || !end || !pattern || !replacement || !*begin || !*end) return 0;
  size_t blen = std::strlen(begin), elen = std::strlen(end);
  TextBuffer out;
  int regions = 0;
  const char* p = text_;
  for (;;) {
    const char* b = std::strstr(p, begin);
    const char* e = b ? std::strstr(b + blen, end) : nullptr;
    if (!e) break;
    TextBuffer region;
    if (!out.appendBytes(p, uint32_t(b + blen - p)) || !region.appendBytes(b + blen, uint32_t(e - b - blen)))
      return 0;
    region.replaceAll(pattern, replacement);
    if (!out.appendBuffer(region) || !out.append(end)) return 0;
    ++regions;
    p = e + elen;
  }
  return regions && takeRebuilt(out, p) ? regions : 0;
}

// Cuts out each region together with its markers. The result is true in every case, so it does not
// tell whether anything was removed.
bool TextBuffer::removeBetween(const char* begin, const char* end, bool caseSensitive) {
  check();
  if (!begin || !*begin || !end || !*end) return true;
  auto find = [caseSensitive](const char* t, const char* s) {
    return caseSensitive ? std::strstr(t, s) : StrUtil::findNoCase(t, s);
  };
  size_t elen = std::strlen(end);
  TextBuffer out;
  bool any = false;
  const char* p = text_;
  for (;;) {
    const char* b = find(p, begin);
    const char* e = b ? find(b, end) : nullptr;
    if (!e) break;
    any = true;
    // Leaving here drops the partial result, and the text stays whole.
    if (!out.appendBytes(p, uint32_t(b - p))) return true;
    p = e + elen;
  }
  if (any) takeRebuilt(out, p);
  return true;
}

// ---- setting and appending -------------------------------------------------------

bool TextBuffer::setString(const char* str) {
  check();
  if (!str || !*str) {
    clear();
    return true;
  }
  uint32_t n;
  if (!measure(str, n)) return false;
  // replaceText may move the storage and copies with memcpy, so a string inside this text is
  // copied out first.
  if (isOwnText(str)) return viaCopy(str, n, &TextBuffer::setString);
  return replaceText(str, n);
}

bool TextBuffer::setBuffer(const TextBuffer& other) {
  check();
  other.check();
  if (&other == this) return true;
  return replaceText(other.text_, other.length_);
}

// `str` must not point into this text; setString and setBuffer see to that before they call.
bool TextBuffer::replaceText(const char* str, uint32_t n) {
  // Empty (storage kept, slack back to its default), then make room; when
  // the room cannot be had the old text is still there and is kept.
  uint32_t savedLength = length_, savedSlack = slack_;
  length_ = 0;
  slack_ = kDefaultSlack;
  if (!fits(n) && !ensureRoom(n)) {
    length_ = savedLength;
    slack_ = savedSlack;
    return false;
  }
  std::memcpy(text_, str, n);
  setLength(n);
  return true;
}

bool TextBuffer::appendBuffer(const TextBuffer& other) {
  other.check();
  // Every byte of the other text, zero bytes at its end included: a copy
  // of a UTF-16 text is that text.
  return appendRaw(other.text_, other.length_);
}

// Appends with the slack set to 0 for this one call; the old slack comes back whether or not the
// append succeeds.
bool TextBuffer::appendBufferExact(const TextBuffer& other) {
  check();
  uint32_t saved = slack_;
  slack_ = 0;
  bool ok = appendBuffer(other);
  slack_ = saved;
  return ok;
}

// ---- comparisons -------------------------------------------------------------

bool TextBuffer::equals(const char* str) const {
  check();
  if (!str) return length_ == 0;
  return std::strcmp(text_, str) == 0;
}

bool TextBuffer::equalsNoCase(const char* str) const {
  check();
  if (!str) return length_ == 0;
  return StrUtil::compareNoCase(text_, str) == 0;
}

bool TextBuffer::equalsNoCaseN(const char* str, uint32_t n) const {
  check();
  if (n != length_) return false;
  if (!str) return length_ == 0;
  if (length_ == 0) return false;
  return StrUtil::compareNoCase(text_, str) == 0;
}

// Unlike equals, this compares all bytes by length, including those behind an embedded NUL.
bool TextBuffer::equalsBuffer(const TextBuffer& other) const {
  check();
  other.check();
  return length_ == other.length_ && std::memcmp(text_, other.text_, length_) == 0;
}

bool TextBuffer::equalsBufferNoCase(const TextBuffer& other) const {
  check();
  other.check();
  return length_ == other.length_ && StrUtil::compareNoCase(text_, other.text_) == 0;
}

}  // namespace complib
