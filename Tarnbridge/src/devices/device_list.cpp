#include "devices/device_list.h"

#include <algorithm>
#include <cstring>

#include "runtime/events.h"

namespace tarnbridge {

void DeviceList::link(const DevicePtr& d, const char* holdName) {
  ExclusiveHold h(section_, holdName);
  devices_.push_front(d);
}

std::vector<DevicePtr> DeviceList::takeAll(const char* holdName) {
  ExclusiveHold h(section_, holdName);
  std::vector<DevicePtr> out(devices_.begin(), devices_.end());
  devices_.clear();
  return out;
}

std::vector<DevicePtr> DeviceList::sweep(const char* holdName,
                                         const std::function<bool(DeviceRecord&)>& drop) {
  std::vector<DevicePtr> dropped;
  ExclusiveHold h(section_, holdName);
  for (auto it = devices_.begin(); it != devices_.end();) {
    if (drop(**it)) {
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
  SharedHold h(section_, "findDeviceByMac");
  // Each MAC is compared under its record's identity lock (taken inside
  // the list's hold; that lock is a leaf).
  for (auto& d : devices_)
    if (d->hasMac(mac) && (includeAborted || !d->bAbort.load())) return d;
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
  SharedHold h(section_, "getNewUnusedID");
  std::vector<bool> used(kMaxDeviceId + 1, false);
  for (auto& d : devices_) {
    int id = d->deviceId.load();
    if (id >= 1 && id <= kMaxDeviceId) used[id] = true;
  }
  int id = findFreeDeviceId(used, nextId_.load(), kMaxDeviceId);
  if (id > 0) nextId_ = id + 1;
  return id;
}

ProtectedSection& deviceSection() {
  return deviceList().section();
}

DevicePtr newDeviceRecord(const char* creator) {
  auto d = std::make_shared<DeviceRecord>();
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

int findFreeDeviceId(const std::vector<bool>& used, int start, int maxId) {
  int candidate = start > maxId || start < 1 ? 1 : start;
  // Every id is tried at most once; the search ends when all are in use.
  for (int tries = 0; tries < maxId; ++tries) {
    if (candidate >= static_cast<int>(used.size()) || !used[candidate]) return candidate;
    candidate = candidate + 1 > maxId ? 1 : candidate + 1;
  }
  return -1;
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
