#include "audio/group_thread.h"

#include <chrono>
#include <cstring>
#include <deque>
#include <vector>

#include "TarnbridgeEvents.h"
#include "audio/group_send.h"
#include "audio/host_audio.h"
#include "platform/clock.h"
#include "runtime/events.h"
#include "runtime/session.h"
#include "runtime/timer.h"

namespace tarnbridge {

namespace {

constexpr int kPageBytes = 2048;    // asked for per request; one silence page
constexpr int kPlayPiece = 1024;    // bytes per send
constexpr int kPlayPeriodMs = 128;  // 1024 bytes every 128 ms: 8000 bytes/s
constexpr int kImmediateSends = 4;  // sent at once to fill the endpoints
constexpr std::uint8_t kSilence = 0x7f;

using Pages = std::deque<std::vector<std::uint8_t>>;

// Up to max bytes from the front of the queue.
int takeFromPages(Pages& pages, std::uint8_t* out, int max) {
  int n = 0;
  while (n < max && !pages.empty()) {
    std::vector<std::uint8_t>& p = pages.front();
    int take = std::min(max - n, int(p.size()));
    std::memcpy(out + n, p.data(), std::size_t(take));
    n += take;
    if (take == int(p.size()))
      pages.pop_front();
    else
      p.erase(p.begin(), p.begin() + take);
  }
  return n;
}

// Reads the clip: a request to the owning session, then a wait for its
// answer (or an abort), until the host ends the clip.
void readClip(GroupRecord& g, Pages& pages) {
  GroupAudioState& a = g.audio;
  int handle = a.ownerHandle.load();
  int sequence = 0, received = 0;
  while (!a.abortAtEnd.load() && !a.abortNow.load()) {
    {
      std::lock_guard<std::mutex> l(a.bufferLock);
      a.hostWait = true;
      a.length = 0;
    }
    SessionPtr s = findSession(handle);
    if (!s) {
      a.abortNow.store(true);
      break;
    }
    a.whereAmI.store(2);
    ZuAudioRequest request{};
    request.wanted = kPageBytes;
    request.sequence = sequence++;
    request.received = received;
    raiseSessionEvent(s.get(), EVENT_AUDIO_REQUEST, g.id, nullptr, &request);
    s.reset();
    std::unique_lock<std::mutex> l(a.bufferLock);
    while (a.hostWait && !a.abortAtEnd.load() && !a.abortNow.load())
      a.hostAnswered.wait_for(l, std::chrono::milliseconds(100));
    if (a.length > 0) pages.emplace_back(a.buffer, a.buffer + a.length);
    received += a.length;
    a.length = 0;
    a.hostWait = false;
  }
  // The reading is over: the clip takes no more answers (one that came
  // just before is played with the rest).
  std::lock_guard<std::mutex> l(a.bufferLock);
  if (a.length > 0) pages.emplace_back(a.buffer, a.buffer + a.length);
  a.length = 0;
  a.acceptingGeneration = 0;
}

// Plays the queue: four sends at once, then one every 128 ms.
void playClip(ZuSession* s, GroupRecord& g, int type, Pages& pages, TimerSlot* slot) {
  GroupAudioState& a = g.audio;
  std::uint8_t piece[kPlayPiece];
  // Each piece is due 128 ms after the one before: the slot is set to the
  // time left until then, so the little lateness of each wake-up does not
  // add up over a long clip, and after a stall the late pieces follow 64 ms
  // apart until the clip is back on its clock (nextSendIn).
  std::uint64_t due = 0;
  for (int k = 0; !a.abortNow.load() && !pages.empty(); ++k) {
    a.whereAmI.store(4);
    if (k >= kImmediateSends) {
      while (slot->value.load() > 0 && !a.abortNow.load() && timerRunning()) platform::sleepMs(1);
      if (a.abortNow.load()) break;
    }
    int n = takeFromPages(pages, piece, kPlayPiece);
    std::vector<DevicePtr> raise;
    sendGroupPiece(s, g, type, piece, n, true, raise);
    raiseStatusChanges(raise);
    if (k < kImmediateSends - 1) continue;
    slot->value.store(std::uint32_t(nextSendIn(due, platform::monotonicMs(), kPlayPeriodMs)));
  }
}

void threadSendGroupAudio(GroupPtr gp, unsigned generation) {
  GroupRecord& g = *gp;
  GroupAudioState& a = g.audio;
  a.threadId.store(platform::currentThreadId());
  platform::setCurrentThreadName("GroupAudio");
  int type = a.type.load();
  int handle = a.ownerHandle.load();
  debugText("threadSendGroupAudio: group %d has %d members", g.id, int(groupPlayers(g).size()));
  TimerSlot* slot = getTimer(0);
  if (!slot) {
    debugText("threadSendGroupAudio: Could not get a timer for group %d", g.id);
  } else {
    Pages pages;
    pages.emplace_back(kPageBytes, kSilence);
    pages.emplace_back(kPageBytes, kSilence);
    readClip(g, pages);
    if (!a.abortNow.load()) {
      pages.emplace_back(kPageBytes, kSilence);
      pages.emplace_back(kPageBytes, kSilence);
      SessionPtr s = findSession(handle);
      int r = startGroupAudio(s.get(), g, type);
      if (r != 0)
        debugText("threadSendGroupAudio: startGroupAudio for group %d failed with a %d", g.id, r);
      else
        debugText("threadSendGroupAudio: Started all devices for group %d", g.id);
      // An address group has no members to tell; its stream plays all the
      // same.
      if (r == 0 || (type & kAudioTypeGroupRtp)) playClip(s.get(), g, type, pages, slot);
    }
    bool now = a.abortNow.load(), atEnd = a.abortAtEnd.load();
    // The clip's RTP stream closes once it has played out (the next clip
    // is a stream of its own); cut at once on an abort.
    if ((type & kAudioTypeGroupRtp) || a.rtpGroupStarted.exchange(false)) {
      if (atEnd && !now)
        closeGroupRtp(g);
      else
        a.rtp.stop();
    }
    debugText("threadSendGroupAudio: abort flag set to %s (immediately=%d, @end=%d) for group %d",
              now     ? "Abort Immediately"
              : atEnd ? "Abort at end"
                      : "No Abort",
              int(now), int(atEnd), g.id);
    debugText("threadSendGroupAudio: Sending End of Play to all intercoms for group %d", g.id);
    if (now || atEnd) {
      SessionPtr s = findSession(handle);
      endGroupMembers(s.get(), g, type);
    }
    releaseTimer(slot);
  }
  // The flags are clear before the host hears of the end, so a new clip
  // can start from inside the callback. A newer start owns them already.
  if (a.generation.load() == generation) {
    a.started.store(false);
    a.sending.store(false);
    a.startComplete.store(false);
    a.abortAtEnd.store(false);
  }
  a.whereAmI.store(-1);
  a.threadRunning.store(false);
  debugText("threadSendGroupAudio: sending EVENT_AUDIO_DONE for group %d", g.id);
  raiseEvent(EVENT_AUDIO_DONE, g.id, nullptr, nullptr);
}

// Waits for the sender (the calling thread itself is let go instead).
void joinSender(GroupAudioState& a) {
  std::lock_guard<std::mutex> l(a.threadLock);
  if (!a.thread.joinable()) return;
  if (a.threadRunning.load()) {
    a.abortNow.store(true);
    a.hostAnswered.notify_all();
  }
  a.thread.join();
}

}  // namespace

void endEarlierGroupSender(GroupRecord& g) {
  GroupAudioState& a = g.audio;
  if (a.threadRunning.load() && a.threadId.load() != platform::currentThreadId())
    debugText("doStartGroup: WARNING - Audio thread already present for group %d ***", g.id);
  joinSender(a);
}

int startGroupThread(ZuSession* s, const GroupPtr& g) {
  GroupAudioState& a = g->audio;
  if (a.threadRunning.load())
    debugText("doStartGroup: WARNING - Audio thread already present for group %d ***", g->id);
  joinSender(a);
  a.abortNow.store(false);
  a.abortAtEnd.store(false);
  std::lock_guard<std::mutex> l(a.threadLock);
  a.threadRunning.store(true);
  unsigned generation = a.generation.load();
  GroupPtr keep = g;
  if (!a.thread.start([keep, generation] { threadSendGroupAudio(keep, generation); }, 65536, 15)) {
    a.threadRunning.store(false);
    a.sending.store(false);
    a.startComplete.store(false);
    debugText("doStartGroup: threadSendGroupAudio could not be started for group %d ***", g->id);
    (void)s;
    return ZU_ERR_THREAD;
  }
  return ZU_SUCCESS;
}

void abortGroupAudio(GroupRecord& g) {
  GroupAudioState& a = g.audio;
  a.abortNow.store(true);
  a.hostAnswered.notify_all();
  joinSender(a);
  // A stream playing to the members is ended on them too: they must not be
  // left playing (and talking) for a group that is gone.
  int type = a.type.load();
  if (!(type & kAudioTypeFile) && a.sending.exchange(false)) {
    SessionPtr s = findSession(a.ownerHandle.load());
    if (type & kAudioTypeGroupRtp) {
      a.rtp.post(nullptr, 0, true);
    } else {
      if (a.rtpGroupStarted.load()) a.rtp.post(nullptr, 0, true);
      endGroupMembers(s.get(), g, type);
    }
    raiseEvent(EVENT_AUDIO_DONE, g.id, nullptr, nullptr);
  }
  a.rtp.stop();
  a.rtpGroupStarted.store(false);
  a.started.store(false);
  a.sending.store(false);
  a.startComplete.store(false);
}

}  // namespace tarnbridge
