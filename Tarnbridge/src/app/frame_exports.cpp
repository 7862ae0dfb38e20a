// Exports of the session frame that do not start or stop anything.
#include <string>
#include <vector>

#include "devices/device_list.h"
#include "runtime/diagnostics.h"
#include "runtime/events.h"
#include "runtime/library_options.h"
#include "runtime/session.h"
#include "tcp/connection.h"

#include "platform/version_note.h"

// The library file's version, readable from the file.
TAVORIN_FILE_VERSION_NOTE(TARNBRIDGE_FILE_VERSION);

using namespace tarnbridge;

extern "C" {

// Needs no session handle, so a host can call it before ZuOpen. Each pointer may be null and is
// then skipped, which lets a caller ask for one part alone; the three parts give 1, 8 and 1.
TARNBRIDGE_API int ZuDllVersion(int* major, int* minor, int* build) {
  if (major) *major = 1;
  if (minor) *minor = 8;
  if (build) *build = 1;
  return ZU_SUCCESS;
}

// The flag is library-wide: it takes no handle, applies across sessions and is stored as given.
TARNBRIDGE_API int ZuSetDebug(int on) {
  libraryOptions().debugFlag = on;
  return ZU_SUCCESS;
}

// Looks up the handle and does nothing else: a session that is found gives 50 even if ZuStart has
// not run for it.
TARNBRIDGE_API int ZuTestConnection(int handle, int) {
  return findSession(handle) ? 50 : ZU_ERR_SESSION;
}

// Replaces the 5 seconds that ZuOpen gives a new session. The SessionPtr keeps the session object
// alive here even if a ZuClose unlinks it meanwhile.
TARNBRIDGE_API int ZuSetKeepAliveInterval(int handle, int seconds) {
  SessionPtr s = findSession(handle);
  if (!s) return ZU_ERR_SESSION;
  // Both bounds are allowed: 5 and 3600 pass, while 4 and 3601 are refused and leave the earlier
  // interval in place.
  if (seconds < 5 || seconds > 3600) return ZU_ERR_RANGE;
  s->keepAliveSeconds = seconds;
  return ZU_SUCCESS;
}

// The handle only admits the call; the report covers the library-wide device list, whichever
// session is named.
TARNBRIDGE_API int ZuDebugInformation(int handle, int) {
  if (!findSession(handle)) return ZU_ERR_SESSION;
  // Set after the handle check, so a refused call leaves it unchanged.
  libraryOptions().debugInformationCalled = true;
  std::vector<DevicePtr> devices = deviceSnapshot();
  debugText(
      "Tarnbridge:ZuDebugInformation: %d devices in list, ProtectedSectionDevices(count=%d, waitingCount=%d) "
      "listenerWhereAmI=%d",
      static_cast<int>(devices.size()), deviceSection().sharedCount(), deviceSection().exclusiveCount(),
      listenerWhereAmI().load());
  debugText("Tarnbridge:ZuDebugInformation: %llu connections",
            static_cast<unsigned long long>(connectionSerialCount()));
  // The lines are made from a snapshot, so no lock is held while raising.
  int n = 0;
  // Each DevicePtr in the snapshot keeps its record alive, even if a stop takes the device off the
  // list during the loop.
  for (const DevicePtr& d : devices) {
    char created[64], deleted[64];
    szDateTime(d->created, created, sizeof created);
    // Loaded once, so the test and the printed time use the same value; 0 means the device is not
    // deleted.
    std::time_t del = d->timeDeleted.load();
    if (del)
      szDateTime(del, deleted, sizeof deleted);
    else
      snprintf(deleted, sizeof deleted, "Not Deleted");
    // Counts from 1 by position in this snapshot, so the number is no lasting identity for a
    // device.
    debugText("Tarnbridge Device %d ======================", ++n);
    debugText("Connected = %s via %s process, connection #%llu", created, d->creator,
              static_cast<unsigned long long>(d->connectionSerial));
    debugText("Deleted = %s", deleted);
    debugText("Name = '%s'", d->name().c_str());
    debugText("ID = %d (%d)", d->deviceId.load(), d->socket.load());
    debugText("MAC = %s", d->macString().c_str());
    debugText("State = %s (%d), bAbort=%d", connectionStateName(d->state.load()).c_str(), d->state.load(),
              d->bAbort.load());
    debugText("Status = 0x%x", d->status());
    debugText(
        "Threads: threadIcomID = 0x%x, threadSendDataID = 0x%x, threadID = 0x%x, threadFirmwareID = 0x%x",
        d->threadIcomID.load(), d->threadSendDataID.load(), d->threadID.load(), d->threadFirmwareID.load());
  }
  return ZU_SUCCESS;
}

// This export and those below pass on only the handle; their other arguments are never read or
// written, so output buffers keep their contents.
TARNBRIDGE_API int ZuGetServerTime(int handle) {
  return notSupported(handle);
}
TARNBRIDGE_API int ZuCapabilities(int handle, int) {
  return notSupported(handle);
}
TARNBRIDGE_API int ZuMonitorDevice(int handle, int, int) {
  return notSupported(handle);
}
TARNBRIDGE_API int ZuSysVarCreateKey(int handle, void*, void*, void*) {
  return notSupported(handle);
}
TARNBRIDGE_API int ZuSysVarSubscribe(int handle, void*, void*, void*) {
  return notSupported(handle);
}
TARNBRIDGE_API int ZuSysVarSetValue(int handle, void*, void*, void*, void*) {
  return notSupported(handle);
}
TARNBRIDGE_API int ZuSysVarGetValue(int handle, void*, void*, void*, void*) {
  return notSupported(handle);
}
TARNBRIDGE_API int ZuSysVarDeleteValue(int handle, void*, void*, void*, void*) {
  return notSupported(handle);
}
TARNBRIDGE_API int ZuFileWrite(int handle, void*, void*, void*, void*, void*, void*) {
  return notSupported(handle);
}
TARNBRIDGE_API int ZuFileRead(int handle, void*, void*, void*, void*) {
  return notSupported(handle);
}
TARNBRIDGE_API int ZuFileDelete(int handle, void*, void*, void*, void*) {
  return notSupported(handle);
}
TARNBRIDGE_API int ZuFileInfo(int handle, void*, void*, void*, void*, void*) {
  return notSupported(handle);
}

}  // extern "C"
