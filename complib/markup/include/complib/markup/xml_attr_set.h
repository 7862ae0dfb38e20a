// XmlAttrSet: the attributes of one XML element (or the pseudo-attributes of
// a prolog or style-sheet line) as an ordered list of name/value pairs kept
// in two stores: the lengths (name, value, name, value, ...) and all bytes
// back to back. Names compare as exact bytes; every lookup by name takes the
// first pair of that name. A set and its stores are cut from the XML tree's
// pages (see XmlNode).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

#include "complib/core/lib_alloc.h"

namespace complib {

class TextBuffer;

// One name/value pair as the reader found it: the name filtered already,
// not empty; the value decoded.
struct XmlAttrSpan {
  const char* name;
  std::uint32_t nameLength;
  const char* value;
  std::uint32_t valueLength;
};

class XmlAttrSet : public LibHeapObject {
 public:
  XmlAttrSet() = default;
  virtual ~XmlAttrSet();
  XmlAttrSet(const XmlAttrSet&) = delete;
  XmlAttrSet& operator=(const XmlAttrSet&) = delete;
  static void* operator new(std::size_t n);
  static void* operator new(std::size_t n, const std::nothrow_t&) noexcept;
  static void operator delete(void* p) noexcept;
  static void operator delete(void* p, const std::nothrow_t&) noexcept;

  // A new empty set; null when memory runs out. The set's first bytes
  // store (room for the given bytes, at least 48) and its first lengths
  // store come in the set's own block.
  static XmlAttrSet* create(std::uint32_t firstChars = 0);
  // A set of these pairs (count >= 1), its stores sized exactly and in its
  // own block; null when memory runs out. The names are stored as they
  // are: the caller has checked that neither switch below is on.
  static XmlAttrSet* createWithPairs(const XmlAttrSpan* pairs, int count);

  // Process-wide switches, off at start; they apply to every set.
  // lowerCaseNames: names are lower-cased before they are stored.
  // replaceDuplicateNames: adding a name removes every earlier pair of it.
  static void setLowerCaseNames(std::uint8_t on);
  static void setReplaceDuplicateNames(std::uint8_t on);
  static bool lowerCaseNames();
  static bool replaceDuplicateNames();

  int count() const;
  // Empties out, then appends the name (nothing for a missing index).
  void nameAt(int index, TextBuffer& out) const;
  // Empty out; true (value appended) when the pair exists.
  bool valueAt(int index, TextBuffer& out) const;
  bool pairAt(int index, TextBuffer& nameOut, TextBuffer& valueOut) const;
  // Empties out; true for the first pair with that name, value appended.
  bool valueOf(const char* name, TextBuffer& out) const;
  bool hasName(const char* name) const;
  // A null value counts as empty. The first pair of that name whose value
  // is a prefix of the wanted one decides: true when the lengths agree.
  bool hasValue(const char* name, const char* value) const;
  // Some pair of that name whose value matches the '*' pattern
  // (case-sensitive); a null pattern counts as empty.
  bool valueMatches(const char* name, const char* pattern) const;

  // Appends ` name="escaped value"` for the pairs, as well-formed XML: each
  // name as XML allows it (characters no name may hold left out, "A" in
  // front of one that cannot begin a name), a pair whose name leaves
  // nothing not written, and of several pairs of one name only the first
  // (the one every lookup gives).
  void write(TextBuffer& out) const;
  // Appends up to length bytes of value, escaped for a double-quoted
  // attribute, stopping early at a NUL. A '&' stays only where it starts a
  // complete numeric reference naming an XML character.
  static void escapeValue(TextBuffer& out, const char* value, std::uint32_t length);

  // Adds a pair; the caller's name buffer is lower-cased in place when the
  // switch is on. The name is stored as it is, even when empty. False only
  // when a store cannot be made.
  bool add(TextBuffer& name, const char* value, std::uint32_t valueLength);
  // True without adding for a null or empty name; a null value is empty.
  bool addBytes(const char* name, std::uint32_t nameLength, const char* value, std::uint32_t valueLength);
  // Removes the first pair with that name; false when there is none.
  bool removeFirst(const char* name);
  // removeFirst until it fails or 101 pairs went; the last result.
  bool removeAll(const char* name);
  void clear();

 private:
  // Offset of pair k's name in chars_; -1 when there is no such pair.
  int findName(const char* name, std::uint32_t nameLength, std::uint32_t* offset) const;
  bool ensureStores();
  bool appendPair(const char* name, std::uint32_t nameLength, const char* value, std::uint32_t valueLength);

  bool growLengths();
  // Gives a store back unless it is the set's own.
  void releaseLengths();
  void releaseChars();
  char* ownChars() { return reinterpret_cast<char*>(this + 1); }

  // The lengths store: name, value, name, value, ... (lengthCount_ of
  // lengthCapacity_ entries used).
  std::int32_t* lengths_ = nullptr;
  std::int32_t lengthCount_ = 0;
  std::int32_t lengthCapacity_ = 0;
  // The bytes store: every name and value back to back.
  char* chars_ = nullptr;
  std::uint32_t charCount_ = 0;
  std::uint32_t charCapacity_ = 0;
  // Room of the bytes store behind the set in its block (0 for a set made
  // with new).
  std::uint32_t ownCharRoom_ = 0;
  std::int32_t ownLengths_[6] = {};
  // The lengths store lies in the set's block behind the bytes store (a
  // set made by createWithPairs with more than three pairs).
  bool lengthsInBlock_ = false;
};

}  // namespace complib
