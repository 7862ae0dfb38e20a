/*
 * Keeps the open sessions and issues their handles, all under one lock. Opening and unlinking
 * change the working list and then publish a fresh immutable copy, which frequent walkers share.
 * The free functions at the end forward to the library's single list.
 */
#include "runtime/session.h"

#include <algorithm>
#include <climits>

namespace tarnbridge {

SessionPtr SessionList::find(int handle) const {
  if (handle <= 0) return nullptr;
  platform::CsGuard g(lock_);
  for (auto& s : sessions_)
    if (s->handle == handle) return s;
  return nullptr;
}

SessionPtr SessionList::open(const std::function<void(ZuSession&)>& prepare) {
  platform::CsGuard g(lock_);
  // Handles count up and are not reused until the counter wraps, so a stale
  // handle of a closed session does not reach a newer one.
  int handle = 0;
  // Tries at most 1048576 candidates in a row. After handle 7 comes 8, and after INT_MAX comes 1,
  // so an issued handle is always positive.
  for (int tries = 0; tries < 1 << 20 && !handle; ++tries) {
    int candidate = lastHandle_ >= INT_MAX ? 1 : lastHandle_ + 1;
    lastHandle_ = candidate;
    bool taken = std::any_of(sessions_.begin(), sessions_.end(),
                             [&](const SessionPtr& s) { return s->handle == candidate; });
    if (!taken) handle = candidate;
  }
  if (!handle) return nullptr;
  auto s = std::make_shared<ZuSession>();
  s->handle = handle;
  // Runs with the list lock held, so a slow prepare holds up lookups on other threads.
  if (prepare) prepare(*s);
  sessions_.insert(sessions_.begin(), s);
  republish();
  return s;
}

void SessionList::unlink(int handle) {
  platform::CsGuard g(lock_);
  auto& v = sessions_;
  // An unknown handle removes nothing. A removed session lives on until the last SessionPtr to it
  // is dropped.
  v.erase(std::remove_if(v.begin(), v.end(), [&](const SessionPtr& s) { return s->handle == handle; }),
          v.end());
  republish();
}

void SessionList::republish() {
  // Builds a new vector instead of editing the old one, so a walk already under way keeps its own
  // snapshot and may still visit a session just unlinked.
  published_ = std::make_shared<const std::vector<SessionPtr>>(sessions_);
}

std::shared_ptr<const std::vector<SessionPtr>> SessionList::shared() const {
  platform::CsGuard g(lock_);
  return published_;
}

std::vector<SessionPtr> SessionList::list() const {
  platform::CsGuard g(lock_);
  return sessions_;
}

int SessionList::count() const {
  platform::CsGuard g(lock_);
  return static_cast<int>(sessions_.size());
}

SessionPtr findSession(int handle) {
  return sessions().find(handle);
}
SessionPtr openSession(const std::function<void(ZuSession&)>& prepare) {
  return sessions().open(prepare);
}
void unlinkSession(int handle) {
  sessions().unlink(handle);
}
std::vector<SessionPtr> sessionList() {
  return sessions().list();
}
std::shared_ptr<const std::vector<SessionPtr>> sharedSessionList() {
  return sessions().shared();
}
int sessionCount() {
  return sessions().count();
}

int notSupported(int handle) {
  return findSession(handle) ? ZU_ERR_NOT_SUPPORTED : ZU_ERR_SESSION;
}

}  // namespace tarnbridge
