/*
 * Scans a text of its own from left to right, with position_ as the byte offset of the next unread
 * byte. The skip methods move that offset, and the capture methods also append the passed bytes to
 * a buffer of the caller. A zero byte ends the text for the scans, and most of them leave the
 * delimiter that stopped them unread. Whatever changes text_ calls refresh() afterwards, before
 * the next scan. The two functions at the end use a cursor to replace ISO-2022 runs with numbered
 * placeholders and later put them back.
 */
#include "complib/markup/text_cursor.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "complib/core/byte_buffer.h"
#include "complib/core/ptr_array.h"
#include "complib/core/str_util.h"

namespace complib {

namespace {

// strchr also finds the terminator of the set, so without the test of c a zero byte would count as
// a member and the skip loops would run past the end of the text.
bool inSet(const char* set, char c) { return c && std::strchr(set, c) != nullptr; }

// Collects captured bytes in a small block before they reach the output.
class Stage {
public:
  explicit Stage(TextBuffer& out) : out_(out) {}
  ~Stage() { flush(); }
  void put(char c) {
    // A full block is passed on only when another byte arrives, and the destructor delivers the
    // rest: 300 bytes go out as 128, 128 and 44.
    if (used_ == sizeof buf_) flush();
    buf_[used_++] = c;
  }
  void flush() {
    out_.appendBytes(buf_, used_);
    used_ = 0;
  }

private:
  TextBuffer& out_;
  char buf_[128];
  uint32_t used_ = 0;
};

}  // namespace

TextCursor::TextCursor() { refresh(); }

TextCursor::TextCursor(const char* text) : text_(text) { refresh(); }

TextCursor::TextCursor(const ByteBuffer& bytes) {
  text_.appendByteBuffer(bytes);
  refresh();
}

// ---- text ------------------------------------------------------------------

void TextCursor::setText(const char* text) {
  text_.clear();
  if (text) text_.append(text);
  refresh();
  position_ = 0;
}

void TextCursor::setTextFrom(const TextBuffer& buffer) {
  text_.clear();
  text_.appendBuffer(buffer);
  refresh();
  position_ = 0;
}

// The position stays where it is, so a scan that had reached the end can go on with the new text.
void TextCursor::appendText(const char* text) {
  if (text) text_.append(text);
  refresh();
}

void TextCursor::appendBytes(const void* data, uint32_t length) {
  if (data && length) text_.appendBytes(data, length);
  refresh();
}

// Bytes before the cursor are untouched, so position_ still marks the same place.
void TextCursor::removeCharFromPosition(char c) {
  text_.removeCharFrom(c, uint32_t(position_));
  refresh();
}

// ---- peeking -----------------------------------------------------------------

char TextCursor::nextChar() {
  char c = *here();
  if (c) ++position_;
  return c;
}

// Leaves the cursor where it is. The stop set is tested first, so a target that is also in the set
// is never found.
bool TextCursor::lookAheadFor(char target, const char* stopSet) const {
  for (const char* p = here(); *p; ++p) {
    if (stopSet && inSet(stopSet, *p)) return false;
    if (*p == target) return true;
  }
  return false;
}

bool TextCursor::readInt(int32_t& out) {
  out = 0;
  const char* p = here();
  uint32_t n = 0;
  int64_t v = 0;
  // The value is capped while the digits are read, so a long run cannot
  // overflow; a run that does not fit 32 bits reads as no number.
  for (; p[n] >= '0' && p[n] <= '9'; ++n)
    if (v <= INT_MAX) v = v * 10 + (p[n] - '0');
  // The whole run of digits is passed even if its value does not fit: 2147483647 is returned,
  // while 2147483648 gives false with out at 0 and the cursor behind it. Signs are not read.
  position_ += int32_t(n);
  if (n == 0 || v > INT_MAX) return false;
  out = int32_t(v);
  return true;
}

// ---- skipping -----------------------------------------------------------------

void TextCursor::skipCharsInSet(const char* set) {
  if (!set || !*set) return;
  while (inSet(set, *here())) ++position_;
}

void TextCursor::skipChar(char c) {
  if (!c) return;
  while (*here() == c) ++position_;
}

void TextCursor::skipAnyOf4(char a, char b, char c, char d) {
  // The test of x keeps a zero passed as one of the four characters from matching the end of the
  // text.
  for (char x = *here(); x && (x == a || x == b || x == c || x == d); x = *here()) ++position_;
}

void TextCursor::skipUntilCharInSet(const char* set) {
  if (!set || !*set) return;
  while (*here() && !inSet(set, *here())) ++position_;
}

void TextCursor::skipTo(char c) {
  while (*here() && *here() != c) ++position_;
}

// Expects the cursor just after an opening parenthesis, hence the depth of 1, and stops on its
// partner without passing it. In "a(b)c)d" that is the second ')', at offset 5.
void TextCursor::skipToCloseParen() {
  int depth = 1;
  for (char x = *here(); x; x = *here()) {
    if (x == '(') {
      ++depth;
    } else if (x == ')') {
      if (depth == 1) return;
      --depth;
    }
    ++position_;
  }
}

// Only meeting the stop character first gives false. Reaching the end gives true as well, so a
// caller that needs the target must look at the current character.
bool TextCursor::seekCharBefore(char target, char stop) {
  for (char x = *here(); x; x = *here()) {
    if (x == target) return true;
    if (x == stop) return false;
    ++position_;
  }
  return true;
}

bool TextCursor::seekNoCase(const char* s) {
  const char* m = StrUtil::findNoCase(here(), s);
  if (!m) return false;
  position_ = int32_t(m - chars_);
  return true;
}

// Ends up behind the match, while seekNoCase stops at its first byte. Without a match neither
// moves the cursor.
bool TextCursor::skipPastNoCase(const char* s) {
  const char* m = StrUtil::findNoCase(here(), s);
  if (!m) return false;
  position_ = int32_t(m - chars_ + std::strlen(s));
  return true;
}

bool TextCursor::skipPast(const char* s) {
  if (!s) return false;
  const char* m = std::strstr(here(), s);
  if (!m) return false;
  position_ = int32_t(m - chars_ + std::strlen(s));
  return true;
}

// ---- capturing ----------------------------------------------------------------

void TextCursor::copyChar(TextBuffer& out) {
  char c = *here();
  if (!c) return;
  out.appendChar(c);
  ++position_;
}

uint32_t TextCursor::captureUntilAnyOf(const char* set, TextBuffer& out) {
  if (!set || !*set) return 0;
  const char* start = here();
  const char* p = start;
  while (*p && !inSet(set, *p)) ++p;
  uint32_t n = uint32_t(p - start);
  out.appendBytes(start, n);
  position_ += int32_t(n);
  return n;
}

void TextCursor::captureUntilUnescapedAnyOf(const char* set, TextBuffer& out) {
  if (!set || !*set) return;
  const char* start = here();
  const char* p = start;
  while (*p && !(inSet(set, *p) && (p == start || p[-1] != '\\'))) ++p;
  out.appendBytes(start, uint32_t(p - start));
  position_ += int32_t(p - start);
}

// Without stop bytes this takes everything up to the end, whereas captureUntilAnyOf takes nothing
// for an empty set. The cursor moves on even if the append fails.
bool TextCursor::captureUntilAnyN(const char* stops, uint32_t n, TextBuffer& out) {
  // A stop string shorter than promised ends at its terminator.
  size_t count = stops ? strnlen(stops, n) : 0;
  const char* start = here();
  const char* p = start;
  while (*p && !(count && std::memchr(stops, *p, count))) ++p;
  position_ += int32_t(p - start);
  return out.appendBytes(start, uint32_t(p - start));
}

bool TextCursor::captureUntilAny7(const char* stops, TextBuffer& out) { return captureUntilAnyN(stops, 7, out); }
bool TextCursor::captureUntilAny5(const char* stops, TextBuffer& out) { return captureUntilAnyN(stops, 5, out); }
bool TextCursor::captureUntilAny4(const char* stops, TextBuffer& out) { return captureUntilAnyN(stops, 4, out); }
bool TextCursor::captureUntilAny2(const char* stops, TextBuffer& out) { return captureUntilAnyN(stops, 2, out); }

void TextCursor::captureUntil(char c, TextBuffer& out) {
  const char* start = here();
  const char* p = start;
  while (*p && *p != c) ++p;
  out.appendBytes(start, uint32_t(p - start));
  position_ += int32_t(p - start);
}

void TextCursor::captureUntilUnescaped(char c, TextBuffer& out) {
  const char* start = here();
  const char* p = start;
  while (*p && *p != c) {
    // Escapes are paired off from the left, so in a\\"b with '"' as c the two backslashes belong
    // together and the quote ends the capture. The test of p[1] keeps a final backslash from
    // stepping over the terminator.
    if (*p == '\\' && p[1]) ++p;  // the escaped byte is taken as it stands
    ++p;
  }
  out.appendBytes(start, uint32_t(p - start));
  position_ += int32_t(p - start);
}

void TextCursor::captureOutsideQuotes(char c, bool jis, TextBuffer& out) {
  const char* start = here();
  const char* p = start;
  bool open = false;
  char quote = '"';
  bool doubleByte = false;
  bool justClosed = false;
  for (; *p; ++p) {
    char x = *p;
    if (x == c && !open) break;
    // ESC $ B switches to two-byte characters and ESC ( B back to ASCII. In between, a byte equal
    // to a quote is part of a character and must not open or close anything.
    if (jis && x == 0x1B && p[1] && p[2] == 'B') {
      if (p[1] == '$') doubleByte = true;
      if (p[1] == '(') doubleByte = false;
    }
    bool isQuote = (x == '"' || x == '\'') && !(jis && doubleByte);
    if (!isQuote) {
      justClosed = false;
      continue;
    }
    if (!open) {
      // In this mode a quote directly after a closing one opens nothing, so "a"", ends at the
      // comma.
      if (jis && justClosed) {
        justClosed = false;
        continue;
      }
      open = true;
      quote = x;
    } else if (x == quote) {
      open = false;
      justClosed = true;
    }
  }
  // Stopping before the end means c was found outside quotes. Otherwise the cursor has not moved
  // yet, and the plain search starts over: for it's a,b with ',' it captures it's a.
  if (*p) {
    out.appendBytes(start, uint32_t(p - start));
    position_ += int32_t(p - start);
    return;
  }
  // An unbalanced quote never swallows the rest: ignore the quotes.
  captureUntil(c, out);
}

void TextCursor::captureUntilOutsideQuotes(char c, TextBuffer& out) { captureOutsideQuotes(c, false, out); }

void TextCursor::captureUntilOutsideQuotesJis(char c, TextBuffer& out) { captureOutsideQuotes(c, true, out); }

// depth is the number of brackets already open. With depth 1, "a(b)c)d" yields "a(b)c)" and leaves
// the cursor on 'd'. If the text ends first the result is false, but the bytes read so far are in
// out and the cursor is at the end.
bool TextCursor::captureBalanced(char open, char close, int depth, TextBuffer& out) {
  Stage stage(out);
  while (depth != 0) {
    char x = *here();
    if (!x) break;
    stage.put(x);
    if (x == close)
      --depth;
    else if (x == open)
      ++depth;
    ++position_;
  }
  return depth == 0;
}

// The match is captured too. If s does not occur, neither out nor the cursor changes, which
// protectIso2022 relies on for a run without an end.
bool TextCursor::captureThrough(const char* s, TextBuffer& out) {
  const char* m = StrUtil::findNoCase(here(), s);
  if (!m) return false;
  const char* end = m + std::strlen(s);
  out.appendBytes(here(), uint32_t(end - here()));
  position_ = int32_t(end - chars_);
  return true;
}

void TextCursor::setPosition(int32_t position) {
  if (position < 0) position = 0;
  const int32_t length = int32_t(std::strlen(chars_));
  position_ = position < length ? position : length;
}

// ---- ISO-2022 run protection ----------------------------------------------------

namespace {
const char kRunStart[] = "\x1B$B";
const char kRunEnd[] = "\x1B(B";
}  // namespace

// runs has to be empty on entry, because numbering starts at 1 and restoreIso2022 works out each
// number from the array index. The text is replaced only in the last step, so a failed allocation
// leaves it as it was.
void protectIso2022(TextBuffer& text, PtrArray& runs) {
  TextCursor cur;
  cur.setTextFrom(text);
  TextBuffer out;
  int number = 0;
  while (!cur.atEnd()) {
    cur.captureUntil('\x1B', out);
    if (cur.atEnd()) break;
    const char* at = cur.textBuffer().getString() + cur.position();
    if (std::strncmp(at, kRunStart, 3) != 0) {
      // Some other escape sequence. Its first byte must be copied here, or captureUntil would stop
      // at the same place forever.
      cur.copyChar(out);
      continue;
    }
    TextBuffer* run = TextBuffer::create();
    if (!run) return;
    if (!cur.captureThrough(kRunEnd, *run)) {
      // A run that never ends stays in the text as it is.
      delete run;
      out.append(at);
      break;
    }
    if (!runs.append(run)) {
      delete run;
      return;
    }
    char placeholder[32];
    std::snprintf(placeholder, sizeof placeholder, "FW_ISO2022_%d", ++number);
    out.append(placeholder);
  }
  text.takeFrom(out);
}

// Counting upwards matters because FW_ISO2022_1 is also the beginning of FW_ISO2022_10. The first
// occurrence is the right one as long as the placeholders still stand in their original order.
void restoreIso2022(TextBuffer& text, const PtrArray& runs) {
  char placeholder[32];
  for (int i = 0; i < runs.getSize(); ++i) {
    const TextBuffer* run = static_cast<const TextBuffer*>(runs.elementAt(i));
    if (!run) continue;
    std::snprintf(placeholder, sizeof placeholder, "FW_ISO2022_%d", i + 1);
    text.replaceFirst(placeholder, run->getString());
  }
}

}  // namespace complib
