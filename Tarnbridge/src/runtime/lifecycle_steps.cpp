#include "runtime/lifecycle_steps.h"

#include "runtime/app.h"
#include "discovery/discovery.h"
#include "runtime/events.h"
#include "runtime/session.h"

namespace tarnbridge {

// Layers not built in yet (RTP pool, groups, key debounce) have empty
// steps.

void openStepRtpPortPool(ZuSession&) {}

// The adapter list is library-wide: the first ZuOpen builds it, later ones
// use it.
bool openStepAdapterSockets(ZuSession&) { return ensureAdapterList(); }

// A stop frees the adapter list; a new start builds it again so UDP works
// after a restart.
bool startStepUdpReceive(ZuSession& session) {
  if (!ensureAdapterList()) debugText("ZuStart: Could not rebuild the adapter sockets");
  SessionPtr s = findSession(session.handle);
  if (!s) return false;
  return session.threadUDPRecv.start([s] { threadUDPRecv(s); }, kThreadStackBytes,
                                     theApp().threadPriority.load());
}

std::vector<std::uint32_t> adapterAddresses() {
  std::vector<std::uint32_t> out;
  for (const AdapterList::Node& n : adapterList().snapshot())
    if (n.enabled) out.push_back(n.info.address);
  return out;
}

void workerStepCheckAdapters() { adapterList().checkAdapters(); }
void stopStepCloseAdapterSockets() { adapterList().closeBroadcastSockets(); }
void stopStepFreeAdapters() { adapterList().freeBroadcastSockets(); }
void stopStepKeyDebounce() {}
void stopStepSessionRecords(ZuSession& session) { session.passwords.clear(); }

} // namespace tarnbridge
