/*
 * Keeps a session's groups and hands out their numbers. A number is reserved by takeNumber, then
 * either becomes a linked record or is given back. Lookups and unlinking return shared pointers,
 * so a record outlives its place on the ring while someone holds it.
 */
#include "runtime/group_ring.h"

#include <unistd.h>

#include <algorithm>

#include "runtime/timer.h"

namespace tarnbridge {

GroupRecord::~GroupRecord() {
  // Only the timer slot is returned here; the sockets in nodes and memberSockets are closed by
  // closeSockets.
  if (timer) releaseTimer(timer);
}

void GroupRecord::closeSockets() {
  std::lock_guard<std::mutex> g(lock);
  for (GroupNode& n : nodes)
    if (n.socket >= 0) ::close(n.socket);
  // Emptying both containers keeps a second call from closing descriptors again.
  nodes.clear();
  for (auto& [id, sock] : memberSockets)
    if (sock >= 0) ::close(sock);
  memberSockets.clear();
}

GroupPtr GroupRing::find(int id) const {
  std::lock_guard<std::mutex> g(lock_);
  for (const GroupPtr& r : groups_)
    if (r->id == id) return r;
  return nullptr;
}

std::vector<GroupPtr> GroupRing::list() const {
  std::lock_guard<std::mutex> g(lock_);
  return groups_;
}

int GroupRing::count() const {
  std::lock_guard<std::mutex> g(lock_);
  return int(groups_.size());
}

// The caller holds lock_, which is not recursive, so it is not taken here.
bool GroupRing::numberInUse(int n) const {
  if (std::find(reserved_.begin(), reserved_.end(), n) != reserved_.end()) return true;
  for (const GroupPtr& r : groups_)
    if (r->id == -n) return true;
  return false;
}

int GroupRing::takeNumber() {
  std::lock_guard<std::mutex> g(lock_);
  int wraps = 0;
  for (;;) {
    if (++counter_ > kMaxGroupNumber) {
      counter_ = 1;
      // From 1500, the search tries 1501 to 2000, wraps, then tries 1 to 2000; the second wrap
      // proves all are taken.
      if (++wraps == 2) return 0;
    }
    if (!numberInUse(counter_)) {
      reserved_.push_back(counter_);
      return counter_;
    }
  }
}

void GroupRing::giveBackNumber(int n) {
  std::lock_guard<std::mutex> g(lock_);
  auto at = std::find(reserved_.begin(), reserved_.end(), n);
  if (at != reserved_.end()) reserved_.erase(at);
}

void GroupRing::link(GroupPtr r) {
  std::lock_guard<std::mutex> g(lock_);
  auto at = std::find(reserved_.begin(), reserved_.end(), r->number);
  // Done under the same lock as the insert, so the number never looks free in between.
  if (at != reserved_.end()) reserved_.erase(at);
  groups_.insert(groups_.begin(), std::move(r));
}

GroupPtr GroupRing::unlink(int id) {
  std::lock_guard<std::mutex> g(lock_);
  for (auto it = groups_.begin(); it != groups_.end(); ++it)
    if ((*it)->id == id) {
      GroupPtr r = *it;
      groups_.erase(it);
      return r;
    }
  return nullptr;
}

std::vector<GroupPtr> GroupRing::unlinkAll() {
  std::lock_guard<std::mutex> g(lock_);
  std::vector<GroupPtr> all;
  all.swap(groups_);
  return all;
}

}  // namespace tarnbridge
