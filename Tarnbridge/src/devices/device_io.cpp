#include "devices/device_io.h"

#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include "devices/play_join.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "runtime/events.h"
#include "runtime/session.h"
#include "runtime/threads.h"
#include "protocol/commands.h"

namespace tarnbridge {

// Sends one whole frame. Frames are serialised per record: a frame never
// lands inside another thread's frame. With giveUp the caller does not wait:
// it gives up while another frame is being sent or while nothing of its own
// could be sent; once part of its frame is out, the rest follows (within the
// 10 second limit), since a partial frame would corrupt the stream.
namespace {

// sendUnblocked, telling also how the frame fared.
int sendWithOutcome(DeviceRecord& d, const void* bytes, int length, int flags, bool giveUp, FrameOutcome& how) {
  how = FrameOutcome::NoConnection;
  if (d.socket.load() < 0 || d.bAbort.load()) return 0;
  // While a firmware transfer has the connection, a frame of any other
  // sender would land inside the image: only the firmware thread sends.
  if (d.tcpFirmwareUpdate.load() && d.threadFirmwareID.load() != platform::currentThreadId()) {
    debugText("sendUnblocked: %d bytes for socket %d (%d) held back during a firmware transfer", length,
              d.socket.load(), d.deviceId.load());
    how = FrameOutcome::HeldBack;
    return 0;
  }
  std::unique_lock<platform::CriticalSection> frame(d.sendLock, std::defer_lock);
  how = FrameOutcome::Failed;
  if (giveUp) {
    if (!frame.try_lock()) return 0;
  } else {
    frame.lock();
  }
  const char* p = static_cast<const char*>(bytes);
  int sent = 0;
  std::uint64_t start = platform::monotonicMs();
  while (sent < length) {
    int fd = d.socket.load();
    if (fd < 0 || d.bAbort.load()) return 0;
    ssize_t n = ::send(fd, p + sent, static_cast<size_t>(length - sent), flags | MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      d.lastSend = std::time(nullptr);
      sent += static_cast<int>(n);
      continue;
    }
    int sendErr = errno;
    if (d.socket.load() < 0 || d.bAbort.load()) return 0;
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) {
      debugText("sendUnblocked: getsockopt failed for socket %d (%d)", fd, d.deviceId.load());
      err = sendErr;
    }
    // The pending error is usually consumed by the failed send itself; the
    // send's own error tells a full buffer from a broken connection.
    if (err == 0 && sendErr != EAGAIN && sendErr != EWOULDBLOCK && sendErr != EINTR) err = sendErr;
    if (err == 0 || err == EAGAIN || err == EWOULDBLOCK || err == EINTR) {
      if (giveUp && sent == 0) return 0;
      if (platform::monotonicMs() - start > 10000) {
        d.bAbort = 1;
        d.bAbortSend = 1;
        frame.unlock();  // the host hears of it outside the lock
        debugText("sendUnblocked: Aborting socket %d (%d) due to non-disposable 10 second delay", fd,
                  d.deviceId.load());
        return 0;
      }
    } else {
      frame.unlock();  // the host hears of it outside the lock
      debugText("sendUnblocked exitting with error = %d", err);
      return err;
    }
    platform::sleepMs(10);
  }
  how = FrameOutcome::Sent;
  return sent;
}

}  // namespace

int sendUnblocked(DeviceRecord& d, const void* bytes, int length, int flags, bool giveUp) {
  FrameOutcome how;
  return sendWithOutcome(d, bytes, length, flags, giveUp, how);
}

FrameOutcome sendFrame(DeviceRecord& d, const void* bytes, int length) {
  FrameOutcome how;
  sendWithOutcome(d, bytes, length, 0, false, how);
  return how;
}

int sendCommandFrame(DeviceRecord& d, const void* bytes, int length) {
  switch (sendFrame(d, bytes, length)) {
    case FrameOutcome::Sent:
      return ZU_SUCCESS;
    case FrameOutcome::HeldBack:
      return ZU_ERR_BUSY;
    default:
      return ZU_ERR_NO_DEVICE;
  }
}

bool hasConnection(const DeviceRecord& d) {
  return d.socket.load() >= 0 && !d.bAbort.load();
}

void askConnectionEnd(DeviceRecord& d) {
  d.bAbort = 1;
  stopControl().connectionBell.ring();
  // A running connection may sleep on its socket for up to its idle wait;
  // the bell is shared by every connection, and one that was about to wait
  // when it rang could miss it. Shutting the socket for reading wakes this
  // one for certain and sends the endpoint nothing: the thread closes the
  // connection as it ends. Under the send lock, so the descriptor cannot
  // be closed (and its number reused) meanwhile.
  platform::CsGuard g(d.sendLock);
  int fd = d.socket.load();
  if (fd >= 0) ::shutdown(fd, SHUT_RD);
}

bool waitForAnswer(DeviceRecord& d, std::uint32_t bits) {
  const std::uint64_t deadline = platform::monotonicMs() + kAnswerWaitMs;
  std::unique_lock<std::mutex> lock(d.answerWakeLock);
  for (;;) {
    if (d.answerFlags.load() & bits) return true;
    if (d.bAbort.load()) return false;
    std::uint64_t now = platform::monotonicMs();
    if (now >= deadline) return false;
    // The answer wakes the wait at once; an abort is seen within a slice.
    std::uint64_t slice = std::min<std::uint64_t>(deadline - now, kAnswerAbortCheckMs);
    d.answerArrived.wait_for(lock, std::chrono::milliseconds(slice));
  }
}

bool onConnectionThread(const DeviceRecord& d) {
  unsigned id = d.threadIcomID.load();
  return id != 0 && id == platform::currentThreadId();
}

int askForAnswer(DeviceRecord& d, std::uint32_t bit, int key, const std::uint8_t* frame, int length,
                 const std::function<void(int value)>& take) {
  // The connection thread alone reads the answer: it cannot wait for one.
  if (onConnectionThread(d)) return ZU_ERR_BUSY;
  std::lock_guard<std::mutex> g(d.answerLock);
  {
    std::lock_guard<std::mutex> w(d.answerWakeLock);
    d.answerFlags &= ~bit;
    d.askedBit = bit;
    d.askedKey = key;
    d.answerValue = 0;
  }
  // A question that never reached the endpoint waits for no answer.
  int sent = sendCommandFrame(d, frame, length);
  bool answered = sent == ZU_SUCCESS && waitForAnswer(d, bit);
  int value = 0;
  {
    std::lock_guard<std::mutex> w(d.answerWakeLock);
    d.askedBit = 0;
    value = d.answerValue;
  }
  if (sent != ZU_SUCCESS) return sent;
  if (!answered) return ZU_ERR_NO_ANSWER;
  take(value);
  return ZU_SUCCESS;
}

int sendSelectCommand(DeviceRecord& d, std::uint8_t value) {
  std::uint8_t v[3] = {d.versionBytes[0], d.versionBytes[1], d.versionBytes[2]};
  bool knows =
      v[0] >= 6 || (v[0] == 5 && v[1] >= 3) || (v[0] == 5 && v[1] == 2 && (v[2] != 0 || d.version[3] >= 22));
  if (!knows) return 0;
  std::uint8_t frame[3] = {DLE, wire(HostCommand::Select), value};
  int r = sendUnblocked(d, frame, 3, 0, false);
  if (auto owner = d.owner.lock())
    sessionText(owner.get(), "ZuSelectIntercom Sending Command to socket %d", d.socket.load());
  return r;
}

void displaySocketInfo(int socket, const char* label) {
  struct Opt {
    int level, name;
    const char* text;
  };
  static const Opt opts[] = {
      {IPPROTO_TCP, TCP_NODELAY, "TCP_NODELAY"},  {SOL_SOCKET, SO_BROADCAST, "SO_BROADCAST"},
      {SOL_SOCKET, SO_REUSEADDR, "SO_REUSEADDR"}, {IPPROTO_IP, IP_TTL, "IP_TTL"},
      {SOL_SOCKET, SO_RCVBUF, "SO_RCVBUF"},       {SOL_SOCKET, SO_SNDBUF, "SO_SNDBUF"},
      {SOL_SOCKET, SO_KEEPALIVE, "SO_KEEPALIVE"},
  };
  for (const Opt& o : opts) {
    int value = 0;
    socklen_t len = sizeof value;
    if (::getsockopt(socket, o.level, o.name, &value, &len) != 0)
      debugText("displaySocketInfo: %s: Error %d trying to get %s.  Can not display socket options etc",
                label ? label : "", errno, o.text);
    else
      debugText("displaySocketInfo: %s: %s = %d", label ? label : "", o.text, value);
  }
}

int sendChunked(int socket, const void* data, int length, int chunk, const void* address,
                unsigned addressLength) {
  if (length <= 0 || chunk <= 0) return length;
  std::vector<char> copy(static_cast<const char*>(data), static_cast<const char*>(data) + length);
  for (int off = 0; off < length; off += chunk) {
    int n = std::min(chunk, length - off);
    ::sendto(socket, copy.data() + off, static_cast<size_t>(n), MSG_NOSIGNAL,
             static_cast<const sockaddr*>(address), addressLength);
  }
  return length;
}

namespace {
// Waits in 10 ms steps for a thread id to go to 0, with a line every 10 s.
void waitForThreadEnd(DeviceRecord& d, std::atomic<unsigned>& id, const char* name) {
  int timeouts = 0;
  std::uint64_t last = platform::monotonicMs();
  while (id.load() != 0 && id.load() != platform::currentThreadId()) {
    platform::sleepMs(10);
    if (platform::monotonicMs() - last >= 10000) {
      last = platform::monotonicMs();
      ++timeouts;
      debugText("releaseSocketThread: 10 second timeout %s (0x%x) for socket %d (%d), count=%d ***", name,
                id.load(), d.socket.load(), d.deviceId.load(), timeouts);
    }
  }
  if (timeouts)
    debugText("releaseSocketThread: %s for socket %d (%d) stopped after %d 10 second timeouts ***", name,
              d.socket.load(), d.deviceId.load(), timeouts);
}

void joinUnlessSelf(platform::Thread& t) {
  if (t.joinable() && (t.id() == 0 || t.id() != platform::currentThreadId())) t.join();
}
}  // namespace

void releaseSocketThread(DeviceRecord& d) {
  d.bAbort = 1;
  d.bAbortSend = 1;
  d.stopEvent.set();
  // The serial sender works on this record: stopped and joined first.
  closeSerialQueue(d.serial);
  // Shutting the socket down wakes a connection thread that waits on it.
  // The descriptor stays open until the record goes: an export holding the
  // record may have loaded its number and be about to send on it.
  d.shutdownSocket();
  waitForThreadEnd(d, d.threadIcomID, "threadIcomID");
  joinUnlessSelf(d.connectionThread);
  waitForThreadEnd(d, d.threadID, "threadID");
  joinPlayThread(d);
  waitForThreadEnd(d, d.threadFirmwareID, "threadFirmwareID");
  joinUnlessSelf(d.firmwareThread);
}

}  // namespace tarnbridge
