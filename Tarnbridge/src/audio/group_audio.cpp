// Host audio to a group: start, feed and end. Stream audio goes out as
// the host hands it over; a clip (file mode) is read and played by the
// group's sender thread (group_thread.cpp).
#include "audio/group_audio.h"

#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "audio/group_send.h"
#include "audio/group_thread.h"
#include "runtime/events.h"
#include "runtime/session.h"
#include "runtime/timer.h"

namespace tarnbridge {

namespace {

// Group audio is paced at 8000 bytes per second.
constexpr int kBytesPerSecond = 8000;

}  // namespace

int groupStartAudio(ZuSession* s, int group, std::uint32_t type) {
  if (!s) return ZU_ERR_SESSION;
  GroupPtr g = s->groups.find(group);
  if (!g) return ZU_ERR_NO_GROUP;
  bool expected = false;
  if (!g->audio.started.compare_exchange_strong(expected, true)) {
    debugText("ZuStartAudio: Already Started for group %d", group);
    return ZU_ERR_AUDIO_STARTED;
  }
  g->audio.generation.fetch_add(1);
  int kept = g->audioType & kAudioTypeGroupRtp;
  g->audio.type.store(int(type & ~std::uint32_t(kAudioTypeGroupRtp)) | kept);
  g->audio.sending.store(false);
  g->audio.ownerHandle.store(s->handle);
  return ZU_SUCCESS;
}

int doStartGroup(ZuSession* s, int group, std::uint32_t typeIn) {
  if (!s) return ZU_ERR_SESSION;
  GroupPtr g = s->groups.find(group);
  if (!g) {
    debugText("doGroupStart: No group record found for group %d", group);
    return ZU_ERR_NO_GROUP;
  }
  GroupAudioState& a = g->audio;
  if (!a.started.load()) {
    debugText("doGroupStart: No ZuStartAudio called previously for group %d", group);
    return ZU_ERR_AUDIO_NOT_STARTED;
  }
  int type = int(typeIn & ~std::uint32_t(kAudioTypeGroupRtp)) | (g->audioType & kAudioTypeGroupRtp);
  endEarlierGroupSender(*g);
  a.type.store(type);
  a.ownerHandle.store(s->handle);
  a.rtpGroupStarted.store(false);
  a.sending.store(true);
  a.abortAtEnd.store(false);
  a.abortNow.store(false);
  if (type & kAudioTypeGroupRtp) {
    a.startComplete.store(true);
    startGroupRtp(s, *g, type);
  } else if (type & kAudioTypeFile) {
    std::lock_guard<std::mutex> l(g->lock);
    if (g->members.empty()) {
      a.sending.store(false);
      return ZU_ERR_NO_GROUP;
    }
  } else {
    int r = startGroupAudio(s, *g, type);
    if (r != 0) {
      a.sending.store(false);
      return r;
    }
  }
  a.startComplete.store(true);
  if (type & kAudioTypeFile) {
    {
      std::lock_guard<std::mutex> l(a.bufferLock);
      a.length = 0;
    }
    int r = startGroupThread(s, g);
    if (r != 0) return r;
  }
  sessionText(s, "ZuStartAudio Broadcast Called");
  return ZU_SUCCESS;
}

int doGroupSend(ZuSession* s, int group, const std::uint8_t* data, int length) {
  if (!s) return ZU_ERR_SESSION;
  if (length > kGroupAudioBuffer) {
    debugText("doGroupSend:Buffer > 4096");
    return ZU_ERR_RANGE;
  }
  if (length < 0 || (length > 0 && !data)) return ZU_ERR_RANGE;
  GroupPtr g = s->groups.find(group);
  if (!g) return ZU_ERR_NO_GROUP;
  GroupAudioState& a = g->audio;
  if (!a.started.load()) return ZU_ERR_AUDIO_NOT_STARTED;
  if (!a.sending.load()) {
    debugText("doGroupSend: Calling doStartAudio for group %d", group);
    int r = doStartGroup(s, group, std::uint32_t(a.type.load()));
    if (r != 0) return r;
  }
  if (!a.startComplete.load()) {
    debugText("doGroupSend: doStartAudio() was not complete when %d bytes were told to be sent for group %d",
              length, group);
    return ZU_SUCCESS;
  }
  int type = a.type.load();
  if (type & kAudioTypeFile) {
    {
      std::lock_guard<std::mutex> l(a.bufferLock);
      if (a.length > kGroupAudioBuffer) {
        debugText("doGroupSend:Buffer > 4096(before)");
        return ZU_ERR_RANGE;
      }
      if (a.length + length > kGroupAudioBuffer) {
        debugText("doGroupSend:Buffer > 4096(after)");
        return ZU_ERR_RANGE;
      }
      if (length > 0) std::memcpy(a.buffer + a.length, data, std::size_t(length));
      a.length += length;
      a.hostWait = false;
    }
    a.hostAnswered.notify_all();
    return ZU_SUCCESS;
  }
  sendGroupPiece(s, *g, type, data, length, false);
  a.dataSent.store(true);
  // doGroupStop waits for the slot: the last piece has played by then.
  if (g->timer) g->timer->value.store(std::uint32_t(length) * 1000 / kBytesPerSecond);
  return ZU_SUCCESS;
}

int doGroupStop(ZuSession* s, int group, int immediately) {
  if (!s) return ZU_ERR_SESSION;
  GroupPtr g = s->groups.find(group);
  if (!g) return ZU_ERR_NO_GROUP;
  GroupAudioState& a = g->audio;
  debugText("Tarnbridge: doGroupStop called for intercoms in group %d", group);
  bool wasSending = a.sending.exchange(false);
  bool wasStarted = a.started.exchange(false);
  a.startComplete.store(false);
  int type = a.type.load();
  int members = int(groupPlayers(*g).size());
  const char* how = immediately ? "Immediately" : "At EOF";
  debugText("Tarnbridge: doGroupStop( 0x%x, %d, 0x%x ) %s for %d intercoms in the group", s->handle, group,
            type, how, members);
  if (type & kAudioTypeFile) {
    if (immediately)
      a.abortNow.store(true);
    else
      a.abortAtEnd.store(true);
    a.hostAnswered.notify_all();
    sessionText(s, "ZuEndAudio (%s) for Group Called", immediately ? "File Immediate" : "At EOF");
    return ZU_SUCCESS;
  }
  if (wasSending) {
    // The slot holds the play time of the last piece (at most half a
    // second); the end pattern must not cut it off.
    while (g->timer && g->timer->value.load() > 0 && timerRunning()) platform::sleepMs(1);
    if (type & kAudioTypeGroupRtp) {
      g->audio.rtp.post(nullptr, 0, true);
    } else {
      if (a.rtpGroupStarted.exchange(false)) a.rtp.post(nullptr, 0, true);
      endGroupMembers(s, *g, type);
    }
  }
  if (wasStarted || wasSending) {
    debugText("Tarnbridge: doGroupStop Audio Done Event for %d (data=0x%x)", group, 0);
    raiseEvent(EVENT_AUDIO_DONE, group, nullptr, nullptr);
  }
  sessionText(s, "ZuEndAudio (%s) for Group Called", immediately ? "Stream Immediate" : "At EOF");
  return ZU_SUCCESS;
}

}  // namespace tarnbridge
