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

namespace {

// doStartGroup under the group's start lock; the members' status changes
// go to `raise`.
int startGroupLocked(ZuSession* s, const GroupPtr& g, std::uint32_t typeIn, std::vector<DevicePtr>& raise) {
  GroupAudioState& a = g->audio;
  std::lock_guard<std::recursive_mutex> startLock(a.startLock);
  if (!a.started.load()) {
    debugText("doGroupStart: No ZuStartAudio called previously for group %d", g->id);
    return ZU_ERR_AUDIO_NOT_STARTED;
  }
  int type = int(typeIn & ~std::uint32_t(kAudioTypeGroupRtp)) | (g->audioType & kAudioTypeGroupRtp);
  a.type.store(type);
  a.ownerHandle.store(s->handle);
  a.rtpGroupStarted.store(false);
  a.sending.store(true);
  a.abortAtEnd.store(false);
  a.abortNow.store(false);
  if (type & kAudioTypeGroupRtp) {
    // Each clip is a stream of its own, in its own format.
    startGroupRtp(s, *g, type);
  } else if (type & kAudioTypeFile) {
    std::lock_guard<std::mutex> l(g->lock);
    if (g->members.empty()) {
      a.sending.store(false);
      return ZU_ERR_NO_GROUP;
    }
  } else {
    int r = startGroupAudio(s, *g, type, &raise);
    if (r != 0) {
      a.sending.store(false);
      return r;
    }
  }
  if (type & kAudioTypeFile) {
    {
      std::lock_guard<std::mutex> l(a.bufferLock);
      a.length = 0;
      a.acceptingGeneration = a.generation.load();
    }
    a.startComplete.store(true);
    return startGroupThread(s, g);
  }
  // Complete before the host hears of the members' status: audio sent
  // from those callbacks goes after the start.
  a.startComplete.store(true);
  return ZU_SUCCESS;
}

}  // namespace

int doStartGroup(ZuSession* s, int group, std::uint32_t typeIn) {
  if (!s) return ZU_ERR_SESSION;
  GroupPtr g = s->groups.find(group);
  if (!g) {
    debugText("doGroupStart: No group record found for group %d", group);
    return ZU_ERR_NO_GROUP;
  }
  // A sender still playing an earlier clip ends first (outside the start
  // lock: its last callback may end or feed the group's audio).
  endEarlierGroupSender(*g);
  std::vector<DevicePtr> raise;
  int r = startGroupLocked(s, g, typeIn, raise);
  // The host hears of the members with no lock held.
  raiseStatusChanges(raise);
  if (r != ZU_SUCCESS) return r;
  sessionText(s, "ZuStartAudio Broadcast Called");
  return ZU_SUCCESS;
}

void groupStartFailed(ZuSession* s, int group) {
  if (!s) return;
  GroupPtr g = s->groups.find(group);
  if (!g) return;
  GroupAudioState& a = g->audio;
  std::lock_guard<std::recursive_mutex> startLock(a.startLock);
  if (a.threadRunning.load()) return;
  a.started.store(false);
  a.sending.store(false);
  a.startComplete.store(false);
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
  // The piece belongs to the clip started now.
  const unsigned generation = a.generation.load();
  if (!a.started.load()) return ZU_ERR_AUDIO_NOT_STARTED;
  if (!a.sending.load() || !a.startComplete.load()) {
    // The first piece starts the group; one given meanwhile by another
    // thread waits for that start, and goes after it.
    if (!a.sending.load()) endEarlierGroupSender(*g);
    std::lock_guard<std::recursive_mutex> startLock(a.startLock);
    if (!a.started.load() || a.generation.load() != generation) return ZU_ERR_AUDIO_NOT_STARTED;
    if (!a.sending.load()) {
      debugText("doGroupSend: Calling doStartAudio for group %d", group);
      int r = doStartGroup(s, group, std::uint32_t(a.type.load()));
      if (r != 0) return r;
    }
    if (!a.startComplete.load()) {
      debugText(
          "doGroupSend: doStartAudio() was not complete when %d bytes were told to be sent for group %d, "
          "refused",
          length, group);
      return ZU_ERR_AUDIO_NOT_STARTED;
    }
  }
  int type = a.type.load();
  if (type & kAudioTypeFile) {
    {
      std::lock_guard<std::mutex> l(a.bufferLock);
      if (a.acceptingGeneration == 0 || a.acceptingGeneration != generation) {
        // The clip's reading is over: nothing of it would play.
        debugText("doGroupSend: the clip of group %d takes no more audio, %d bytes refused", group, length);
        return ZU_ERR_AUDIO_NOT_STARTED;
      }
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
  std::vector<DevicePtr> raise;
  {
    // Under the play lock: an end that took it first has closed the clip,
    // and nothing of this piece goes after its end pattern.
    std::lock_guard<std::recursive_mutex> play(a.playLock);
    if (!a.sending.load() || a.generation.load() != generation) {
      debugText("doGroupSend: the audio of group %d ended, %d bytes refused", group, length);
      return ZU_ERR_AUDIO_NOT_STARTED;
    }
    sendGroupPiece(s, *g, type, data, length, false, raise);
    a.dataSent.store(true);
    // doGroupStop waits for the slot: the last piece has played by then.
    if (g->timer) g->timer->value.store(std::uint32_t(length) * 1000 / kBytesPerSecond);
  }
  raiseStatusChanges(raise);
  return ZU_SUCCESS;
}

int doGroupStop(ZuSession* s, int group, int immediately) {
  if (!s) return ZU_ERR_SESSION;
  GroupPtr g = s->groups.find(group);
  if (!g) return ZU_ERR_NO_GROUP;
  GroupAudioState& a = g->audio;
  bool wasSending = false, wasStarted = false;
  int type = 0;
  std::vector<DevicePtr> raise;
  {
    // A start under way ends first, and a new start waits until this end
    // is out (a piece being sent goes before it).
    std::unique_lock<std::recursive_mutex> startLock(a.startLock);
    {
      std::lock_guard<std::recursive_mutex> play(a.playLock);
      // Nothing to end: no audio started, none sending, no clip playing.
      if (!a.started.load() && !a.sending.load() && !a.threadRunning.load()) {
        debugText("Tarnbridge: doGroupStop: no audio started for group %d", group);
        return ZU_ERR_AUDIO_NOT_STARTED;
      }
      debugText("Tarnbridge: doGroupStop called for intercoms in group %d", group);
      wasSending = a.sending.exchange(false);
      wasStarted = a.started.exchange(false);
      a.startComplete.store(false);
    }
    type = a.type.load();
    int members = int(groupPlayers(*g).size());
    const char* how = immediately ? "Immediately" : "At EOF";
    debugText("Tarnbridge: doGroupStop( 0x%x, %d, 0x%x ) %s for %d intercoms in the group", s->handle, group,
              type, how, members);
    if (type & kAudioTypeFile) {
      startLock.unlock();
      if (immediately)
        a.abortNow.store(true);
      else
        a.abortAtEnd.store(true);
      { std::lock_guard<std::mutex> l(a.bufferLock); }
      a.hostAnswered.notify_all();
      sessionText(s, "ZuEndAudio (%s) for Group Called", immediately ? "File Immediate" : "At EOF");
      return ZU_SUCCESS;
    }
    if (wasSending) {
      // The slot holds the play time of the last piece (at most half a
      // second); the end pattern must not cut it off.
      while (g->timer && g->timer->value.load() > 0 && timerRunning()) platform::sleepMs(1);
      if (type & kAudioTypeGroupRtp) {
        closeGroupRtp(*g);
      } else {
        if (a.rtpGroupStarted.exchange(false)) closeGroupRtp(*g);
        endGroupMembers(s, *g, type, &raise);
      }
    }
  }
  raiseStatusChanges(raise);
  if (wasStarted || wasSending) {
    debugText("Tarnbridge: doGroupStop Audio Done Event for %d (data=0x%x)", group, 0);
    raiseEvent(EVENT_AUDIO_DONE, group, nullptr, nullptr);
  }
  sessionText(s, "ZuEndAudio (%s) for Group Called", immediately ? "Stream Immediate" : "At EOF");
  return ZU_SUCCESS;
}

}  // namespace tarnbridge
