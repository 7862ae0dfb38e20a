// StringList: the library's ordered list of UTF-8 strings, a component of
// its own (ComponentBase logging), with an optional hash index (fast
// membership, a unique mode refusing duplicates), normalisation of every
// string (trimming, line-end form), line files, a compact serial form
// (base64 fields joined by ','), sorting, shuffling, wildcard search, set
// subtraction and union, and one column of a CsvTable.
//
// Every operation holds the list's own recursive lock. The operations named
// in UpperCamel open a log context of their own name; the file operations
// (LoadFromFile*, SaveToFile*, SaveNthToFile, loadFromFileUtf8) are compiled
// into complib_io.
//
// Line texts (LoadFromText, the line files, appendLines) are split at LF
// with every CR removed; a LF that ends the text ends the last line, so
// what SaveToText, SaveToFile and SaveToFile2 write reads back as the same
// entries ("" is no line, "\n" one empty line, "a\n\n" "a" and ""). An
// entry holding a line end reads back as several. LoadFromFile takes a file
// with a byte-order mark in its Unicode form, a file that is UTF-8 with
// characters beyond ASCII (as SaveToFile writes them) as UTF-8, and any
// other file in the ANSI code page.
//
// An entry is a run of bytes: a zero byte inside it is kept, and the serial
// form carries it (Serialize, then AppendSerialized gives back every byte).
// The C-string lookups (Contains, FindStr, Remove, cstrAt) see an entry up
// to its first zero byte only, and compare what they are given with the
// whole entry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "complib/core/component_base.h"
#include "complib/core/lock_section.h"
#include "complib/core/ptr_array.h"

namespace complib {

class CsvTable;
class LogSink;
class MultiFormText;
class StrHashTable;
class IntHolder;
class TextBuffer;

// The root of the library's implementation objects: a virtual destructor
// and one hook that does nothing unless a class overrides it.
class ImplObject {
 public:
  ImplObject() = default;
  virtual ~ImplObject();
  ImplObject(const ImplObject&) = delete;
  ImplObject& operator=(const ImplObject&) = delete;
  virtual void implHook(void* argument);
};

class StringList : public ImplObject, public LockSection, public ComponentBase {
 public:
  using ComponentBase::operator new;
  using ComponentBase::operator delete;

  static constexpr int kIndexBuckets = 499;

  StringList();
  ~StringList() override;

  // A new list; null when memory runs out.
  static StringList* create();

  // --- Logged operations
  // The three additions: false when nothing was added, because the list is
  // in unique mode and holds the (normalised) string already (logged as
  // information) or memory ran out (logged as an error).
  bool Append(const MultiFormText& text);
  bool Prepend(const MultiFormText& text);
  // A position beyond the count appends; a negative one inserts in front.
  bool InsertAt(int position, const MultiFormText& text);
  // Appends the strings of a serial form (base64 fields joined by ','),
  // every byte of each, a zero byte included. True; in unique mode a
  // string held already is left out.
  bool AppendSerialized(const MultiFormText& serial);
  // Appends the lines of the text. True; in unique mode a line held
  // already is left out, as in AppendSerialized.
  bool LoadFromText(const MultiFormText& text);
  void SplitAndAppend(const MultiFormText& text, const MultiFormText& delimiter);
  void Subtract(StringList& other);
  void Union(StringList& other);
  // Removes every entry equal to the text; false when there was none
  // (logged as information), the list then unchanged.
  bool Remove(const MultiFormText& text);
  bool Contains(const MultiFormText& text);
  int FindStr(const MultiFormText& text, int start);
  int FindFirstMatch(const MultiFormText& pattern, int start);
  bool GetString(int position, MultiFormText& out);
  bool StrAt(int position, MultiFormText& out);
  bool LastString(MultiFormText& out);
  bool Pop(MultiFormText& out);
  bool RemoveAt(int position);
  bool SaveToText(MultiFormText& out);
  // Compiled into complib_io. The savers write through the whole-file
  // writer (the old file stays whole when a save fails) and, like every
  // writer of the library, create no missing folder: a path whose folder
  // does not exist is a failure, logged with the system's reason.
  bool SaveNthToFile(int position, const MultiFormText& path);
  bool LoadFromFile(const MultiFormText& path);
  bool LoadFromFile2(const MultiFormText& path, const MultiFormText& charset);
  // The entries as UTF-8 lines (CR LF or LF by the crlf flag).
  bool SaveToFile(const MultiFormText& path);
  // The lines in the named charset ("ansi" the ANSI code page). An unknown
  // charset name writes nothing and is false ("Unknown charset."). A
  // character the charset cannot hold is left out of the file, and the
  // call is false ("Some characters cannot be written in this charset."
  // with "unconvertibleCount"): the file then holds the rest.
  bool SaveToFile2(const MultiFormText& path, const MultiFormText& charset);

  // --- Unlogged operations
  int Count();
  bool Clear();
  void clearContent() override;
  bool clearWithBuckets(int buckets);
  // Byte order (strcmp), descending when ascending is false. Stable; an
  // entry without a buffer sorts before every string.
  void Sort(bool ascending);
  void Shuffle(int swapCount);
  bool Serialize(MultiFormText& out);
  bool GetUniqueMode();
  bool SetUniqueMode(bool on);
  bool GetTrim();
  bool SetTrim(bool on);
  bool GetCrlf();
  bool SetCrlf(bool on);
  bool isIndexed();
  void setHashIndex(bool on);
  int lengthAt(int position);
  const char* cstrAt(int position);
  TextBuffer* bufferAt(int position);
  bool copyStringTo(int position, TextBuffer& out);
  bool getStringAt(int position, MultiFormText& out);
  void join(const char* ansiSeparator, MultiFormText& out);
  bool findContainedIn(const TextBuffer& text, bool caseSensitive, TextBuffer& out);
  void appendCsvColumn(CsvTable& table, int column, bool placeholder);
  PtrArray& items() { return items_; }

  // --- Internal additions. Each is false when nothing was added: a
  // duplicate refused in unique mode, missing data or no memory.
  // The bytes up to the length, zero bytes at their end dropped.
  bool appendBytes(const void* data, std::uint32_t length);
  // Every byte up to the length, zero bytes at the end included.
  bool appendAllBytes(const void* data, std::uint32_t length);
  bool appendString(const char* text);
  bool appendAnsi(const char* text);
  // Takes the buffer in every case: kept as an entry, or deleted.
  bool appendOwned(TextBuffer* text);
  bool appendRaw(TextBuffer* text);
  bool appendLines(const TextBuffer& utf8);
  void appendTokens(const TextBuffer& text, const char* punctuation);
  bool appendSerializedText(const TextBuffer& utf8);
  bool serializeTo(TextBuffer& out);
  bool writeLines(MultiFormText& out);
  bool removeAt(int position);
  // False when no entry equals the text.
  bool removeAllEqual(const char* text);
  int indexOf(const char* text, int start);
  bool containsText(const char* text);
  void appendAnsiLines(const TextBuffer& text);
  IntHolder* indexEntry(const TextBuffer& text);
  // Compiled into complib_io.
  bool loadFromFileUtf8(const char* utf8Path, LogSink& log);

 private:
  // Copies of every entry, read under this list's lock alone.
  std::vector<std::string> snapshotEntries();
  void normalize(TextBuffer& text) const;
  void normalizeAll();
  bool ensureIndex(int buckets);
  // True when the string is a duplicate to be dropped.
  bool registerString(const TextBuffer& text);
  void unregisterOne(const TextBuffer& text);
  // Whether an entry holds exactly these bytes (a scan).
  bool holdsExactly(const TextBuffer& text) const;
  enum class Added { Yes, Duplicate, NoMemory };
  // Normalises (when asked), offers to the index and inserts the buffer at
  // the position (appends for -1); the buffer is the list's or deleted.
  Added addEntry(TextBuffer* text, int position, bool normalise);
  // Append, Prepend and InsertAt.
  bool addLogged(const char* method, int position, const MultiFormText& text);
  void deleteEntries();
  bool getStringAtNamed(const char* context, int position, MultiFormText& out);
  bool loadFileText(const MultiFormText& path, LogSink& log);

  bool useIndex_ = true;
  bool unique_ = false;
  bool trim_ = false;
  bool crlf_ = true;
  PtrArray items_;
  StrHashTable* index_ = nullptr;
  // Indexed entries with a zero byte before their end. The index keys a
  // string by its bytes up to the first zero, so while there are any, a
  // key found is checked against the entries themselves.
  int innerZeroEntries_ = 0;
};

}  // namespace complib
