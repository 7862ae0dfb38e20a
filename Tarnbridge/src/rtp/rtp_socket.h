// A connected device's RTP socket: on the session's shared port when it has
// one, else on a port of the pool.
#pragma once

#include "devices/device_record.h"

namespace tarnbridge {

struct ZuSession;

// Opens and binds the device's RTP socket (non-blocking) into
// d.tcp.rtpSocket and sets its ports; false (with a line) when no port
// could be bound.
bool doSetupUdpRtp(DeviceRecord& d, ZuSession& session);
// Closes it and gives a pool port back.
void releaseRtpSocket(DeviceRecord& d);

// Sends the single greeting packet (payload type 127, the endpoint's MAC)
// to the endpoint's RTP port: from the session's shared socket when it has
// one, else from the device's own. False when neither is open.
bool sendRtpGreeting(DeviceRecord& d, ZuSession& session);

// Endpoints that carry audio over RTP report both RTP capability bits.
bool canDeviceUseRtp(const DeviceRecord& d);

}  // namespace tarnbridge
