// Session lifecycle: open, start, stop, close, unload.
#pragma once

#include "platform/sync.h"
#include "runtime/session.h"

namespace tarnbridge {

// Stops every library thread (the stop signals are library-wide), frees
// every device record, then the given session's groups and passwords (every
// session's when session is null). The caller has set the stop flag.
void StopThreads(ZuSession* session);
// Library unload: stop everything, free every session, stop the timer.
void unloadLibrary();
// Serialises ZuOpen, ZuStart, ZuStop, ZuClose and the unload against each
// other (the application object holds it).
platform::CriticalSection& lifecycleLock();
// For tests only: called by ZuOpen, ZuStart, ZuStop and ZuClose (not from
// a callback) right before they wait for the lifecycle lock, on their own
// thread. Lets a test hold the lock and know that a call waits for it.
// Null (the default) turns it off.
void setLifecycleWaitHook(void (*hook)());

}  // namespace tarnbridge
