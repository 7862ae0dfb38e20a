/*
 * Keeps objects under text keys in a fixed array of linked-list buckets, and builds on it a
 * two-generation record of recent keys; a small name/value pair stands beside them. A key is
 * hashed to one bucket, whose list is searched for an exact, case-sensitive name, and inserting,
 * finding, taking and removing share that search. Where a caller is to keep an object, it is
 * detached from its node or item before that is deleted. The table takes no lock itself; the
 * generation functions hold one around each use of theirs.
 */
#include "complib/core/str_hash_table.h"

#include <cstring>
#include <new>

#include <atomic>
#include <mutex>

#include "complib/core/checksum.h"
#include "complib/core/lock_section.h"
#include "complib/core/md5.h"
#include "complib/core/object_pool.h"
#include "complib/core/ptr_array.h"
#include "complib/core/text_buffer.h"

namespace complib {

// ---- ObjListNode / ObjList ------------------------------------------------------

ObjList::~ObjList() { clear(); }

// Returns null for a null object or when memory runs out. The list is then unchanged and the
// object stays with the caller.
ObjListNode* ObjList::pushFront(LibObject* obj) {
  if (obj == nullptr) return nullptr;
  auto* node = new (std::nothrow) ObjListNode(obj);
  if (node == nullptr) return nullptr;
  node->next_ = head_;
  if (head_ != nullptr) head_->prev_ = node;
  head_ = node;
  if (tail_ == nullptr) tail_ = node;
  ++count_;
  return node;
}

ObjListNode* ObjList::pushBack(LibObject* obj) {
  // An empty list has no node to insert after, so the first object goes through pushFront, which
  // sets both ends.
  if (tail_ == nullptr) return pushFront(obj);
  return insertAfter(obj, tail_);
}

// `after` must be a node of this list: the links, tail_ and count_ are changed without checking
// that.
ObjListNode* ObjList::insertAfter(LibObject* obj, ObjListNode* after) {
  if (obj == nullptr || after == nullptr) return nullptr;
  auto* node = new (std::nothrow) ObjListNode(obj);
  if (node == nullptr) return nullptr;
  node->prev_ = after;
  node->next_ = after->next_;
  if (after->next_ != nullptr)
    after->next_->prev_ = node;
  else
    tail_ = node;
  after->next_ = node;
  ++count_;
  return node;
}

// Only detaches; the caller deletes the node. The node must belong to this list, because one
// without neighbours sets both head_ and tail_ to null.
void ObjList::unlink(ObjListNode* node) {
  if (node->prev_ != nullptr)
    node->prev_->next_ = node->next_;
  else
    head_ = node->next_;
  if (node->next_ != nullptr)
    node->next_->prev_ = node->prev_;
  else
    tail_ = node->prev_;
  node->next_ = node->prev_ = nullptr;
  --count_;
}

void ObjList::removeNode(ObjListNode* node) {
  if (node == nullptr || count_ == 0) return;
  unlink(node);
  delete node;
}

void ObjList::removeObject(const LibObject* obj) {
  for (ObjListNode* n = head_; n != nullptr; n = n->next_)
    if (n->object() == obj) {
      // n is freed here, so the loop must end before it would read n->next_.
      removeNode(n);
      return;
    }
}

void ObjList::replaceObject(LibObject* oldObj, LibObject* newObj) {
  if (oldObj == newObj || oldObj == nullptr || newObj == nullptr) return;
  for (ObjListNode* n = head_; n != nullptr; n = n->next_)
    if (n->object() == oldObj) {
      n->setObject(newObj);
      return;
    }
}

LibObject* ObjList::popFront() {
  ObjListNode* n = head_;
  if (n == nullptr) return nullptr;
  unlink(n);
  // Taken out before the node is deleted, so the object outlives its node and passes to the
  // caller.
  LibObject* obj = n->takeObject();
  delete n;
  return obj;
}

LibObject* ObjList::popBack() {
  ObjListNode* n = tail_;
  if (n == nullptr) return nullptr;
  unlink(n);
  LibObject* obj = n->takeObject();
  delete n;
  return obj;
}

void ObjList::clear() {
  ObjListNode* n = head_;
  // The list is made empty first, so code run while the nodes are deleted finds no half-freed
  // chain.
  head_ = tail_ = nullptr;
  count_ = 0;
  while (n != nullptr) {
    ObjListNode* next = n->next_;
    delete n;
    n = next;
  }
}

bool ObjList::moveTo(ObjList& other) {
  if (&other == this) return true;
  // A filled target is refused, since overwriting its head would lose its nodes. Otherwise the
  // whole chain changes owner without any allocation.
  if (!other.isEmpty()) return false;
  other.count_ = count_;
  other.head_ = head_;
  other.tail_ = tail_;
  count_ = 0;
  head_ = tail_ = nullptr;
  return true;
}

// ---- NamedItem -------------------------------------------------------------------

NamedItem::~NamedItem() { delete name_; }

NamedItem* NamedItem::create(const char* name, LibObject* value) {
  TextBuffer* copy = nullptr;
  if (name != nullptr) {
    copy = TextBuffer::createFrom(name);
    if (copy == nullptr) return nullptr;
    copy->shrinkToFit();
  }
  auto* item = new (std::nothrow) NamedItem();
  if (item == nullptr) {
    delete copy;
    return nullptr;
  }
  item->name_ = copy;
  // Attached last, after both allocations: when create() returns null, the value was not touched
  // and stays with the caller.
  item->value_.set(value);
  return item;
}

const char* NamedItem::getName() const { return name_ ? name_->getString() : ""; }

// ---- StrHashTable ------------------------------------------------------------------

namespace {
constexpr int kDefaultBuckets = 100;
} // namespace

StrHashTable* StrHashTable::create(int buckets) {
  if (buckets <= 0) buckets = kDefaultBuckets;
  auto* table = new (std::nothrow) StrHashTable();
  if (table == nullptr) return nullptr;
  void* raw = libAllocZeroed(static_cast<std::size_t>(buckets), sizeof(ObjList));
  if (raw == nullptr) {
    delete table;
    return nullptr;
  }
  auto* lists = static_cast<ObjList*>(raw);
  // The array is raw memory, so each list is constructed in place. The destructor mirrors this by
  // ending each list before it frees the block.
  for (int i = 0; i < buckets; ++i) ::new (&lists[i]) ObjList();
  table->buckets_ = lists;
  table->bucketCount_ = buckets;
  return table;
}

StrHashTable::~StrHashTable() {
  for (int i = 0; i < bucketCount_; ++i) buckets_[i].~ObjList();
  libFree(buckets_);
  buckets_ = nullptr;
  bucketCount_ = 0;
}

// The key's MD5 digest is reduced to 32 bits by a checksum and then to an index by the remainder:
// with 100 buckets, a checksum of 1234567 selects bucket 67.
std::uint32_t StrHashTable::bucketOf(const char* key) const {
  if (key == nullptr || bucketCount_ <= 0) return 0;
  std::uint8_t digest[Md5Context::kDigestSize];
  Md5Context md5;
  md5.digestBytes(key, std::strlen(key), digest);
  std::uint32_t crc = crc32WithTextGuess(digest, sizeof digest, nullptr);
  return crc % static_cast<std::uint32_t>(bucketCount_);
}

// Sets *bucket even when the key is absent, so that insert() can add to the right list without
// hashing again. With a null key or no buckets it is left alone.
NamedItem* StrHashTable::findItem(const char* key, ObjList** bucket) const {
  if (key == nullptr || bucketCount_ <= 0) return nullptr;
  ObjList* list = &buckets_[bucketOf(key)];
  if (bucket != nullptr) *bucket = list;
  for (ObjListNode* n = list->headNode(); n != nullptr; n = n->next()) {
    // The cast is unchecked: bucket lists must hold nothing but NamedItem objects, as insert()
    // ensures.
    auto* item = static_cast<NamedItem*>(n->object());
    if (item->hasName() && std::strcmp(item->getName(), key) == 0) return item;
  }
  return nullptr;
}

LibObject* StrHashTable::find(const char* key) const {
  NamedItem* item = findItem(key, nullptr);
  return item != nullptr ? item->value() : nullptr;
}

LibObject* StrHashTable::findKey(const TextBuffer& key) const { return find(key.getString()); }

bool StrHashTable::hasKey(const char* key) const { return findItem(key, nullptr) != nullptr; }

// A missing key and a value that is not a TextBuffer look the same to the caller: false, with out
// left empty.
bool StrHashTable::findText(const char* key, TextBuffer& out) const {
  out.clear();
  auto* text = dynamic_cast<TextBuffer*>(find(key));
  if (text == nullptr) return false;
  return out.appendBuffer(*text);
}

// An existing key keeps its item and gets the new value, so a key occurs at most once in the
// table. When this returns false, the caller still owns obj.
bool StrHashTable::insert(const char* key, LibObject* obj) {
  if (key == nullptr || bucketCount_ <= 0) return false;
  ObjList* bucket = nullptr;
  if (NamedItem* item = findItem(key, &bucket)) {
    item->setValue(obj);
    return true;
  }
  NamedItem* item = NamedItem::create(key, obj);
  if (item == nullptr) return false;
  if (bucket->pushFront(item) == nullptr) {
    item->takeValue();  // the caller keeps the object
    delete item;
    return false;
  }
  return true;
}

bool StrHashTable::insertKey(const TextBuffer& key, LibObject* obj) { return insert(key.getString(), obj); }

bool StrHashTable::insertText(const char* key, const char* text) {
  TextBuffer* value = TextBuffer::createFrom(text != nullptr ? text : "");
  if (value == nullptr) return false;
  if (!insert(key, value)) {
    delete value;
    return false;
  }
  return true;
}

// Lets the table serve as a set: the plain marker object makes find() return non-null for the key.
// If the key already had a value, the marker replaces it.
bool StrHashTable::addKey(const char* key) {
  LibObject* marker = LibObject::create();
  if (marker == nullptr) return false;
  if (!insert(key, marker)) {
    delete marker;
    return false;
  }
  return true;
}

void StrHashTable::remove(const char* key) {
  ObjList* bucket = nullptr;
  if (NamedItem* item = findItem(key, &bucket)) bucket->removeObject(item);
}

void StrHashTable::removeKey(const TextBuffer& key) { remove(key.getString()); }

LibObject* StrHashTable::takeValue(const char* key) {
  ObjList* bucket = nullptr;
  NamedItem* item = findItem(key, &bucket);
  if (item == nullptr) return nullptr;
  // The value has to leave the item before the item is removed, or it would not survive for the
  // caller. A null result can mean a missing key or a key stored with a null value.
  LibObject* value = item->takeValue();
  bucket->removeObject(item);
  return value;
}

void StrHashTable::clear() {
  for (int i = 0; i < bucketCount_; ++i) buckets_[i].clear();
}

void StrHashTable::collectKeysAndValues(PtrArray& keys, PtrArray& values) const {
  forEach([&](const char* name, LibObject* value) {
    keys.appendBlock(const_cast<char*>(name));
    values.append(value);
  });
}

void StrHashTable::collectValues(PtrArray& values) const {
  forEach([&](const char*, LibObject* value) { values.append(value); });
}

// ---- NameValuePair -------------------------------------------------------------------

namespace {
// The texts are recycled objects of the library: taken when a buffer is
// first needed, given back when the pair goes.
TextBuffer* takeTextBuffer() { return ObjectPool::takeTextBuffer(); }
// Also called with null: by bufferFor() when no buffer could be taken, and by the destructor for a
// text that was never set.
void releaseTextBuffer(TextBuffer* t) { ObjectPool::releaseTextBuffer(t); }

// A new buffer holding a non-empty text; null for null or "" (and when
// memory runs out: `failed` tells).
TextBuffer* bufferFor(const char* text, bool& failed) {
  if (text == nullptr || *text == '\0') return nullptr;
  TextBuffer* t = takeTextBuffer();
  if (t == nullptr || !t->setString(text)) {
    releaseTextBuffer(t);
    failed = true;
    return nullptr;
  }
  return t;
}
} // namespace

// A constructor cannot return a failure, so a text lost for lack of memory reads back as "". The
// create() overload with the same arguments returns null instead.
NameValuePair::NameValuePair(const char* name, const char* value) {
  bool failed = false;
  name_ = bufferFor(name, failed);
  value_ = bufferFor(value, failed);
}

NameValuePair::~NameValuePair() {
  releaseTextBuffer(name_);
  releaseTextBuffer(value_);
}

NameValuePair* NameValuePair::create() { return new (std::nothrow) NameValuePair(); }

NameValuePair* NameValuePair::create(const char* name, const char* value) {
  auto* pair = new (std::nothrow) NameValuePair();
  if (pair == nullptr) return nullptr;
  bool failed = false;
  pair->name_ = bufferFor(name, failed);
  pair->value_ = bufferFor(value, failed);
  // If either text fails, the whole pair goes, and its destructor gives back the buffer that was
  // obtained.
  if (failed) {
    delete pair;
    return nullptr;
  }
  return pair;
}

const char* NameValuePair::getName() const { return name_ ? name_->getString() : ""; }
const char* NameValuePair::getValue() const { return value_ ? value_->getString() : ""; }

// Makes the buffer on first use and keeps it in the pair, whose destructor releases it. The result
// is null when no buffer could be taken.
TextBuffer* NameValuePair::nameBuffer() {
  if (name_ == nullptr) name_ = takeTextBuffer();
  return name_;
}

TextBuffer* NameValuePair::valueBuffer() {
  if (value_ == nullptr) value_ = takeTextBuffer();
  return value_;
}

// Without a buffer, null or empty text allocates nothing and still counts as success, since
// getValue() gives "" for a missing buffer.
bool NameValuePair::setValue(const char* text) {
  if (value_ != nullptr) return value_->setString(text);
  bool failed = false;
  value_ = bufferFor(text, failed);
  return !failed;
}

// ---- GenerationTable ------------------------------------------------------------------

namespace {

// Keys age by whole tables: new ones go into current, which becomes previous once it is full,
// while the older previous is deleted. The fields after the lock are read and changed only while
// it is held.
struct Generations {
  // Lives for the whole process, so that a late add() racing shutdown()
  // still finds a lock; the flag below is checked again under it.
  LockSection lock;
  StrHashTable* current = nullptr;
  StrHashTable* previous = nullptr;
  // Counts successful inserts into current, not distinct keys: adding a key that is already there
  // raises it too.
  int count = 0;
  bool shutDown = false;
};

// Read without the lock, so that add() can return early after a shutdown. Its exchange in
// shutdown() also makes the cleanup run once.
std::atomic<bool> g_genShutDown{false};

Generations& generations() {
  static Generations g;
  return g;
}

} // namespace

void GenerationTable::add(const char* key, const char* value) {
  if (g_genShutDown.load(std::memory_order_acquire)) return;
  Generations& g = generations();
  SectionGuard guard(&g.lock);
  // A shutdown may have finished between the first check and getting the lock. Going on would
  // create a table that no later shutdown() frees.
  if (g.shutDown) return;
  if (g.current == nullptr) {
    g.current = StrHashTable::create(kBuckets);
    if (g.current == nullptr) return;
  }
  // The swap comes before the insert: with kGenerationSize inserts counted, the next key becomes
  // the first one in the fresh table and count goes from 0 to 1. If no fresh table can be made,
  // that key is not recorded.
  if (g.count >= kGenerationSize) {
    StrHashTable* fresh = StrHashTable::create(kBuckets);
    if (fresh == nullptr) return;  // keep both generations as they are
    delete g.previous;
    g.previous = g.current;
    g.current = fresh;
    g.count = 0;
  }
  if (g.current->insertText(key, value)) ++g.count;
}

void GenerationTable::shutdown() {
  if (g_genShutDown.exchange(true)) return;
  Generations& g = generations();
  SectionGuard guard(&g.lock);
  g.shutDown = true;
  delete g.current;
  delete g.previous;
  g.current = g.previous = nullptr;
  g.count = 0;
}

// After shutdown() both tables are null, so this and previousHasKey() simply answer false.
bool GenerationTable::currentHasKey(const char* key) {
  Generations& g = generations();
  SectionGuard guard(&g.lock);
  return g.current != nullptr && g.current->hasKey(key);
}

bool GenerationTable::previousHasKey(const char* key) {
  Generations& g = generations();
  SectionGuard guard(&g.lock);
  return g.previous != nullptr && g.previous->hasKey(key);
}

int GenerationTable::currentCount() {
  Generations& g = generations();
  SectionGuard guard(&g.lock);
  return g.count;
}

} // namespace complib
