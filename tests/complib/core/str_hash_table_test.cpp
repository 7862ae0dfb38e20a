/*
 * Checks StrHashTable, the ObjList it builds on, and the NamedItem and NameValuePair holders, for
 * order, ownership and behaviour when memory runs out. The main test feeds the same inserts and
 * removals to the table and to an independent model, then compares the two entry by entry.
 * Ownership is followed with a counter that payload objects raise when built and lower when
 * destroyed, so a leak or an early delete shows up as a wrong number. Allocation failures are
 * injected around single calls and must be lifted again before normal work goes on. Tables come
 * from create and are deleted by the test that made them.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <list>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "complib/core/testing/alloc_testing.h"
#include "complib/core/ptr_array.h"
#include "complib/core/str_hash_table.h"
#include "complib/core/text_buffer.h"

using namespace complib;

namespace {

// Payload that reports its lifetime through an outside counter. The counter must outlive the
// object, because the destructor writes to it; a null counter switches the bookkeeping off.
struct Value : LibObject {
  Value(int v, int* live = nullptr) : v(v), live(live) {
    if (live) ++*live;
  }
  ~Value() override {
    if (live) --*live;
  }
  int v;
  int* live;
};

// The cast is unchecked, so pass just objects known to be a Value. Null gives -1, which lets a
// failed lookup show as a failed comparison instead of a crash.
int valueOf(LibObject* o) { return o ? static_cast<Value*>(o)->v : -1; }

// An independent model of the table: OpenSSL's MD5 and zlib's CRC-32 pick
// the bucket, each bucket is a list with new keys at its front.
class Model {
public:
  explicit Model(unsigned buckets) : buckets_(buckets) {}
  // Hashes the key's bytes without the terminator, then takes the CRC of the binary digest, not of
  // its hex text. n must not be zero, since it is the divisor.
  static unsigned bucketOf(const std::string& key, unsigned n) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(key.data(), key.size(), digest, &len, EVP_md5(), nullptr);
    return static_cast<unsigned>(crc32(0L, digest, len)) % n;
  }
  void insert(const std::string& key, int v) {
    auto& b = buckets_[bucketOf(key, buckets_.size())];
    // A key already present keeps its place in the list and just gets the new value. Moving it to
    // the front here would make the model's order differ from the one the test expects of the
    // table.
    for (auto& kv : b)
      if (kv.first == key) {
        kv.second = v;
        return;
      }
    b.emplace_front(key, v);
  }
  void remove(const std::string& key) {
    auto& b = buckets_[bucketOf(key, buckets_.size())];
    b.remove_if([&](const auto& kv) { return kv.first == key; });
  }
  // Lists buckets by rising index and each bucket from front to back, which is the order forEach
  // has to produce.
  std::vector<std::pair<std::string, int>> order() const {
    std::vector<std::pair<std::string, int>> out;
    for (const auto& b : buckets_) out.insert(out.end(), b.begin(), b.end());
    return out;
  }

private:
  std::vector<std::list<std::pair<std::string, int>>> buckets_;
};

// Each name is copied into a std::string, so the result does not depend on the table's own
// storage.
std::vector<std::pair<std::string, int>> tableOrder(const StrHashTable& t) {
  std::vector<std::pair<std::string, int>> out;
  t.forEach([&](const char* name, LibObject* v) { out.emplace_back(name, valueOf(v)); });
  return out;
}

} // namespace

TEST(StrHashTable, IterationOrderEqualsAnIndependentModel) {
  // One bucket makes all keys collide, while 1000 buckets for at most 307 keys leave more than
  // half of them empty.
  for (int buckets : {1, 7, 100, 1000}) {
    StrHashTable* t = StrHashTable::create(buckets);
    ASSERT_NE(t, nullptr);
    Model m(static_cast<unsigned>(buckets));
    // The fixed seed repeats the same key sequence on each run, so a mismatch can be reproduced.
    std::mt19937 rng(static_cast<unsigned>(buckets));
    // The hand-picked keys cover the empty string, pairs that differ in case alone, bytes above
    // ASCII and an inner blank.
    std::vector<std::string> keys = {"", "a", "A", "key", "Key", "k\xC3\xA9y", "with space"};
    // 300 draws from 400 possible names can repeat, which exercises replacement as well as
    // insertion.
    for (int i = 0; i < 300; ++i) keys.push_back("item" + std::to_string(rng() % 400));
    for (std::size_t i = 0; i < keys.size(); ++i) {
      int v = static_cast<int>(i);
      ASSERT_TRUE(t->insert(keys[i].c_str(), new Value(v)));
      m.insert(keys[i], v);
      // Removes at i = 3, 10, 17 and so on. The key comes from those inserted so far, at i = 3
      // from keys[0] to keys[3]; it may be gone already, and then both sides must leave their
      // contents alone.
      if (i % 7 == 3) {
        const std::string& gone = keys[rng() % (i + 1)];
        t->remove(gone.c_str());
        m.remove(gone);
      }
    }
    EXPECT_EQ(tableOrder(*t), m.order()) << buckets << " buckets";
    // Removed keys are checked too, because the bucket follows from the key and the bucket count,
    // not from what is stored.
    for (const std::string& k : keys)
      EXPECT_EQ(t->bucketOf(k.c_str()), Model::bucketOf(k, static_cast<unsigned>(buckets)));

    PtrArray names, values;
    t->collectKeysAndValues(names, values);
    auto order = m.order();
    ASSERT_EQ(names.getSize(), static_cast<int>(order.size()));
    // The two arrays run in parallel: index i of names and index i of values belong to the same
    // entry, in forEach order.
    for (int i = 0; i < names.getSize(); ++i) {
      EXPECT_STREQ(static_cast<const char*>(names.blockAt(i)), order[i].first.c_str());
      EXPECT_EQ(valueOf(values.elementAt(i)), order[i].second);
    }
    PtrArray only;
    t->collectValues(only);
    EXPECT_EQ(only.getSize(), values.getSize());
    // The arrays are read before this point because deleting the table destroys the values it
    // holds.
    delete t;
  }
}

TEST(StrHashTable, CreateDefaultsAndFailure) {
  // Zero and negative counts are not errors; both fall back to 100 buckets.
  StrHashTable* t = StrHashTable::create(0);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->getBucketCount(), 100);
  delete t;
  t = StrHashTable::create(-5);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->getBucketCount(), 100);
  delete t;
  alloc_testing::failAfter(1);  // the table object, but not its buckets
  EXPECT_EQ(StrHashTable::create(10), nullptr);
  // Lifts the injected failure so that it cannot reach the tests that run later.
  alloc_testing::reset();
}

TEST(StrHashTable, InsertFindReplaceRemove) {
  int live = 0;
  StrHashTable* t = StrHashTable::create(10);
  ASSERT_TRUE(t->insert("one", new Value(1, &live)));
  ASSERT_TRUE(t->insert("two", new Value(2, &live)));
  EXPECT_EQ(valueOf(t->find("one")), 1);
  EXPECT_EQ(t->find("One"), nullptr);  // exact, case-sensitive
  EXPECT_EQ(t->find("on"), nullptr);
  EXPECT_EQ(t->find(nullptr), nullptr);
  EXPECT_TRUE(t->hasKey("two"));
  EXPECT_FALSE(t->hasKey(nullptr));

  // Same key twice: one entry with the second value, the first deleted.
  ASSERT_TRUE(t->insert("one", new Value(11, &live)));
  // Three values were built and the replaced one was deleted, hence 3 - 1 = 2.
  EXPECT_EQ(live, 2);
  EXPECT_EQ(valueOf(t->find("one")), 11);
  int entries = 0;
  t->forEach([&](const char*, LibObject*) { ++entries; });
  EXPECT_EQ(entries, 2);
  // Inserting the value it already holds keeps it.
  ASSERT_TRUE(t->insert("one", t->find("one")));
  // A replace that deleted the old value without comparing pointers would leave 1 here and a
  // dangling entry in the table.
  EXPECT_EQ(live, 2);

  // Taking a value removes its entry and passes ownership to the caller, so the test has to delete
  // it.
  LibObject* taken = t->takeValue("two");
  EXPECT_EQ(valueOf(taken), 2);
  EXPECT_FALSE(t->hasKey("two"));
  delete taken;
  EXPECT_EQ(t->takeValue("two"), nullptr);

  t->remove("one");
  // Removing an absent or null key has no effect.
  t->remove("absent");
  t->remove(nullptr);
  EXPECT_EQ(live, 0);
  EXPECT_FALSE(t->insert(nullptr, nullptr));

  // A key added without a value still gets a non-null placeholder, so find can tell it from an
  // absent key.
  ASSERT_TRUE(t->addKey("marker"));
  EXPECT_TRUE(t->hasKey("marker"));
  EXPECT_NE(t->find("marker"), nullptr);

  t->insert("x", new Value(5, &live));
  // Clearing deletes the values but keeps the bucket count, and the table accepts new entries
  // afterwards.
  t->clear();
  EXPECT_EQ(live, 0);
  EXPECT_EQ(t->getBucketCount(), 10);
  EXPECT_FALSE(t->hasKey("marker"));
  ASSERT_TRUE(t->insert("y", new Value(6, &live)));
  delete t;  // destroys entries and values
  EXPECT_EQ(live, 0);
}

TEST(StrHashTable, LaterEntryOfABucketComesFirst) {
  StrHashTable* t = StrHashTable::create(1);  // everything in one bucket
  t->insert("first", new Value(1));
  t->insert("second", new Value(2));
  t->insert("third", new Value(3));
  std::vector<std::string> names;
  t->forEach([&](const char* n, LibObject*) { names.emplace_back(n); });
  // With a single bucket the iteration order is exactly the reverse of the insertion order.
  EXPECT_EQ(names, (std::vector<std::string>{"third", "second", "first"}));
  delete t;
}

TEST(StrHashTable, FailedInsertDoesNotTakeTheObject) {
  int live = 0;
  StrHashTable* t = StrHashTable::create(5);
  Value* v = new Value(1, &live);
  // Lets 0, 1 and then 2 allocations succeed, so each of the three steps of an insert fails once.
  // The same object is offered again each time, which works just because a failed insert neither
  // deletes nor keeps it.
  for (long ok = 0; ok < 3; ++ok) {
    alloc_testing::failAfter(ok);  // the name copy, the entry, the node
    bool inserted = t->insert("k", v);
    // Allocation is restored before the results are examined, so the checks themselves run under
    // normal conditions.
    alloc_testing::reset();
    EXPECT_FALSE(inserted) << ok;
    EXPECT_FALSE(t->hasKey("k"));
    EXPECT_EQ(live, 1);  // still the caller's
  }
  // Success is the moment ownership passes; from here on deleting the table is what brings live to
  // 0.
  EXPECT_TRUE(t->insert("k", v));
  alloc_testing::failAfter(0);
  EXPECT_FALSE(t->addKey("m"));
  alloc_testing::reset();
  delete t;
  EXPECT_EQ(live, 0);
}

TEST(ObjList, LinksAndOwnership) {
  int live = 0;
  ObjList l;
  EXPECT_EQ(l.pushFront(nullptr), nullptr);
  // The returned node serves as an anchor for insertAfter. The list grows as 2, then 1 2, then 1 2
  // 4, then 1 2 3 4.
  auto* b = l.pushBack(new Value(2, &live));
  l.pushFront(new Value(1, &live));
  l.pushBack(new Value(4, &live));
  l.insertAfter(new Value(3, &live), b);
  // Lives on the stack, so a list that took or deleted it would corrupt memory. It has no counter
  // and leaves live unchanged.
  Value stray(9);
  EXPECT_EQ(l.insertAfter(&stray, nullptr), nullptr);  // not taken
  std::vector<int> got;
  for (auto* n = l.headNode(); n; n = n->next()) got.push_back(valueOf(n->object()));
  EXPECT_EQ(got, (std::vector<int>{1, 2, 3, 4}));
  got.clear();
  // The backward walk checks the previous links, which the forward walk does not touch.
  for (auto* n = l.tailNode(); n; n = n->previous()) got.push_back(valueOf(n->object()));
  EXPECT_EQ(got, (std::vector<int>{4, 3, 2, 1}));
  EXPECT_EQ(l.getCount(), 4);
  EXPECT_EQ(valueOf(l.firstObject()), 1);
  EXPECT_EQ(valueOf(l.lastObject()), 4);

  LibObject* three = l.headNode()->next()->next()->object();
  l.replaceObject(three, new Value(33, &live));
  // The new value raises the count to 5 and deleting the replaced one brings it back to 4.
  EXPECT_EQ(live, 4);
  l.removeObject(l.firstObject());
  EXPECT_EQ(live, 3);
  // Popping hands the object to the caller, unlike removeObject, which deletes it. The list holds
  // 2 and 33 after this call.
  LibObject* last = l.popBack();
  EXPECT_EQ(valueOf(last), 4);
  delete last;
  LibObject* first = l.popFront();
  EXPECT_EQ(valueOf(first), 2);
  delete first;
  EXPECT_EQ(l.getCount(), 1);

  ObjList other;
  ObjList busy;
  busy.pushBack(new Value(7, &live));
  // A target that already has entries is refused and the source keeps its own, so the next move
  // still finds 33.
  EXPECT_FALSE(l.moveTo(busy));
  EXPECT_TRUE(l.moveTo(other));
  EXPECT_TRUE(l.isEmpty());
  EXPECT_EQ(l.firstObject(), nullptr);
  EXPECT_EQ(other.getCount(), 1);
  EXPECT_EQ(valueOf(other.firstObject()), 33);
  // Removing a node deletes its object as well; that leaves just the 7 in busy for the final
  // count.
  other.removeNode(other.headNode());
  other.removeNode(nullptr);
  EXPECT_TRUE(other.isEmpty());
  EXPECT_EQ(l.popFront(), nullptr);
  busy.clear();
  EXPECT_EQ(live, 0);
}

TEST(NamedItem, NameAndValue) {
  int live = 0;
  NamedItem* item = NamedItem::create("name", new Value(1, &live));
  ASSERT_NE(item, nullptr);
  EXPECT_STREQ(item->getName(), "name");
  item->setValue(new Value(2, &live));
  // Setting a value deletes the one held before: 2 built, 1 left.
  EXPECT_EQ(live, 1);
  // The item forgets the value it gives away; otherwise deleting both v and item would free it
  // twice.
  LibObject* v = item->takeValue();
  EXPECT_EQ(item->value(), nullptr);
  delete v;
  delete item;
  NamedItem blank;
  EXPECT_STREQ(blank.getName(), "");
  EXPECT_FALSE(blank.hasName());
  NamedItem* unnamed = NamedItem::create(nullptr, nullptr);
  ASSERT_NE(unnamed, nullptr);
  EXPECT_STREQ(unnamed->getName(), "");
  delete unnamed;
}

TEST(StrHashTable, TextBufferKeysAndTextValues) {
  StrHashTable* t = StrHashTable::create(0);
  TextBuffer key("alpha");
  ASSERT_TRUE(t->insertKey(key, new Value(1)));
  // A TextBuffer key and the equal C string reach the same entry.
  EXPECT_EQ(valueOf(t->findKey(key)), 1);
  EXPECT_EQ(valueOf(t->find("alpha")), 1);
  t->removeKey(key);
  EXPECT_EQ(t->findKey(key), nullptr);

  ASSERT_TRUE(t->insertText("greeting", "hello"));
  // A null text is stored as an empty one, so the key exists and findText returns true for it. The
  // return value is what separates this from an absent key.
  ASSERT_TRUE(t->insertText("empty", nullptr));
  TextBuffer out("old");
  EXPECT_TRUE(t->findText("greeting", out));
  EXPECT_STREQ(out.getString(), "hello");
  EXPECT_TRUE(t->findText("empty", out));
  EXPECT_STREQ(out.getString(), "");
  out.append("stale");
  EXPECT_FALSE(t->findText("missing", out));
  EXPECT_STREQ(out.getString(), "");  // emptied even when absent
  out.append("stale");
  EXPECT_FALSE(t->findText(nullptr, out));
  EXPECT_STREQ(out.getString(), "");
  ASSERT_TRUE(t->insert("number", new Value(3)));
  EXPECT_FALSE(t->findText("number", out));  // not a text value

  // insertText over an existing key replaces the text.
  ASSERT_TRUE(t->insertText("greeting", "bye"));
  t->findText("greeting", out);
  EXPECT_STREQ(out.getString(), "bye");

  alloc_testing::failAfter(0);
  // The failed insert must not leave a key without its text behind.
  EXPECT_FALSE(t->insertText("new", "x"));
  alloc_testing::reset();
  EXPECT_FALSE(t->hasKey("new"));
  delete t;
}

TEST(NamedItem, NameIsAShrunkCopy) {
  std::string longName(300, 'n');
  NamedItem* item = NamedItem::create(longName.c_str(), nullptr);
  ASSERT_NE(item, nullptr);
  ASSERT_NE(item->nameBuffer(), nullptr);
  EXPECT_EQ(item->nameBuffer()->getString(), longName);
  // 300 characters plus the terminator, with no growth room kept.
  EXPECT_EQ(item->nameBuffer()->getCapacity(), longName.size() + 1);
  delete item;
  NamedItem* unnamed = NamedItem::create(nullptr, nullptr);
  // A null name creates no buffer at all, although getName still reads as an empty string.
  EXPECT_EQ(unnamed->nameBuffer(), nullptr);
  delete unnamed;
}

TEST(NameValuePair, AbsentUntilNeeded) {
  NameValuePair p("", "value");
  EXPECT_STREQ(p.getName(), "");
  EXPECT_STREQ(p.getValue(), "value");
  TextBuffer* name = p.nameBuffer();  // made empty on first use
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name->getString(), "");
  // The second call returns the buffer made by the first, so pointers handed out earlier stay
  // usable.
  EXPECT_EQ(p.nameBuffer(), name);
  name->append("n");
  EXPECT_STREQ(p.getName(), "n");

  EXPECT_TRUE(p.setValue(nullptr));  // with a buffer: emptied
  EXPECT_STREQ(p.getValue(), "");
  EXPECT_TRUE(p.setValue("v2"));
  EXPECT_STREQ(p.getValue(), "v2");

  NameValuePair* q = NameValuePair::create();
  ASSERT_NE(q, nullptr);
  EXPECT_TRUE(q->setValue(""));  // without a buffer: none made for ""
  EXPECT_STREQ(q->getValue(), "");
  EXPECT_TRUE(q->setValue("x"));
  EXPECT_STREQ(q->getValue(), "x");
  delete q;

  NameValuePair* r = NameValuePair::create("k", nullptr);
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->getName(), "k");
  EXPECT_STREQ(r->getValue(), "");
  delete r;
  // Fails the first, second and third allocation in turn; each must yield null, not a pair with
  // one half filled in.
  for (long ok = 0; ok < 3; ++ok) {
    alloc_testing::failAfter(ok);
    NameValuePair* f = NameValuePair::create("name", "value");
    alloc_testing::reset();
    EXPECT_EQ(f, nullptr) << ok;
  }
}
