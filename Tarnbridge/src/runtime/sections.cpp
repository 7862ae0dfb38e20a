/*
 * Takes and releases the device-list and named locks while keeping counts, holder names and times
 * for diagnostics. Enter and leave choose shared or exclusive by a flag, so both calls of a pair
 * must pass the same one. Names sit behind a small lock of their own, so reading them never waits
 * for the main lock.
 */
#include "runtime/sections.h"

#include "runtime/events.h"

namespace tarnbridge {

namespace {
// Holds of protected sections by the calling thread (plain data, so the
// library can still be unloaded).
thread_local int t_holds = 0;
}  // namespace

int ProtectedSection::holdsOnThisThread() {
  return t_holds;
}

void ProtectedSection::enterShared(const char*) {
  lock_.lockShared();
  ++shared_;
  ++t_holds;
}

void ProtectedSection::leaveShared() {
  --t_holds;
  --shared_;
  lock_.unlockShared();
}

void ProtectedSection::enterExclusive(const char* name) {
  // Counted before the lock is obtained, so a thread still waiting for exclusive access already
  // shows a hold.
  ++t_holds;
  if (lock_.heldExclusiveByMe()) {  // nested entry by the holder
    lock_.lockExclusive();
    ++depth_;
    return;
  }
  ++exclusive_;
  {
    platform::CsGuard g(names_);
    waiting_ = name ? name : "";
  }
  lock_.lockExclusive();
  platform::CsGuard g(names_);
  depth_ = 1;
  holder_ = name ? name : "";
  waiting_ = "Empty";
  entered_ = std::time(nullptr);
}

void ProtectedSection::leaveExclusive() {
  --t_holds;
  // After two nested entries depth_ is 2: the first leave lowers it to 1 and returns, the second
  // does the full release.
  if (depth_ > 1) {
    --depth_;
    lock_.unlockExclusive();
    return;
  }
  long held;
  {
    platform::CsGuard g(names_);
    held = static_cast<long>(std::time(nullptr) - entered_);
    holder_ = "Empty";
    depth_ = 0;
  }
  --exclusive_;
  lock_.unlockExclusive();
  // Report only after the list is free again.
  if (held > 2) debugText("ZuLeaveProtectedSection: took %d seconds in the section", static_cast<int>(held));
}

std::string ProtectedSection::holderName() const {
  platform::CsGuard g(const_cast<platform::CriticalSection&>(names_));
  return holder_;
}

void ZuEnterProtectedSection(ProtectedSection& section, const char* name, int exclusive) {
  if (exclusive)
    section.enterExclusive(name);
  else
    section.enterShared(name);
}

void ZuLeaveProtectedSection(ProtectedSection& section, int exclusive) {
  if (exclusive)
    section.leaveExclusive();
  else
    section.leaveShared();
}

void NamedSection::enter(const char* name, const char* message) {
  if (!cs_.tryEnter()) cs_.enter();
  ++inUse_;
  platform::CsGuard g(info_);
  holder_ = name ? name : "";
  message_ = message ? message : "";
}

void NamedSection::leave() {
  {
    platform::CsGuard g(info_);
    // Only the outermost leave clears the texts, and while cs_ is still held, so it cannot wipe
    // the next holder's.
    if (inUse_.load() == 1) {
      holder_.clear();
      message_.clear();
    }
  }
  --inUse_;
  cs_.leave();
}

std::string NamedSection::holderName() const {
  platform::CsGuard g(info_);
  return holder_;
}

std::string NamedSection::message() const {
  platform::CsGuard g(info_);
  return message_;
}

}  // namespace tarnbridge
