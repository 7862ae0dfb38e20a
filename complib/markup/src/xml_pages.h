// The memory of the XML tree's small objects: nodes, attribute sets and
// their stores, content buffers and children lists.
//
// Blocks are cut one after another from pages of 64 KiB to 1 MiB (a
// thread's pages grow while it keeps filling them), so making a tree
// costs one heap allocation per page instead of several per element. Each
// block starts with a pointer to its page; each page counts the blocks that
// are still in use and goes back to the heap when the last one is given
// back and no thread cuts from it any more. A block therefore never
// outlives its page and a page never outlives its blocks, whichever tree a
// node later moves to. Every thread cuts from a page of its own; giving a
// block back works from any thread (the count is atomic). A page that goes
// is kept for the next tree while all kept pages stay within 64 MiB.
//
// A document being read has an arena of its own: the reader cuts the
// document's blocks from the arena's pages, which the arena holds until it
// goes. While every block of the arena is in that one document's tree (no
// node moved out or in, nothing changed after the read) the document is
// freed by giving the arena's pages back at once, without a walk over its
// nodes. The first change that could break this makes the arena shared:
// it stops cutting, lets go of its pages, and its blocks are given back
// one by one like any others.
//
// Blocks larger than 16 KiB get a page of their own. Under
// AddressSanitizer a block is poisoned when it is given back: its memory is
// never handed out again before the page goes, so a use after release is
// reported.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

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

// A thread's first page is small; while it keeps filling pages each next
// one doubles, up to the largest size (fewer, larger heap requests while a
// big tree is made).
constexpr std::size_t kFirstPageSize = 64 * 1024;
// The tree's objects need no more than pointer alignment.
constexpr std::size_t kAlign = alignof(void*);
constexpr std::size_t kLargeBlock = kFirstPageSize / 4;

constexpr std::size_t roundUp(std::size_t n) {
  return (n + kAlign - 1) & ~(kAlign - 1);
}

struct Page;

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

// Makes the block at `at` (n bytes for the caller) one of the page's.
inline void* stamp(char* at, Page* page, std::size_t n) noexcept {
  XML_PAGES_UNPOISON(at, kHeader + n);
#ifdef XML_PAGES_ASAN
  ::new (at) BlockHeader{page, n};
#else
  ::new (at) BlockHeader{page};
#endif
  return at + kHeader;
}

class Arena;

// Cuts blocks from a page: a thread's own, or an arena's.
struct Cutter {
  Page* page = nullptr;
  char* next = nullptr;
  char* end = nullptr;
  std::int64_t handed = 0;  // blocks cut from the page
  std::size_t nextSize = kFirstPageSize;
  Arena* owner = nullptr;  // null: a thread's cutter

  Cutter() = default;
  ~Cutter();
  Cutter(const Cutter&) = delete;
  Cutter& operator=(const Cutter&) = delete;
  void letGo();
  bool takeNewPage();
  // The next block of the page, need bytes with its header (n for the
  // caller); null when it does not fit or there is no page.
  void* cut(std::size_t need, std::size_t n) noexcept {
    if (static_cast<std::size_t>(end - next) < need) return nullptr;
    char* at = next;
    next = at + need;
    ++handed;
    return stamp(at, page, n);
  }
};

// Gives a block from allocate back; null is ignored.
void release(void* block) noexcept;

// While one lives on a thread, that thread's releases are counted first and
// settled with their pages in runs (one atomic change per run of blocks of
// the same page instead of one per block): a tree's objects were cut one
// after another, so freeing it touches each page's count a few times. The
// pages' counts are settled when the outermost scope ends.
class ReleaseScope {
 public:
  ReleaseScope() noexcept;
  ~ReleaseScope();
  ReleaseScope(const ReleaseScope&) = delete;
  ReleaseScope& operator=(const ReleaseScope&) = delete;
};

// Gives the pages kept for reuse back to the heap.
void trimCache() noexcept;

// An arena's state; its lists belong to xml_pages.cpp.
class Arena {
 public:
  std::atomic<std::int32_t> holders{1};
  bool open = true;
  bool shared = false;
  void* pages = nullptr;  // the cutters' pages
  void* large = nullptr;  // large blocks' pages
};

// A new arena with one holder, open for cutting; null when memory runs out.
Arena* newArena() noexcept;
void retainArena(Arena* arena) noexcept;
// One holder less; with the last one the arena goes (shared first: the
// pages stay while their blocks are in use).
void releaseArena(Arena* arena) noexcept;
// The reader closes the arena when it is done: blocks are then no longer
// cut from it.
void closeArena(Arena* arena) noexcept;
// The arena's blocks may now be anywhere: see above.
void shareArena(Arena* arena) noexcept;
// True when the arena may be given up whole: one holder, closed, not
// shared.
bool wholeDropAllowed(const Arena* arena) noexcept;
// Gives every page of the arena back at once and ends the arena (its last
// holder). The caller vouches that no block of it is in use any more but
// `survivor` (may be null), whose page stays until that block is released.
void dropWhole(Arena* arena, const void* survivor) noexcept;
// The arena a block from allocate was cut from while it is neither shared
// nor gone; otherwise null.
Arena* arenaOf(const void* block) noexcept;

// An arena's state and its cutter in one block; the state comes first, so
// an arena's address is its block's.
struct ArenaBlock {
  Arena arena;
  Cutter cutter;
};
inline ArenaBlock* blockOf(Arena* arena) {
  return reinterpret_cast<ArenaBlock*>(arena);
}

// While one lives on a thread, allocate cuts from the arena (when it is
// open and not shared). Scopes nest; a null arena means none.
extern thread_local constinit Arena* t_scope;

// allocateIn when the block is not simply the next one of the arena's
// current page.
void* allocateOutOfLine(Arena* arena, std::size_t n) noexcept;

// A block cut from the arena when it is open and not shared; otherwise as
// allocate. The usual case, the next block of the arena's page, is cut
// here without a call.
inline void* allocateIn(Arena* arena, std::size_t n) noexcept {
  if (arena && arena->open && !arena->shared && n - 1 < kLargeBlock - kHeader) {
    if (void* block = blockOf(arena)->cutter.cut(kHeader + roundUp(n), n)) return block;
  }
  return allocateOutOfLine(arena, n);
}

// n bytes aligned for any of the tree's objects; null when memory runs out.
inline void* allocate(std::size_t n) noexcept {
  return allocateIn(t_scope, n);
}

// Sets the thread's arena for its lifetime.
class ArenaScope {
 public:
  explicit ArenaScope(Arena* arena) noexcept : saved_(t_scope) { t_scope = arena; }
  ~ArenaScope() { t_scope = saved_; }
  ArenaScope(const ArenaScope&) = delete;
  ArenaScope& operator=(const ArenaScope&) = delete;

 private:
  Arena* saved_;
};

// An object constructed in a block; null when memory runs out.
template <class T, class... Args>
T* make(Args&&... args) noexcept {
  void* block = allocate(sizeof(T));
  if (!block) return nullptr;
  return ::new (block) T(std::forward<Args>(args)...);
}

// Destroys an object made by make and gives its block back.
template <class T>
void destroy(T* object) noexcept {
  if (!object) return;
  object->~T();
  release(object);
}

}  // namespace complib::xmlpages
