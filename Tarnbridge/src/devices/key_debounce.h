// Key debounce: the host asks that a key of one endpoint (or of every
// endpoint, MAC all ones) be reported only once its new state has held for
// a time, or never (time -1). The settings are one library-wide list; a
// short-lived thread per pending change times the hold.
#pragma once

#include <cstdint>

#include "devices/device_record.h"

namespace tarnbridge {

// A key report of the endpoint (state 0 press, 1 release, -1 other),
// debounced as the list says. The connection thread calls it.
void doNewSwitchState(DeviceRecord& d, int state, int key);
// The same for a report that arrived at nowMs (platform::monotonicMs()):
// changes are judged by the reports' arrival times.
void doNewSwitchStateAt(DeviceRecord& d, int state, int key, std::uint64_t nowMs);
// Called by a connection that has ended (its record aborted) before it
// tells the host: waits until no debounced key of the record is being
// raised, so none reaches the host after EVENT_DISCONNECT (a change still
// waiting for its hold is dropped once it sees the abort). Returns at once
// when the library stops.
void endKeyReports(const DeviceRecord& d);
// Whether the caller is a debounce thread raising a key of the record (the
// host's callback for it runs): the record's connection, once ended, waits
// for it (endKeyReports), so it must not wait for that connection.
bool raisingKeyOf(const DeviceRecord& d);
// Removes the entry of exactly this MAC and key; its thread is stopped
// and joined outside the list's lock (never by itself). False when there
// was none.
bool removeKeyDebounceList(const std::uint8_t mac[6], int key, int milliseconds);
// Empties the list, stopping and joining every debounce thread.
void freeKeyDebounceList();
// Makes the list now; the application object calls it while it is
// constructed so that the list outlives the application's clean-up.
void prepareKeyDebounceList();
// Entries in the list and debounce threads not yet joined (for tests).
int keyDebounceEntries();
int keyDebounceThreads();

}  // namespace tarnbridge
