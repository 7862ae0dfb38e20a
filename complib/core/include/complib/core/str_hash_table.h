// Keyed storage: the owning doubly linked list (ObjList), the named entry
// (NamedItem), the string-keyed hash table (StrHashTable) whose buckets are
// ObjLists of NamedItems, the pair of optional texts (NameValuePair) and the
// process-wide two-generation table (GenerationTable). Keys are exact,
// case-sensitive byte strings. Only GenerationTable locks.
#pragma once

#include <cstdint>
#include <utility>

#include "complib/core/lib_alloc.h"
#include "complib/core/lib_object.h"

namespace complib {

class LockSection;
class PtrArray;
class TextBuffer;

// One node of an ObjList; it owns its object.
class ObjListNode : public LibHeapObject {
public:
  explicit ObjListNode(LibObject* obj = nullptr) { object_.set(obj); }
  // Deletes the object through its virtual destructor.
  virtual ~ObjListNode() = default;
  ObjListNode(const ObjListNode&) = delete;
  ObjListNode& operator=(const ObjListNode&) = delete;

  LibObject* object() const { return object_.get(); }
  // Deletes the previous object when it differs.
  void setObject(LibObject* obj) { object_.set(obj); }
  // Hands the object to the caller; the node holds nothing.
  LibObject* takeObject() { return object_.release(); }
  ObjListNode* next() const { return next_; }
  ObjListNode* previous() const { return prev_; }

private:
  friend class ObjList;
  ObjectHolder object_;
  ObjListNode* next_ = nullptr;
  ObjListNode* prev_ = nullptr;
};

// Doubly linked list that owns its nodes and, through them, their objects.
// Adding operations take ownership of the object only when they succeed.
class ObjList : public LibHeapObject {
public:
  ObjList() = default;
  virtual ~ObjList();
  ObjList(const ObjList&) = delete;
  ObjList& operator=(const ObjList&) = delete;

  // Each wraps the object in a new node and returns it; null (nothing
  // taken) for a null object or when the node cannot be allocated.
  ObjListNode* pushFront(LibObject* obj);
  ObjListNode* pushBack(LibObject* obj);
  // Inserts after `node`, which must belong to this list; null for a null
  // node.
  ObjListNode* insertAfter(LibObject* obj, ObjListNode* node);

  // Unlinks and destroys the node (its object is deleted). Nothing for null
  // or an empty list; `node` must belong to this list.
  void removeNode(ObjListNode* node);
  // Removes the first node holding that very object.
  void removeObject(const LibObject* obj);
  // The node holding `oldObj` takes `newObj` and deletes `oldObj`. Nothing
  // when they are equal, either is null or `oldObj` is not in the list.
  void replaceObject(LibObject* oldObj, LibObject* newObj);
  // Unlink the first or last node and hand its object to the caller (null
  // when empty); the node itself is destroyed.
  LibObject* popFront();
  LibObject* popBack();

  // Destroys every node; count 0.
  void clear();
  // Hands count, head and tail to `other` and leaves this list empty. False
  // (nothing moved) when `other` is not empty.
  bool moveTo(ObjList& other);

  int getCount() const { return count_; }
  bool isEmpty() const { return count_ == 0; }
  ObjListNode* headNode() const { return head_; }
  ObjListNode* tailNode() const { return tail_; }
  LibObject* firstObject() const { return head_ ? head_->object() : nullptr; }
  LibObject* lastObject() const { return tail_ ? tail_->object() : nullptr; }

private:
  void unlink(ObjListNode* node);

  std::int32_t count_ = 0;
  ObjListNode* head_ = nullptr;
  ObjListNode* tail_ = nullptr;
};

// A named value: the name is an owned TextBuffer copy of the key text
// (shrunk to fit), the value an owned object. Either may be absent.
class NamedItem : public LibObject {
public:
  NamedItem() = default;
  ~NamedItem() override;

  // A copy of the name and ownership of the value; null (value not taken)
  // when memory runs out. A null name leaves the name absent.
  static NamedItem* create(const char* name, LibObject* value);

  // "" when absent.
  const char* getName() const;
  bool hasName() const { return name_ != nullptr; }
  // The name's buffer; null when absent.
  TextBuffer* nameBuffer() const { return name_; }
  LibObject* value() const { return value_.get(); }
  // Deletes the previous value when it differs.
  void setValue(LibObject* obj) { value_.set(obj); }
  // Returns the value and forgets it.
  LibObject* takeValue() { return value_.release(); }

private:
  TextBuffer* name_ = nullptr;
  ObjectHolder value_;
};

// String-keyed table of owned value objects. The bucket of a key is the
// CRC-32 of the key's MD5 digest, modulo the bucket count; a new entry goes
// to the front of its bucket.
class StrHashTable : public LibHeapObject {
public:
  virtual ~StrHashTable();
  StrHashTable(const StrHashTable&) = delete;
  StrHashTable& operator=(const StrHashTable&) = delete;

  // A table of `buckets` buckets (0 or less means 100); null when memory
  // runs out.
  static StrHashTable* create(int buckets);

  int getBucketCount() const { return bucketCount_; }
  // The bucket a key belongs to (0 for a null key).
  std::uint32_t bucketOf(const char* key) const;

  // The value stored under exactly this key; null when absent or for a
  // null key.
  LibObject* find(const char* key) const;
  LibObject* findKey(const TextBuffer& key) const;
  bool hasKey(const char* key) const;
  // Empties `out`, then appends the text of the TextBuffer value stored
  // under the key. False when absent, when the value is not a TextBuffer or
  // the key is null.
  bool findText(const char* key, TextBuffer& out) const;

  // An existing entry gets the new value (the old one is deleted when it
  // differs); otherwise a new entry is put at the front of the key's bucket.
  // False only when the entry cannot be made or the key is null; the object
  // is then not taken.
  bool insert(const char* key, LibObject* obj);
  bool insertKey(const TextBuffer& key, LibObject* obj);
  // Stores a new TextBuffer holding the text (null counts as ""). False when
  // the buffer or the entry cannot be made.
  bool insertText(const char* key, const char* text);
  // Stores a plain LibObject as a marker value. False when it cannot.
  bool addKey(const char* key);

  // Destroys the entry and its value; nothing when absent or null.
  void remove(const char* key);
  void removeKey(const TextBuffer& key);
  // Detaches the value, destroys the entry and returns the value; null when
  // absent.
  LibObject* takeValue(const char* key);

  // Destroys every entry; the bucket count stays.
  void clear();

  // Walk the buckets in index order and each bucket from its head.
  // collectKeysAndValues appends each entry's name (a borrowed C string,
  // through PtrArray::appendBlock) and value (borrowed) to the two arrays.
  void collectKeysAndValues(PtrArray& keys, PtrArray& values) const;
  void collectValues(PtrArray& values) const;
  // fn(const char* name, LibObject* value) for each entry.
  template <class F>
  void forEach(F&& fn) const {
    for (int b = 0; b < bucketCount_; ++b)
      for (ObjListNode* n = buckets_[b].headNode(); n != nullptr; n = n->next()) {
        auto* item = static_cast<NamedItem*>(n->object());
        fn(item->getName(), item->value());
      }
  }

private:
  StrHashTable() = default;
  NamedItem* findItem(const char* key, ObjList** bucket) const;

  std::int32_t bucketCount_ = 0;
  ObjList* buckets_ = nullptr;
};

// A name and a value text, each absent until needed.
class NameValuePair : public LibObject {
public:
  NameValuePair() = default;
  // A null or empty string leaves that buffer absent.
  NameValuePair(const char* name, const char* value);
  ~NameValuePair() override;

  // Null when memory runs out (also when a given non-empty text cannot be
  // copied).
  static NameValuePair* create();
  static NameValuePair* create(const char* name, const char* value);

  // "" when absent.
  const char* getName() const;
  const char* getValue() const;
  // The buffers themselves, made empty on first use; null only when one
  // cannot be made.
  TextBuffer* nameBuffer();
  TextBuffer* valueBuffer();
  // With a value buffer, replaces its text (null or empty empties it);
  // without one, makes it only for a non-empty text. False when memory runs
  // out.
  bool setValue(const char* text);

private:
  TextBuffer* name_ = nullptr;
  TextBuffer* value_ = nullptr;
};

// Process-wide table of string pairs that keeps at most two generations:
// when the current one holds 800 entries, it becomes the previous one (the
// older previous one is dropped) and a new current one starts. Used from any
// thread; its lock is made on first use.
class GenerationTable {
public:
  virtual ~GenerationTable() = default;

  // Stores the pair in the current generation. Nothing after shutdown().
  static void add(const char* key, const char* value);
  // Once only (later calls do nothing): refuses further adds and frees both
  // generations.
  static void shutdown();

  // Inspection for tests: whether the current or the previous generation
  // holds the key, and the current generation's entry count.
  static bool currentHasKey(const char* key);
  static bool previousHasKey(const char* key);
  static int currentCount();

  static constexpr int kBuckets = 1000;
  static constexpr int kGenerationSize = 800;
};

} // namespace complib
