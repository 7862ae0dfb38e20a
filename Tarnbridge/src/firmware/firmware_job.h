// What the firmware transfers share: the transfer a thread owns, the
// status events, the stop test, the claim of a record's transfer and the
// device's version numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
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
};

// Raises EVENT_FIRMWARE_STATUS with a pointer to the status.
void raiseFirmwareStatus(ZuSession* session, DeviceRecord& d, int status);
inline void raiseFirmwareStatus(const FirmwareJob& job, int status) {
  raiseFirmwareStatus(job.report.get(), *job.device, status);
}
// The session that hears of the device's transfers: its owner, else the
// session that asked.
SessionPtr firmwareReportSession(DeviceRecord& d, const SessionPtr& asking);

// The transfer should end: the record is being torn down or the library
// stops.
bool firmwareStopWanted(const DeviceRecord& d);
// Sleeps ms in short slices; false (early) when the transfer should end.
bool firmwarePause(const DeviceRecord& d, int ms);
// A transfer that had to end before its end: when the library stops it ends
// quietly; when its record was aborted (the endpoint's connection ended, or
// a newer connection of the endpoint took over) it failed, and the session
// hears `status`.
void endStoppedTransfer(const FirmwareJob& job, int status);

// The record's transfer slot: a claim is taken and tested in one step
// (threadFirmwareID from 0 to a mark), so two requests never both start.
bool claimFirmwareTransfer(DeviceRecord& d);
void dropFirmwareClaim(DeviceRecord& d);
// Starts body on the record's firmware thread (the claim must be held).
// The thread sets its id, runs body, then clears the id. False when the
// thread could not be made (the claim is dropped then).
bool startFirmwareThread(DeviceRecord& d, std::function<void()> body, std::size_t stackBytes);

// The configuration record's byte at offset; false without a record.
bool configByte(DeviceRecord& d, std::size_t offset, std::uint8_t* value);
// The firmware major reported over TCP (0 when none).
int firmwareMajor(const DeviceRecord& d);
// The configuration record's version (byte 40), else the firmware major.
int recordVersionOrMajor(DeviceRecord& d);
// The firmware major, else the configuration record's version.
int majorOrRecordVersion(DeviceRecord& d);

}  // namespace tarnbridge
