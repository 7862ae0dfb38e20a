#include "app/lifecycle_steps.h"

#include "devices/key_debounce.h"
#include "discovery/discovery.h"
#include "discovery/library_adapters.h"
#include "groups/group_release.h"
#include "rtp/shared_rtp.h"
#include "runtime/events.h"
#include "runtime/library_options.h"
#include "runtime/session.h"
#include "runtime/threads.h"

namespace tarnbridge {

// The RTP port pool belongs to the application object and is made once per
// load, so a second ZuOpen never hands out a port the first still uses.
void openStepRtpPortPool(ZuSession&) {}

// The adapter list is library-wide: the first ZuOpen builds it, later ones
// use it.
bool openStepAdapterSockets(ZuSession&) {
  return ensureAdapterList();
}

// A stop frees the adapter list; a new start builds it again so UDP works
// after a restart.
bool startStepUdpReceive(ZuSession& session) {
  if (!ensureAdapterList()) debugText("ZuStart: Could not rebuild the adapter sockets");
  SessionPtr s = findSession(session.handle);
  if (!s) return false;
  prepareDiscoveredRecords();
  platform::CsGuard g(session.threadLock);
  return session.threadUDPRecv.start([s] { threadUDPRecv(s); }, kThreadStackBytes,
                                     libraryOptions().threadPriority.load());
}

void workerStepCheckAdapters() {
  adapterList().checkAdapters();
}
void stopStepCloseAdapterSockets() {
  adapterList().closeBroadcastSockets();
}
void stopStepFreeAdapters() {
  adapterList().freeBroadcastSockets();
}
void stopStepKeyDebounce() {
  freeKeyDebounceList();
}
void stopStepSessionRecords(ZuSession& session) {
  releaseSessionGroups(session);
  releaseSharedRtp(session);
  session.passwords.clear();
}

}  // namespace tarnbridge
