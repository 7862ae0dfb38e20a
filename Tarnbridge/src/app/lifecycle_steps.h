// The points where the adapter, RTP, group, password and key-debounce
// layers join the session lifecycle. Each is called at one fixed step of
// ZuOpen, ZuStart, threadWorker or StopThreads; layers the library does not
// have yet (the RTP port pool, groups, key debounce) have empty steps.
#pragma once

namespace tarnbridge {

struct ZuSession;

// ZuOpen, before the adapter sockets: nothing (the RTP port pool is made
// once, with the application object).
void openStepRtpPortPool(ZuSession& session);
// ZuOpen: register for address-change notification and create the adapter
// sockets. False makes ZuOpen return ZU_ERR_SOCKET.
bool openStepAdapterSockets(ZuSession& session);
// ZuStart, after the stop signals were cleared: start threadUDPRecv for the
// session (into session.threadUDPRecv). False is logged; ZuStart goes on.
bool startStepUdpReceive(ZuSession& session);
// threadWorker, every 12th round: follow adapter changes.
void workerStepCheckAdapters();
// StopThreads, after the UDP receive thread was joined: close every
// adapter's sockets.
void stopStepCloseAdapterSockets();
// StopThreads: end the address-change notification, free the adapter list
// and close the two any-address UDP sockets.
void stopStepFreeAdapters();
// StopThreads: stop and free the key-debounce list.
void stopStepKeyDebounce();
// StopThreads, last step, per session: release its groups and free its
// password records.
void stopStepSessionRecords(ZuSession& session);

}  // namespace tarnbridge
