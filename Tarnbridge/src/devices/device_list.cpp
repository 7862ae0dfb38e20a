#include "devices/device_list.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "runtime/events.h"

namespace tarnbridge {

void DeviceList::link(const DevicePtr& d, const char* holdName) {
  ExclusiveHold h(section_, holdName);
  devices_.push_front(d);
  countId(*d, 1);
  std::lock_guard<std::mutex> g(macLock_);
  d->linkedAs = ++linkSerial_;
  fileMac(d);
}

void DeviceList::fileMac(const DevicePtr& d) {
  d->filedMac = d->macKey.load(std::memory_order_acquire);
  byMac_.emplace(d->filedMac, d);
}

DevicePtr DeviceList::unfileMac(DeviceRecord& d) {
  auto [from, to] = byMac_.equal_range(d.filedMac);
  for (auto it = from; it != to; ++it)
    if (it->second.get() == &d) {
      DevicePtr kept = std::move(it->second);
      byMac_.erase(it);
      return kept;
    }
  return nullptr;
}

void DeviceList::refileMac(DeviceRecord& d) noexcept {
  std::lock_guard<std::mutex> g(macLock_);
  if (d.linkedAs == 0) return;  // filed when it is linked
  if (DevicePtr kept = unfileMac(d)) fileMac(kept);
}

void DeviceRecord::macChanged(DeviceRecord& d) noexcept {
  deviceList().refileMac(d);
}

void DeviceList::countId(DeviceRecord& d, int delta) {
  std::lock_guard<std::mutex> g(idLock_);
  if (delta > 0) {
    d.countedId = d.deviceId.load();
    if (d.countedId >= 1 && d.countedId <= kMaxDeviceId) ++idUses_[d.countedId];
  } else {
    if (d.countedId >= 1 && d.countedId <= kMaxDeviceId) --idUses_[d.countedId];
    d.countedId = 0;
  }
}

void DeviceList::changeId(DeviceRecord& d, int id) {
  std::lock_guard<std::mutex> g(idLock_);
  if (d.countedId != 0) {
    if (d.countedId >= 1 && d.countedId <= kMaxDeviceId) --idUses_[d.countedId];
    if (id >= 1 && id <= kMaxDeviceId) ++idUses_[id];
    d.countedId = id >= 1 && id <= kMaxDeviceId ? id : -1;
  }
  d.deviceId = id;
}

std::vector<DevicePtr> DeviceList::takeAll(const char* holdName) {
  ExclusiveHold h(section_, holdName);
  std::vector<DevicePtr> out(devices_.begin(), devices_.end());
  devices_.clear();
  for (const DevicePtr& d : out) countId(*d, -1);
  std::lock_guard<std::mutex> g(macLock_);
  byMac_.clear();
  for (const DevicePtr& d : out) d->linkedAs = 0;
  return out;
}

std::vector<DevicePtr> DeviceList::sweep(const char* holdName,
                                         const std::function<bool(DeviceRecord&)>& drop) {
  std::vector<DevicePtr> dropped;
  ExclusiveHold h(section_, holdName);
  for (auto it = devices_.begin(); it != devices_.end();) {
    if (drop(**it)) {
      countId(**it, -1);
      {
        std::lock_guard<std::mutex> g(macLock_);
        unfileMac(**it);
        (*it)->linkedAs = 0;
      }
      dropped.push_back(*it);
      it = devices_.erase(it);
    } else {
      ++it;
    }
  }
  return dropped;
}

int DeviceList::count(bool connectedOnly) const {
  SharedHold h(section_, "deviceCount");
  if (!connectedOnly) return static_cast<int>(devices_.size());
  return static_cast<int>(std::count_if(devices_.begin(), devices_.end(),
                                        [](const DevicePtr& d) { return d->socket.load() >= 0; }));
}

DevicePtr DeviceList::findById(int id, bool includeAborted) const {
  SharedHold h(section_, "findDeviceById");
  // A connection the host was not told of has an id the host does not
  // know, or (taking over its endpoint's record) the id of a record the
  // host knows: either way the id does not reach it.
  for (auto& d : devices_)
    if (d->deviceId.load() == id && (includeAborted || !d->bAbort.load()) && d->knownToHost()) return d;
  return nullptr;
}

DevicePtr DeviceList::findByMac(const std::uint8_t mac[6], bool includeAborted) const {
  if (!mac) return nullptr;
  const std::uint64_t key = DeviceRecord::packMac(mac);
  SharedHold h(section_, "findDeviceByMac");
  // The records filed under the MAC, newest link first (the list's order;
  // linkedAs changes only under an exclusive hold). They are confirmed
  // outside the MAC lock, under their identity locks; the hold keeps them
  // listed meanwhile.
  DevicePtr only;
  std::vector<DevicePtr> filed;
  {
    std::lock_guard<std::mutex> g(macLock_);
    auto [from, to] = byMac_.equal_range(key);
    if (from == to) return nullptr;
    if (std::next(from) == to) {
      only = from->second;
    } else {
      for (auto it = from; it != to; ++it) filed.push_back(it->second);
    }
  }
  // A connection the host was not told of (still identifying itself or
  // logging in) is never found: whatever MAC it claims, it takes nothing
  // meant for the endpoint that owns it.
  auto eligible = [&](const DevicePtr& d) {
    return d->hasMac(mac) && (includeAborted || !d->bAbort.load()) && d->knownToHost();
  };
  if (only) return eligible(only) ? only : nullptr;
  std::sort(filed.begin(), filed.end(),
            [](const DevicePtr& a, const DevicePtr& b) { return a->linkedAs > b->linkedAs; });
  // A live connection (which has identified itself, and logged in where
  // its session holds a password for it) comes before records known only
  // from datagrams: a reply that was read late can make a datagram record
  // newer than the connection that identified itself with the same MAC
  // meanwhile.
  DevicePtr newest;
  for (const DevicePtr& d : filed) {
    if (!eligible(d)) continue;
    if (d->socket.load() >= 0) return d;
    if (!newest) newest = d;
  }
  return newest;
}

DevicePtr DeviceList::findByPosition(int position) const {
  SharedHold h(section_, "findDeviceByPosition");
  if (position < 0 || position >= static_cast<int>(devices_.size())) return nullptr;
  return devices_[position];
}

std::vector<DevicePtr> DeviceList::snapshot() const {
  SharedHold h(section_, "deviceSnapshot");
  return std::vector<DevicePtr>(devices_.begin(), devices_.end());
}

int DeviceList::newUnusedId() {
  std::lock_guard<std::mutex> g(idLock_);
  int id =
      findFreeDeviceId([this](int k) { return idUses_[std::size_t(k)] != 0; }, nextId_.load(), kMaxDeviceId);
  if (id > 0) nextId_ = id + 1;
  return id;
}

bool DeviceList::fillReserve(std::size_t target, std::size_t most) {
  for (std::size_t made = 0;; ++made) {
    {
      std::lock_guard<std::mutex> g(reserveLock_);
      if (reserve_.size() >= target) return true;
      if (made == most) return false;
    }
    // Made outside the lock: a record costs fresh memory, and a receive
    // thread may be waiting to take one.
    DevicePtr d = std::make_shared<DeviceRecord>();
    std::lock_guard<std::mutex> g(reserveLock_);
    reserve_.push_back(std::move(d));
  }
}

DevicePtr DeviceList::takeReserved() {
  std::lock_guard<std::mutex> g(reserveLock_);
  if (reserve_.empty()) return nullptr;
  DevicePtr d = std::move(reserve_.back());
  reserve_.pop_back();
  return d;
}

std::size_t DeviceList::reserveSize() const {
  std::lock_guard<std::mutex> g(reserveLock_);
  return reserve_.size();
}

ProtectedSection& deviceSection() {
  return deviceList().section();
}

DevicePtr newDeviceRecord(const char* creator, bool withStreamBuffers) {
  auto d = std::make_shared<DeviceRecord>();
  if (withStreamBuffers) d->makeStreamBuffers();
  d->setGuards();
  d->connectionSerial = nextConnectionSerial();
  d->created = std::time(nullptr);
  d->creator = creator ? creator : "";
  return d;
}

DevicePtr newDiscoveredRecord(const char* creator) {
  DevicePtr d = deviceList().takeReserved();
  if (!d) return newDeviceRecord(creator, false);
  // What newDeviceRecord gives a fresh record, given now.
  d->setGuards();
  d->connectionSerial = nextConnectionSerial();
  d->created = std::time(nullptr);
  d->creator = creator ? creator : "";
  return d;
}

void linkDevice(const DevicePtr& d, const char* holdName) {
  deviceList().link(d, holdName);
}
std::vector<DevicePtr> takeAllDevices(const char* holdName) {
  return deviceList().takeAll(holdName);
}
int deviceCount(bool connectedOnly) {
  return deviceList().count(connectedOnly);
}
DevicePtr findDeviceById(int id, bool includeAborted) {
  return deviceList().findById(id, includeAborted);
}
DevicePtr findDeviceByMac(const std::uint8_t mac[6], bool includeAborted) {
  return deviceList().findByMac(mac, includeAborted);
}
DevicePtr findDeviceByPosition(int position) {
  return deviceList().findByPosition(position);
}
std::vector<DevicePtr> deviceSnapshot() {
  return deviceList().snapshot();
}

std::uint64_t nextConnectionSerial() {
  return deviceList().nextConnectionSerial();
}
std::uint64_t connectionSerialCount() {
  return deviceList().connectionSerialCount();
}
void bumpNextDeviceId() {
  deviceList().bumpNextId();
}
void setNextDeviceIdForTest(int value) {
  deviceList().setNextId(value);
}

int findFreeDeviceId(const std::function<bool(int)>& used, int start, int maxId) {
  int candidate = start > maxId || start < 1 ? 1 : start;
  // Every id is tried at most once; the search ends when all are in use.
  for (int tries = 0; tries < maxId; ++tries) {
    if (!used(candidate)) return candidate;
    candidate = candidate + 1 > maxId ? 1 : candidate + 1;
  }
  return -1;
}

int findFreeDeviceId(const std::vector<bool>& used, int start, int maxId) {
  return findFreeDeviceId([&](int id) { return id < static_cast<int>(used.size()) && used[std::size_t(id)]; },
                          start, maxId);
}

void changeDeviceId(DeviceRecord& d, int id) {
  deviceList().changeId(d, id);
}

int getNewUnusedID() {
  return deviceList().newUnusedId();
}

int getNewID() {
  int id = getNewUnusedID();
  if (id < 0) debugText("getNewID: All %d device ids are in use", kMaxDeviceId);
  return id;
}

}  // namespace tarnbridge
