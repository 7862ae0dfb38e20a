// The global clean-up: afterwards every library-wide service still works
// (pools make and delete, tables are built again, checksums run) or refuses
// for good (generation table, random source), and a second call does
// nothing. Each case runs in a child process that exits normally, so
// LeakSanitizer reports anything the clean-up left behind.
#include "complib/io/global_cleanup.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "complib/charset/code_page_converter.h"
#include "complib/charset/code_page_tables.h"
#include "complib/core/byte_buffer.h"
#include "complib/core/checksum.h"
#include "complib/core/log_sink.h"
#include "complib/core/multi_form_text.h"
#include "complib/core/object_pool.h"
#include "complib/core/ptr_array.h"
#include "complib/core/random_source.h"
#include "complib/core/str_hash_table.h"
#include "complib/core/sync_log.h"
#include "complib/core/testing/pool_testing.h"
#include "complib/core/text_buffer.h"
#include "complib/io/cache_file_locks.h"
#include "complib/io/data_output.h"
#include "complib/io/inflate.h"

namespace complib {
namespace {

using Kind = ObjectPool::Kind;

// Runs body in a child; the child reports each failed check on stderr and
// exits with the number of failures (LeakSanitizer makes it 23).
class Child {
 public:
  void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "child: %s\n", what);
    ++failures_;
  }
  int failures() const { return failures_; }

 private:
  int failures_ = 0;
};

void runInChild(const std::function<void(Child&)>& body) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  ASSERT_NE(pid, -1);
  if (pid == 0) {
    Child child;
    body(child);
    std::exit(child.failures() < 100 ? child.failures() : 99);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "failed checks in the child (listed above; 23 is LeakSanitizer's report)";
}

std::uint32_t crcOf(const char* text) {
  Crc32 crc;
  crc.update(text, std::strlen(text));
  return crc.getValue();
}

// "hello hello hello" as Python's zlib.compress writes it.
const std::uint8_t kZlibHello[] = {0x78, 0x9c, 0xcb, 0x48, 0xcd, 0xc9, 0xc9, 0x57,
                                   0xc8, 0x40, 0x90, 0x00, 0x3a, 0x2e, 0x06, 0x7d};

bool inflateHello() {
  SilentLog log;
  ByteBuffer out;
  MemoryOutput output(&out);
  InflateDecoder decoder;
  std::uint32_t unconsumed = 0;
  return decoder.inflateBlock(kZlibHello, sizeof kZlibHello, unconsumed, output, nullptr, log) &&
         decoder.isFinished() && out.getSize() == 17 &&
         std::memcmp(out.getData(), "hello hello hello", 17) == 0;
}

// Messages a lock-registry call logged.
class ErrorLog : public SilentLog {
 public:
  bool logError(const char* text) override {
    if (text) errors += text;
    return true;
  }
  std::string errors;
};

bool convert932(ByteBuffer& out) {
  SilentLog log;
  CodePageConverter converter;
  const char sjis[] = "\x82\xA0\x82\xA2";  // two hiragana in Shift_JIS
  return converter.convert(932, 65001, sjis, 4, out, log);
}

// Every service in use, with kept pool objects of every kind.
void useEverything(Child& c) {
  pool_testing::setRecyclingAll(true);
  ObjectPool::releaseSmallBlock(ObjectPool::takeSmallBlock());
  ObjectPool::releaseLargeBlock(ObjectPool::takeLargeBlock());
  ObjectPool::releaseQueueNode(ObjectPool::takeQueueNode(nullptr));
  ObjectPool::releaseTextBuffer(ObjectPool::takeTextBuffer("kept"));
  ObjectPool::releasePtrArray(ObjectPool::takePtrArray());
  MultiFormText* m = ObjectPool::takeMultiFormText();
  m->setUtf8("kept");
  ObjectPool::releaseMultiFormText(m);
  {
    ContextLog log;  // its root goes back to the pool with its entries
    log.addInfo("entry");
  }
  for (int k = 0; k < ObjectPool::kKindCount; ++k)
    c.check(pool_testing::keptCount(static_cast<Kind>(k)) > 0, "a kind kept nothing before the clean-up");
  GenerationTable::add("key", "value");
  c.check(GenerationTable::currentHasKey("key"), "generation table did not store before the clean-up");
  ByteBuffer converted;
  c.check(convert932(converted), "conversion failed before the clean-up");
  c.check(crcOf("123456789") == 0xCBF43926u, "CRC-32 before the clean-up");
  c.check(RandomSource::randomInt(3, 9) >= 3, "random source before the clean-up");
  SilentLog log;
  c.check(lockCacheFile("cache.bin", log) && unlockCacheFile("cache.bin", log),
          "cache-file lock before the clean-up");
  c.check(inflateHello(), "inflate before the clean-up");
  c.check(fixedHuffmanTablesPublished(), "no fixed Huffman tables before the clean-up");
}

TEST(GlobalCleanup, ServicesAfterwards) {
  runInChild([](Child& c) {
    useEverything(c);
    const std::uint64_t publishedBefore = codePageTablesPublished();
    globalCleanup();

    // Pools: everything kept was deleted; takes make, give-backs delete.
    c.check(ObjectPool::isShutDown(), "the pool is not shut down");
    for (int k = 0; k < ObjectPool::kKindCount; ++k) {
      const auto kind = static_cast<Kind>(k);
      c.check(pool_testing::keptCount(kind) == 0, "the pool still keeps objects");
      c.check(!ObjectPool::recyclingOn(kind), "recycling still on");
    }
    TextBuffer* t = ObjectPool::takeTextBuffer("after");
    c.check(t != nullptr && std::strcmp(t->getString(), "after") == 0, "take after the clean-up");
    ObjectPool::releaseTextBuffer(t);
    c.check(pool_testing::keptCount(Kind::TextBuffer) == 0, "a give-back was kept");
    {
      ContextLog log;
      log.addInfo("after");
      PtrQueue queue;
      int item = 0;
      queue.push(&item);
      ByteBuffer b;
      b.append("x", 1);
    }
    c.check(pool_testing::keptCount(Kind::LogNode) == 0, "a log node was kept");

    // The code-page tables are built again on their next use.
    ByteBuffer converted;
    c.check(convert932(converted), "conversion after the clean-up");
    c.check(converted.getSize() == 6 && std::memcmp(converted.getData(), "\xE3\x81\x82\xE3\x81\x84", 6) == 0,
            "conversion result after the clean-up");
    c.check(codePageTablesPublished() > publishedBefore, "the code-page table was not built again");

    // The generation table refuses; the random source gives its lowest.
    GenerationTable::add("later", "value");
    c.check(!GenerationTable::currentHasKey("later"), "the generation table stored after shutdown");
    c.check(RandomSource::randomInt(3, 9) == 3, "randomInt after shutdown");
    c.check(RandomSource::nextWord() == 0, "nextWord after shutdown");

    // The CRC-32 table and the fixed Huffman tables come back on next use.
    c.check(crcOf("123456789") == 0xCBF43926u, "a new Crc32 after the clean-up");
    c.check(!fixedHuffmanTablesPublished(), "the fixed Huffman tables are still published");
    c.check(inflateHello(), "a new InflateDecoder after the clean-up");

    // The cache-file lock registry is gone for good.
    ErrorLog errors;
    c.check(!lockCacheFile("cache.bin", errors), "lockCacheFile after the clean-up");
    c.check(errors.errors.find("already finalized") != std::string::npos, "lockCacheFile's message");

    // A second call does nothing (and does not free the rebuilt tables
    // from under their users).
    const std::uint64_t publishedNow = codePageTablesPublished();
    globalCleanup();
    ByteBuffer again;
    c.check(convert932(again), "conversion after a second clean-up");
    c.check(codePageTablesPublished() == publishedNow, "the second call freed the tables again");
    c.check(crcOf("abc") == 0x352441C2u, "CRC-32 after a second clean-up");
  });
}

// The clean-up with nothing used before it: every step copes with services
// never started.
TEST(GlobalCleanup, NothingUsedBefore) {
  runInChild([](Child& c) {
    globalCleanup();
    c.check(ObjectPool::isShutDown(), "the pool is not shut down");
    c.check(RandomSource::randomInt(5, 6) == 5, "randomInt after shutdown");
    ByteBuffer converted;
    c.check(convert932(converted), "conversion after the clean-up");
  });
}

}  // namespace
}  // namespace complib
