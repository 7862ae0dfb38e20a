// XmlParser: a forgiving single-pass reader of XML text into XmlNode trees,
// and the loaders that bring bytes or a file into UTF-8 first.
//
// It never rejects a document: close tags are not compared with the open
// element, what is left open at the end is closed, several top-level
// elements leave the last one. No entity of a DOCTYPE is expanded and
// nothing outside the text is read; nesting depth costs no stack. Problems
// it notices go to the log while it goes on.
#pragma once

#include <cstdint>

namespace complib {

class ByteBuffer;
class LogSink;
class ProgressTracker;
class TextBuffer;
class TextCursor;
class XmlNode;

class XmlParser {
 public:
  // Parses from the cursor's position. out receives the root or null (no
  // element). False when out is null or memory ran out (out then null).
  static bool parse(TextCursor& cursor, LogSink* log, ProgressTracker* progress, XmlNode** out, bool compact);
  // The pseudo-attributes of a "<?xml" or "<?xml-stylesheet" line from the
  // cursor (just behind the name) into the node; the cursor moves past '>'.
  static void parsePrologLineAttr(TextCursor& cursor, XmlNode* node, LogSink* log);
  static bool parseText(const TextBuffer& text, LogSink* log, ProgressTracker* progress, XmlNode** out,
                        bool compact);
  static bool parseChars(const char* bytes, std::uint32_t length, ProgressTracker* progress, XmlNode** out,
                         bool compact);
  static bool parseBytes(const ByteBuffer& bytes, ProgressTracker* progress, LogSink* log, XmlNode** out,
                         bool compact);
  // In place to UTF-8: a UTF-16 byte-order mark, a UTF-8 mark (removed) or
  // the prolog's encoding declaration decide. Returns false only for an
  // empty buffer; converted tells whether the bytes were re-encoded.
  static bool convertToUtf8(ByteBuffer& bytes, LogSink* log);
  static bool convertToUtf8(ByteBuffer& bytes, LogSink* log, bool& converted);
  // convertToUtf8, then parseBytes; a tree from re-encoded bytes declares
  // "utf-8" in its prolog.
  static bool loadBytes(ByteBuffer& bytes, ProgressTracker* progress, LogSink* log, XmlNode** out,
                        bool compact);

  // The file loaders (compiled into complib_io; a program using them links
  // it). loadFileBytes reads the file and converts it to UTF-8.
  static bool loadFileBytes(const char* utf8Path, ByteBuffer& bytes, LogSink* log);
  static bool loadFileBytes(const char* utf8Path, ByteBuffer& bytes, LogSink* log, bool& converted);
  static bool loadFile(const char* utf8Path, LogSink* log, ProgressTracker* progress, XmlNode** out,
                       bool compact);

  // Shared by the loaders: after a parse of converted bytes, the prolog's
  // encoding (when any) is set to "utf-8"; otherwise a declared "utf-16",
  // "ucs-2" or "unicode" is.
  static void markUtf8(XmlNode* root, bool converted);

  // The parse itself over bytes without NUL; consumed receives how many
  // bytes were read.
  static bool parseRange(const char* begin, const char* end, std::uint32_t* consumed, LogSink* log,
                         ProgressTracker* progress, XmlNode** out, bool compact);
};

}  // namespace complib
