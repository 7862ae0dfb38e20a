// The process-wide object pool: recycling stacks for the library's most
// frequently made objects and blocks.
//
// Every kind has a recycling switch, off unless a test turns it on
// (testing/pool_testing.h): with the switch off a take makes a new object
// and a give-back deletes it. With the switch on a give-back resets the
// object and keeps it while its stack has room, and a take pops the most
// recent one. After `teardown` (the last step of the library's global
// clean-up) every kind behaves as switched off, for good.
//
// The pool is used from any thread: one lock guards every stack; it is made
// on first use.
//
// Adding a kind: a value in ObjectPool::Kind (before kKindCount), its row in
// the table of object_pool.cpp (name, capacity, how teardown deletes a kept
// object), and a take/release pair compiled with the kind's class (through
// popRecycled and keepRecycled below). Kinds whose class lives in a higher
// module (MultiFormText, LogNode) have their pair compiled in that module;
// the core deletes kept objects of those kinds through LibObject's virtual
// destructor at teardown.
#pragma once

#include <cstdint>

namespace complib {

class LibObject;
class LogNode;
class MultiFormText;
class PtrArray;
class PtrQueueNode;
class TextBuffer;

class ObjectPool {
 public:
  enum class Kind : int {
    SmallBlock,     // 202-byte heap block: TextBuffer storage
    LargeBlock,     // 20000-byte heap block: ByteBuffer storage
    MultiFormText,  // compiled into complib_charset
    QueueNode,      // PtrQueue nodes
    LogNode,        // compiled into complib_charset
    TextBuffer,
    PtrArray,
    // New kinds go here (the XML node kind joins with the XML classes).
    kKindCount
  };
  static constexpr int kKindCount = static_cast<int>(Kind::kKindCount);

  static constexpr std::uint32_t kSmallBlockSize = 202;
  static constexpr std::uint32_t kLargeBlockSize = 20000;
  // Texts and multi-form texts longer than this are not kept as they are:
  // a text gives its storage back, a multi-form text is deleted.
  static constexpr std::uint32_t kKeepLengthLimit = 2000;

  // Takes return null only when memory runs out; give-backs accept null.
  static void* takeSmallBlock();
  static void releaseSmallBlock(void* block);
  static void* takeLargeBlock();
  static void releaseLargeBlock(void* block);

  static PtrQueueNode* takeQueueNode(void* item);
  static void releaseQueueNode(PtrQueueNode* node);

  static TextBuffer* takeTextBuffer();
  // A buffer holding the text (null text: empty).
  static TextBuffer* takeTextBuffer(const char* text);
  static void releaseTextBuffer(TextBuffer* text);

  static PtrArray* takePtrArray();
  static void releasePtrArray(PtrArray* array);

  // Compiled into complib_charset with their classes.
  static MultiFormText* takeMultiFormText();
  static void releaseMultiFormText(MultiFormText* text);
  static LogNode* takeLogNode();
  static void releaseLogNode(LogNode* node);

  // Deletes every kept object and block and switches recycling off for
  // good; a second call does nothing. Meant for program end, after the
  // library's users have stopped.
  static void teardown();
  static bool isShutDown();

  // The building blocks of a kind's take/release pair.
  // The most recently kept object of the kind, or null (recycling off,
  // nothing kept, after teardown).
  static void* popRecycled(Kind kind);
  // Runs `reset` on the object and keeps it when recycling of the kind is on
  // and its stack has room; false when it was not kept (the caller then
  // deletes it). `reset` runs outside the pool's lock.
  static bool keepRecycled(Kind kind, void* object, void (*reset)(void*) = nullptr);
  static bool recyclingOn(Kind kind);
  static int capacity(Kind kind);
};

}  // namespace complib
