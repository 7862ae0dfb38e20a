#include "devices/device_record.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace tarnbridge {

DeviceRecord::DeviceRecord() : icomConfig(new std::uint8_t[ZU_ICOM_CONFIG_MAX]()) {
  setGuards();
}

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
    case 1:
      return &buf.guard1;
    case 2:
      return &buf.guard2;
    case 3:
      return &buf.guard3;
    case 4:
      return &buf.guard4;
    case 5:
      return &buf.guard5;
    case 6:
      return &buf.guard6;
    case 7:
      return &buf.guard7;
    case 8:
      return &guardEnd;
    default:
      return nullptr;
  }
}

int DeviceRecord::firstBadGuard() const {
  for (int i = 1; i <= 8; ++i)
    if (*guardAt(i) != kGuardWord) return i;
  return 0;
}

std::string connectionStateName(int state) {
  switch (state) {
    case STATE_NOTHING:
      return "STATE_NOTHING";
    case STATE_WAITING:
      return "STATE_WAITING";
    case STATE_CONNECTED:
      return "STATE_CONNECTED";
    case STATE_WAIT_RESPONSE:
      return "STATE_WAIT_RESPONSE";
    case STATE_TEST_RECONNECT:
      return "STATE_TEST_RECONNECT";
    case STATE_TESTING_RECONNECT:
      return "STATE_TESTING_RECONNECT";
    case STATE_FAILED_AUTHENTICATION:
      return "STATE_FAILED_AUTHENTICATION";
    case STATE_RUNNING:
      return "STATE_RUNNING";
    default: {
      char t[32];
      std::snprintf(t, sizeof t, "Unknown (%d)", state);
      return t;
    }
  }
}

std::uint32_t firmwareVersionWord(const DeviceRecord& d, int* major, int* minor, int* third, int* build) {
  if (major) *major = d.version[0];
  if (minor) *minor = d.version[1];
  if (third) *third = d.version[2];
  if (build) *build = d.version[3];
  return (static_cast<std::uint32_t>(d.version[0] & 0xff) << 24) |
         (static_cast<std::uint32_t>(d.version[1] & 0xff) << 16) |
         (static_cast<std::uint32_t>(d.version[2] & 0xff) << 8) |
         static_cast<std::uint32_t>(d.version[3] & 0xff);
}

void storeIcomConfig(DeviceRecord& device, const std::uint8_t* record, std::size_t size) {
  platform::CsGuard g(device.icomConfigLock);
  std::memcpy(device.icomConfig.get(), record, std::min(size, std::size_t(ZU_ICOM_CONFIG_MAX)));
  device.hasIcomConfig = true;
}

bool icomConfigBit(DeviceRecord& device, std::size_t offset, std::uint8_t mask) {
  platform::CsGuard g(device.icomConfigLock);
  return device.hasIcomConfig.load() && offset < std::size_t(ZU_ICOM_CONFIG_MAX) &&
         (device.icomConfig[offset] & mask);
}

}  // namespace tarnbridge
