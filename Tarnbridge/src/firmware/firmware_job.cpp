#include "firmware/firmware_job.h"

#include <algorithm>

#include "TarnbridgeEvents.h"
#include "runtime/events.h"
#include "runtime/threads.h"

namespace tarnbridge {

namespace {
// The mark of a claimed transfer whose thread has not set its id yet (no
// library thread has the kernel id 1).
constexpr unsigned kClaimMark = 1;
}  // namespace

void raiseFirmwareStatus(ZuSession* session, DeviceRecord& d, int status) {
  if (!session) return;
  DeviceIdentity who = d.identitySnapshot();
  int value = status;
  raiseSessionEvent(session, EVENT_FIRMWARE_STATUS, d.deviceId.load(), &who, &value);
}

SessionPtr firmwareReportSession(DeviceRecord& d, const SessionPtr& asking) {
  SessionPtr owner = d.owner.lock();
  return owner ? owner : asking;
}

bool firmwareStopWanted(const DeviceRecord& d) {
  return d.bAbort.load() != 0 || stopRequested();
}

bool firmwarePause(const DeviceRecord& d, int ms) {
  while (ms > 0) {
    if (firmwareStopWanted(d)) return false;
    int step = std::min(ms, 10);
    platform::sleepMs(step);
    ms -= step;
  }
  return !firmwareStopWanted(d);
}

void endStoppedTransfer(const FirmwareJob& job, int status) {
  if (stopRequested()) return;
  debugText("Firmware transfer for socket %d (%d) ended with its connection", job.device->socket.load(),
            job.device->deviceId.load());
  raiseFirmwareStatus(job, status);
}

bool claimFirmwareTransfer(DeviceRecord& d) {
  unsigned idle = 0;
  return d.threadFirmwareID.compare_exchange_strong(idle, kClaimMark);
}

void dropFirmwareClaim(DeviceRecord& d) {
  d.threadFirmwareID = 0;
}

bool startFirmwareThread(DeviceRecord& d, std::function<void()> body, std::size_t stackBytes) {
  // The thread object of an earlier transfer has ended (its id went to 0).
  if (d.firmwareThread.joinable() && d.firmwareThread.id() != platform::currentThreadId())
    d.firmwareThread.join();
  DeviceRecord* record = &d;
  bool started = d.firmwareThread.start(
      [record, body = std::move(body)] {
        record->threadFirmwareID = platform::currentThreadId();
        body();
        record->threadFirmwareID = 0;
      },
      std::max(stackBytes, kThreadStackBytes));
  if (!started) dropFirmwareClaim(d);
  return started;
}

bool configByte(DeviceRecord& d, std::size_t offset, std::uint8_t* value) {
  platform::CsGuard g(d.icomConfigLock);
  if (!d.hasIcomConfig.load() || offset >= std::size_t(ZU_ICOM_CONFIG_MAX)) return false;
  *value = d.icomConfig[offset];
  return true;
}

int firmwareMajor(const DeviceRecord& d) {
  return d.version[0].load();
}

int recordVersionOrMajor(DeviceRecord& d) {
  std::uint8_t v = 0;
  if (configByte(d, ZU_REC_VERSION, &v)) return v;
  return firmwareMajor(d);
}

int majorOrRecordVersion(DeviceRecord& d) {
  int major = firmwareMajor(d);
  if (major != 0) return major;
  std::uint8_t v = 0;
  return configByte(d, ZU_REC_VERSION, &v) ? v : 0;
}

}  // namespace tarnbridge
