// The record's play thread object, shared by the thread's starter and the
// teardown of the record's threads, and the stop the connection gives the
// thread when the endpoint starts talking.
#pragma once

#include "devices/device_record.h"

namespace tarnbridge {

// Joins the record's play thread (a thread that is the caller is left to
// end on its own). The Thread object is taken out under the audio's thread
// lock and joined outside it, so a start waiting for that lock never waits
// for a thread that is inside a host callback.
void joinPlayThread(DeviceRecord& d);

// The endpoint started talking: the play thread is told to stop and
// awaited while it does not wait for the host (a callback in progress) or
// for at most two seconds; the line is logged with socket and id.
void stopPlayThread(DeviceRecord& d, const char* line);

}  // namespace tarnbridge
