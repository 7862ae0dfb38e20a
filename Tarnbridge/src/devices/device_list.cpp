#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

#include "runtime/app.h"
#include "devices/device_record.h"
#include "runtime/events.h"

namespace tarnbridge {

namespace {
bool macEqual(const std::uint8_t* a, const std::uint8_t* b) { return std::memcmp(a, b, 6) == 0; }
} // namespace

DeviceRecord::DeviceRecord() : icomConfig(new std::uint8_t[ZU_ICOM_CONFIG_MAX]()) { setGuards(); }

DeviceRecord::~DeviceRecord() {
  // Threads of a record are joined by releaseSocketThread; joinable ones
  // left here are joined by the Thread destructors. Nobody can hold the
  // descriptor's number any more: close it now.
  int fd = ownedSocket.exchange(-1);
  if (fd >= 0) ::close(fd);
}

void DeviceRecord::adoptSocket(int fd) {
  // A record gets one connection, right after it is made.
  ownedSocket = fd;
  socket = fd;
}

void DeviceRecord::shutdownSocket() {
  int fd = socket.exchange(-1);
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

void DeviceRecord::setGuards() {
  buf.guard1 = buf.guard2 = buf.guard3 = buf.guard4 = kGuardWord;
  buf.guard5 = buf.guard6 = buf.guard7 = kGuardWord;
  guardEnd = kGuardWord;
}

const std::uint32_t* DeviceRecord::guardAt(int index) const {
  switch (index) {
    case 1: return &buf.guard1;
    case 2: return &buf.guard2;
    case 3: return &buf.guard3;
    case 4: return &buf.guard4;
    case 5: return &buf.guard5;
    case 6: return &buf.guard6;
    case 7: return &buf.guard7;
    case 8: return &guardEnd;
    default: return nullptr;
  }
}

int DeviceRecord::firstBadGuard() const {
  for (int i = 1; i <= 8; ++i)
    if (*guardAt(i) != kGuardWord) return i;
  return 0;
}

std::string connectionStateName(int state) {
  switch (state) {
    case STATE_NOTHING: return "STATE_NOTHING";
    case STATE_WAITING: return "STATE_WAITING";
    case STATE_CONNECTED: return "STATE_CONNECTED";
    case STATE_WAIT_RESPONSE: return "STATE_WAIT_RESPONSE";
    case STATE_TEST_RECONNECT: return "STATE_TEST_RECONNECT";
    case STATE_TESTING_RECONNECT: return "STATE_TESTING_RECONNECT";
    case STATE_FAILED_AUTHENTICATION: return "STATE_FAILED_AUTHENTICATION";
    case STATE_RUNNING: return "STATE_RUNNING";
    default: {
      char t[32];
      std::snprintf(t, sizeof t, "Unknown (%d)", state);
      return t;
    }
  }
}

ProtectedSection& deviceSection() { return theApp().deviceSection; }

DevicePtr newDeviceRecord(const char* creator) {
  auto d = std::make_shared<DeviceRecord>();
  d->setGuards();
  d->connectionSerial = nextConnectionSerial();
  d->created = std::time(nullptr);
  d->creator = creator ? creator : "";
  return d;
}

void linkDevice(const DevicePtr& d, const char* holdName) {
  CTarnbridgeApp& app = theApp();
  ExclusiveHold h(app.deviceSection, holdName);
  app.devices.push_front(d);
}

std::vector<DevicePtr> takeAllDevices(const char* holdName) {
  CTarnbridgeApp& app = theApp();
  ExclusiveHold h(app.deviceSection, holdName);
  std::vector<DevicePtr> out(app.devices.begin(), app.devices.end());
  app.devices.clear();
  return out;
}

int deviceCount(bool connectedOnly) {
  CTarnbridgeApp& app = theApp();
  SharedHold h(app.deviceSection, "deviceCount");
  if (!connectedOnly) return static_cast<int>(app.devices.size());
  return static_cast<int>(std::count_if(app.devices.begin(), app.devices.end(),
                                        [](const DevicePtr& d) { return d->socket.load() >= 0; }));
}

DevicePtr findDeviceById(int id, bool includeAborted) {
  CTarnbridgeApp& app = theApp();
  SharedHold h(app.deviceSection, "findDeviceById");
  for (auto& d : app.devices)
    if (d->deviceId.load() == id && (includeAborted || !d->bAbort.load())) return d;
  return nullptr;
}

DevicePtr findDeviceByMac(const std::uint8_t mac[6], bool includeAborted) {
  if (!mac) return nullptr;
  CTarnbridgeApp& app = theApp();
  SharedHold h(app.deviceSection, "findDeviceByMac");
  for (auto& d : app.devices)
    if (macEqual(d->identity.mac, mac) && (includeAborted || !d->bAbort.load())) return d;
  return nullptr;
}

DevicePtr findDeviceByPosition(int position) {
  CTarnbridgeApp& app = theApp();
  SharedHold h(app.deviceSection, "findDeviceByPosition");
  if (position < 0 || position >= static_cast<int>(app.devices.size())) return nullptr;
  return app.devices[position];
}

std::vector<DevicePtr> deviceSnapshot() {
  CTarnbridgeApp& app = theApp();
  SharedHold h(app.deviceSection, "deviceSnapshot");
  return std::vector<DevicePtr>(app.devices.begin(), app.devices.end());
}

std::uint64_t nextConnectionSerial() { return ++theApp().connectionSerial; }
std::uint64_t connectionSerialCount() { return theApp().connectionSerial.load(); }

void bumpNextDeviceId() { ++theApp().nextDeviceId; }
void setNextDeviceIdForTest(int value) { theApp().nextDeviceId = value; }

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
  CTarnbridgeApp& app = theApp();
  SharedHold h(app.deviceSection, "getNewUnusedID");
  std::vector<bool> used(kMaxDeviceId + 1, false);
  for (auto& d : app.devices) {
    int id = d->deviceId.load();
    if (id >= 1 && id <= kMaxDeviceId) used[id] = true;
  }
  int id = findFreeDeviceId(used, app.nextDeviceId.load(), kMaxDeviceId);
  if (id > 0) app.nextDeviceId = id + 1;
  return id;
}

int getNewID() {
  int id = getNewUnusedID();
  if (id < 0) debugText("getNewID: All %d device ids are in use", kMaxDeviceId);
  return id;
}

bool testBufferOverrunCheck(const char* label, const DeviceRecord& d) {
  static const std::uint8_t zero[4] = {0, 0, 0, 0};
  if (d.socket.load() < 0 && std::memcmp(d.identity.mac + 2, zero, 4) == 0) return true;
  bool ok = true;
  for (int i = 1; i <= 8; ++i) {
    const std::uint32_t* g = d.guardAt(i);
    if (*g == kGuardWord) continue;
    ok = false;
    std::uint8_t b[4];
    std::memcpy(b, g, 4);  // the bytes as they lie in memory
    char which[8];
    if (i == 8)
      std::snprintf(which, sizeof which, "End");
    else
      std::snprintf(which, sizeof which, "%d", i);
    debugText("testBufferOverrunCheck():%s: Overrun for buffer %s %02x%02x%02x%02x for socket %d (%d)",
              label ? label : "", which, b[0], b[1], b[2], b[3], d.socket.load(), d.deviceId.load());
  }
  return ok;
}

bool doBufferOverrunCheck(const char* label, const DeviceRecord* d) {
  if (d) return testBufferOverrunCheck(label, *d);
  // Check a snapshot, so the lines are raised without the list held.
  bool ok = true;
  for (auto& r : deviceSnapshot())
    if (!testBufferOverrunCheck(label, *r)) ok = false;
  return ok;
}

} // namespace tarnbridge
