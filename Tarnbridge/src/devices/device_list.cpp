#include "devices/device_list.h"

#include <algorithm>
#include <cstring>

#include "runtime/events.h"

namespace tarnbridge {

void DeviceList::link(const DevicePtr& d, const char* holdName) {
  ExclusiveHold h(section_, holdName);
  devices_.push_front(d);
  countId(*d, 1);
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
  return out;
}

std::vector<DevicePtr> DeviceList::sweep(const char* holdName,
                                         const std::function<bool(DeviceRecord&)>& drop) {
  std::vector<DevicePtr> dropped;
  ExclusiveHold h(section_, holdName);
  for (auto it = devices_.begin(); it != devices_.end();) {
    if (drop(**it)) {
      countId(**it, -1);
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
  for (auto& d : devices_)
    if (d->deviceId.load() == id && (includeAborted || !d->bAbort.load())) return d;
  return nullptr;
}

DevicePtr DeviceList::findByMac(const std::uint8_t mac[6], bool includeAborted) const {
  if (!mac) return nullptr;
  const std::uint64_t key = DeviceRecord::packMac(mac);
  SharedHold h(section_, "findDeviceByMac");
  // The packed MACs are compared without locks; a record that matches is
  // confirmed under its identity lock (taken inside the list's hold; that
  // lock is a leaf).
  for (auto& d : devices_)
    if (d->macKey.load(std::memory_order_acquire) == key && d->hasMac(mac) &&
        (includeAborted || !d->bAbort.load()))
      return d;
  return nullptr;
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
