// What the firmware transfers share: the transfer a thread owns, the
// status events, the stop test, the claim of a record's transfer and the
// device's version numbers.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "devices/device_record.h"
#include "firmware/firmware_timings.h"
#include "runtime/session.h"

namespace tarnbridge {

// The statuses of EVENT_FIRMWARE_STATUS.
enum FirmwareStatus : int {
  kFwAccepted = 1,
  kFwStarting = 2,
  kFwWiznetStarting = 3,
  kFwSending = 4,
  kFwFinished = 10,
  kFwDeviceFailed = 20,  // WiFi endpoint or zone controller
  kFwZcFinished = 200,   // zone controller: every frame answered, the end frame sent
  kFwProgressBase = 100,
  kFwConnectFailed = -1,
  kFwInvalidImage = -2,
  kFwRejected = -3,
  kFwSendFailed = -4,
  kFwCannotTake = -5,
};

// One transfer: the image copy belongs to the thread that sends it and
// goes with it.
struct FirmwareJob {
  DevicePtr device;
  SessionPtr report;  // the session that hears of the transfer
  std::vector<std::uint8_t> image;
  FirmwareTimings timings;  // taken when the transfer starts
  // The transfer itself, on the firmware thread: returns its final status,
  // which the thread raises once everything the transfer held is free.
  int (*run)(FirmwareJob&) = nullptr;
  // The final status has been raised (by the thread, or by a stop called
  // from one of the transfer's own callbacks).
  std::atomic<bool> finished{false};
  // The connection to the endpoint's firmware port while it is open.
  std::atomic<int> portSocket{-1};
  // The record's abort flag was clear when the transfer was asked for: its
  // connection's end (or a newer connection of the endpoint taking over)
  // from then on cuts the transfer. A record whose connection had ended
  // before keeps the flag that end set for good; a transfer to it (over
  // the firmware port) ends only by its own course or a stop.
  bool cutByAbort = true;
};

// Raises EVENT_FIRMWARE_STATUS with a pointer to the status.
void raiseFirmwareStatus(ZuSession* session, DeviceRecord& d, int status);
inline void raiseFirmwareStatus(const FirmwareJob& job, int status) {
  raiseFirmwareStatus(job.report.get(), *job.device, status);
}
// The session that hears of the device's transfers: its owner, else the
// session that asked.
SessionPtr firmwareReportSession(DeviceRecord& d, const SessionPtr& asking);

// The transfer should end: the library stops, or (for a transfer whose
// record was live when it began) the record is being torn down.
bool firmwareStopWanted(const FirmwareJob& job);
// Sleeps ms in short slices; false (early) when the transfer should end.
bool firmwarePause(const FirmwareJob& job, int ms);
// A transfer that has to end before its end (the library stops, or its
// record was aborted: the endpoint's connection ended, or a newer
// connection of the endpoint took over). Its connection to the endpoint is
// reset, so the endpoint sees an error and never takes the part it got for
// a whole image. Returns the final status: send failed (-4) when the
// library stops, else `abortStatus`.
int cutTransfer(FirmwareJob& job, int abortStatus);
// The record's command connection (a transfer on it was cut, and the
// connection is ending) ends with a reset when it is closed.
void resetCommandConnection(DeviceRecord& d);

// The record's transfer slot: a claim is taken and tested in one step
// (threadFirmwareID from 0 to a mark), so two requests never both start.
// It is refused, too, while another record of the same endpoint (by MAC:
// an ended connection's record and the endpoint's new one share an id)
// holds a claim: one transfer per endpoint.
bool claimFirmwareTransfer(DeviceRecord& d);
void dropFirmwareClaim(DeviceRecord& d);
// Makes the library-wide list of claims now; the application object calls
// it while it is constructed, so the list outlives the object's clean-up.
void prepareFirmwareClaims();
// Runs the job on the record's firmware thread (the claim must be held):
// the thread raises 1 and 2, runs the transfer, frees the slot and then
// raises the final status. A thread still running (in the callback of its
// last final status, say) takes the job next. False when no thread could
// be made (the claim is dropped then).
bool startFirmwareJob(const std::shared_ptr<FirmwareJob>& job, std::size_t stackBytes);
// Called by the stop on its own thread once the records' threads are
// ended: when that is a firmware thread (a stop from one of its transfer's
// callbacks, which the stop cannot wait for), its transfer is cut and
// raises its final status now, and so does a transfer that waits for the
// thread; the thread ends as soon as the callback returns.
void cutCallingThreadsTransfers();

// The configuration record's byte at offset; false without a record.
bool configByte(DeviceRecord& d, std::size_t offset, std::uint8_t* value);
// The firmware major reported over TCP (0 when none).
int firmwareMajor(const DeviceRecord& d);
// The configuration record's version (byte 40), else the firmware major.
int recordVersionOrMajor(DeviceRecord& d);
// The firmware major, else the configuration record's version.
int majorOrRecordVersion(DeviceRecord& d);

}  // namespace tarnbridge
