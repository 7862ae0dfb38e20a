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
// block back works from any thread (the count is atomic).
//
// Blocks larger than 16 KiB get a page of their own. Under
// AddressSanitizer a block is poisoned when it is given back: its memory is
// never handed out again before the page goes, so a use after release is
// reported.
#pragma once

#include <cstddef>
#include <new>
#include <utility>

namespace complib::xmlpages {

// n bytes aligned for any of the tree's objects; null when memory runs out.
void* allocate(std::size_t n) noexcept;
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
