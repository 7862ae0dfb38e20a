#include "firmware/firmware_paths.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <mutex>

#include "devices/device_io.h"
#include "discovery/discovery.h"
#include "firmware/firmware_image.h"
#include "platform/clock.h"
#include "platform/sockets.h"
#include "protocol/commands.h"
#include "runtime/events.h"
#include "runtime/threads.h"
#include "tcp/firmware_progress.h"

namespace tarnbridge {

namespace {

constexpr std::size_t kSlowChunk = 1024;
constexpr int kAnswerBytes = 10;

std::string addressText(const sockaddr_in& a) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
  return text;
}

// Connects fd (non-blocking) to `to` within limitMs, giving up when the
// transfer should end; 0 or the error.
int boundedConnect(const FirmwareJob& job, int fd, const sockaddr_in& to, int limitMs) {
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) return 0;
  if (errno != EINPROGRESS) return errno;
  std::uint64_t start = platform::monotonicMs();
  for (;;) {
    if (firmwareStopWanted(job)) return ECANCELED;
    std::uint64_t waited = platform::monotonicMs() - start;
    if (waited >= std::uint64_t(limitMs)) return ETIMEDOUT;
    pollfd p{fd, POLLOUT, 0};
    int slice = static_cast<int>(std::min<std::uint64_t>(50, std::uint64_t(limitMs) - waited));
    int r = ::poll(&p, 1, slice);
    if (r < 0 && errno != EINTR) return errno;
    if (r > 0) {
      int err = 0;
      socklen_t len = sizeof err;
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
      return err;
    }
  }
}

// Progress as 100 + the percentage sent, at most 199 (200 is a final
// status: a zone controller's), raised when it changes (from 101 on).
struct Progress {
  std::size_t total;
  int last = kFwProgressBase;
  void update(const FirmwareJob& job, std::size_t sent) {
    int value = firmwareProgressValue(sent, total);
    if (value == last) return;
    last = value;
    raiseFirmwareStatus(job, value);
  }
};

std::size_t chunkSize(bool slow, std::size_t sendLength) {
  // A chunk is at least one byte, however short the image.
  return slow ? kSlowChunk : std::max<std::size_t>(1, sendLength / 100);
}

// How the wait for the endpoint's answer ended.
enum class Answer { Byte, None, Failed, Cut };

// Reads the endpoint's answer: up to answerReads non-blocking reads of up
// to 10 bytes, answerReadMs apart. `read` makes one read (false: the
// connection is gone) and leaves its result and errno. Silence counts as
// no answer, and so does an orderly close without a byte where `closeIsNone`
// (the firmware port; the command connection is meant to go on); a reset or
// any other error means the image did not arrive as sent.
template <typename Read>
Answer awaitAnswer(const FirmwareJob& job, const FirmwareTimings& t, bool closeIsNone, std::uint8_t* first,
                   Read read) {
  for (int i = 0; i < t.answerReads; ++i) {
    std::uint8_t buf[kAnswerBytes];
    ssize_t r = -1;
    if (!read(buf, sizeof buf, &r)) return Answer::Failed;
    if (r > 0) {
      *first = buf[0];
      return Answer::Byte;
    }
    if (r == 0) return closeIsNone ? Answer::None : Answer::Failed;
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return Answer::Failed;
    if (!firmwarePause(job, t.answerReadMs)) return Answer::Cut;
  }
  return Answer::None;
}

// The final status from the answer: 10 for a non-zero byte or none, -3 for
// 0, -4 when the connection failed.
int statusOfAnswer(Answer a, std::uint8_t first) {
  if (a == Answer::Failed) return kFwSendFailed;
  return (a == Answer::Byte && first == 0) ? kFwRejected : kFwFinished;
}

// How the wait for the endpoint to acknowledge the whole image ended.
enum class Acknowledged { All, Stalled, Failed, Cut };

// Waits until the endpoint has acknowledged every byte sent to it: what
// still lies in the system's buffers has not reached it, and an endpoint
// that went away without a reset leaves it there (its silence afterwards
// would read as a finished transfer). `outstanding` tells how many bytes
// the endpoint has not acknowledged, or -1 (errno set) when the
// connection failed. Stalled once that number did not go down for
// limitMs.
template <typename Outstanding>
Acknowledged awaitAcknowledged(const FirmwareJob& job, int limitMs, Outstanding outstanding) {
  std::uint64_t lastTaken = platform::monotonicMs();
  int last = -1;
  for (;;) {
    if (firmwareStopWanted(job)) return Acknowledged::Cut;
    int n = outstanding();
    if (n < 0) return Acknowledged::Failed;
    if (n == 0) return Acknowledged::All;
    std::uint64_t now = platform::monotonicMs();
    if (last >= 0 && n < last) lastTaken = now;
    last = n;
    if (now - lastTaken >= std::uint64_t(limitMs)) return Acknowledged::Stalled;
    platform::sleepMs(job.timings.answerPollMs);
  }
}

// The bytes of fd the endpoint has not acknowledged, or -1 (errno set)
// when the connection failed (the endpoint reset it, say).
int outstandingBytes(int fd) {
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return -1;
  if (err != 0) {
    errno = err;
    return -1;
  }
  return platform::unacknowledgedBytes(fd);
}

// The firmware port's descriptor, closed on every exit (after a reset when
// the transfer was cut).
struct PortSocket {
  FirmwareJob& job;
  int fd;
  PortSocket(FirmwareJob& j, int f) : job(j), fd(f) { job.portSocket = f; }
  ~PortSocket() {
    job.portSocket = -1;
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

bool slowEndpoint(DeviceRecord& d) {
  return majorOrRecordVersion(d) < 6;
}

std::size_t firmwareSendLength(FirmwareJob& job) {
  return endpointSendLength(job.image.data(), job.image.size(), majorOrRecordVersion(*job.device));
}

int doUDPupdate(FirmwareJob& job, bool firs) {
  DeviceRecord& d = *job.device;
  const FirmwareTimings& t = job.timings;
  int id = d.deviceId.load();
  debugText("doUDPupdate: Updating via UDP for device %s, socket %d (%d)", d.name().c_str(), d.socket.load(),
            id);
  sockaddr_in to = d.address();
  // 0.0.0.0 would reach this host, never the endpoint.
  if (to.sin_addr.s_addr == 0) {
    debugText("doUDPupdate: No address known for device %s (%d)", d.name().c_str(), id);
    return kFwConnectFailed;
  }
  std::size_t sendLength = firs ? job.image.size() : firmwareSendLength(job);
  if (sendLength == 0 || sendLength > job.image.size()) return kFwInvalidImage;
  sendUdpCommand(d, firs ? "FIRS" : "FIRM");
  if (!firmwarePause(job, t.announceMs)) return cutTransfer(job, kFwSendFailed);
  // A password-protected endpoint first has the host answer its challenge.
  if (job.report && job.report->passwords.has(d.mac().data())) {
    for (int i = 0; i < t.passwordSteps; ++i)
      if (!firmwarePause(job, t.passwordStepMs)) return cutTransfer(job, kFwSendFailed);
  }
  PortSocket port(job, ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  const int fd = port.fd;
  if (fd < 0) return kFwConnectFailed;
  to.sin_family = AF_INET;
  to.sin_port = htons(kFirmwarePort);
  int err = boundedConnect(job, fd, to, t.connectLimitMs);
  if (err == ECANCELED) return cutTransfer(job, kFwSendFailed);
  if (err != 0) {
    debugText("doUDPupdate: Failed to connect (%d) to socket %d (%d) at %s", err, d.socket.load(), id,
              addressText(to).c_str());
    return kFwConnectFailed;
  }
  debugText("doUDPupdate: Connected to socket %d (%d) at %s", d.socket.load(), id, addressText(to).c_str());
  bool slow = slowEndpoint(d);
  if (slow && !firmwarePause(job, t.slowStartMs)) return cutTransfer(job, kFwSendFailed);
  raiseFirmwareStatus(job, kFwSending);
  std::time_t started = std::time(nullptr);

  // The last time the connection took a byte: a connection that takes
  // none for the stall limit has lost its endpoint (the system would go on
  // retrying it for many minutes).
  std::uint64_t lastTaken = platform::monotonicMs();
  bool stalled = false;
  // Sends all of bytes; false on a send of nothing, a hard error, a stall
  // or a stop.
  auto sendAll = [&](const std::uint8_t* bytes, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
      if (firmwareStopWanted(job)) return false;
      ssize_t r = ::send(fd, bytes + done, n - done, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (r > 0) {
        done += std::size_t(r);
        d.lastSend = std::time(nullptr);
        lastTaken = platform::monotonicMs();
        continue;
      }
      if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        if (platform::monotonicMs() - lastTaken >= std::uint64_t(t.stallLimitMs)) {
          stalled = true;
          return false;
        }
        platform::sleepMs(t.udpWouldBlockMs);
        continue;
      }
      return false;
    }
    return true;
  };

  bool failed = false;
  if (firs) {
    std::uint8_t be[4] = {std::uint8_t(sendLength >> 24), std::uint8_t(sendLength >> 16),
                          std::uint8_t(sendLength >> 8), std::uint8_t(sendLength)};
    failed = !sendAll(be, 4);
  }
  std::size_t chunk = chunkSize(slow, sendLength);
  int paceMs = slow ? t.slowUdpChunkMs : t.fastChunkMs;
  Progress progress{sendLength};
  std::size_t sent = 0;
  while (!failed && sent < sendLength) {
    std::size_t n = std::min(chunk, sendLength - sent);
    if (!sendAll(job.image.data() + sent, n)) {
      failed = true;
      break;
    }
    sent += n;
    progress.update(job, sent);
    if (sent < sendLength && !firmwarePause(job, paceMs)) break;
  }
  if (firmwareStopWanted(job)) return cutTransfer(job, kFwSendFailed);
  if (failed) {
    if (stalled)
      debugText("doUDPupdate: No byte taken for %d ms at byte %zu by socket %d (%d), giving up", t.stallLimitMs,
                sent, d.socket.load(), id);
    else
      debugText("doUDPupdate: Send failed (%d) at byte %zu to socket %d (%d)", errno, sent, d.socket.load(),
                id);
    platform::resetConnection(fd);
    return kFwSendFailed;
  }
  debugText("doUDPupdate: Sent all %zu bytes to socket %d (%d)", sendLength, d.socket.load(), id);
  switch (awaitAcknowledged(job, t.stallLimitMs, [&] { return outstandingBytes(fd); })) {
    case Acknowledged::All:
      debugText("doUDPupdate: Socket %d (%d) has all %zu bytes, waiting for its answer", d.socket.load(), id,
                sendLength);
      break;
    case Acknowledged::Cut:
      return cutTransfer(job, kFwSendFailed);
    case Acknowledged::Stalled:
      debugText(
          "doUDPupdate: No byte of the image's last %d acknowledged for %d ms by socket %d (%d), giving up",
          platform::unacknowledgedBytes(fd), t.stallLimitMs, d.socket.load(), id);
      platform::resetConnection(fd);
      return kFwSendFailed;
    case Acknowledged::Failed:
      debugText("doUDPupdate: Connection to socket %d (%d) failed (%d) while the endpoint took the image",
                d.socket.load(), id, errno);
      return kFwSendFailed;
  }
  std::uint8_t first = 0;
  Answer answer = awaitAnswer(job, t, true, &first, [&](std::uint8_t* buf, std::size_t n, ssize_t* r) {
    *r = ::recv(fd, buf, n, MSG_DONTWAIT);
    return true;
  });
  if (answer == Answer::Cut) return cutTransfer(job, kFwSendFailed);
  if (answer == Answer::Failed)
    debugText("doUDPupdate: Connection to socket %d (%d) failed (%d) while waiting for the answer",
              d.socket.load(), id, errno);
  if (answer == Answer::None)
    debugText("doUDPupdate: Firmware upgrade for device %s took %d seconds", d.name().c_str(),
              static_cast<int>(std::time(nullptr) - started));
  return statusOfAnswer(answer, first);
}

int doTCPupdate(FirmwareJob& job) {
  DeviceRecord& d = *job.device;
  const FirmwareTimings& t = job.timings;
  int id = d.deviceId.load();
  std::size_t sendLength = firmwareSendLength(job);
  if (sendLength == 0 || sendLength > job.image.size()) return kFwInvalidImage;
  debugText("doTCPupdate: Updating via TCP for device %s, socket %d (%d)", d.name().c_str(), d.socket.load(),
            id);
  // From here on only this thread sends on the connection, and its reader
  // leaves the socket to this thread.
  struct FlagScope {
    DeviceRecord& d;
    ~FlagScope() { d.tcpFirmwareUpdate = 0; }
  } scope{d};
  d.tcpFirmwareUpdate = kFirmwareOverTcpPaused;
  static const std::uint8_t start[5] = {DLE, wire(HostCommand::RcRequest), 7, 0, 0};
  if (sendUnblocked(d, start, 5, 0, false) != 5) {
    if (firmwareStopWanted(job)) return cutTransfer(job, kFwSendFailed);
    return kFwSendFailed;
  }
  if (!firmwarePause(job, t.announceMs)) return cutTransfer(job, kFwSendFailed);
  raiseFirmwareStatus(job, kFwSending);
  std::time_t started = std::time(nullptr);
  bool slow = slowEndpoint(d);
  std::size_t chunk = chunkSize(slow, sendLength);
  int paceMs = slow ? t.slowTcpChunkMs : t.fastChunkMs;
  Progress progress{sendLength};
  std::size_t sent = 0;
  while (sent < sendLength) {
    int n = static_cast<int>(std::min(chunk, sendLength - sent));
    int r = sendUnblocked(d, job.image.data() + sent, n, 0, false);
    if (r != n) {
      if (firmwareStopWanted(job)) return cutTransfer(job, kFwSendFailed);
      // The connection failed mid-image: it is no longer a command stream.
      debugText("doTCPupdate: Send failed (%d) at byte %zu to socket %d (%d)", r, sent, d.socket.load(), id);
      d.shutdownSocket();
      return kFwSendFailed;
    }
    sent += std::size_t(n);
    progress.update(job, sent);
    if (sent < sendLength && !firmwarePause(job, paceMs)) return cutTransfer(job, kFwSendFailed);
  }
  // The descriptor is used under the send lock, and not at all once the
  // connection's end has marked it closed.
  auto outstanding = [&] {
    std::lock_guard<platform::CriticalSection> g(d.sendLock);
    int fd = d.socket.load();
    if (fd < 0) {
      errno = ENOTCONN;
      return -1;
    }
    return outstandingBytes(fd);
  };
  switch (awaitAcknowledged(job, t.commandStallLimitMs, outstanding)) {
    case Acknowledged::All:
      debugText("doTCPupdate: Socket %d (%d) has all %zu bytes, waiting for its answer", d.socket.load(), id,
                sendLength);
      break;
    case Acknowledged::Cut:
      return cutTransfer(job, kFwSendFailed);
    case Acknowledged::Stalled: {
      // As a send that stalls: the connection ends, with a reset (set up
      // before the connection is asked to end, which closes it).
      debugText(
          "doTCPupdate: No byte of the image acknowledged for %d ms by socket %d (%d), ending the connection",
          t.commandStallLimitMs, d.socket.load(), id);
      d.bAbortSend = 1;
      int status = cutTransfer(job, kFwSendFailed);
      askConnectionEnd(d);
      return status;
    }
    case Acknowledged::Failed:
      debugText("doTCPupdate: Connection to socket %d (%d) failed (%d) while the endpoint took the image",
                d.socket.load(), id, errno);
      d.shutdownSocket();
      return kFwSendFailed;
  }
  std::uint8_t first = 0;
  Answer answer = awaitAnswer(job, t, false, &first, [&](std::uint8_t* buf, std::size_t n, ssize_t* r) {
    // The descriptor is used under the send lock, and not at all once the
    // connection's end has marked it closed.
    std::lock_guard<platform::CriticalSection> g(d.sendLock);
    int fd = d.socket.load();
    if (fd < 0) return false;
    *r = ::recv(fd, buf, n, MSG_DONTWAIT);
    return true;
  });
  if (answer == Answer::Cut || (answer == Answer::Failed && firmwareStopWanted(job)))
    return cutTransfer(job, kFwSendFailed);
  if (answer == Answer::Failed)
    debugText("doTCPupdate: Connection to socket %d (%d) failed (%d) while waiting for the answer",
              d.socket.load(), id, errno);
  if (answer == Answer::None)
    debugText("doTCPupdate: Total time for upgrade for device %s was %d seconds", d.name().c_str(),
              static_cast<int>(std::time(nullptr) - started));
  return statusOfAnswer(answer, first);
}

}  // namespace tarnbridge
