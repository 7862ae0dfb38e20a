#include "audio/host_audio.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "TarnbridgeEvents.h"
#include "rtp/device_rtp.h"
#include "devices/device_io.h"
#include "platform/thread.h"
#include "runtime/events.h"
#include "runtime/session.h"
#include "runtime/threads.h"
#include "protocol/commands.h"
#include "tcp/framing.h"
#include "devices/status_words.h"
#include "platform/clock.h"

namespace tarnbridge {

const std::uint8_t kPlayEndPattern[kPlayEndLength] = {DLE, 0x03, DLE, 0x03, DLE, 0x03, DLE, 0x03};

namespace {

AudioTimings g_audioTimings;

// Stream pieces go to the RTP sender in parts it takes whole.
constexpr std::size_t kRtpPostPiece = 2048;

constexpr int kPlayThreadPriority = 15;  // time critical

bool goingAway(const DeviceRecord& d) {
  return d.bAbort.load() != 0 || d.socket.load() < 0 || d.timeDeleted.load() != 0;
}

// The RTP start command for the device's own stream.
void sendRtpStart(DeviceRecord& d, std::uint32_t type) {
  std::uint8_t f[11];
  buildRtpStartFrame(f, (type & kPlayULawBit) ? 7 : 1, d.rtp.devicePort.load(), 0, d.rtp.localPort.load());
  sendUnblocked(d, f, 11, 0, false);
}

// Starts the play thread; false when it could not be made.
bool startPlayThread(const DevicePtr& dp) {
  DeviceRecord& d = *dp;
  platform::Thread old;
  bool ok;
  {
    std::lock_guard<std::mutex> g(d.audio.threadLock);
    if (goingAway(d)) return false;
    old = std::move(d.playThread);
    std::weak_ptr<DeviceRecord> weak = dp;
    d.threadID = 1;  // until the thread stores its own id
    ++d.audio.playThreads;
    ok = d.playThread.start(
        [weak] {
          if (DevicePtr self = weak.lock()) {
            threadSendSingleAudio(self);
            --self->audio.playThreads;
          }
        },
        kThreadStackBytes, kPlayThreadPriority);
    if (!ok) {
      d.threadID = 0;
      --d.audio.playThreads;
    }
  }
  // An ended thread is joined outside the lock (one that is the caller,
  // starting a clip from its last callback, is left to end on its own).
  old.join();
  return ok;
}

void clearAudioFlags(DeviceAudio& a) {
  a.started = false;
  a.running = 0;
  a.startComplete = false;
  a.abortAtEnd = false;
  a.abortImmediately = false;
  a.hostWait = false;
}

// The clip takes no more bytes; what it held is dropped.
void closeClip(DeviceAudio& a) {
  std::lock_guard<std::mutex> g(a.bufferLock);
  a.openClip = 0;
  a.bufferLength = 0;
  a.fileAnswer.clear();
}

// The clip open now (0: none).
unsigned currentClip(DeviceAudio& a) {
  std::lock_guard<std::mutex> g(a.bufferLock);
  return a.openClip;
}

}  // namespace

AudioTimings& audioTimings() {
  return g_audioTimings;
}

void resetAudioTimings() {
  g_audioTimings = AudioTimings{};
}

int awaitAudioForm(DeviceRecord& d) {
  if (d.capabilitiesKnown.load()) return ZU_SUCCESS;
  // The connection thread reads the word itself: it cannot wait for it.
  if (onConnectionThread(d)) {
    debugText(
        "awaitAudioForm: capabilities of socket %d (%d) not yet known, asked on its own connection thread",
        d.socket.load(), d.deviceId.load());
    return ZU_ERR_BUSY;
  }
  const std::uint64_t end = platform::monotonicMs() + kAudioFormWaitMs;
  while (!d.capabilitiesKnown.load()) {
    if (goingAway(d)) return ZU_ERR_NO_DEVICE;
    if (platform::monotonicMs() >= end) {
      debugText(
          "awaitAudioForm: no capabilities from socket %d (%d) after %d ms, its audio form is not known",
          d.socket.load(), d.deviceId.load(), kAudioFormWaitMs);
      return ZU_ERR_NO_ANSWER;
    }
    platform::sleepMs(5);
  }
  return ZU_SUCCESS;
}

int escapeAudio(const std::uint8_t* data, int count, std::uint8_t* out, int deviceId) {
  if (count <= 0) return 0;
  std::memcpy(out, data, static_cast<std::size_t>(count));
  return DLEencodeBuffer(out, 2 * count, count, deviceId);
}

bool sendTcpAudio(DeviceRecord& d, const std::uint8_t* data, int count) {
  if (count <= 0) return true;
  if (!d.audio.dle.load()) return sendUnblocked(d, data, count, 0, false) == count;
  std::vector<std::uint8_t> out(2 * static_cast<std::size_t>(count));
  int n = escapeAudio(data, count, out.data(), d.deviceId.load());
  return sendUnblocked(d, out.data(), n, 0, false) == n;
}

void changeAudioState(DeviceRecord& d, std::uint32_t state) {
  setStatus(d, state);
  raiseDeviceEvent(d, EVENT_STATUS_CHANGE);
}

int deviceStartAudio(ZuSession* s, const DevicePtr& dp, std::uint32_t type) {
  DeviceRecord& d = *dp;
  DeviceAudio& a = d.audio;
  int group = 0;
  bool was = false;
  {
    // The endpoint plays a group's audio: a clip of its own would land
    // inside the group's. Looked at and claimed under the claim lock, as a
    // group claims it (memberCanPlay): of the two started at the same
    // moment, exactly one goes to it. Nothing is said under the lock (a
    // debug text reaches the host's callback).
    std::lock_guard<std::mutex> claim(a.claimLock);
    group = a.groupPlaying.load();
    if (group == 0) a.started.compare_exchange_strong(was, true);
  }
  if (group != 0) {
    debugText("ZuStartAudio: socket %d plays for group %d, no audio of its own meanwhile", d.deviceId.load(),
              group);
    return ZU_ERR_BUSY;
  }
  if (was) {
    debugText("ZuStartAudio: Already Started for socket %d", d.deviceId.load());
    return ZU_ERR_AUDIO_STARTED;
  }
  a.type = type;
  a.running = 0;
  {
    std::lock_guard<std::mutex> g(a.bufferLock);
    a.openClip = ++a.clipCounter;
    if (a.openClip == 0) a.openClip = ++a.clipCounter;  // 0 means none
    a.bufferLength = 0;
    a.fileAnswer.clear();
  }
  if (!(type & kPlayFileBit)) return ZU_SUCCESS;
  debugText("ZuStartAudio: Calling doStartAudio for a TYPE_FILE for socket %d MAC=%s '%s'", d.deviceId.load(),
            d.macString().c_str(), d.name().c_str());
  int r = doStartAudio(s, dp, type);
  if (r != ZU_SUCCESS) {
    // Nothing plays: the host may start again.
    closeClip(a);
    clearAudioFlags(a);
  }
  return r;
}

int doStartAudio(ZuSession* s, const DevicePtr& dp, std::uint32_t type, bool* statusLater) {
  DeviceRecord& d = *dp;
  DeviceAudio& a = d.audio;
  int sock = d.socket.load(), id = d.deviceId.load();
  if (!a.started.load()) {
    debugText("doStartAudio: No ZuStartAudio called previously for socket %d", id);
    return ZU_ERR_AUDIO_NOT_STARTED;
  }
  if (goingAway(d) || a.abortImmediately.load()) {
    debugText("doStartAudio: Intercom thread for socket %d already in ABORT (%d:%d)", id, d.bAbort.load(),
              a.abortImmediately.load() ? 1 : 0);
    return ZU_ERR_NO_DEVICE;
  }
  // A stream starts in the endpoint's own audio form, never a guessed one
  // (a clip's play thread waits for it before its start command).
  if (!(type & kPlayFileBit)) {
    int r = awaitAudioForm(d);
    if (r != ZU_SUCCESS) return r;
  }
  std::uint32_t state = audioState(d);
  if (state == kAudioCommand)
    debugText("doStartAudio: Current status is COMMAND for socket %d (%d)", sock, id);
  if (d.status() & kStatusAudioTimeout) {
    debugText("doStartAudio: Current status is TIMED_OUT for socket %d (%d).  Clearing TIMED_OUT Status",
              sock, id);
    d.updateIdentity([](DeviceIdentity& who) {
      who.status &= ~kStatusAudioTimeout;
      bumpStatusSequence(who);
    });
  }
  bool fdx = state == kAudioListening;
  debugText("doStartAudio: Setting status to %s for socket %d (%d)", fdx ? "FDX" : "TALKING", sock, id);
  setStatus(d, fdx ? kAudioFullDuplex : kAudioTalking);
  {
    std::lock_guard<std::mutex> g(a.sessionLock);
    a.session = s ? findSession(s->handle) : SessionPtr();
  }
  a.type = type;
  a.bytesAccepted = 0;
  a.running = 1;
  a.dle = false;
  if (type & kPlayFileBit) {
    if (d.threadID.load() != 0 && d.threadID.load() != platform::currentThreadId()) {
      a.abortImmediately = true;
      d.stopEvent.set();
      a.wakeReader();
      debugText("ZuStartAudio: WARNING - Audio thread 0x%x already present for socket %d ***",
                d.threadID.load(), id);
      while (d.threadID.load() != 0) platform::sleepMs(1);
    }
    {
      std::lock_guard<std::mutex> g(a.bufferLock);
      a.bufferLength = 0;
      a.fileAnswer.clear();
    }
    a.abortAtEnd = false;
    a.abortImmediately = false;
    a.hostWait = false;
    if (!goingAway(d)) d.stopEvent.reset();
    if (!startPlayThread(dp)) {
      debugText("ZuStartAudio: Could not start FILE thread for socket %d (%d) ***", sock, id);
      // Nothing will end this audio: the host may start it again.
      clearAudioFlags(a);
      return ZU_ERR_THREAD;
    }
  } else if (d.capabilities.load() & kCapDleAudio) {
    a.dle = true;
    a.rtpAudio = deviceTakesRtpAudio(d);
    if (a.rtpAudio.load()) {
      debugText("doStartAudio: Sending RTP from port %d to port %d for socket %d (%d)",
                d.rtp.localPort.load(), d.rtp.devicePort.load(), sock, id);
      startRTPthread(d);
      sendRtpStart(d, type);
      platform::sleepMs(100);
    } else {
      debugText("doStartAudio: Starting TCP DLE audio with socket %d (%d)", sock, id);
      std::uint8_t f[3] = {DLE, 0x0E, static_cast<std::uint8_t>((type & kPlayULawBit) ? 7 : 1)};
      sendUnblocked(d, f, 3, 0, false);
    }
  } else {
    a.rtpAudio = false;
    debugText("doStartAudio: Starting TCP audio with socket %d (%d)", sock, id);
    std::uint8_t f[2] = {DLE, static_cast<std::uint8_t>((type & kPlayULawBit) ? 0x09 : 0x02)};
    a.plainOnWire = true;
    sendUnblocked(d, f, 2, 0, false);
  }
  // Complete before the host hears of it: audio sent from that very
  // callback goes out after the start command.
  a.startComplete = true;
  if (statusLater)
    *statusLater = true;
  else
    raiseDeviceEvent(d, EVENT_STATUS_CHANGE);
  return ZU_SUCCESS;
}

int deviceSendAudio(ZuSession* s, const DevicePtr& dp, const std::uint8_t* data, int length) {
  DeviceRecord& d = *dp;
  DeviceAudio& a = d.audio;
  int sock = d.socket.load(), id = d.deviceId.load();
  if (goingAway(d)) {
    debugText("ZuSendAudio: socket %d (%d) is not connected", sock, id);
    return ZU_ERR_NO_DEVICE;
  }
  // The piece belongs to the clip open now.
  const unsigned clip = currentClip(a);
  if (!a.started.load() || clip == 0) {
    debugText("ZuSendAudio: No ZuStartAudio called previously for socket %d", id);
    return ZU_ERR_AUDIO_NOT_STARTED;
  }
  if (length < 0 || (length > 0 && !data)) {
    debugText("ZuSendAudio: %d bytes at %p refused for socket %d", length, static_cast<const void*>(data),
              id);
    return ZU_ERR_RANGE;
  }
  std::uint32_t type = a.type.load();
  const bool file = (type & kPlayFileBit) != 0;
  if (!file && !a.startComplete.load()) {
    // The first piece starts the stream; a piece given meanwhile by
    // another thread waits for that start, and goes after it.
    bool started = false;
    {
      std::lock_guard<std::recursive_mutex> start(a.startLock);
      if (!a.startComplete.load()) {
        if (currentClip(a) != clip) {
          debugText("ZuSendAudio: the audio of socket %d (%d) ended before it started", sock, id);
          return ZU_ERR_AUDIO_NOT_STARTED;
        }
        a.running = 1;
        int r = doStartAudio(s, dp, type, &started);
        if (r != ZU_SUCCESS) {
          debugText("ZuSendAudio: FAILED Called doStartAudio for socket %d (%d)!!!", sock, id);
          a.running = 0;
          return r;
        }
      }
    }
    // The host hears of it with no lock held (its callback may feed or end
    // the audio, from this thread or another).
    if (started) raiseDeviceEvent(d, EVENT_STATUS_CHANGE);
  }
  std::unique_lock<std::mutex> g(a.bufferLock);
  if (a.openClip != clip) {
    // Ended by another thread since the call began: nothing of this piece
    // may follow the end of play, nor go into the next clip.
    debugText("ZuSendAudio: the audio of socket %d (%d) ended, %d bytes refused", sock, id, length);
    return ZU_ERR_AUDIO_NOT_STARTED;
  }
  if (file) {
    // An answer is taken whole, whatever its length; the reader wakes on it.
    if (length > 0) a.fileAnswer.insert(a.fileAnswer.end(), data, data + length);
    a.hostWait = false;
    g.unlock();
    a.hostAnswered.notify_all();
    return ZU_SUCCESS;
  }
  if (a.rtpAudio.load()) {
    // In parts the sender takes whole, each once the stream has room for
    // it: a host faster than the stream waits at its pace.
    for (int k = 0; k < length; k += int(kRtpPostPiece)) {
      std::size_t n = std::min<std::size_t>(kRtpPostPiece, std::size_t(length - k));
      if (!postRTPdataPaced(d, data + k, n)) {
        debugText("ZuSendAudio: the RTP stream of socket %d (%d) ended, %d of %d bytes not sent", sock, id,
                  length - k, length);
        return ZU_ERR_NO_DEVICE;
      }
    }
    a.bytesAccepted += static_cast<std::uint64_t>(length);
    return ZU_SUCCESS;
  }
  std::uint8_t* buffer = a.sendBuffer();
  if (!buffer) {
    // The connection ended since the test above, and its buffer went.
    debugText("ZuSendAudio: socket %d (%d) is not connected", sock, id);
    return ZU_ERR_NO_DEVICE;
  }
  if (a.bufferLength + length < kAudioStreamThreshold) {
    if (length > 0) std::memcpy(buffer + a.bufferLength, data, static_cast<std::size_t>(length));
    a.bufferLength += length;
    a.bytesAccepted += static_cast<std::uint64_t>(length);
    return ZU_SUCCESS;
  }
  // What is held and the whole piece go out together, under the buffer's
  // lock: pieces from two host threads leave in the order they were
  // taken, and none after the end of play.
  std::vector<std::uint8_t> out(buffer, buffer + a.bufferLength);
  out.insert(out.end(), data, data + length);
  a.bufferLength = 0;
  if (!sendTcpAudio(d, out.data(), static_cast<int>(out.size()))) {
    debugText("ZuSendAudio: socket %d (%d) did not take %d bytes of audio", sock, id, int(out.size()));
    return ZU_ERR_NO_DEVICE;
  }
  a.bytesAccepted += static_cast<std::uint64_t>(length);
  return ZU_SUCCESS;
}

int deviceEndAudio(ZuSession*, const DevicePtr& dp, int immediately) {
  DeviceRecord& d = *dp;
  DeviceAudio& a = d.audio;
  int sock = d.socket.load(), id = d.deviceId.load();
  if (!a.started.load()) return ZU_ERR_AUDIO_NOT_STARTED;
  std::uint32_t type = a.type.load();
  bool file = (type & kPlayFileBit) != 0;
  bool rtp = false;
  if (!file) {
    // A start under way ends first. Then the clip is closed and what it
    // holds goes out, under the buffer's lock: a piece given by another
    // thread either went before (and so before the end of play) or is
    // refused.
    std::lock_guard<std::recursive_mutex> start(a.startLock);
    std::lock_guard<std::mutex> g(a.bufferLock);
    if (a.openClip == 0) return ZU_ERR_AUDIO_NOT_STARTED;  // another thread ended it
    a.openClip = 0;
    rtp = a.rtpAudio.load() && a.rtp.running();
    if (a.bufferLength > 0) {
      if (rtp) {
        debugText("ZuEndAudio: Clearing send buffer of %d bytes", a.bufferLength);
      } else if (a.running.load() && !goingAway(d) && a.buffer) {
        sendTcpAudio(d, a.buffer.get(), a.bufferLength);
      }
      a.bufferLength = 0;
    }
  }
  // The reader starts its end-pattern match afresh (before the endpoint
  // can have the end of the audio) and reports the end as idle.
  d.tcp.windowResetWanted = true;
  d.tcp.matchArmed = true;
  debugText("ZuEndAudio: Called, bLookForEnd set for socket %d (%d)", sock, id);
  if (goingAway(d) || audioState(d) == 0) {
    changeAudioState(d, 0);
    immediately = 1;
  } else if (file) {
    debugText("ZuEndAudio: NOT setting status to COMMAND for socket %d (%d).  Will wait for end of file.",
              sock, id);
  } else if (audioState(d) != kAudioCommand) {
    changeAudioState(d, kAudioCommand);
    debugText("ZuEndAudio: Setting status to COMMAND (0x%x) for socket %d (%d)", d.status(), sock, id);
  }
  if (file) {
    debugText("ZuEndAudio: socket %d (%d), abort %s", sock, id, immediately ? "Immediately" : "At End");
    if (immediately) {
      a.abortImmediately = true;
      d.stopEvent.set();
    } else {
      a.abortAtEnd = true;
    }
    a.wakeReader();
    // No thread to end it (it never started, or has ended): ended here.
    if (d.threadID.load() == 0 && a.startComplete.load() == false) {
      closeClip(a);
      clearAudioFlags(a);
    }
    return ZU_SUCCESS;
  }
  if (rtp) {
    // The stream closes once what was posted has gone out; the wait ends
    // with the sender at the latest.
    std::size_t pending = a.rtp.queued() + a.rtp.buffered();
    postRTPdata(d, nullptr, 0, true);
    waitRtpDrained(d, static_cast<int>(pending * 1000 / kAudioBytesPerSecond) + 2000);
  }
  if (a.running.load() && !goingAway(d))
    sendUnblocked(d, kPlayEndPattern, kPlayEndLength, 0, false);
  else
    debugText("ZuEndAudio: Audio not started, not need to send STOP to socket %d (%d)", sock, id);
  debugText("ZuEndAudio: RTP totals for socket %d (%d): %llu bytes posted, %llu packets", sock, id,
            static_cast<unsigned long long>(a.rtpBytes.load()),
            static_cast<unsigned long long>(a.rtp.packetsSent()));
  a.type = 0;
  a.rtpBytes = 0;
  a.plainOnWire = false;
  clearAudioFlags(a);
  endRTPthread(d);
  clearRtpSendList(d);
  return ZU_SUCCESS;
}

}  // namespace tarnbridge
