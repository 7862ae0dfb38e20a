// The play thread of file mode: it asks the host for the clip page by page,
// frames it with silence, and plays it out at 8000 bytes per second on a
// timer slot (three 1024-byte sends to fill the endpoint's buffer, then 512
// bytes every 64 ms, each due 64 ms after the one before, late ones made
// up as nextSendIn says), over TCP or into the device's RTP stream.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <deque>
#include <vector>

#include "TarnbridgeEvents.h"
#include "rtp/device_rtp.h"
#include "audio/host_audio.h"
#include "devices/device_io.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "runtime/events.h"
#include "runtime/session.h"
#include "runtime/threads.h"
#include "runtime/timer.h"
#include "protocol/commands.h"
#include "devices/status_words.h"

namespace tarnbridge {

namespace {

constexpr std::uint32_t kPlaySlotMs = 64;
constexpr int kPrefillSends = 3;
constexpr int kPrefillBytes = 1024;
constexpr int kPlayBytes = 512;

struct Page {
  std::vector<std::uint8_t> data;
  std::size_t offset = 0;
};
using PageQueue = std::deque<Page>;

void queueSilence(PageQueue& q) {
  q.push_back({std::vector<std::uint8_t>(kAudioPageSize, kAudioSilence), 0});
}

// Moves up to maxSize bytes from the front of the queue to out; the number
// moved.
int getFileData(PageQueue& q, std::uint8_t* out, int maxSize) {
  int n = 0;
  while (n < maxSize && !q.empty()) {
    Page& p = q.front();
    std::size_t left = p.data.size() - p.offset;
    std::size_t room = static_cast<std::size_t>(maxSize - n);
    std::size_t take = std::min(left, room);
    std::memcpy(out + n, p.data.data() + p.offset, take);
    n += static_cast<int>(take);
    p.offset += take;
    if (p.offset == p.data.size()) q.pop_front();
  }
  return n;
}

bool goingAway(const DeviceRecord& d) {
  return d.bAbort.load() != 0 || d.socket.load() < 0 || d.timeDeleted.load() != 0 || stopRequested();
}

void setNoDelay(DeviceRecord& d, int on) {
  platform::CsGuard g(d.sendLock);
  int fd = d.socket.load();
  if (fd >= 0) ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

class PlayThread {
 public:
  explicit PlayThread(const DevicePtr& d) : dp_(d), d_(*d), a_(d->audio) {}
  void run();

 private:
  bool stopNow() const { return a_.abortImmediately.load() || goingAway(d_) || sessionGone_; }
  SessionPtr session() {
    std::lock_guard<std::mutex> g(a_.sessionLock);
    return a_.session.lock();
  }
  void read();
  // Queues the host's answer (under the buffer's lock); its length.
  std::size_t takeAnswer();
  bool startCommand();
  void play();
  void finish();
  void sendPiece(const std::uint8_t* data, int n);

  DevicePtr dp_;
  DeviceRecord& d_;
  DeviceAudio& a_;
  int sock_ = 0, id_ = 0;
  bool rtp_ = false;
  bool sessionGone_ = false;
  bool lastWaitTimedOut_ = false;
  bool started_ = false;  // the endpoint was sent the start command
  TimerSlot* slot_ = nullptr;
  PageQueue pages_;
  std::uint64_t startMs_ = 0;
};

void PlayThread::read() {
  queueSilence(pages_);
  queueSilence(pages_);
  debugText("threadSendSingleAudio: Beginning read of thread file for socket %d (%d)", sock_, id_);
  a_.dle = (d_.capabilities.load() & kCapDleAudio) != 0;
  ZuAudioRequest request{};
  while (!a_.abortAtEnd.load() && !stopNow()) {
    {
      std::lock_guard<std::mutex> g(a_.bufferLock);
      a_.hostWait = true;
    }
    request.wanted = kAudioPageSize;
    SessionPtr s = session();
    if (!s || s->closed.load()) {
      // Nobody is left to answer.
      sessionGone_ = true;
      break;
    }
    DeviceIdentity who = d_.identitySnapshot();
    a_.whereAmI = 2;
    a_.inCallback = true;
    raiseSessionEvent(s.get(), EVENT_AUDIO_REQUEST, id_, &who, &request);
    a_.inCallback = false;
    s.reset();
    a_.whereAmI = 3;
    ++request.sequence;
    // The answer (or an end) wakes the wait at once; the longest wait
    // between looks at the record's state is the host poll.
    std::unique_lock<std::mutex> g(a_.bufferLock);
    while (a_.hostWait.load() && !a_.abortAtEnd.load() && !stopNow())
      a_.hostAnswered.wait_for(g, std::chrono::milliseconds(audioTimings().hostPollMs));
    request.received += static_cast<int>(takeAnswer());
  }
  // The reading is over: the clip takes no more answers (one that came
  // just before is played with the rest).
  std::lock_guard<std::mutex> g(a_.bufferLock);
  takeAnswer();
  a_.openClip = 0;
}

std::size_t PlayThread::takeAnswer() {
  std::size_t n = a_.fileAnswer.size();
  if (n > 0) {
    pages_.push_back({std::move(a_.fileAnswer), 0});
    a_.fileAnswer = {};
  }
  return n;
}

bool PlayThread::startCommand() {
  // The start command names the endpoint's own audio form: it is waited
  // for (a clip may be read before the endpoint said it), never guessed.
  if (awaitAudioForm(d_) != ZU_SUCCESS) {
    debugText("threadSendSingleAudio: audio form of socket %d (%d) not known, the clip is not played", sock_,
              id_);
    return false;
  }
  debugText("threadSendSingleAudio: Done reading file, sending audio header to socket %d (%d)", sock_, id_);
  setNoDelay(d_, 0);
  std::uint32_t type = a_.type.load();
  bool ulaw = (type & kPlayULawBit) != 0;
  rtp_ = deviceTakesRtpAudio(d_);
  a_.rtpAudio = rtp_;
  if (rtp_) {
    startRTPthread(d_);
    std::uint8_t f[11];
    buildRtpStartFrame(f, ulaw ? 7 : 1, d_.rtp.devicePort.load(), 0, d_.rtp.localPort.load());
    sendUnblocked(d_, f, 11, 0, false);
    d_.stopEvent.wait(100);
  } else if (d_.capabilities.load() & kCapDleAudio) {
    a_.dle = true;
    std::uint8_t f[3] = {DLE, 0x0E, static_cast<std::uint8_t>(ulaw ? 7 : 1)};
    sendUnblocked(d_, f, 3, 0, false);
  } else {
    a_.dle = false;
    a_.plainOnWire = true;
    std::uint8_t f[2] = {DLE, static_cast<std::uint8_t>(ulaw ? 0x09 : 0x02)};
    sendUnblocked(d_, f, 2, 0, false);
  }
  started_ = true;
  return true;
}

void PlayThread::sendPiece(const std::uint8_t* data, int n) {
  if (rtp_) {
    postRTPdata(d_, data, static_cast<std::size_t>(n), false);
  } else {
    sendTcpAudio(d_, data, n);
  }
}

void PlayThread::play() {
  debugText("threadSendSingleAudio: Sending audio file to socket %d (%d)", sock_, id_);
  std::uint8_t piece[kPrefillBytes];
  int sends = 0;
  std::uint64_t due = 0;
  for (;;) {
    a_.whereAmI = 5;
    std::uint32_t v = slot_->value.load();
    if (v > 0) {
      // A stop wakes the wait at once.
      lastWaitTimedOut_ = !d_.stopEvent.wait(static_cast<int>(v) - 1);
      if (!lastWaitTimedOut_) break;
    }
    while (slot_->value.load() != 0 && !(a_.abortAtEnd.load() && pages_.empty()) && !stopNow())
      platform::sleepMs(0);
    if (stopNow()) break;
    // The next send is due 64 ms after this one was due, so a late wake-up
    // is made up instead of adding to the lag; after a stall the late sends
    // follow 32 ms apart until the clip is back on its clock (no burst).
    slot_->value = static_cast<std::uint32_t>(nextSendIn(due, platform::monotonicMs(), kPlaySlotMs));
    if (!pages_.empty()) {
      int n = getFileData(pages_, piece, sends < kPrefillSends ? kPrefillBytes : kPlayBytes);
      sendPiece(piece, n);
      ++sends;
    } else {
      break;  // the clip is out (the host ended it before the play began)
    }
  }
}

void PlayThread::finish() {
  a_.whereAmI = 6;
  bool aborted = a_.abortImmediately.load() || sessionGone_ || stopRequested();
  bool gone = d_.bAbort.load() != 0 || d_.socket.load() < 0 || d_.timeDeleted.load() != 0;
  if (!aborted && !gone && rtp_ && started_) {
    // The last silence page closes the stream, which the sender ends with
    // its closing packet.
    std::vector<std::uint8_t> silence(kAudioPageSize, kAudioSilence);
    std::size_t pending = a_.rtp.queued() + a_.rtp.buffered() + silence.size();
    postRTPdata(d_, silence.data(), silence.size(), false);
    postRTPdata(d_, nullptr, 0, true);
    waitRtpDrained(d_, static_cast<int>(pending * 1000 / kAudioBytesPerSecond) + 2000);
  }
  pages_.clear();
  std::uint32_t state = audioState(d_);
  if (state != 0 && !gone && !aborted && started_) {
    debugText(
        "threadSendSingleAudio: Setting status to COMMAND for socket %d (%d) - waiting for IDLE from "
        "Intercom",
        sock_, id_);
    changeAudioState(d_, kAudioCommand);
  } else if (gone) {
    if (state == 0) debugText("threadSendSingleAudio: Device disconnected, can not change status");
    changeAudioState(d_, 0);
  } else if (state != 0) {
    // Stopped (or never started): back to listening when the endpoint
    // talks, else idle.
    changeAudioState(d_,
                     (state == kAudioFullDuplex || state == kAudioListening) ? kAudioListening : kAudioIdle);
  }
  int seconds = static_cast<int>((platform::monotonicMs() - startMs_) / 1000);
  if (aborted || a_.abortAtEnd.load()) {
    if (!gone && started_) sendUnblocked(d_, kPlayEndPattern, kPlayEndLength, 0, false);
    const char* how = a_.abortImmediately.load() ? "Aborting" : lastWaitTimedOut_ ? "Finishing" : "Killed";
    debugText("threadSendSingleAudio: %s Single Audio Thread for socket %d (%d) after %d seconds", how, sock_,
              id_, seconds);
  } else {
    debugText("threadSendSingleAudio: Mutex Ended Single Audio Thread for socket %d (%d)", sock_, id_);
  }
  a_.plainOnWire = false;
  if (rtp_) {
    endRTPthread(d_);
    clearRtpSendList(d_);
  }
  if (started_) setNoDelay(d_, 1);
}

void PlayThread::run() {
  d_.threadID = platform::currentThreadId();
  sock_ = d_.socket.load();
  id_ = d_.deviceId.load();
  a_.whereAmI = 1;
  try {
    while (!a_.startComplete.load() && !stopNow()) platform::sleepMs(10);
    startMs_ = platform::monotonicMs();
    slot_ = timerRunning() ? getTimer(0) : nullptr;
    if (!slot_) {
      debugText("threadSendSingleAudio: Failed to get a timer, shutting down thread for socket %d (%d)",
                sock_, id_);
      if (audioState(d_) != 0) changeAudioState(d_, kAudioIdle);
    } else {
      read();
      if (!stopNow()) {
        queueSilence(pages_);
        queueSilence(pages_);
        if (startCommand()) play();
      }
      finish();
    }
  } catch (...) {
    debugText("threadSendSingleAudio: Caught error in thread for socket %d (%d) sendWhereAmI=%d", sock_, id_,
              a_.whereAmI.load());
  }
  // The device is free for the next clip before the host hears that this
  // one is done: a clip started from the callback plays.
  a_.whereAmI = 10000;
  {
    std::lock_guard<std::mutex> g(a_.bufferLock);
    a_.openClip = 0;
    a_.fileAnswer.clear();
  }
  a_.type = 0;
  a_.started = false;
  a_.running = 0;
  a_.startComplete = false;
  a_.abortAtEnd = false;
  a_.abortImmediately = false;
  a_.hostWait = false;
  if (slot_) releaseTimer(slot_);
  a_.whereAmI = -1;
  debugText("threadSendSingleAudio: sending EVENT_AUDIO_DONE for socket %d (%d) MAC=%s", sock_, id_,
            d_.macString().c_str());
  d_.threadID = 0;
  raiseDeviceEvent(d_, EVENT_AUDIO_DONE);
}

}  // namespace

void threadSendSingleAudio(const DevicePtr& d) {
  PlayThread(d).run();
}

}  // namespace tarnbridge
