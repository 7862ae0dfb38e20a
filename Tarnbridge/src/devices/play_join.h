// The record's play thread object, shared by the thread's starter and the
// teardown of the record's threads.
#pragma once

#include "devices/device_record.h"

namespace tarnbridge {

// Joins the record's play thread (a thread that is the caller is left to
// end on its own). The Thread object is taken out under the audio's thread
// lock and joined outside it, so a start waiting for that lock never waits
// for a thread that is inside a host callback.
void joinPlayThread(DeviceRecord& d);

}  // namespace tarnbridge
