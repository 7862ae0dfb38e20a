#include "complib/str_hash_table.h"

#include <cstring>
#include <new>

#include "complib/checksum.h"
#include "complib/md5.h"
#include "complib/ptr_array.h"

namespace complib {

// ---- ObjListNode / ObjList ------------------------------------------------------

ObjList::~ObjList() { clear(); }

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
  if (tail_ == nullptr) return pushFront(obj);
  return insertAfter(obj, tail_);
}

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
  if (!other.isEmpty()) return false;
  other.count_ = count_;
  other.head_ = head_;
  other.tail_ = tail_;
  count_ = 0;
  head_ = tail_ = nullptr;
  return true;
}

// ---- NamedItem -------------------------------------------------------------------

NamedItem::~NamedItem() { libFree(name_); }

NamedItem* NamedItem::create(const char* name, LibObject* value) {
  char* copy = nullptr;
  if (name != nullptr) {
    std::size_t n = std::strlen(name) + 1;
    copy = static_cast<char*>(libAlloc(n));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, name, n);
  }
  auto* item = new (std::nothrow) NamedItem();
  if (item == nullptr) {
    libFree(copy);
    return nullptr;
  }
  item->name_ = copy;
  item->value_.set(value);
  return item;
}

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

std::uint32_t StrHashTable::bucketOf(const char* key) const {
  if (key == nullptr || bucketCount_ <= 0) return 0;
  std::uint8_t digest[Md5Context::kDigestSize];
  Md5Context md5;
  md5.digestBytes(key, std::strlen(key), digest);
  std::uint32_t crc = crc32WithTextGuess(digest, sizeof digest, nullptr);
  return crc % static_cast<std::uint32_t>(bucketCount_);
}

NamedItem* StrHashTable::findItem(const char* key, ObjList** bucket) const {
  if (key == nullptr || bucketCount_ <= 0) return nullptr;
  ObjList* list = &buckets_[bucketOf(key)];
  if (bucket != nullptr) *bucket = list;
  for (ObjListNode* n = list->headNode(); n != nullptr; n = n->next()) {
    auto* item = static_cast<NamedItem*>(n->object());
    if (item->hasName() && std::strcmp(item->getName(), key) == 0) return item;
  }
  return nullptr;
}

LibObject* StrHashTable::find(const char* key) const {
  NamedItem* item = findItem(key, nullptr);
  return item != nullptr ? item->value() : nullptr;
}

bool StrHashTable::hasKey(const char* key) const { return findItem(key, nullptr) != nullptr; }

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

LibObject* StrHashTable::takeValue(const char* key) {
  ObjList* bucket = nullptr;
  NamedItem* item = findItem(key, &bucket);
  if (item == nullptr) return nullptr;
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

} // namespace complib
