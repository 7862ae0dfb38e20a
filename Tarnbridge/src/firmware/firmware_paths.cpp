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
#include "runtime/events.h"
#include "runtime/threads.h"
#include "protocol/commands.h"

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
int boundedConnect(const DeviceRecord& d, int fd, const sockaddr_in& to, int limitMs) {
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) return 0;
  if (errno != EINPROGRESS) return errno;
  std::uint64_t start = platform::monotonicMs();
  for (;;) {
    if (firmwareStopWanted(d)) return ECANCELED;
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

// Progress as 100 + the percentage sent, raised when it changes.
struct Progress {
  std::size_t total;
  int last = 0;
  void update(const FirmwareJob& job, std::size_t sent) {
    int p = total ? static_cast<int>(std::uint64_t(sent) * 100 / total) : 100;
    if (p == last) return;
    last = p;
    raiseFirmwareStatus(job, kFwProgressBase + p);
  }
};

std::size_t chunkSize(bool slow, std::size_t sendLength) {
  // A chunk is at least one byte, however short the image.
  return slow ? kSlowChunk : std::max<std::size_t>(1, sendLength / 100);
}

// The answer's first byte: 10 for a non-zero byte or none, -3 for 0.
int statusOfAnswer(bool got, std::uint8_t first) {
  return (got && first == 0) ? kFwRejected : kFwFinished;
}

}  // namespace

bool slowEndpoint(DeviceRecord& d) {
  return majorOrRecordVersion(d) < 6;
}

std::size_t firmwareSendLength(FirmwareJob& job) {
  return endpointSendLength(job.image.data(), job.image.size(), majorOrRecordVersion(*job.device));
}

void doUDPupdate(FirmwareJob& job, bool firs) {
  DeviceRecord& d = *job.device;
  const FirmwareTimings& t = job.timings;
  int id = d.deviceId.load();
  debugText("doUDPupdate: Updating via UDP for device %s, socket %d (%d)", d.name().c_str(), d.socket.load(),
            id);
  sockaddr_in to = d.address();
  // 0.0.0.0 would reach this host, never the endpoint.
  if (to.sin_addr.s_addr == 0) {
    debugText("doUDPupdate: No address known for device %s (%d)", d.name().c_str(), id);
    raiseFirmwareStatus(job, kFwConnectFailed);
    return;
  }
  std::size_t sendLength = firs ? job.image.size() : firmwareSendLength(job);
  if (sendLength == 0 || sendLength > job.image.size()) {
    raiseFirmwareStatus(job, kFwInvalidImage);
    return;
  }
  sendUdpCommand(d, firs ? "FIRS" : "FIRM");
  if (!firmwarePause(d, t.announceMs)) return;
  // A password-protected endpoint first has the host answer its challenge.
  if (job.report && job.report->passwords.has(d.mac().data())) {
    for (int i = 0; i < t.passwordSteps; ++i)
      if (!firmwarePause(d, t.passwordStepMs)) return;
  }
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    raiseFirmwareStatus(job, kFwConnectFailed);
    return;
  }
  to.sin_family = AF_INET;
  to.sin_port = htons(kFirmwarePort);
  int err = boundedConnect(d, fd, to, t.connectLimitMs);
  if (err != 0) {
    ::close(fd);
    if (err == ECANCELED) return;
    raiseFirmwareStatus(job, kFwConnectFailed);
    debugText("doUDPupdate: Failed to connect (%d) to socket %d (%d) at %s", err, d.socket.load(), id,
              addressText(to).c_str());
    return;
  }
  debugText("doUDPupdate: Connected to socket %d (%d) at %s", d.socket.load(), id, addressText(to).c_str());
  bool slow = slowEndpoint(d);
  if (slow && !firmwarePause(d, t.slowStartMs)) {
    ::close(fd);
    return;
  }
  raiseFirmwareStatus(job, kFwSending);
  std::time_t started = std::time(nullptr);

  // Sends all of bytes; false on a send of nothing, a hard error or a stop.
  auto sendAll = [&](const std::uint8_t* bytes, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
      if (firmwareStopWanted(d)) return false;
      ssize_t r = ::send(fd, bytes + done, n - done, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (r > 0) {
        done += std::size_t(r);
        d.lastSend = std::time(nullptr);
        continue;
      }
      if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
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
    if (sent < sendLength && !firmwarePause(d, paceMs)) break;
  }
  if (firmwareStopWanted(d)) {
    ::close(fd);
    return;
  }
  if (failed) {
    debugText("doUDPupdate: Send failed (%d) at byte %zu to socket %d (%d)", errno, sent, d.socket.load(),
              id);
    raiseFirmwareStatus(job, kFwSendFailed);
    ::close(fd);
    return;
  }
  // The endpoint's answer; an orderly close without a byte counts as none.
  bool got = false;
  std::uint8_t first = 0;
  for (int i = 0; i < t.answerReads && !got; ++i) {
    std::uint8_t buf[kAnswerBytes];
    ssize_t r = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (r > 0) {
      got = true;
      first = buf[0];
      break;
    }
    if (r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) break;
    if (!firmwarePause(d, t.answerReadMs)) {
      ::close(fd);
      return;
    }
  }
  ::close(fd);
  if (!got)
    debugText("doUDPupdate: Firmware upgrade for device %s took %d seconds", d.name().c_str(),
              static_cast<int>(std::time(nullptr) - started));
  raiseFirmwareStatus(job, statusOfAnswer(got, first));
}

void doTCPupdate(FirmwareJob& job) {
  DeviceRecord& d = *job.device;
  const FirmwareTimings& t = job.timings;
  int id = d.deviceId.load();
  std::size_t sendLength = firmwareSendLength(job);
  if (sendLength == 0 || sendLength > job.image.size()) {
    raiseFirmwareStatus(job, kFwInvalidImage);
    return;
  }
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
    if (firmwareStopWanted(d))
      endStoppedTransfer(job, kFwSendFailed);
    else
      raiseFirmwareStatus(job, kFwSendFailed);
    return;
  }
  if (!firmwarePause(d, t.announceMs)) return endStoppedTransfer(job, kFwSendFailed);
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
      // A library stop ends the transfer quietly; a connection that ended
      // or failed mid-image is reported, and is no longer a command stream.
      if (stopRequested()) return;
      debugText("doTCPupdate: Send failed (%d) at byte %zu to socket %d (%d)", r, sent, d.socket.load(), id);
      raiseFirmwareStatus(job, kFwSendFailed);
      d.shutdownSocket();
      return;
    }
    sent += std::size_t(n);
    progress.update(job, sent);
    if (sent < sendLength && !firmwarePause(d, paceMs)) return endStoppedTransfer(job, kFwSendFailed);
  }
  bool got = false;
  std::uint8_t first = 0;
  for (int i = 0; i < t.answerReads && !got; ++i) {
    {
      // The descriptor is used under the send lock, and not at all once
      // the connection's end has marked it closed.
      std::lock_guard<platform::CriticalSection> g(d.sendLock);
      int fd = d.socket.load();
      if (fd < 0) break;
      std::uint8_t buf[kAnswerBytes];
      ssize_t r = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (r > 0) {
        got = true;
        first = buf[0];
        break;
      }
      if (r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) break;
    }
    if (!firmwarePause(d, t.answerReadMs)) return endStoppedTransfer(job, kFwSendFailed);
  }
  if (!got)
    debugText("doTCPupdate: Total time for upgrade for device %s was %d seconds", d.name().c_str(),
              static_cast<int>(std::time(nullptr) - started));
  raiseFirmwareStatus(job, statusOfAnswer(got, first));
}

}  // namespace tarnbridge
