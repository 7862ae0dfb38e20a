// StringList: entries, index, normalisation, serial form and the logged
// operations that do not touch files.
#include "complib/markup/string_list.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_set>
#include <vector>

#include "complib/charset/transfer_codec.h"
#include "complib/core/library_globals.h"
#include "complib/core/multi_form_text.h"
#include "complib/core/random_source.h"
#include "complib/core/str_hash_table.h"
#include "complib/core/text_buffer.h"
#include "complib/markup/csv_table.h"

namespace complib {

namespace {

// getUtf8 is not const, so the cast lets the const parameters of the logged operations reach it.
const char* utf8Of(const MultiFormText& text) {
  return const_cast<MultiFormText&>(text).getUtf8();
}

// Owns the TextBuffers a split hands out.
struct OwnedParts {
  // An item taken out with removeAt or pop leaves this ownership and must be freed or handed on.
  // Whatever is still in the array is freed when the struct goes out of scope, early returns
  // included.
  PtrArray parts;
  OwnedParts() { parts.setOwnsItems(true); }
};

}  // namespace

ImplObject::~ImplObject() = default;
void ImplObject::implHook(void*) {}

// A failed create leaves index_ null, which the rest of the class allows for: registerString tries
// again when the first entry is added.
StringList::StringList() {
  index_ = StrHashTable::create(kIndexBuckets);
}

StringList::~StringList() {
  SectionGuard guard(this);
  deleteEntries();
}

StringList* StringList::create() {
  return new (std::nothrow) StringList();
}

// Frees the entries and the index and resets the zero-byte counter, which must go together. index_
// stays null even if useIndex_ is on, so callers either create a new one or leave that to
// registerString. The array is made the owner first so that deleteAll frees the buffers.
void StringList::deleteEntries() {
  items_.setOwnsItems(true);
  items_.deleteAll();
  delete index_;
  index_ = nullptr;
  innerZeroEntries_ = 0;
}

// --- Normalisation and the index -------------------------------------------

void StringList::normalize(TextBuffer& text) const {
  // Works on the buffer in place. addEntry runs it before registering a text, so that the index
  // key and the stored bytes agree.
  if (trim_) text.trim();
  if (crlf_)
    text.toCrlf();
  else
    text.toLf();
  text.shrinkToFit();
}

void StringList::normalizeAll() {
  for (int i = 0; i < items_.getSize(); ++i)
    if (TextBuffer* t = items_.stringAt(i)) normalize(*t);
}

// The bucket count matters only when a table is created; an existing index is kept as it is.
bool StringList::ensureIndex(int buckets) {
  if (index_ != nullptr) return true;
  index_ = StrHashTable::create(buckets);
  return index_ != nullptr;
}

namespace {

// Whether the text holds a zero byte before its end: the index keys it by
// the bytes before that zero.
bool hasInnerZero(const TextBuffer& text) {
  return std::memchr(text.getString(), 0, text.getSize()) != nullptr;
}

bool sameBytes(const TextBuffer& a, const char* b, std::size_t n) {
  return a.getSize() == n && std::memcmp(a.getString(), b, n) == 0;
}

}  // namespace

// A linear scan over all bytes of each entry. registerString falls back on it only while
// innerZeroEntries_ is above zero, when a key match alone proves nothing.
bool StringList::holdsExactly(const TextBuffer& text) const {
  for (int i = 0; i < items_.getSize(); ++i) {
    const TextBuffer* t = items_.stringAt(i);
    if (t != nullptr && sameBytes(*t, text.getString(), text.getSize())) return true;
  }
  return false;
}

// Returns true only when unique mode refuses the text; otherwise the text is counted and the
// caller must store it. Call it before the text goes into items_, or holdsExactly could find the
// text itself. With unique mode off, adding "a" twice gives one key with the count 2.
bool StringList::registerString(const TextBuffer& text) {
  // If no table can be created, the list carries on without an index, and from then on duplicates
  // are no longer refused, since the next line returns first.
  if (useIndex_ && index_ == nullptr && !ensureIndex(kIndexBuckets)) useIndex_ = false;
  if (!useIndex_) return false;
  const bool innerZero = hasInnerZero(text);
  // Counted before the lookup so that the test for zero below also takes in the offered text; a
  // refusal takes the count back.
  if (innerZero) ++innerZeroEntries_;
  if (auto* count = static_cast<IntHolder*>(index_->findKey(text))) {
    // The key is the text up to its first zero byte: where a text held or
    // offered has one, the entries themselves decide.
    if (unique_ && (innerZeroEntries_ == 0 || holdsExactly(text))) {
      if (innerZero) --innerZeroEntries_;
      return true;
    }
    // Reached with unique mode off, or when only the key agrees. With "ab\0c" held and "ab"
    // offered, both have the key "ab" but the bytes differ, so the count goes to 2 and the text is
    // accepted.
    count->setValue(count->value() + 1);
    return false;
  }
  if (IntHolder* holder = IntHolder::create(1)) {
    // The table takes over the holder only when the insertion succeeds; after a failure it is
    // still ours to free.
    if (!index_->insertKey(text, holder)) delete holder;
  }
  return false;
}

// Undoes one registerString call. The text must still be alive, so callers delete it afterwards. A
// count of 2 drops to 1 and the key stays; a count of 1 drops to 0 and the key goes.
void StringList::unregisterOne(const TextBuffer& text) {
  if (index_ == nullptr) return;
  auto* count = static_cast<IntHolder*>(index_->findKey(text));
  if (count == nullptr) return;
  if (hasInnerZero(text) && innerZeroEntries_ > 0) --innerZeroEntries_;
  const int left = count->value() > 0 ? count->value() - 1 : 0;
  if (left == 0)
    index_->removeKey(text);
  else
    count->setValue(left);
}

// The holder belongs to the index, so it must not be deleted by the caller or used after the
// entries are cleared. Its count covers every registered text with the same bytes before the first
// zero.
IntHolder* StringList::indexEntry(const TextBuffer& text) {
  SectionGuard guard(this);
  if (index_ == nullptr) return nullptr;
  return static_cast<IntHolder*>(index_->findKey(text));
}

// --- Internal additions -----------------------------------------------------

StringList::Added StringList::addEntry(TextBuffer* text, int position, bool normalise) {
  if (normalise) normalize(*text);
  if (registerString(*text)) {
    delete text;
    return Added::Duplicate;
  }
  const int before = items_.getSize();
  // A negative position appends. One beyond the end is pulled back: position 10 in a list of 3
  // inserts at 3.
  if (position < 0)
    items_.append(text);
  else
    items_.insertAt(std::min(position, before), text);
  // An unchanged size reveals a failed append and a failed insertion alike. The text was
  // registered already, so that has to be undone before it is deleted.
  if (items_.getSize() == before) {
    unregisterOne(*text);
    delete text;
    return Added::NoMemory;
  }
  return Added::Yes;
}

// The buffer is gone from the caller's hands even when the result is false, which covers a
// duplicate as well as a failed allocation. Callers such as appendLines already hold the section,
// so the lock has to let the same thread enter again.
bool StringList::appendOwned(TextBuffer* text) {
  if (text == nullptr) return false;
  SectionGuard guard(this);
  return addEntry(text, -1, true) == Added::Yes;
}

// A null pointer is refused even with length 0, but a valid pointer with length 0 adds an empty
// entry. There is nothing to normalise in that case, so the step is skipped.
bool StringList::appendBytes(const void* data, std::uint32_t length) {
  if (data == nullptr) return false;
  SectionGuard guard(this);
  TextBuffer* text = TextBuffer::create();
  if (text == nullptr) return false;
  if (!text->appendBytes(data, length)) {
    delete text;
    return false;
  }
  return addEntry(text, -1, length != 0) == Added::Yes;
}

// Differs from appendBytes only in the TextBuffer call that copies the data. appendSerializedText
// needs this one because decoded fields may contain zero bytes.
bool StringList::appendAllBytes(const void* data, std::uint32_t length) {
  if (data == nullptr) return false;
  SectionGuard guard(this);
  TextBuffer* text = TextBuffer::create();
  if (text == nullptr) return false;
  if (!text->appendAllBytes(data, length)) {
    delete text;
    return false;
  }
  return addEntry(text, -1, length != 0) == Added::Yes;
}

bool StringList::appendString(const char* text) {
  if (text == nullptr) return false;
  return appendBytes(text, static_cast<std::uint32_t>(std::strlen(text)));
}

// The converted bytes live inside m, which therefore has to outlast the call that copies them.
bool StringList::appendAnsi(const char* text) {
  if (text == nullptr) return false;
  MultiFormText m;
  m.setAnsi(text);
  const TextBuffer& u = m.utf8Buffer();
  return appendBytes(u.getString(), u.getSize());
}

// Bypasses addEntry: the buffer is neither normalised nor checked for duplicates nor entered in
// the index. Ownership passes to the list, and a buffer that cannot be stored is deleted.
bool StringList::appendRaw(TextBuffer* text) {
  if (text == nullptr) return false;
  SectionGuard guard(this);
  text->shrinkToFit();
  if (!items_.append(text)) delete text;
  return true;
}

bool StringList::appendLines(const TextBuffer& utf8) {
  SectionGuard guard(this);
  // Works on a copy because removing the carriage returns changes the buffer. "a\r\nb" becomes
  // "a\nb" and gives the lines "a" and "b".
  TextBuffer copy(utf8);
  copy.removeChar('\r');
  OwnedParts lines;
  copy.split(lines.parts, '\n', false, false);
  int n = lines.parts.getSize();
  // A line feed that ends the text ends its last line; it does not start
  // another, empty one (so what writeLines and SaveToFile write reads back
  // as it was: "a\n" is one line, "a\n\n" the lines "a" and "").
  if (n > 0 && copy.getSize() > 0 && copy.lastChar() == '\n') {
    delete lines.parts.pop();
    --n;
  }
  // Sizes the table for a large load, for instance 1032 buckets for 1000 lines. This is done only
  // while the list is empty, since the counts of the old table are not carried over.
  if (items_.getSize() == 0 && n > 500) {
    if (StrHashTable* fresh = StrHashTable::create(n + 32)) {
      delete index_;
      index_ = fresh;
      innerZeroEntries_ = 0;
    }
  }
  for (int i = 0; i < n; ++i) {
    // Taking the line out of the array moves ownership to appendOwned, which stores or deletes it.
    // Removing at 0 each time keeps the lines in order.
    auto* line = static_cast<TextBuffer*>(lines.parts.removeAt(0));
    if (line == nullptr) continue;
    if (trim_) line->trim();
    appendOwned(line);
  }
  return true;
}

// Empty tokens are dropped. appendString makes a copy, so the tokens themselves remain with
// OwnedParts and are freed at the end.
void StringList::appendTokens(const TextBuffer& text, const char* punctuation) {
  SectionGuard guard(this);
  OwnedParts tokens;
  text.tokenize(tokens.parts, punctuation);
  for (int i = 0; i < tokens.parts.getSize(); ++i) {
    TextBuffer* t = tokens.parts.stringAt(i);
    if (t != nullptr && t->getSize() != 0) appendString(t->getString());
  }
}

// Reads the form serializeTo writes: Base64 fields separated by commas. "YQ==,,Yg==" gives the
// entries "a", an empty string and "b". The entries are added to those already held and pass
// through the usual normalising and unique check.
bool StringList::appendSerializedText(const TextBuffer& utf8) {
  SectionGuard guard(this);
  OwnedParts fields;
  utf8.split(fields.parts, ',', false, false);
  TransferCodec codec;
  for (int i = 0; i < fields.parts.getSize(); ++i) {
    TextBuffer* field = fields.parts.stringAt(i);
    // Every byte of the field comes back, zero bytes included.
    ByteBuffer decoded;
    if (field != nullptr) codec.decodeBase64ToBuffer(field->getString(), field->getSize(), decoded);
    // appendAllBytes refuses a null pointer, so an empty field passes the address of this byte
    // with length 0 and still becomes an empty entry.
    static const char kNone = 0;
    appendAllBytes(decoded.getSize() != 0 ? decoded.getData() : static_cast<const void*>(&kNone),
                   decoded.getSize());
  }
  return true;
}

bool StringList::serializeTo(TextBuffer& out) {
  SectionGuard guard(this);
  TransferCodec codec;
  bool first = true;
  for (int i = 0; i < items_.getSize(); ++i) {
    TextBuffer* t = items_.stringAt(i);
    // A missing entry writes nothing, not even a comma, while an empty string writes an empty
    // field. Base64 text has no commas, so the separator cannot be mistaken for data.
    if (t == nullptr) continue;
    if (!first) out.appendChar(',');
    first = false;
    if (t->getSize() == 0) continue;
    TextBuffer encoded;
    codec.encodeBase64(t->getString(), t->getSize(), encoded);
    // Whitespace around the encoded text would otherwise end up between the separators.
    encoded.trim();
    out.appendBuffer(encoded);
  }
  return true;
}

// Each entry gets a line end, the last one too. appendLines counts on that when it drops the empty
// piece after a final line feed.
bool StringList::writeLines(MultiFormText& out) {
  SectionGuard guard(this);
  out.clear();
  TextBuffer text;
  for (int i = 0; i < items_.getSize(); ++i) {
    TextBuffer* t = items_.stringAt(i);
    if (t == nullptr) continue;
    normalize(*t);
    text.appendBuffer(*t);
    text.append(crlf_ ? "\r\n" : "\n");
  }
  out.takeUtf8Buffer(text);
  return true;
}

bool StringList::removeAt(int position) {
  SectionGuard guard(this);
  if (position < 0 || position >= items_.getSize()) return false;
  auto* t = static_cast<TextBuffer*>(items_.removeAt(position));
  if (t != nullptr) {
    // The text is needed to find its key, so it is unregistered after it leaves the array and
    // before it is deleted.
    unregisterOne(*t);
    delete t;
  }
  return true;
}

// The argument is read again after matching entries have been deleted, so it must not point into
// an entry of this list.
bool StringList::removeAllEqual(const char* text) {
  if (text == nullptr) return false;
  SectionGuard guard(this);
  const std::size_t n = std::strlen(text);
  int kept = 0;
  bool removed = false;
  // Going from the end keeps the positions still to be visited unchanged when an entry is removed.
  for (int i = items_.getSize() - 1; i >= 0; --i) {
    TextBuffer* t = items_.stringAt(i);
    if (t == nullptr) continue;
    if (sameBytes(*t, text, n)) {
      delete items_.removeAt(i);
      removed = true;
    } else if (std::strcmp(t->getString(), text) == 0) {
      ++kept;  // a longer text with a zero byte after these: same key
    }
  }
  if (index_ != nullptr) {
    // The key may also stand for longer texts with an inner zero. With "ab", "ab" and "ab\0c"
    // held, removing "ab" takes two entries and sets the count from 3 to 1. The removed entries
    // have no inner zero themselves, so innerZeroEntries_ needs no change.
    if (kept == 0) {
      index_->remove(text);
    } else if (auto* count = static_cast<IntHolder*>(index_->find(text))) {
      count->setValue(kept);
    }
  }
  return removed;
}

// Compares whole entries byte for byte, so "ab" does not match "ab\0c". A negative start counts as
// 0, and a start beyond the end finds nothing.
int StringList::indexOf(const char* text, int start) {
  if (text == nullptr) return -1;
  SectionGuard guard(this);
  const std::size_t n = std::strlen(text);
  for (int i = start < 0 ? 0 : start; i < items_.getSize(); ++i) {
    TextBuffer* t = items_.stringAt(i);
    if (t != nullptr && sameBytes(*t, text, n)) return i;
  }
  return -1;
}

bool StringList::containsText(const char* text) {
  if (text == nullptr) return false;
  SectionGuard guard(this);
  if (index_ != nullptr) {
    // A key that is absent settles the question without a scan. A key that is present does so only
    // while no entry has an inner zero, because it might belong to a longer text.
    if (!index_->hasKey(text)) return false;
    return innerZeroEntries_ == 0 || indexOf(text, 0) != -1;
  }
  // registerString builds a missing index or turns useIndex_ off, so this state means that nothing
  // has been registered since the index went missing.
  if (useIndex_) return false;
  return indexOf(text, 0) != -1;
}

void StringList::appendAnsiLines(const TextBuffer& text) {
  SectionGuard guard(this);
  TextBuffer copy(text);
  copy.removeChar('\r');
  copy.ansiToUtf8();
  appendLines(copy);
}

// --- Unlogged operations ----------------------------------------------------

int StringList::Count() {
  SectionGuard guard(this);
  return items_.getSize();
}

// The bucket count sizes the new table only; it does not limit how many entries the list can take.
// With the index switched off no table is made.
bool StringList::clearWithBuckets(int buckets) {
  SectionGuard guard(this);
  deleteEntries();
  if (useIndex_) index_ = StrHashTable::create(buckets);
  return true;
}

bool StringList::Clear() {
  return clearWithBuckets(kIndexBuckets);
}

// Unlike Clear, this creates no new index; the next registerString does so if one is in use.
void StringList::clearContent() {
  SectionGuard guard(this);
  deleteEntries();
}

void StringList::Sort(bool ascending) {
  SectionGuard guard(this);
  const int n = items_.getSize();
  // Only the pointers are sorted and then written back. The index holds counts and no positions,
  // so it stays valid.
  std::vector<LibObject*> entries(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) entries[static_cast<std::size_t>(i)] = items_.elementAt(i);
  // A total order: a missing entry before every string, strings in byte
  // order (all their bytes, a zero byte among them); equal strings keep
  // their order in either direction.
  auto less = [](const LibObject* a, const LibObject* b) {
    if (a == nullptr || b == nullptr) return a == nullptr && b != nullptr;
    const auto* x = static_cast<const TextBuffer*>(a);
    const auto* y = static_cast<const TextBuffer*>(b);
    // The common length is compared first and the shorter text wins a tie: "ab" comes before
    // "abc", and "B" (0x42) before "a" (0x61).
    const int c = std::memcmp(x->getString(), y->getString(), std::min(x->getSize(), y->getSize()));
    return c != 0 ? c < 0 : x->getSize() < y->getSize();
  };
  // The descending order swaps the arguments instead of reversing an ascending result, which would
  // also turn equal entries around. Missing entries then come last.
  if (ascending)
    std::stable_sort(entries.begin(), entries.end(), less);
  else
    std::stable_sort(entries.begin(), entries.end(),
                     [&](const LibObject* a, const LibObject* b) { return less(b, a); });
  for (int i = 0; i < n; ++i) items_.setAt(i, entries[static_cast<std::size_t>(i)]);
}

void StringList::Shuffle(int swapCount) {
  SectionGuard guard(this);
  const int n = items_.getSize();
  // Besides having nothing to swap, an empty list would make the upper bound n - 1 wrap to a huge
  // unsigned number.
  if (n < 2) return;
  RandomSource::reseed(tickCount());
  int p = 0;
  for (int k = 0; k < swapCount; ++k) {
    const int j = static_cast<int>(RandomSource::randomInt(0, static_cast<std::uint32_t>(n - 1)));
    if (j != p) items_.swap(p, j);
    // p walks through the positions and starts again at 0. With 3 entries and 5 swaps it takes the
    // values 0, 1, 2, 0, 1.
    p = p + 1 == n ? 0 : p + 1;
  }
}

bool StringList::Serialize(MultiFormText& out) {
  TextBuffer text;
  serializeTo(text);
  out.takeUtf8Buffer(text);
  return true;
}

bool StringList::GetUniqueMode() {
  SectionGuard guard(this);
  return unique_;
}

bool StringList::SetUniqueMode(bool on) {
  SectionGuard guard(this);
  unique_ = on;
  // Duplicates are detected only in registerString, which returns before its check when the index
  // is off, so unique mode needs the index. Switching unique mode off leaves the index on.
  if (on) setHashIndex(true);
  return true;
}

bool StringList::GetTrim() {
  SectionGuard guard(this);
  return trim_;
}

bool StringList::SetTrim(bool on) {
  SectionGuard guard(this);
  // Only a real change rewrites the entries. Whitespace trimmed earlier does not come back when
  // trimming is switched off.
  if (trim_ != on) {
    trim_ = on;
    normalizeAll();
  }
  return true;
}

bool StringList::GetCrlf() {
  SectionGuard guard(this);
  return crlf_;
}

bool StringList::SetCrlf(bool on) {
  SectionGuard guard(this);
  if (crlf_ != on) {
    crlf_ = on;
    normalizeAll();
  }
  return true;
}

bool StringList::isIndexed() {
  SectionGuard guard(this);
  return useIndex_;
}

void StringList::setHashIndex(bool on) {
  SectionGuard guard(this);
  // Setting the present state again must not replace the index, whose counts would be lost.
  if (on == useIndex_) return;
  delete index_;
  index_ = on ? StrHashTable::create(kIndexBuckets) : nullptr;
  innerZeroEntries_ = 0;
  useIndex_ = on;
}

// An empty entry and a missing one both give 0; cstrAt tells them apart by returning null for the
// missing one.
int StringList::lengthAt(int position) {
  SectionGuard guard(this);
  TextBuffer* t = items_.stringAt(position);
  return t == nullptr ? 0 : static_cast<int>(t->getSize());
}

// The pointer leads into the entry itself and the lock is released on return, so it holds only
// until that entry is changed or removed.
const char* StringList::cstrAt(int position) {
  SectionGuard guard(this);
  TextBuffer* t = items_.stringAt(position);
  return t == nullptr ? nullptr : t->getString();
}

TextBuffer* StringList::bufferAt(int position) {
  SectionGuard guard(this);
  return items_.stringAt(position);
}

// Adds to whatever out already contains, whereas getStringAt clears it first.
bool StringList::copyStringTo(int position, TextBuffer& out) {
  SectionGuard guard(this);
  TextBuffer* t = items_.stringAt(position);
  if (t == nullptr) return false;
  return out.appendBuffer(*t);
}

// out is emptied even when the position is out of range. A missing entry at a valid position
// counts as success and gives an empty text.
bool StringList::getStringAt(int position, MultiFormText& out) {
  SectionGuard guard(this);
  out.clear();
  if (position < 0 || position >= items_.getSize()) return false;
  TextBuffer* t = items_.stringAt(position);
  if (t == nullptr) return true;
  normalize(*t);
  out.appendUtf8Buffer(*t);
  return true;
}

void StringList::join(const char* ansiSeparator, MultiFormText& out) {
  SectionGuard guard(this);
  out.clear();
  MultiFormText separator;
  separator.setAnsi(ansiSeparator != nullptr ? ansiSeparator : "");
  TextBuffer text;
  for (int i = 0; i < items_.getSize(); ++i) {
    // The separator depends on the position and not on the entry, so a missing entry still leaves
    // its place: "a", missing, "b" joined with "," gives "a,,b".
    if (i != 0) text.appendBuffer(separator.utf8Buffer());
    if (TextBuffer* t = items_.stringAt(i)) text.appendBuffer(*t);
  }
  out.takeUtf8Buffer(text);
}

// The list is searched for an entry that occurs inside the text, not the other way round. The
// first one in list order wins, even if a later entry is longer or stands earlier in the text.
bool StringList::findContainedIn(const TextBuffer& text, bool caseSensitive, TextBuffer& out) {
  SectionGuard guard(this);
  out.clear();
  for (int i = 0; i < items_.getSize(); ++i) {
    TextBuffer* t = items_.stringAt(i);
    if (t == nullptr) continue;
    if (caseSensitive ? text.contains(t->getString()) : text.containsNoCase(t->getString())) {
      out.appendBuffer(*t);
      return true;
    }
  }
  return false;
}

void StringList::appendCsvColumn(CsvTable& table, int column, bool placeholder) {
  SectionGuard guard(this);
  const int rows = table.rowCount();
  for (int r = 0; r < rows; ++r) {
    TextBuffer cell;
    if (table.getCell(r, column, cell)) {
      appendString(cell.getString());
    } else if (placeholder) {
      // Stands in for a cell that could not be read, so that rows and entries stay in step; row 7
      // gives "#!$!(_7". Unique mode can still drop a repeated cell and shift the rest.
      TextBuffer mark("#!$!(_");
      mark.appendInt(r);
      appendString(mark.getString());
    }
  }
}

// --- Logged operations ------------------------------------------------------

bool StringList::addLogged(const char* method, int position, const MultiFormText& text) {
  SectionGuard guard(this);
  enterMethod(method);
  const TextBuffer& u = const_cast<MultiFormText&>(text).utf8Buffer();
  TextBuffer* t = TextBuffer::create();
  if (t != nullptr && !t->appendBytes(u.getString(), u.getSize())) {
    delete t;
    t = nullptr;
  }
  Added added = Added::NoMemory;
  // From here on t belongs to addEntry and may already be deleted, so only the result is looked
  // at.
  if (t != nullptr) added = addEntry(t, position, true);
  if (added == Added::Duplicate)
    getLog().logInfo("Not added: the list holds this string already (unique mode).");
  else if (added == Added::NoMemory)
    getLog().logError("Memory allocation failed.");
  getLog().leaveContext();
  return added == Added::Yes;
}

bool StringList::Append(const MultiFormText& text) {
  return addLogged("Append", -1, text);
}

bool StringList::InsertAt(int position, const MultiFormText& text) {
  // A negative position would mean appending in addEntry, so it is raised to 0 and inserts at the
  // front.
  return addLogged("InsertAt", position < 0 ? 0 : position, text);
}

bool StringList::Prepend(const MultiFormText& text) {
  return addLogged("Prepend", 0, text);
}

bool StringList::AppendSerialized(const MultiFormText& serial) {
  SectionGuard guard(this);
  enterMethod("AppendSerialized");
  appendSerializedText(const_cast<MultiFormText&>(serial).utf8Buffer());
  getLog().leaveContext();
  return true;
}

bool StringList::LoadFromText(const MultiFormText& text) {
  SectionGuard guard(this);
  enterMethod("LoadFromText");
  appendLines(const_cast<MultiFormText&>(text).utf8Buffer());
  getLog().leaveContext();
  return true;
}

// An empty piece handed out by the split is added as an empty entry, whereas appendTokens skips
// empty tokens.
void StringList::SplitAndAppend(const MultiFormText& text, const MultiFormText& delimiter) {
  SectionGuard guard(this);
  enterMethod("SplitAndAppend");
  OwnedParts parts;
  const_cast<MultiFormText&>(text).utf8Buffer().splitAtString(
      const_cast<MultiFormText&>(delimiter).utf8Buffer(), parts.parts, 0);
  for (int i = 0; i < parts.parts.getSize(); ++i)
    if (TextBuffer* p = parts.parts.stringAt(i)) appendString(p->getString());
  getLog().leaveContext();
}

// Returns copies, so the caller can use them after the lock is released. Missing entries are left
// out, so positions in the result may differ from those in the list.
std::vector<std::string> StringList::snapshotEntries() {
  SectionGuard guard(this);
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(items_.getSize()));
  for (int i = 0; i < items_.getSize(); ++i)
    if (TextBuffer* t = items_.stringAt(i)) out.emplace_back(t->getString());
  return out;
}

// Subtract and Union read the other list first, under its own lock only, and
// then change this one under its lock: holding both at once would deadlock
// two threads that combine two lists with each other in opposite orders, and
// no pointer into the other list is used after its lock is given back.
void StringList::Subtract(StringList& other) {
  std::unordered_set<std::string> theirs;
  if (&other != this) {
    std::vector<std::string> entries = other.snapshotEntries();
    theirs.insert(entries.begin(), entries.end());
  }
  SectionGuard guard(this);
  enterMethod("Subtract");
  // Subtracting a list from itself empties it, and no snapshot is needed for that.
  if (&other == this) {
    deleteEntries();
    if (useIndex_) index_ = StrHashTable::create(kIndexBuckets);
  } else {
    // The kept entries stay exactly as they are; only the index is made
    // again from them.
    PtrArray kept;
    for (int i = 0; i < items_.getSize(); ++i) {
      TextBuffer* t = items_.stringAt(i);
      if (t == nullptr || theirs.count(t->getString()) != 0)
        delete t;
      else
        kept.append(t);
    }
    // Each buffer has been either deleted or moved to kept by now, so the array only has to forget
    // its pointers; freeing them here would destroy the kept entries.
    items_.removeAll();
    delete index_;
    index_ = nullptr;
    innerZeroEntries_ = 0;
    // 10 kept entries give max(10, 500) + 32 = 532 buckets, and 2000 give 2032.
    if (useIndex_ && !ensureIndex(std::max(kept.getSize(), 500) + 32)) useIndex_ = false;
    for (int i = 0; i < kept.getSize(); ++i) {
      auto* t = static_cast<TextBuffer*>(kept.elementAt(i));
      // registerString has to come first because it compares with the entries already put back.
      // One it refuses as a duplicate, or one that cannot be stored, is freed here.
      if (registerString(*t) || !items_.append(t)) delete t;
    }
  }
  getLog().leaveContext();
}

// Appends every entry of the other list, so repeats are dropped only in unique mode; otherwise "a"
// joined with "a", "b" gives "a", "a", "b". Thanks to the snapshot, a list can be joined with
// itself without the loop chasing its own additions.
void StringList::Union(StringList& other) {
  const std::vector<std::string> theirs = other.snapshotEntries();
  SectionGuard guard(this);
  enterMethod("Union");
  for (const std::string& s : theirs) appendString(s.c_str());
  getLog().leaveContext();
}

bool StringList::Remove(const MultiFormText& text) {
  SectionGuard guard(this);
  enterMethod("Remove");
  const bool removed = removeAllEqual(utf8Of(text));
  if (!removed) getLog().logInfo("Not removed: the list holds no such string.");
  getLog().leaveContext();
  return removed;
}

bool StringList::Contains(const MultiFormText& text) {
  SectionGuard guard(this);
  enterMethod("Contains");
  const bool found = containsText(utf8Of(text));
  getLog().leaveContext();
  return found;
}

int StringList::FindStr(const MultiFormText& text, int start) {
  SectionGuard guard(this);
  enterMethod("FindStr");
  const int at = indexOf(utf8Of(text), start);
  getLog().leaveContext();
  return at;
}

int StringList::FindFirstMatch(const MultiFormText& pattern, int start) {
  SectionGuard guard(this);
  enterMethod("FindFirstMatch");
  const char* p = utf8Of(pattern);
  int found = -1;
  // The first pass covers the whole range before the second begins. A match of the first kind at
  // position 9 therefore beats one of the second kind at position 2.
  for (int pass = 0; pass < 2 && found < 0; ++pass)
    for (int i = start < 0 ? 0 : start; i < items_.getSize(); ++i) {
      TextBuffer* t = items_.stringAt(i);
      if (t != nullptr && t->matchesWildcard(p, pass == 0)) {
        found = i;
        break;
      }
    }
  getLog().leaveContext();
  return found;
}

bool StringList::getStringAtNamed(const char* context, int position, MultiFormText& out) {
  SectionGuard guard(this);
  enterMethod(context);
  const bool ok = getStringAt(position, out);
  getLog().leaveContext();
  return ok;
}

bool StringList::GetString(int position, MultiFormText& out) {
  return getStringAtNamed("GetString", position, out);
}

bool StringList::StrAt(int position, MultiFormText& out) {
  return getStringAtNamed("StrAt", position, out);
}

bool StringList::LastString(MultiFormText& out) {
  SectionGuard guard(this);
  enterMethod("LastString");
  out.clear();
  const bool ok = items_.getSize() != 0 && getStringAt(items_.getSize() - 1, out);
  getLog().leaveContext();
  return ok;
}

bool StringList::Pop(MultiFormText& out) {
  SectionGuard guard(this);
  out.clear();
  // Leaves before enterMethod, so an empty list opens no log context that would have to be closed.
  if (items_.getSize() == 0) return false;
  enterMethod("Pop");
  const int last = items_.getSize() - 1;
  // The text has to be copied out before removeAt deletes the entry.
  getStringAt(last, out);
  const bool ok = removeAt(last);
  getLog().leaveContext();
  return ok;
}

bool StringList::RemoveAt(int position) {
  SectionGuard guard(this);
  enterMethod("RemoveAt");
  const bool ok = removeAt(position);
  getLog().leaveContext();
  return ok;
}

bool StringList::SaveToText(MultiFormText& out) {
  SectionGuard guard(this);
  enterMethod("SaveToText");
  out.clear();
  writeLines(out);
  getLog().leaveContext();
  return true;
}

}  // namespace complib
