#include "xml_pages.h"

#include <atomic>
#include <cstdint>
#include <mutex>

#include "complib/core/lib_alloc.h"

namespace complib::xmlpages {

namespace {

// Where the doubling of a cutter's pages stops (see kFirstPageSize).
constexpr std::size_t kLargestPageSize = 1024 * 1024;
// While a thread cuts from a page, the page's count carries this much on
// top of the blocks in use: releases cannot bring it to 0 before the thread
// lets the page go and settles the count.
constexpr std::int64_t kCutterHold = std::int64_t{1} << 40;

}  // namespace

struct alignas(kAlign) Page {
  std::atomic<std::int64_t> live;
  // The page's whole size when it is one of the cutters' sizes; 0 for a
  // large block's page of its own.
  std::size_t size;
  // Next page in the cache of free pages, or in its arena's list.
  Page* next;
  // Large pages of an arena are listed both ways (they go as soon as their
  // block does).
  Page* previous;
  // The arena the page belongs to while that arena is neither shared nor
  // gone.
  Arena* arena;
};

namespace {

// Pages given back are kept for the next tree, up to a bound: a tree freed
// and the next one read (a file reread, a list refreshed) then costs no
// trip to the heap and no fresh memory from the system for each page. The
// cache is shared by all threads; it is touched once per page, so a lock
// costs nothing worth counting.
constexpr std::size_t kCacheLimit = 64 * 1024 * 1024;

class PageCache {
 public:
  // A cached page of that size, or null.
  void* take(std::size_t size) {
    const int slot = slotOf(size);
    std::lock_guard<std::mutex> lock(mutex_);
    Page* page = free_[slot];
    if (!page) return nullptr;
    free_[slot] = page->next;
    held_ -= size;
    return page;
  }
  // False when the cache is full (the caller frees the page).
  bool keep(Page* page) {
    const std::size_t size = page->size;
    const int slot = slotOf(size);
    std::lock_guard<std::mutex> lock(mutex_);
    if (held_ + size > kCacheLimit) return false;
    page->next = free_[slot];
    free_[slot] = page;
    held_ += size;
    return true;
  }
  void trim() {
    Page* all[kSlots];
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (int i = 0; i < kSlots; ++i) {
        all[i] = free_[i];
        free_[i] = nullptr;
      }
      held_ = 0;
    }
    for (Page* head : all) {
      while (head) {
        Page* next = head->next;
        libFree(head);
        head = next;
      }
    }
  }

 private:
  static constexpr int kSlots = 5;  // 64 KiB .. 1 MiB
  static int slotOf(std::size_t size) {
    int slot = 0;
    for (std::size_t s = 64 * 1024; s < size && slot < kSlots - 1; s *= 2) ++slot;
    return slot;
  }
  std::mutex mutex_;
  Page* free_[kSlots] = {};
  std::size_t held_ = 0;
};

PageCache& pageCache() {
  // Never destroyed: pages may be given back by threads that end after
  // the process's static objects are gone.
  static PageCache* cache = new PageCache();
  return *cache;
}

void unlinkLarge(Page* page) {
  Arena* arena = page->arena;
  if (!arena) return;
  if (page->previous) {
    page->previous->next = page->next;
  } else {
    arena->large = page->next;
  }
  if (page->next) page->next->previous = page->previous;
  page->arena = nullptr;
}

void freePage(Page* page) {
  if (page->size != 0) {
    XML_PAGES_POISON(reinterpret_cast<char*>(page) + sizeof(Page), page->size - sizeof(Page));
    if (pageCache().keep(page)) return;
  } else {
    unlinkLarge(page);
  }
  page->~Page();
  libFree(page);
}

void dropIfUnused(Page* page, std::int64_t change) {
  if (page->live.fetch_add(change, std::memory_order_acq_rel) + change == 0) freePage(page);
}

}  // namespace

Cutter::~Cutter() {
  letGo();
}

void Cutter::letGo() {
  if (!page) return;
  Page* p = page;
  page = nullptr;
  next = end = nullptr;
  if (owner) {
    // The arena keeps its hold on the page until it goes.
    p->live.fetch_add(handed, std::memory_order_acq_rel);
  } else {
    // The hold goes, the blocks handed out stay counted.
    dropIfUnused(p, handed - kCutterHold);
  }
}

bool Cutter::takeNewPage() {
  const std::size_t size = nextSize;
  void* memory = pageCache().take(size);
  if (!memory) memory = libAlloc(size);
  if (!memory) return false;
  letGo();
  if (nextSize < kLargestPageSize) nextSize *= 2;
  page = ::new (memory) Page{};
  page->live.store(kCutterHold, std::memory_order_relaxed);
  page->size = size;
  if (owner) {
    page->arena = owner;
    page->next = static_cast<Page*>(owner->pages);
    owner->pages = page;
  }
  next = static_cast<char*>(memory) + roundUp(sizeof(Page));
  end = static_cast<char*>(memory) + size;
  handed = 0;
  XML_PAGES_POISON(next, static_cast<std::size_t>(end - next));
  return true;
}

namespace {

thread_local Cutter t_cutter;

void endArena(Arena* arena) {
  ArenaBlock* block = blockOf(arena);
  block->~ArenaBlock();
  libFree(block);
}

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

Page* pageOf(const void* block) {
  return reinterpret_cast<const BlockHeader*>(static_cast<const char*>(block) - kHeader)->page;
}

bool cuts(const Arena* arena) {
  return arena && arena->open && !arena->shared;
}

void* allocateWith(Cutter& c, Arena* owner, std::size_t n) {
  if (n == 0) n = 1;
  const std::size_t need = kHeader + roundUp(n);
  if (need > kLargeBlock) {
    // A page of its own, counted as one block.
    if (n > static_cast<std::size_t>(-1) - kHeader - roundUp(sizeof(Page)) - kAlign) return nullptr;
    void* memory = libAlloc(roundUp(sizeof(Page)) + need);
    if (!memory) return nullptr;
    Page* page = ::new (memory) Page{};
    page->live.store(1, std::memory_order_relaxed);
    if (owner) {
      page->arena = owner;
      page->next = static_cast<Page*>(owner->large);
      if (page->next) page->next->previous = page;
      owner->large = page;
    }
    return stamp(static_cast<char*>(memory) + roundUp(sizeof(Page)), page, n);
  }
  if (void* block = c.cut(need, n)) return block;
  // A new page has room for any block below the large size.
  if (!c.takeNewPage()) return nullptr;
  return c.cut(need, n);
}

}  // namespace

thread_local constinit Arena* t_scope = nullptr;

void* allocateOutOfLine(Arena* arena, std::size_t n) noexcept {
  if (cuts(arena)) return allocateWith(blockOf(arena)->cutter, arena, n);
  Arena* scope = t_scope;
  if (cuts(scope)) return allocateWith(blockOf(scope)->cutter, scope, n);
  return allocateWith(t_cutter, nullptr, n);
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

void trimCache() noexcept {
  pageCache().trim();
}

Arena* newArena() noexcept {
  void* memory = libAlloc(sizeof(ArenaBlock));
  if (!memory) return nullptr;
  auto* block = ::new (memory) ArenaBlock();
  block->cutter.owner = &block->arena;
  return &block->arena;
}

void retainArena(Arena* arena) noexcept {
  if (arena) arena->holders.fetch_add(1, std::memory_order_relaxed);
}

void releaseArena(Arena* arena) noexcept {
  if (!arena || arena->holders.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  shareArena(arena);
  endArena(arena);
}

void closeArena(Arena* arena) noexcept {
  if (!arena) return;
  arena->open = false;
  blockOf(arena)->cutter.letGo();
}

void shareArena(Arena* arena) noexcept {
  if (!arena || arena->shared) return;
  arena->shared = true;
  Cutter& cutter = blockOf(arena)->cutter;
  cutter.letGo();
  cutter.owner = nullptr;
  // The pages go back to counting alone: each goes when its last block
  // does.
  Page* page = static_cast<Page*>(arena->pages);
  arena->pages = nullptr;
  while (page) {
    Page* next = page->next;
    page->arena = nullptr;
    dropIfUnused(page, -kCutterHold);
    page = next;
  }
  for (Page* large = static_cast<Page*>(arena->large); large; large = large->next) large->arena = nullptr;
  arena->large = nullptr;
}

bool wholeDropAllowed(const Arena* arena) noexcept {
  return arena && !arena->open && !arena->shared && arena->holders.load(std::memory_order_acquire) == 1;
}

void dropWhole(Arena* arena, const void* survivor) noexcept {
  if (!arena) return;
  // Releases counted but not settled may name the arena's pages.
  t_pending.settle();
  // The arena is closed: its cutter holds no page.
  Page* keep = survivor && arenaOf(survivor) == arena ? pageOf(survivor) : nullptr;
  for (void** list : {&arena->pages, &arena->large}) {
    Page* page = static_cast<Page*>(*list);
    *list = nullptr;
    while (page) {
      Page* next = page->next;
      page->arena = nullptr;
      if (page == keep) {
        // Only the survivor is left on it.
        page->live.store(1, std::memory_order_release);
      } else {
        freePage(page);
      }
      page = next;
    }
  }
  endArena(arena);
}

Arena* arenaOf(const void* block) noexcept {
  return block ? pageOf(block)->arena : nullptr;
}

}  // namespace complib::xmlpages
