#include "audio/host_audio.h"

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

namespace tarnbridge {

const std::uint8_t kPlayEndPattern[kPlayEndLength] = {DLE, 0x03, DLE, 0x03, DLE, 0x03, DLE, 0x03};

namespace {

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

}  // namespace

int escapeAudio(const std::uint8_t* data, int count, std::uint8_t* out, int deviceId) {
  if (count <= 0) return 0;
  std::memcpy(out, data, static_cast<std::size_t>(count));
  return DLEencodeBuffer(out, 2 * count, count, deviceId);
}

int sendTcpAudio(DeviceRecord& d, const std::uint8_t* data, int count) {
  if (count <= 0) return 0;
  if (!d.audio.dle.load()) return sendUnblocked(d, data, count, 0, false);
  std::vector<std::uint8_t> out(2 * static_cast<std::size_t>(count));
  int n = escapeAudio(data, count, out.data(), d.deviceId.load());
  return sendUnblocked(d, out.data(), n, 0, false);
}

void changeAudioState(DeviceRecord& d, std::uint32_t state) {
  setStatus(d, state);
  raiseDeviceEvent(d, EVENT_STATUS_CHANGE);
}

int deviceStartAudio(ZuSession* s, const DevicePtr& dp, std::uint32_t type) {
  DeviceRecord& d = *dp;
  DeviceAudio& a = d.audio;
  bool was = false;
  if (!a.started.compare_exchange_strong(was, true)) {
    debugText("ZuStartAudio: Already Started for socket %d", d.deviceId.load());
    return ZU_ERR_AUDIO_STARTED;
  }
  a.type = type;
  a.running = 0;
  if (!(type & kPlayFileBit)) return ZU_SUCCESS;
  debugText("ZuStartAudio: Calling doStartAudio for a TYPE_FILE for socket %d MAC=%s '%s'", d.deviceId.load(),
            d.macString().c_str(), d.name().c_str());
  return doStartAudio(s, dp, type);
}

int doStartAudio(ZuSession* s, const DevicePtr& dp, std::uint32_t type) {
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
      debugText("ZuStartAudio: WARNING - Audio thread 0x%x already present for socket %d ***",
                d.threadID.load(), id);
      while (d.threadID.load() != 0) platform::sleepMs(1);
    }
    {
      std::lock_guard<std::mutex> g(a.bufferLock);
      a.bufferLength = 0;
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
  raiseDeviceEvent(d, EVENT_STATUS_CHANGE);
  a.startComplete = true;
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
  if (!a.started.load()) {
    debugText("ZuSendAudio: No ZuStartAudio called previously for socket %d", id);
    return ZU_ERR_AUDIO_NOT_STARTED;
  }
  if (length < 0 || (length > 0 && !data)) {
    debugText("ZuSendAudio: %d bytes at %p refused for socket %d", length, static_cast<const void*>(data),
              id);
    return ZU_ERR_RANGE;
  }
  int idle = 0;
  if (a.running.compare_exchange_strong(idle, 1)) {
    int r = doStartAudio(s, dp, a.type.load());
    if (r != ZU_SUCCESS) {
      debugText("ZuSendAudio: FAILED Called doStartAudio for socket %d (%d)!!!", sock, id);
      a.running = 0;
      return r;
    }
  }
  if (!a.startComplete.load()) {
    debugText("ZuSendAudio: doStartAudio() was not complete when %d bytes were told to be sent for socket %d",
              length, id);
    return ZU_SUCCESS;
  }
  std::uint32_t type = a.type.load();
  std::lock_guard<std::mutex> g(a.bufferLock);
  std::uint8_t* buffer = a.sendBuffer();
  if (!buffer) {
    // The connection ended since the test above, and its buffer went.
    debugText("ZuSendAudio: socket %d (%d) is not connected", sock, id);
    return ZU_ERR_NO_DEVICE;
  }
  int room = kAudioBufferSize - a.bufferLength;
  int take = length;
  if (take > room) {
    if (type & kPlayFileBit)
      debugText("Type = 0x%x.  Buffer (%d) for socket %d would have overflowed (before %d:%d)", type,
                a.bufferLength + length, id, a.bufferLength, length);
    else
      debugText("ZuSendAudio: attempted to send %d bytes, only %d available, only %d in buffer", length, room,
                a.bufferLength);
    take = room;
  }
  if (take > 0) std::memcpy(buffer + a.bufferLength, data, static_cast<std::size_t>(take));
  a.bufferLength += take;
  if (type & kPlayFileBit) {
    a.hostWait = false;
    return ZU_SUCCESS;
  }
  if (a.rtpAudio.load()) {
    postRTPdata(d, buffer, static_cast<std::size_t>(a.bufferLength), false);
    a.bufferLength = 0;
  } else if (a.bufferLength >= kAudioStreamThreshold) {
    // Held under the buffer's lock: pieces from two host threads leave in
    // the order they were taken.
    sendTcpAudio(d, buffer, a.bufferLength);
    a.bufferLength = 0;
  }
  a.bytesAccepted += static_cast<std::uint64_t>(take);
  return ZU_SUCCESS;
}

int deviceEndAudio(ZuSession*, const DevicePtr& dp, int immediately) {
  DeviceRecord& d = *dp;
  DeviceAudio& a = d.audio;
  int sock = d.socket.load(), id = d.deviceId.load();
  if (!a.started.load()) return ZU_ERR_AUDIO_NOT_STARTED;
  // The reader starts its end-pattern match afresh (before the endpoint
  // can have the end of the audio) and reports the end as idle.
  d.tcp.windowResetWanted = true;
  d.tcp.matchArmed = true;
  debugText("ZuEndAudio: Called, bLookForEnd set for socket %d (%d)", sock, id);
  std::uint32_t type = a.type.load();
  bool file = (type & kPlayFileBit) != 0;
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
    // No thread to end it (it never started, or has ended): ended here.
    if (d.threadID.load() == 0 && a.startComplete.load() == false) clearAudioFlags(a);
    return ZU_SUCCESS;
  }
  bool rtp = a.rtpAudio.load() && a.rtp.running();
  {
    std::lock_guard<std::mutex> g(a.bufferLock);
    if (a.bufferLength > 0) {
      if (rtp) {
        debugText("ZuEndAudio: Clearing send buffer of %d bytes", a.bufferLength);
      } else if (a.running.load() && !goingAway(d)) {
        sendTcpAudio(d, a.buffer.get(), a.bufferLength);
      }
      a.bufferLength = 0;
    }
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
