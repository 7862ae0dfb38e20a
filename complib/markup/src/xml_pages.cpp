#include "xml_pages.h"

#include <atomic>
#include <cstdint>

#include "complib/core/lib_alloc.h"

#if defined(__SANITIZE_ADDRESS__)
#define XML_PAGES_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define XML_PAGES_ASAN 1
#endif
#endif

#ifdef XML_PAGES_ASAN
// The sanitizer's own interface (as its header declares it).
extern "C" void __asan_poison_memory_region(void const volatile* addr, std::size_t size);
extern "C" void __asan_unpoison_memory_region(void const volatile* addr, std::size_t size);
#define XML_PAGES_POISON(p, n) __asan_poison_memory_region((p), (n))
#define XML_PAGES_UNPOISON(p, n) __asan_unpoison_memory_region((p), (n))
#else
#define XML_PAGES_POISON(p, n) ((void)(p), (void)(n))
#define XML_PAGES_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace complib::xmlpages {

namespace {

// A thread's first page is small; while it keeps filling pages each next
// one doubles, up to the largest size (fewer, larger heap requests while a
// big tree is made).
constexpr std::size_t kFirstPageSize = 64 * 1024;
constexpr std::size_t kLargestPageSize = 1024 * 1024;
// The tree's objects need no more than pointer alignment.
constexpr std::size_t kAlign = alignof(void*);
constexpr std::size_t kLargeBlock = kFirstPageSize / 4;
// While a thread cuts from a page, the page's count carries this much on
// top of the blocks in use: releases cannot bring it to 0 before the thread
// lets the page go and settles the count.
constexpr std::int64_t kCutterHold = std::int64_t{1} << 40;

struct alignas(kAlign) Page {
  std::atomic<std::int64_t> live;
};

// Each block: [its page (and, under AddressSanitizer, its size for the
// poisoning)][the caller's bytes].
struct BlockHeader {
  Page* page;
#ifdef XML_PAGES_ASAN
  std::size_t size;
#endif
};
constexpr std::size_t kHeader = sizeof(BlockHeader);
static_assert(kHeader % kAlign == 0, "blocks stay aligned");

constexpr std::size_t roundUp(std::size_t n) {
  return (n + kAlign - 1) & ~(kAlign - 1);
}

void dropIfUnused(Page* page, std::int64_t change) {
  if (page->live.fetch_add(change, std::memory_order_acq_rel) + change == 0) {
    page->~Page();
    libFree(page);
  }
}

// The page the thread cuts from.
struct Cutter {
  Page* page = nullptr;
  char* next = nullptr;
  char* end = nullptr;
  std::int64_t handed = 0;  // blocks cut from the page
  std::size_t nextSize = kFirstPageSize;

  ~Cutter() { letGo(); }

  void letGo() {
    if (!page) return;
    Page* p = page;
    page = nullptr;
    // The hold goes, the blocks handed out stay counted.
    dropIfUnused(p, handed - kCutterHold);
  }

  bool takeNewPage() {
    const std::size_t size = nextSize;
    void* memory = libAlloc(size);
    if (!memory) return false;
    letGo();
    if (nextSize < kLargestPageSize) nextSize *= 2;
    page = ::new (memory) Page{};
    page->live.store(kCutterHold, std::memory_order_relaxed);
    next = static_cast<char*>(memory) + roundUp(sizeof(Page));
    end = static_cast<char*>(memory) + size;
    handed = 0;
    XML_PAGES_POISON(next, static_cast<std::size_t>(end - next));
    return true;
  }
};

thread_local Cutter t_cutter;

// The releases of the thread inside a ReleaseScope not yet settled: count
// blocks of one page.
struct PendingReleases {
  int depth = 0;
  Page* page = nullptr;
  std::int64_t count = 0;

  void settle() {
    if (!page) return;
    Page* p = page;
    page = nullptr;
    dropIfUnused(p, -count);
    count = 0;
  }
};
thread_local PendingReleases t_pending;

void* stamp(char* at, Page* page, std::size_t n) {
  XML_PAGES_UNPOISON(at, kHeader + n);
#ifdef XML_PAGES_ASAN
  ::new (at) BlockHeader{page, n};
#else
  ::new (at) BlockHeader{page};
#endif
  return at + kHeader;
}

}  // namespace

void* allocate(std::size_t n) noexcept {
  if (n == 0) n = 1;
  const std::size_t need = kHeader + roundUp(n);
  if (need > kLargeBlock) {
    // A page of its own, counted as one block.
    if (n > static_cast<std::size_t>(-1) - kHeader - roundUp(sizeof(Page)) - kAlign) return nullptr;
    void* memory = libAlloc(roundUp(sizeof(Page)) + need);
    if (!memory) return nullptr;
    Page* page = ::new (memory) Page{};
    page->live.store(1, std::memory_order_relaxed);
    return stamp(static_cast<char*>(memory) + roundUp(sizeof(Page)), page, n);
  }
  Cutter& c = t_cutter;
  if (!c.page || static_cast<std::size_t>(c.end - c.next) < need) {
    if (!c.takeNewPage()) return nullptr;
  }
  char* at = c.next;
  c.next += need;
  ++c.handed;
  return stamp(at, c.page, n);
}

void release(void* block) noexcept {
  if (!block) return;
  char* at = static_cast<char*>(block) - kHeader;
  const BlockHeader header = *reinterpret_cast<BlockHeader*>(at);
  // The block is never cut again: it stays poisoned until the page goes.
#ifdef XML_PAGES_ASAN
  XML_PAGES_POISON(at, kHeader + header.size);
#endif
  PendingReleases& pending = t_pending;
  if (!pending.depth) {
    dropIfUnused(header.page, -1);
    return;
  }
  if (pending.page != header.page) {
    pending.settle();
    pending.page = header.page;
  }
  ++pending.count;
}

ReleaseScope::ReleaseScope() noexcept {
  ++t_pending.depth;
}

ReleaseScope::~ReleaseScope() {
  PendingReleases& pending = t_pending;
  if (--pending.depth == 0) pending.settle();
}

}  // namespace complib::xmlpages
