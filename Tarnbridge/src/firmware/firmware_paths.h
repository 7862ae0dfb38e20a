// The two ways an endpoint image travels: a connection to the endpoint's
// firmware port announced by a datagram, or the command connection.
#pragma once

#include <cstddef>

#include "firmware/firmware_job.h"

namespace tarnbridge {

constexpr int kFirmwarePort = 1470;

// Slow endpoints (firmware major below 6, else record version below 6)
// take 1024-byte chunks at a slower pace; the others a hundredth of the
// image at a time.
bool slowEndpoint(DeviceRecord& d);
// The bytes of the image the endpoint is sent (0: the reduced length
// would pass the image's end).
std::size_t firmwareSendLength(FirmwareJob& job);

// "FIRS" ("Wiznet" images) or "FIRM", then the image over a connection to
// port 1470. Returns the final status.
int doUDPupdate(FirmwareJob& job, bool firs);
// Sub-command 7, then the raw image on the command connection; the
// connection's reader pauses meanwhile and this thread reads the answer.
// Returns the final status.
int doTCPupdate(FirmwareJob& job);

}  // namespace tarnbridge
