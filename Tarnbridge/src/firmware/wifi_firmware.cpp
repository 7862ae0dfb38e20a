// Firmware for a WiFi endpoint ("DLVK" images in 1024-byte blocks) and for
// a zone controller (12-byte frames), both over the command connection,
// each block or frame answered through the command dispatch.
#include <algorithm>
#include <cstring>
#include <memory>

#include "Tarnbridge.h"
#include "devices/device_io.h"
#include "devices/device_list.h"
#include "firmware/firmware_image.h"
#include "firmware/firmware_job.h"
#include "platform/clock.h"
#include "runtime/events.h"
#include "runtime/timer.h"
#include "protocol/commands.h"
#include "tcp/firmware_progress.h"

using namespace tarnbridge;

namespace {

constexpr std::size_t kZcStack = 65536;
constexpr std::size_t kWifiBlock = 1024;
constexpr std::size_t kZcFrameData = 12;
constexpr std::uint8_t kWifiFirmwareCode = 0x8C;  // the start frame of a WiFi image

// Waits on the timer slot for the endpoint's answer (the firmware step the
// dispatch stores): the answer, or -1 for none in time (or a transfer that
// should end).
int waitForAnswer(FirmwareJob& job, TimerSlot* slot, int ms, const char* who, bool touchSend) {
  DeviceRecord& d = *job.device;
  slot->value = static_cast<std::uint32_t>(ms);
  // The slot counts down while the timer service runs; the clock bounds the
  // wait in any case.
  std::uint64_t limit = platform::monotonicMs() + std::uint64_t(ms) + 1000;
  int answer = -1;
  for (;;) {
    answer = d.firmwareAnswer.load();
    if (answer != -1 || slot->value.load() == 0 || firmwareStopWanted(job)) break;
    if (platform::monotonicMs() > limit) break;
    if (touchSend) d.lastSend = std::time(nullptr);
    platform::sleepMs(job.timings.answerPollMs);
  }
  if (answer == -1)
    debugText("%s: Timed out waiting for response from socket %d", who, d.socket.load());
  else
    debugText("%s: Received response %d for socket %d", who, answer, d.socket.load());
  return answer;
}

int waitForKXwResponse(FirmwareJob& job, TimerSlot* slot, int ms) {
  return waitForAnswer(job, slot, ms, "waitForKXwResponse", true);
}

int waitForZcResponse(FirmwareJob& job, TimerSlot* slot, int ms) {
  return waitForAnswer(job, slot, ms, "waitForZcResponse", false);
}

// An answer the transfer goes on after, reported as progress: its step
// byte is never passed on (a step of 10, 20 or 200 would read as a final
// status while frames are still being sent).
void raiseStep(FirmwareJob& job, std::size_t sent, std::size_t total) {
  raiseFirmwareStatus(job, firmwareProgressValue(sent, total));
}

constexpr int kStepRefused = 0;
constexpr int kStepComplete = 3;

bool sendFrame(DeviceRecord& d, const std::uint8_t* bytes, std::size_t n) {
  return sendUnblocked(d, bytes, static_cast<int>(n), 0, false) == static_cast<int>(n);
}

// The transfer's hold on the command connection, released on every exit.
struct ConnectionHold {
  DeviceRecord& d;
  explicit ConnectionHold(DeviceRecord& r) : d(r) { d.tcpFirmwareUpdate = kFirmwareOverTcp; }
  ~ConnectionHold() { d.tcpFirmwareUpdate = 0; }
};

struct SlotHold {
  TimerSlot* slot = getTimer(0);
  ~SlotHold() {
    if (slot) releaseTimer(slot);
  }
};

int threadKXwFirmware(FirmwareJob& job) {
  DeviceRecord& d = *job.device;
  SlotHold timer;
  if (!timer.slot) {
    debugText("threadKXwFirmware: Could not get a timer tic - failed to send firmware");
    return kFwDeviceFailed;
  }
  const std::size_t total = job.image.size();
  debugText("threadKXwFirmware: sending KXw firmware of %zu bytes, %zu 1024 byte packets", total,
            (total + kWifiBlock - 1) / kWifiBlock);
  ConnectionHold hold(d);
  d.firmwareSent = 0;
  d.firmwareTotal = total;
  d.firmwareAnswer = -1;
  std::uint8_t start[8] = {DLE,
                           kWifiFirmwareCode,
                           0x00,
                           0x04,
                           std::uint8_t(total),
                           std::uint8_t(total >> 8),
                           std::uint8_t(total >> 16),
                           std::uint8_t(total >> 24)};
  if (!sendFrame(d, start, sizeof start)) {
    if (firmwareStopWanted(job)) return cutTransfer(job, kFwDeviceFailed);
    return kFwDeviceFailed;
  }
  int answer = waitForKXwResponse(job, timer.slot, job.timings.wifiStartWaitMs);
  if (firmwareStopWanted(job)) return cutTransfer(job, kFwDeviceFailed);
  if (answer == kStepRefused || answer == kStepComplete) {
    // A refusal ends the transfer; so does "complete" before any block.
    debugText("threadKXwFirmware: Failed at byte %d to send firmware", 0);
    return kFwDeviceFailed;
  }
  if (answer == -1)
    // Some endpoints never answer the start: the blocks go out all the same.
    debugText("threadKXwFirmware: No answer to the start frame from socket %d, sending the blocks",
              d.socket.load());
  else
    raiseStep(job, 0, total);
  std::size_t sent = 0;
  int block = 0;
  while (sent < total) {
    if (firmwareStopWanted(job)) return cutTransfer(job, kFwDeviceFailed);
    std::size_t n = std::min(kWifiBlock, total - sent);
    const bool last = sent + n == total;
    d.firmwareAnswer = -1;
    // The answer may come as soon as the block is out.
    d.firmwareSent = sent + n;
    if (!sendFrame(d, job.image.data() + sent, n)) {
      if (firmwareStopWanted(job)) return cutTransfer(job, kFwDeviceFailed);
      debugText("threadKXwFirmware: Failed at byte %zu to send firmware", sent);
      return kFwDeviceFailed;
    }
    d.lastSend = std::time(nullptr);
    ++block;
    debugText("threadKXwFirmware: Sent (%d) %zu of %zu for socket %d", block, sent + n, total,
              d.socket.load());
    answer = waitForKXwResponse(job, timer.slot, job.timings.wifiBlockWaitMs);
    if (firmwareStopWanted(job)) return cutTransfer(job, kFwDeviceFailed);
    if (answer == -1) {
      debugText("threadKXwFirmware: Failed at byte %zu to send firmware", sent);
      return kFwDeviceFailed;
    }
    if (answer == kStepRefused) {
      // The block arrived, its check failed.
      if (last)
        debugText("threadKXwFirmware: Failed CRC of entire firmware file");
      else
        debugText("threadKXwFirmware: Failed at byte %zu to send firmware", sent);
      return kFwDeviceFailed;
    }
    sent += n;
    if (last) {
      if (answer == kStepComplete) return kFwFinished;
      debugText("threadKXwFirmware: Image of %zu bytes sent, but socket %d did not report it complete (%d)",
                total, d.socket.load(), answer);
      return kFwDeviceFailed;
    }
    if (answer == kStepComplete) {
      debugText("threadKXwFirmware: Socket %d reported the image complete at byte %zu of %zu",
                d.socket.load(), sent, total);
      return kFwDeviceFailed;
    }
    raiseStep(job, sent, total);
  }
  return kFwFinished;  // an empty image never comes this far
}

int threadZcFirmware(FirmwareJob& job) {
  DeviceRecord& d = *job.device;
  SlotHold timer;
  if (!timer.slot) {
    debugText("threadZcFirmware: Could not get a timer tic - failed to send firmware");
    return kFwDeviceFailed;
  }
  const std::size_t total = job.image.size();
  const std::size_t frames = (total + kZcFrameData - 1) / kZcFrameData;
  debugText("threadZcFirmware: sending ZoneController firmware of %zu bytes, %zu packets", total, frames);
  ConnectionHold hold(d);
  d.firmwareSent = 0;
  d.firmwareTotal = total;
  d.firmwareAnswer = -1;
  const std::uint8_t code = wire(HostCommand::ZoneController);
  std::uint8_t start[6] = {DLE, code, 0x0A, 0x02, std::uint8_t(total), std::uint8_t(total >> 8)};
  if (!sendFrame(d, start, sizeof start)) {
    if (firmwareStopWanted(job)) return cutTransfer(job, kFwDeviceFailed);
    return kFwDeviceFailed;
  }
  int answer = waitForZcResponse(job, timer.slot, job.timings.zcStartWaitMs);
  if (firmwareStopWanted(job)) return cutTransfer(job, kFwDeviceFailed);
  if (answer == kStepRefused) {
    debugText("threadZcFirmware: Failed at byte %d to send firmware", 0);
    return kFwDeviceFailed;
  }
  if (answer == -1)
    // Some controllers never answer the start: the frames go out all the same.
    debugText("threadZcFirmware: No answer to the start frame from socket %d, sending the frames",
              d.socket.load());
  else
    raiseStep(job, 0, total);
  std::size_t sent = 0;
  unsigned sum = 0;
  for (std::size_t frame = 1; sent < total; ++frame) {
    if (firmwareStopWanted(job)) return cutTransfer(job, kFwDeviceFailed);
    std::size_t n = std::min(kZcFrameData, total - sent);
    std::uint8_t f[4 + kZcFrameData] = {DLE, code, 0x0B, std::uint8_t(n)};
    std::memcpy(f + 4, job.image.data() + sent, n);
    for (std::size_t i = 0; i < n; ++i) sum += job.image[sent + i];
    d.firmwareAnswer = -1;
    d.firmwareSent = sent + n;
    bool ok = sendFrame(d, f, 4 + n);
    if (ok) {
      answer = waitForZcResponse(job, timer.slot, job.timings.zcFrameWaitMs);
      ok = answer != -1 && answer != kStepRefused;
    }
    if (firmwareStopWanted(job)) return cutTransfer(job, kFwDeviceFailed);
    if (!ok) {
      debugText("threadZcFirmware: Failed at byte %zu to send firmware", sent);
      return kFwDeviceFailed;
    }
    sent += n;
    debugText("threadZcFirmware: Sent frame %zu of %zu for socket %d", frame, frames, d.socket.load());
    // The last frame's answer is not yet the end: the end frame is.
    if (sent < total) raiseStep(job, sent, total);
  }
  debugText("threadZcFirmware: Sending EOF for socket %d, checkSum = %u (0x%04x), totalBytes = %zu (0x%04zx)",
            d.socket.load(), sum & 0xFFFF, sum & 0xFFFF, sent, sent);
  d.firmwareAnswer = -1;
  std::uint8_t end[4] = {DLE, code, 0x0C, 0x00};
  if (!sendFrame(d, end, sizeof end)) {
    if (firmwareStopWanted(job)) return cutTransfer(job, kFwDeviceFailed);
    debugText("threadZcFirmware: Could not send the end frame to socket %d", d.socket.load());
    return kFwDeviceFailed;
  }
  return kFwZcFinished;
}

using Check = bool (*)(const std::uint8_t*, std::size_t);

// The common steps of both exports.
int startDeviceTransfer(int handle, int id, const std::uint8_t* image, int length, Check check,
                        int (*thread)(FirmwareJob&), std::size_t stack, const char* exportName,
                        const char* threadName) {
  SessionPtr s = findSession(handle);
  if (!s) return ZU_ERR_SESSION;
  DevicePtr d = id > 0 ? findDeviceById(id) : nullptr;
  if (!d || d->socket.load() < 0 || d->status() == 0) return ZU_ERR_NO_DEVICE;
  RecordInUse use(d);
  SessionPtr report = firmwareReportSession(*d, s);
  // Everything that refuses the call without a status comes first: a
  // status 1 always goes on to a final status of this call's own.
  if (!claimFirmwareTransfer(*d)) return ZU_ERR_FIRMWARE;
  std::uint32_t state = d->status() & 0xff;
  if (state != 0 && state != 1) {
    dropFirmwareClaim(*d);
    return ZU_ERR_BUSY;
  }
  if (d->inUse.load() == 0) {
    dropFirmwareClaim(*d);
    return ZU_ERR_NOT_SELECTED;
  }
  std::size_t size = length > 0 ? std::size_t(length) : 0;
  if (!image || size == 0 || !check(image, size)) {
    debugText("%s: Invalid firmware image of %d bytes for socket %d (%d)", exportName, length,
              d->socket.load(), d->deviceId.load());
    raiseFirmwareStatus(report.get(), *d, kFwAccepted);
    dropFirmwareClaim(*d);
    raiseFirmwareStatus(report.get(), *d, kFwInvalidImage);
    return ZU_ERR_FIRMWARE;
  }
  auto job = std::make_shared<FirmwareJob>();
  job->device = d;
  job->report = report;
  job->image.assign(image, image + size);
  job->timings = firmwareTimings();
  job->run = thread;
  // The thread raises 1 and 2 before anything else.
  if (!startFirmwareJob(job, stack)) {
    debugText("%s: Could not start %s for socket %d (%d) ***", exportName, threadName, d->socket.load(),
              d->deviceId.load());
    return ZU_ERR_THREAD;
  }
  return ZU_SUCCESS;
}

}  // namespace

extern "C" {

TARNBRIDGE_API int ZuWifiFirmwareUpdate(int handle, int id, const uint8_t* image, int length) {
  return startDeviceTransfer(handle, id, image, length, checkDlvkImage, threadKXwFirmware, 0,
                             "ZuWifiFirmwareUpdate", "threadKXwFirmware");
}

TARNBRIDGE_API int ZuZCFirmwareUpdate(int handle, int id, const uint8_t* image, int length) {
  return startDeviceTransfer(handle, id, image, length, checkZoneControllerImage, threadZcFirmware, kZcStack,
                             "ZuZCFirmwareUpdate", "threadZcFirmware");
}

}  // extern "C"
