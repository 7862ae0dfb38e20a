#include "hooks.h"

#include "session.h"

namespace tarnbridge {

// Nothing joins here yet: the library runs without adapter sockets,
// RTP pool, groups, password records or key debounce until those layers
// are built in.

void openStepRtpPortPool(ZuSession&) {}
bool openStepAdapterSockets(ZuSession&) { return true; }
bool startStepUdpReceive(ZuSession&) { return true; }
std::vector<std::uint32_t> adapterAddresses() { return {}; }
void workerStepCheckAdapters() {}
void stopStepCloseAdapterSockets() {}
void stopStepFreeAdapters() {}
void stopStepKeyDebounce() {}
void stopStepSessionRecords(ZuSession&) {}

} // namespace tarnbridge
