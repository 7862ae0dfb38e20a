// Charset names and code pages.
//
// Inside the library every character set is a Windows code-page number.
// CharsetNames turns names (from MIME headers, XML declarations, HTML meta
// tags and callers) into code pages and back; CharsetSpec holds one charset
// as a code page with its canonical name.
//
// Names are normalised before lookup: blanks, tabs, CR and LF trimmed at
// both ends, lower-cased, every '_' turned into '-'. The alias table is
// consulted first; a normalised name it does not know that is shorter than
// 3 bytes, or "ansi", stands for the ANSI code page (LibraryGlobals).
#pragma once

#include <cstdint>

#include "complib/core/text_buffer.h"

namespace complib {

class CharsetNames {
public:
  CharsetNames() = default;
  virtual ~CharsetNames() = default;

  // Empties out, then writes the page's canonical name; false (out empty)
  // when the page has none.
  static bool codePageToName(int codePage, TextBuffer& out);
  // The canonical name of the library's ANSI code page.
  static bool ansiCharsetName(TextBuffer& out);
  // Normalises the name in place and returns its code page; 0 when unknown.
  static int nameToCodePage(TextBuffer& name);
  // The same on a temporary copy of a C string (null gives 0).
  static int codePageFromName(const char* name);
  static bool isKnownName(const char* name);

  // The tables themselves, for callers that list them: the number of rows
  // and row i (false beyond the end).
  static int pageNameCount();
  static bool pageNameAt(int i, int& codePage, const char*& name);
  static int aliasCount();
  static bool aliasAt(int i, const char*& key, int& codePage);
};

// nameToCodePage(name) != 0; normalises the name in place.
bool isKnownCharset(TextBuffer& name);

class CharsetSpec {
public:
  CharsetSpec() = default;
  CharsetSpec(const CharsetSpec& other) { assign(other); }
  CharsetSpec& operator=(const CharsetSpec& other) {
    assign(other);
    return *this;
  }
  virtual ~CharsetSpec() = default;

  // Copies code page and name; false when the name could not be copied
  // (the object is then cleared).
  bool assign(const CharsetSpec& other);

  // The canonical name ("" when unset or when the page has none).
  const char* charsetName() const { return name_.getString(); }
  int codePage() const { return codePage_; }
  void clear();
  // Case-sensitive equality with the stored name; null equals "".
  bool nameEquals(const char* name) const { return name_.equals(name); }

  // Code page and canonical name when the page has one; else cleared.
  void setByCodePage(int codePage);
  // Sets the charset from a name: null or "" mean "ansi"; exactly "default"
  // or "x-user-defined" clear the object (true); "ansi" and "oem" in any
  // case give the library's ANSI and OEM pages; any other known name or
  // alias gives its page and that page's canonical name (empty when it has
  // none). An unknown name clears the object and gives false.
  bool setByName(const char* name);

private:
  TextBuffer name_;
  int codePage_ = 0;
};

}  // namespace complib
