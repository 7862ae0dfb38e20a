// The host-audio exports: a device id goes to the device forms
// (audio/host_audio.h), a group id (negative) to the group forms.
#include "audio/group_audio.h"
#include "audio/host_audio.h"
#include "commands/command_support.h"

using namespace tarnbridge;

extern "C" {

TARNBRIDGE_API int ZuStartAudio(int handle, int id, uint32_t type) {
  SessionPtr s = findSession(handle);
  if (!s) return ZU_ERR_SESSION;
  if (id < 0) {
    int r = groupStartAudio(s.get(), id, type);
    if (r != ZU_SUCCESS || !(type & kPlayFileBit)) return r;
    debugText("ZuStartAudio: Calling doStartAudio for a TYPE_FILE for group %d", id);
    r = doStartGroup(s.get(), id, type);
    // A clip that cannot start leaves the group's audio not started.
    if (r != ZU_SUCCESS) groupStartFailed(s.get(), id);
    return r;
  }
  CommandTarget t = findTarget(handle, id, Lookup::Live);
  if (t.error) return t.error;
  return deviceStartAudio(t.s(), t.device, type);
}

TARNBRIDGE_API int ZuSendAudio(int handle, int id, const uint8_t* buffer, int length) {
  SessionPtr s = findSession(handle);
  if (!s) return ZU_ERR_SESSION;
  if (id < 0) {
    if (length < 0 || (length > 0 && !buffer)) return ZU_ERR_RANGE;
    return doGroupSend(s.get(), id, buffer, length);
  }
  CommandTarget t = findTarget(handle, id, Lookup::Any);
  if (t.error) return t.error;
  return deviceSendAudio(t.s(), t.device, buffer, length);
}

TARNBRIDGE_API int ZuEndAudio(int handle, int id, int immediately) {
  SessionPtr s = findSession(handle);
  if (!s) {
    debugText("ZuEndAudio: !validateHandle for socket %d", id);
    return ZU_ERR_SESSION;
  }
  if (id < 0) return doGroupStop(s.get(), id, immediately);
  // A record going away still counts: its audio is ended all the same.
  CommandTarget t = findTarget(handle, id, Lookup::Any);
  if (t.error) return t.error;
  return deviceEndAudio(t.s(), t.device, immediately);
}

}  // extern "C"
