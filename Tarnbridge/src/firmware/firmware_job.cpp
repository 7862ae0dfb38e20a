#include "firmware/firmware_job.h"

#include <algorithm>
#include <array>
#include <map>
#include <mutex>

#include "TarnbridgeEvents.h"
#include "platform/sockets.h"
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

bool firmwareStopWanted(const FirmwareJob& job) {
  return stopRequested() || (job.cutByAbort && job.device->bAbort.load() != 0);
}

bool firmwarePause(const FirmwareJob& job, int ms) {
  while (ms > 0) {
    if (firmwareStopWanted(job)) return false;
    int step = std::min(ms, 10);
    platform::sleepMs(step);
    ms -= step;
  }
  return !firmwareStopWanted(job);
}

void resetCommandConnection(DeviceRecord& d) {
  // Under the send lock: the descriptor cannot be closed (and its number
  // reused) meanwhile. A cut transfer's connection is ending: its close
  // (by the connection's own end) resets it, and nothing ends it in order
  // before.
  platform::CsGuard g(d.sendLock);
  platform::resetOnClose(d.socket.load());
}

int cutTransfer(FirmwareJob& job, int abortStatus) {
  DeviceRecord& d = *job.device;
  int port = job.portSocket.load();
  if (port >= 0)
    platform::resetConnection(port);
  else if (d.tcpFirmwareUpdate.load() != 0)
    resetCommandConnection(d);
  bool stopping = stopRequested();
  debugText("Firmware transfer for socket %d (%d) cut short (%s)", d.socket.load(), d.deviceId.load(),
            stopping ? "stop" : "connection ended");
  return stopping ? kFwSendFailed : abortStatus;
}

namespace {

// The endpoints with a transfer, by record: an endpoint whose connection
// ended and came back has a second record (under the same device id) while
// a transfer to it over its firmware port may still run on the first. One
// transfer per endpoint: never two under one id.
struct Claims {
  std::mutex lock;
  std::map<const DeviceRecord*, std::uint64_t> macs;
};
// Made while the application object is constructed (prepareFirmwareClaims),
// so it is destroyed after that object's clean-up ends the transfers.
Claims& claims() {
  static Claims c;
  return c;
}

}  // namespace

void prepareFirmwareClaims() {
  (void)claims();
}

bool claimFirmwareTransfer(DeviceRecord& d) {
  unsigned idle = 0;
  if (!d.threadFirmwareID.compare_exchange_strong(idle, kClaimMark)) return false;
  std::array<std::uint8_t, 6> mac = d.mac();
  std::uint64_t key = DeviceRecord::packMac(mac.data());
  std::lock_guard<std::mutex> g(claims().lock);
  for (auto& [record, claimed] : claims().macs)
    if (claimed == key) {
      debugText("Firmware transfer for socket %d (%d) refused: one runs for its MAC %s", d.socket.load(),
                d.deviceId.load(), d.macString().c_str());
      d.threadFirmwareID = 0;
      return false;
    }
  claims().macs[&d] = key;
  return true;
}

void dropFirmwareClaim(DeviceRecord& d) {
  {
    std::lock_guard<std::mutex> g(claims().lock);
    claims().macs.erase(&d);
  }
  d.threadFirmwareID = 0;
}

namespace {

// The transfer the calling firmware thread runs (null on other threads).
thread_local FirmwareJob* t_job = nullptr;

// The transfer's one final status: the slot is free first, so the callback
// may ask for the next transfer at once.
void finishTransfer(FirmwareJob& job, int status) {
  if (job.finished.exchange(true)) return;
  dropFirmwareClaim(*job.device);
  raiseFirmwareStatus(job, status);
}

// The firmware thread: one transfer after another, while more are asked for
// before it has ended.
void runJobs(DeviceRecord* record, std::shared_ptr<FirmwareJob> job) {
  // Every job is for this record; the record outlives the jobs it drops
  // under its lock.
  DevicePtr keep = job->device;
  for (;;) {
    record->threadFirmwareID = platform::currentThreadId();
    t_job = job.get();
    {
      RecordInUse busy(job->device);
      raiseFirmwareStatus(*job, kFwAccepted);
      raiseFirmwareStatus(*job, kFwStarting);
      int status = job->run(*job);
      job->image.clear();
      job->image.shrink_to_fit();
      finishTransfer(*job, status);
    }
    t_job = nullptr;
    platform::CsGuard g(record->firmwareLock);
    job = std::move(record->firmwareNext);
    if (!job) {
      record->firmwareLooping = false;
      return;
    }
  }
}

}  // namespace

bool startFirmwareJob(const std::shared_ptr<FirmwareJob>& job, std::size_t stackBytes) {
  DeviceRecord& d = *job->device;
  DeviceRecord* record = &d;
  bool started;
  {
    // The thread object changes only under the lock, so a job queued for
    // the running thread reads its id safely.
    platform::CsGuard g(d.firmwareLock);
    if (d.firmwareLooping.load()) {
      // The slot is the running thread's again: a stop waits for it (or,
      // on that very thread, does not wait for itself).
      d.firmwareNext = job;
      d.threadFirmwareID = d.firmwareThread.id();
      return true;
    }
    // The thread of an earlier transfer has taken its last one and is
    // ending (it takes the lock no more).
    if (d.firmwareThread.joinable() && d.firmwareThread.id() != platform::currentThreadId())
      d.firmwareThread.join();
    started = d.firmwareThread.start([record, job] { runJobs(record, job); },
                                     std::max(stackBytes, kThreadStackBytes));
    d.firmwareLooping = started;
  }
  if (!started) dropFirmwareClaim(d);
  return started;
}

void cutCallingThreadsTransfers() {
  FirmwareJob* job = t_job;
  if (!job) return;
  // The transfer's own connection first; the final status comes now,
  // nested in the callback that called the stop.
  if (!job->finished.load()) finishTransfer(*job, cutTransfer(*job, kFwSendFailed));
  std::shared_ptr<FirmwareJob> next;
  {
    platform::CsGuard g(job->device->firmwareLock);
    next = std::move(job->device->firmwareNext);
  }
  if (next) {
    // Asked for and accepted, never begun: its statuses all come now.
    raiseFirmwareStatus(*next, kFwAccepted);
    raiseFirmwareStatus(*next, kFwStarting);
    finishTransfer(*next, kFwSendFailed);
  }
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
