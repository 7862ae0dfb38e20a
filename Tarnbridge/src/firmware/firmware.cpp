// Endpoint firmware updates: the export and the two sender threads.
#include <cstring>
#include <memory>

#include "Tarnbridge.h"
#include "TarnbridgeRecords.h"
#include "devices/device_list.h"
#include "firmware/firmware_image.h"
#include "firmware/firmware_job.h"
#include "firmware/firmware_paths.h"
#include "runtime/events.h"

using namespace tarnbridge;

namespace {

constexpr std::size_t kFirmwareStack = 65536;
constexpr std::uint8_t kNewFormatBit = 0x10;  // byte 140: takes images of format 7 and later
constexpr std::uint32_t kCapFirmwareOverTcp = 0x40;

void logVersionRefusal(DeviceRecord& d, const char* thread, int version) {
  int major = 0, minor = 0, third = 0;
  firmwareVersionWord(d, &major, &minor, &third);
  if (third)
    debugText("%s: Firmware update failed for version %d.%d.%d named %s", thread, major, minor, third,
              d.name().c_str());
  else
    debugText("%s: Firmware update failed for version %d.%d named %s", thread, major, minor,
              d.name().c_str());
  (void)version;
}

int threadFirmwareWiznet(FirmwareJob& job) {
  DeviceRecord& d = *job.device;
  int version = recordVersionOrMajor(d);
  if (version != 3) {
    logVersionRefusal(d, "threadFirmwareWiznet", version);
    return kFwCannotTake;
  }
  int minor = d.version[1].load();
  d.firmwareUdpPort = (minor == 66 || minor > 67) ? 1459 : 1460;
  raiseFirmwareStatus(job, kFwWiznetStarting);
  return doUDPupdate(job, true);
}

int threadFirmwareArm(FirmwareJob& job) {
  DeviceRecord& d = *job.device;
  int version = recordVersionOrMajor(d);
  if (version < 5) {
    logVersionRefusal(d, "threadFirmwareArm", version);
    return kFwCannotTake;
  }
  if (d.socket.load() >= 0 && (d.capabilities.load() & kCapFirmwareOverTcp)) return doTCPupdate(job);
  // Endpoints below record version 5 are announced with "FIRS".
  return doUDPupdate(job, recordVersionOrMajor(d) < 5);
}

// Whether the endpoint takes images of format 7 and later.
bool takesNewFormat(DeviceRecord& d) {
  std::uint8_t flags = 0;
  if (configByte(d, ZU_REC_FLAGS_140, &flags)) return (flags & kNewFormatBit) != 0;
  return firmwareMajor(d) >= 7;
}

}  // namespace

extern "C" {

TARNBRIDGE_API int ZuFirmwareUpdate(int handle, const uint8_t* mac, const uint8_t* image, int length) {
  SessionPtr s = findSession(handle);
  if (!s) return ZU_ERR_SESSION;
  DevicePtr d = mac ? findDeviceByMac(mac, true) : nullptr;
  if (!d) return ZU_ERR_NO_DEVICE;
  RecordInUse hold(d);
  SessionPtr report = firmwareReportSession(*d, s);
  // Everything that refuses the call without a status comes first: a
  // status 1 always goes on to a final status of this call's own.
  if (!claimFirmwareTransfer(*d)) return ZU_ERR_FIRMWARE;
  std::uint32_t state = d->status() & 0xff;
  if (state != 0 && state != 1) {
    dropFirmwareClaim(*d);
    return ZU_ERR_BUSY;
  }
  if (d->socket.load() >= 0 && d->inUse.load() == 0) {
    dropFirmwareClaim(*d);
    return ZU_ERR_NOT_SELECTED;
  }
  std::size_t size = length > 0 ? std::size_t(length) : 0;
  EndpointImageInfo info = checkEndpointImage(length > 0 ? image : nullptr, size);
  // An image whose reduced length (for an older endpoint) would pass its
  // end is as invalid as a bad one.
  if (info.kind == EndpointImageKind::Invalid ||
      endpointSendLength(image, size, majorOrRecordVersion(*d)) == 0) {
    debugText("ZuFirmwareUpdate: Invalid firmware image of %d bytes for socket %d (%d)", length,
              d->socket.load(), d->deviceId.load());
    raiseFirmwareStatus(report.get(), *d, kFwAccepted);
    dropFirmwareClaim(*d);
    raiseFirmwareStatus(report.get(), *d, kFwInvalidImage);
    return ZU_ERR_FIRMWARE;
  }
  if (info.kind == EndpointImageKind::Ssvk && info.format > 6 && !takesNewFormat(*d)) {
    raiseFirmwareStatus(report.get(), *d, kFwAccepted);
    dropFirmwareClaim(*d);
    raiseFirmwareStatus(report.get(), *d, kFwCannotTake);
    return ZU_ERR_RANGE;
  }
  auto job = std::make_shared<FirmwareJob>();
  job->device = d;
  job->report = report;
  job->image.assign(image, image + size);
  job->timings = firmwareTimings();
  // The transfer has its own stop state: the abort flag a connection that
  // ended earlier left on the record (nothing clears it) is no stop of this
  // transfer; an end of the connection the endpoint has now is.
  job->cutByAbort = d->bAbort.load() == 0;
  bool wiznet = info.kind == EndpointImageKind::Wiznet;
  job->run = wiznet ? threadFirmwareWiznet : threadFirmwareArm;
  // The thread raises 1 and 2 before anything else.
  if (!startFirmwareJob(job, kFirmwareStack)) {
    debugText("ZuFirmwareUpdate: Could not start threadFirmware%s for socket %d (%d) ***",
              wiznet ? "Wiznet" : "Arm", d->socket.load(), d->deviceId.load());
    return ZU_ERR_THREAD;
  }
  return ZU_SUCCESS;
}

}  // extern "C"
