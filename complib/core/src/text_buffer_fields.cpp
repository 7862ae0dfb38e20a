// TextBuffer fields, splitting, tokens and detaching the storage.
#include <cstring>
#include <new>

#include "complib/core/lib_alloc.h"
#include "complib/core/object_pool.h"
#include "complib/core/ptr_array.h"
#include "complib/core/text_buffer.h"

namespace complib {

namespace {

// The one rule every field operation walks the text with. Bytes are
// compared unsigned, so delimiters of 0x80 and above split as well.
class FieldScan {
public:
  // kEscape and kQuote mark the control bytes themselves, so a caller can keep them, as split
  // does, or drop them, as getPart does.
  enum Kind { kOrdinary, kEscape, kQuote, kDelimiter };

  // With quotes or escapes off, the matching byte loses its special role and is classed as
  // ordinary, or as a delimiter if it equals delim.
  FieldScan(char delim, bool quotes, bool escapes)
      : delim_(static_cast<unsigned char>(delim)), quotes_(quotes), escapes_(escapes) {}

  // Call this once per byte, in text order, as the class of a byte depends on the ones before it.
  // The tests run from strongest to weakest: a pending escape, a backslash, a quote, then the
  // delimiter. With delim ',' and both flags on, the comma in "a,b" inside quotes is ordinary, and
  // so is one after a backslash.
  Kind step(char ch) {
    unsigned char c = static_cast<unsigned char>(ch);
    // The byte after a backslash is ordinary whatever it is, inside quotes as well, so an escaped
    // quote does not change quoted_.
    if (escaped_) {
      escaped_ = false;
      return kOrdinary;
    }
    if (escapes_ && c == '\\') {
      escaped_ = true;
      return kEscape;
    }
    if (quotes_ && c == '"') {
      quoted_ = !quoted_;
      return kQuote;
    }
    if (c == delim_ && !quoted_) return kDelimiter;
    return kOrdinary;
  }
  bool quoted() const { return quoted_; }

private:
  unsigned char delim_;
  bool quotes_, escapes_;
  bool escaped_ = false, quoted_ = false;
};

// Collects bytes in a small block and flushes them into an item.
class Stage {
public:
  // The block is flushed before the write once 255 bytes wait in it, so the index stays in range.
  // Bytes stay here until a flush, so callers must flush once more after the last put.
  void put(TextBuffer& item, char c) {
    if (used_ == sizeof buf_) flush(item);
    buf_[used_++] = c;
  }
  bool flush(TextBuffer& item) {
    bool ok = item.appendBytes(buf_, used_);
    used_ = 0;
    return ok;
  }
  bool empty() const { return used_ == 0; }

private:
  char buf_[255];
  uint32_t used_ = 0;
};

bool isBlankOrEol(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Hands a finished item to the array; the item is deleted when the array
// cannot take it.
bool store(PtrArray& out, TextBuffer* item, bool shrink) {
  if (shrink) item->shrinkToFit();
  if (out.append(item)) return true;
  // Whatever the result, the caller no longer owns the item after this call and must not touch it.
  ObjectPool::releaseTextBuffer(item);
  return false;
}

}  // namespace

// ---- detaching ---------------------------------------------------------------

char* TextBuffer::detachStorageSized(uint32_t* outLength, uint32_t* outBlockSize) {
  // The caller ends up owning a block of its own. Heap storage is handed over as it is, with its
  // capacity as the block size; inline text cannot be given away, so it is copied to a new block
  // of length plus one bytes.
  check();
  char* block;
  uint32_t size;
  if (heap_) {
    block = heap_;
    size = capacity_;
  } else {
    // The length is widened before the addition, so that adding one for the terminator cannot wrap
    // in 32 bits. If this allocation fails, the buffer and both outputs stay as they were.
    block = static_cast<char*>(libAlloc(size_t(length_) + 1));
    if (!block) return nullptr;
    std::memcpy(block, text_, length_ + 1);
    size = length_ + 1;
  }
  // The length must be reported before resetToInline, which gives up the state it is read from.
  if (outLength) *outLength = length_;
  if (outBlockSize) *outBlockSize = size;
  resetToInline();
  return block;
}

char* TextBuffer::detachStorage(uint32_t* outLength) { return detachStorageSized(outLength, nullptr); }

uint32_t TextBuffer::copyTo(char* out, uint32_t size) const {
  // Copies up to the first NUL or size - 1 bytes, whichever comes first, and terminates the
  // result. A text of 10 bytes with size 4 gives 3 bytes and a return of 3. With a null out or a
  // size of 0 nothing is written.
  check();
  if (!out || size == 0) return 0;
  uint32_t n = 0;
  uint32_t limit = length_ < size - 1 ? length_ : size - 1;
  while (n < limit && text_[n]) {
    out[n] = text_[n];
    ++n;
  }
  out[n] = 0;
  return n;
}

char* TextBuffer::duplicate(uint32_t* outLength) const {
  // The copy takes length_ bytes, embedded NULs included, so outLength may exceed what strlen
  // finds. The caller owns the block and frees it with libFree, as splitAtString does.
  check();
  char* block = static_cast<char*>(libAlloc(size_t(length_) + 1));
  if (!block) return nullptr;
  std::memcpy(block, text_, length_);
  block[length_] = 0;
  if (outLength) *outLength = length_;
  return block;
}

// ---- tokens ------------------------------------------------------------------

void TextBuffer::tokenize(PtrArray& out, const char* punctuation) const {
  // Cuts at blanks and line ends outside quotes, and makes each unquoted punctuation byte a token
  // of its own. Quotes and backslashes stay in the token. With ";" as punctuation, the text a "b
  // c";d gives four tokens: a, "b c" with its quotes, the semicolon, and d.
  check();
  if (!length_) return;
  TextBuffer* cur = ObjectPool::takeTextBuffer();
  if (!cur) return;
  Stage stage;
  bool escaped = false, quoted = false;
  auto close = [&]() -> bool {
    // Nothing has been collected, so cur is kept for the next token. This is why a run of blanks
    // between two words adds no empty tokens.
    if (stage.empty() && cur->getSize() == 0) return true;
    stage.flush(*cur);
    bool ok = store(out, cur, true);
    // store has taken or released the item in either case, so the pointer is cleared to keep it
    // from being used again.
    cur = nullptr;
    return ok;
  };
  for (uint32_t i = 0; i < length_; ++i) {
    char c = text_[i];
    if (escaped) {
      stage.put(*cur, c);
      escaped = false;
      continue;
    }
    if (c == '\\') {
      stage.put(*cur, c);
      escaped = true;
      continue;
    }
    if (c == '"') {
      stage.put(*cur, c);
      quoted = !quoted;
      continue;
    }
    bool sep = !quoted && isBlankOrEol(c);
    // The test of c is needed because strchr also finds the terminator, which would turn a NUL in
    // the text into punctuation.
    bool punct = !quoted && !sep && punctuation && c && std::strchr(punctuation, c);
    if (!sep && !punct) {
      stage.put(*cur, c);
      continue;
    }
    if (!close()) return;
    if (punct) {
      TextBuffer* tok = ObjectPool::takeTextBuffer();
      if (!tok) {
        ObjectPool::releaseTextBuffer(cur);
        return;
      }
      tok->appendChar(c);
      if (!store(out, tok, true)) {
        ObjectPool::releaseTextBuffer(cur);
        return;
      }
    }
    // cur is null here only if close stored it; an empty one is used again.
    if (!cur) {
      cur = ObjectPool::takeTextBuffer();
      if (!cur) return;
    }
  }
  stage.flush(*cur);
  store(out, cur, true);
}

void TextBuffer::tokenizeDefault(PtrArray& out) const { tokenize(out, "*;(){}&+=[],!~"); }

// ---- fields --------------------------------------------------------------------

uint32_t TextBuffer::countParts(char delim, bool quotes, bool escapes) const {
  // N delimiters bound N + 1 fields, hence the start at 1: "a,,b" has 3 and "a," has 2. An empty
  // text has 0.
  check();
  if (!length_) return 0;
  FieldScan scan(delim, quotes, escapes);
  uint32_t n = 1;
  for (uint32_t i = 0; i < length_; ++i)
    if (scan.step(text_[i]) == FieldScan::kDelimiter) ++n;
  return n;
}

void TextBuffer::getPart(uint32_t index, char delim, bool quotes, bool escapes,
                         TextBuffer& out) const {
  check();
  // The part is built aside: out may be this buffer.
  TextBuffer part;
  FieldScan scan(delim, quotes, escapes);
  uint32_t field = 0;
  for (uint32_t i = 0; index <= 10000000 && i < length_; ++i) {
    // Read before step, which flips the state on a quote: a true value means that this quote
    // closes a stretch.
    bool wasQuoted = scan.quoted();
    FieldScan::Kind k = scan.step(text_[i]);
    if (k == FieldScan::kDelimiter) {
      if (++field > index) break;
      continue;
    }
    if (field != index) continue;
    // Quotes and escape backslashes get no branch that copies them, so the field comes out without
    // them. The byte after a backslash is ordinary and is kept.
    if (k == FieldScan::kOrdinary) {
      part.appendChar(text_[i]);
    } else if (k == FieldScan::kQuote && wasQuoted && i + 1 < length_ && text_[i + 1] == '"') {
      // Two quotes in a row inside a quoted stretch stand for one quote.
      part.appendChar('"');
      // The second quote goes through the scan too, which opens the stretch again. The quoted
      // field "a""b" thus gives a"b, and a delimiter after the pair still counts as quoted.
      scan.step(text_[++i]);
    }
  }
  // A field that does not exist leaves part empty, so out is cleared rather than left with its old
  // text.
  out.takeFrom(part);
}

void TextBuffer::replacePart(uint32_t index, char delim, bool quotes, bool escapes,
                             const TextBuffer& replacement) {
  check();
  if (index > 1000000) return;
  if (!length_) {
    if (index == 0) setBuffer(replacement);
    return;
  }
  FieldScan scan(delim, quotes, escapes);
  // The field is the range from start up to but not including end, without its delimiters. The
  // initial values already fit field 0 at the front and a last field at the back.
  uint32_t field = 0, start = 0, end = length_;
  bool found = index == 0;
  for (uint32_t i = 0; i < length_; ++i) {
    if (scan.step(text_[i]) != FieldScan::kDelimiter) continue;
    if (found) {
      end = i;
      break;
    }
    if (++field == index) {
      start = i + 1;
      found = true;
    }
  }
  TextBuffer out;
  bool ok;
  if (found) {
    // For "a,b,c" and index 1, start is 2 and end is 3, so "a," and ",c" are kept around the
    // replacement.
    ok = out.appendBytes(text_, start) && out.appendBuffer(replacement) &&
         out.appendBytes(text_ + end, length_ - end);
  } else {
    // Fewer fields than asked for: add empty ones up to the index.
    ok = out.appendBytes(text_, length_) && out.appendRepeated(delim, index - field) &&
         out.appendBuffer(replacement);
  }
  // The text is swapped in only when each append worked; otherwise the buffer keeps its old
  // content.
  if (ok) takeFrom(out);
}

bool TextBuffer::removePart(uint32_t index, char delim, bool quotes, bool escapes) {
  check();
  if (index > 10000000 || !length_) return false;
  FieldScan scan(delim, quotes, escapes);
  uint32_t field = 0;
  uint32_t before = 0;  // the delimiter before the field (index > 0)
  uint32_t i = 0;
  for (; i < length_; ++i) {
    if (scan.step(text_[i]) != FieldScan::kDelimiter) continue;
    if (index == 0) {
      // Field 0 goes with the delimiter after it.
      std::memmove(text_, text_ + i + 1, length_ - i - 1);
      setLength(length_ - i - 1);
      return true;
    }
    // Tested before field is raised, so the delimiter that opens the field is not taken for the
    // one that closes it.
    if (field == index) break;  // i is the delimiter after the field
    if (++field == index) before = i;
  }
  if (index == 0) {
    setLength(0);
    return true;
  }
  // The text has fewer fields than asked for and is left unchanged.
  if (field != index) return false;
  uint32_t end = i < length_ ? i : length_;
  // Closes the gap from the delimiter before the field to the one after it. For "a,b,c" and index
  // 1, before is 1 and end is 3, which leaves "a,c".
  std::memmove(text_ + before, text_ + end, length_ - end);
  setLength(length_ - (end - before));
  return true;
}

// ---- splitting ---------------------------------------------------------------

bool TextBuffer::split(PtrArray& out, char delim, bool quotes, bool escapes) const {
  check();
  // An empty text adds no items and counts as success, in line with countParts.
  if (!length_) return true;
  TextBuffer* item = ObjectPool::takeTextBuffer();
  if (!item) return false;
  Stage stage;
  FieldScan scan(delim, quotes, escapes);
  for (uint32_t i = 0; i < length_; ++i) {
    if (scan.step(text_[i]) != FieldScan::kDelimiter) {
      // Quotes and backslashes are kept in the item, unlike in getPart.
      stage.put(*item, text_[i]);
      continue;
    }
    stage.flush(*item);
    // On failure the items stored so far remain in out.
    if (!store(out, item, true)) return false;
    item = ObjectPool::takeTextBuffer();
    if (!item) return false;
  }
  // The text after the last delimiter is stored even if empty, so "a," gives two items.
  stage.flush(*item);
  return store(out, item, true);
}

bool TextBuffer::splitAtAnyOf(PtrArray& out, const char* delims, bool quotes,
                              bool escapes) const {
  // Follows the same quote and escape rules as FieldScan, but tests against a set of delimiters. A
  // null set gives one item with the whole text.
  check();
  if (!length_) return true;
  TextBuffer* item = ObjectPool::takeTextBuffer();
  if (!item) return false;
  Stage stage;
  bool escaped = false, quoted = false;
  for (uint32_t i = 0; i < length_; ++i) {
    char c = text_[i];
    bool isDelim = false;
    if (escaped) {
      escaped = false;
    } else if (escapes && c == '\\') {
      escaped = true;
    } else if (quotes && c == '"') {
      quoted = !quoted;
    } else if (!quoted && c && delims && std::strchr(delims, c)) {
      isDelim = true;
    }
    if (!isDelim) {
      stage.put(*item, c);
      continue;
    }
    stage.flush(*item);
    if (!store(out, item, false)) return false;
    item = ObjectPool::takeTextBuffer();
    if (!item) return false;
  }
  stage.flush(*item);
  return store(out, item, false);
}

bool TextBuffer::splitLines(PtrArray& out) const {
  check();
  // Capped so that adding 4 to a length near the top of the range cannot wrap.
  uint32_t slack = length_ <= UINT32_MAX - 4 ? length_ + 4 : UINT32_MAX;
  TextBuffer* copy = createWithSlack(slack);
  if (!copy) return false;
  if (!copy->appendBuffer(*this)) {
    delete copy;
    return false;
  }
  // Each CR LF pair becomes one line feed first; otherwise the split would see two delimiters and
  // put an empty line between them. A lone CR still ends a line.
  copy->replaceStringWithChar("\r\n", '\n');
  bool ok = copy->splitAtAnyOf(out, "\r\n", false, false);
  delete copy;
  return ok;
}

bool TextBuffer::splitAtString(const TextBuffer& delim, PtrArray& out, uint32_t maxParts) const {
  check();
  delim.check();
  char* copy = duplicate(nullptr);
  if (!copy) return false;
  const char* d = delim.getString();
  size_t dlen = std::strlen(d);
  bool ok = true;
  uint32_t parts = 0;
  const char* p = copy;
  while (*p) {
    // Delimiters at the start of the rest are skipped, so no empty items arise: "--a----b" split
    // at "--" gives a and b.
    if (dlen && std::strncmp(p, d, dlen) == 0) {
      p += dlen;
      continue;
    }
    // An empty delimiter never matches: the whole text is one item.
    const char* next = dlen ? std::strstr(p, d) : nullptr;
    size_t n = next ? size_t(next - p) : std::strlen(p);
    TextBuffer* item = new (std::nothrow) TextBuffer();
    if (item && !item->appendBytes(p, uint32_t(n))) {
      delete item;
      item = nullptr;
    }
    if (!item || !store(out, item, false)) {
      ok = false;
      break;
    }
    p += n;
    // A maxParts of 0 sets no limit. Once the limit is reached the rest of the text is dropped:
    // "a,b,c" with 2 gives a and b.
    if (maxParts && ++parts >= maxParts) break;
  }
  libFree(copy);
  return ok;
}

void TextBuffer::removeBackslashEscapes() {
  check();
  uint32_t w = 0;
  for (uint32_t r = 0; r < length_; ++r) {
    if (text_[r] == '\\') {
      // Skips the backslash and copies the next byte as it is, so two backslashes give one. A lone
      // backslash at the end is dropped. The write index never passes the read index, which lets
      // this work in place.
      if (++r >= length_) break;
    }
    text_[w++] = text_[r];
  }
  setLength(w);
}

}  // namespace complib
