// Session lifecycle: open, start, stop, close, unload.
#pragma once

#include "runtime/session.h"

namespace tarnbridge {

// Stops every library thread (the stop signals are library-wide), frees
// every device record, then the given session's groups and passwords (every
// session's when session is null). The caller has set the stop flag.
void StopThreads(ZuSession* session);
// Library unload: stop everything, free every session, stop the timer.
void unloadLibrary();

} // namespace tarnbridge
