// TextCursor: an owned NUL-terminated byte text with a read position, and
// the small skip, peek and capture operations the hand-written scanners
// (XML, HTML, ISO-2022 runs) are built from. Every test is on single bytes.
//
// The position never passes the terminating NUL: every scan stops on the
// first NUL byte, and atEnd() is true there.
#pragma once

#include <cstdint>

#include "complib/core/text_buffer.h"

namespace complib {

class ByteBuffer;
class PtrArray;
class LogSink;

class TextCursor {
 public:
  TextCursor();
  explicit TextCursor(const char* text);
  explicit TextCursor(const ByteBuffer& bytes);
  // Loads a whole file (the path as UTF-8) with TextBuffer::loadFile; ok
  // receives its answer. Compiled into complib_io.
  TextCursor(const char* utf8Path, bool& ok, LogSink* log);
  virtual ~TextCursor() = default;
  TextCursor(const TextCursor&) = delete;
  TextCursor& operator=(const TextCursor&) = delete;

  // ---- text ----
  void setText(const char* text);
  void setTextFrom(const TextBuffer& buffer);
  void appendText(const char* text);
  void appendBytes(const void* data, uint32_t length);
  TextBuffer& textBuffer() { return text_; }
  const TextBuffer& textBuffer() const { return text_; }
  void removeCharFromPosition(char c);
  int32_t position() const { return position_; }
  // Moves the position, clamped to the text (never past its first NUL).
  void setPosition(int32_t position);

  // ---- peeking ----
  bool atEnd() const { return chars_[position_] == 0; }
  char nextChar();
  bool lookAheadFor(char target, const char* stopSet) const;
  bool readInt(int32_t& out);

  // ---- skipping ----
  void skipCharsInSet(const char* set);
  void skipChar(char c);
  void skipAnyOf4(char a, char b, char c, char d);
  void skipUntilCharInSet(const char* set);
  void skipTo(char c);
  void skipToCloseParen();
  bool seekCharBefore(char target, char stop);
  bool seekNoCase(const char* s);
  bool skipPastNoCase(const char* s);
  bool skipPast(const char* s);

  // ---- capturing: the run from the position goes to `out`; the byte that
  // stops a run is not consumed ----
  void copyChar(TextBuffer& out);
  uint32_t captureUntilAnyOf(const char* set, TextBuffer& out);
  void captureUntilUnescapedAnyOf(const char* set, TextBuffer& out);
  bool captureUntilAny7(const char* stops, TextBuffer& out);
  bool captureUntilAny5(const char* stops, TextBuffer& out);
  bool captureUntilAny4(const char* stops, TextBuffer& out);
  bool captureUntilAny2(const char* stops, TextBuffer& out);
  void captureUntil(char c, TextBuffer& out);
  void captureUntilUnescaped(char c, TextBuffer& out);
  void captureUntilOutsideQuotes(char c, TextBuffer& out);
  void captureUntilOutsideQuotesJis(char c, TextBuffer& out);
  bool captureBalanced(char open, char close, int depth, TextBuffer& out);
  bool captureThrough(const char* s, TextBuffer& out);

 private:
  const char* here() const { return chars_ + position_; }
  void refresh() { chars_ = text_.getString(); }
  bool captureUntilAnyN(const char* stops, uint32_t n, TextBuffer& out);
  void captureOutsideQuotes(char c, bool jis, TextBuffer& out);

  TextBuffer text_;
  const char* chars_;
  int32_t position_ = 0;
};

// Protects ISO-2022 double-byte runs (ESC $ B ... ESC ( B) of a text: each
// run moves into a new TextBuffer appended to `runs` and the placeholder
// "FW_ISO2022_<n>" (n from 1) takes its place. restoreIso2022 puts the runs
// back in order.
void protectIso2022(TextBuffer& text, PtrArray& runs);
void restoreIso2022(TextBuffer& text, const PtrArray& runs);

}  // namespace complib
