/*
 * Ties a device record to its paced sender. The start builds a stream description whose send
 * callback writes to the device's RTP socket, and hands it to the sender; posted audio then leaves
 * through that callback. Starting and ending take the record's rtpLock, posting does not, and the
 * socket itself is guarded by sendLock. The device must have an open RTP socket before a start can
 * succeed, and posts fail until the sender runs.
 */
#include "rtp/device_rtp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/thread.h"
#include "protocol/rtp_packet.h"
#include "rtp/rtp_socket.h"
#include "runtime/events.h"
#include "runtime/session.h"
#include "protocol/commands.h"

namespace tarnbridge {

namespace {

constexpr int kSenderPriority = 15;  // time critical

std::string deviceName(const DeviceRecord& d) {
  return "socket " + std::to_string(d.socket.load()) + " (" + std::to_string(d.deviceId.load()) + ")";
}

// The session attached to the audio is preferred and the record's owner is the fallback. Both are
// weak references, so either may be gone; with neither the handle is 0 and the SSRC is formed from
// the second alone.
int sessionHandle(DeviceRecord& d) {
  SessionPtr s;
  {
    std::lock_guard<std::mutex> g(d.audio.sessionLock);
    s = d.audio.session.lock();
  }
  if (!s) s = d.owner.lock();
  return s ? s->handle : 0;
}

// The stream's start second or'ed with the session. A new stream (a
// sender started afresh) never takes the SSRC of the streams before it (a
// few may start in one second); a sender that runs already and is told of
// its stream keeps to the second.
std::uint32_t streamSsrc(DeviceRecord& d, bool fresh) {
  std::uint32_t handle = static_cast<std::uint32_t>(sessionHandle(d));
  std::uint32_t second = static_cast<std::uint32_t>(std::time(nullptr));
  return fresh ? d.audio.ssrcs.fresh(second, handle) : d.audio.ssrcs.retuned(second, handle);
}

std::uint8_t streamPayloadType(const DeviceRecord& d) {
  return (d.audio.type.load() & kPlayULawBit) ? kRtpTypeULaw : kRtpTypeLinear;
}

// Sends one packet from the device's RTP socket to the endpoint's RTP
// port. The socket is closed under the record's send lock, so it is used
// only while holding it.
void sendToDevice(DeviceRecord& d, const std::uint8_t* packet, std::size_t length, bool& first) {
  // A local copy of the address, so setting the RTP port here leaves the record's own address
  // alone.
  sockaddr_in to = d.address();
  to.sin_family = AF_INET;
  int port = d.rtp.devicePort.load();
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  int fd = -1, err = 0;
  ssize_t n = -1;
  {
    platform::CsGuard g(d.sendLock);
    fd = d.tcp.rtpSocket;
    if (!d.rtp.open.load() || fd < 0) return;
    // MSG_DONTWAIT makes a full socket buffer an error instead of a wait, which would hold up the
    // pacing and keep sendLock taken. MSG_NOSIGNAL keeps a send error from raising SIGPIPE.
    n = ::sendto(fd, packet, length, MSG_NOSIGNAL | MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to),
                 sizeof to);
    // Saved at once, because releasing the lock or writing a line may change errno.
    if (n < 0) err = errno;
  }
  // The flag belongs to one stream, so each new start logs its first packet again. A packet given
  // up above for a closed socket does not use it up.
  if (first) {
    first = false;
    char addr[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &to.sin_addr, addr, sizeof addr);
    debugText("sendRTP: sending 1st %d bytes to %s:%d from socket %d (%d)", static_cast<int>(length), addr,
              port, d.socket.load(), d.deviceId.load());
  }
  if (n < 0) debugText("sendRTP:Socket: negative.  Port=%d, Socket=0x%x, error=%d", port, fd, err);
}

}  // namespace

bool deviceTakesRtpAudio(const DeviceRecord& d) {
  return d.rtp.open.load() && canDeviceUseRtp(d);
}

// Both flags are set before the sender starts. A negative decision only clears them: a sender that
// already runs is not ended here.
void decideRtpAudio(DeviceRecord& d) {
  bool use = deviceTakesRtpAudio(d);
  d.audio.rtpAudio = use;
  d.tcp.rtpPerConnection = use;
  if (use) startRTPthread(d);
}

bool startRTPthread(DeviceRecord& d, int payloadType) {
  DeviceAudio& a = d.audio;
  // Held from the running test to the start, so two callers can't both find the sender stopped and
  // each set up a stream. Taking the session handle locks sessionLock inside it; keep that order.
  std::lock_guard<std::mutex> g(a.rtpLock);
  // 0 is a real payload type (u-law), so only a negative argument means that the device's audio
  // type decides.
  std::uint8_t type = payloadType >= 0 ? std::uint8_t(payloadType) : streamPayloadType(d);
  if (a.rtp.running()) {
    a.rtp.retune(streamSsrc(d, false), type);
    return true;
  }
  // These conditions bar only a new start; a running sender was retuned above without them.
  if (!d.rtp.open.load() || d.bAbort.load() || d.socket.load() < 0) return false;
  std::uint32_t ssrc = streamSsrc(d, true);
  RtpSender::Stream s;
  DeviceRecord* dp = &d;  // the record owns the sender and outlives its thread
  // Shared, because std::function may copy the callback and a copy must not log the first packet
  // again. The pointer also lets the callback change the flag although its captures are const.
  auto first = std::make_shared<bool>(true);
  s.send = [dp, first](const std::uint8_t* p, std::size_t n) { sendToDevice(*dp, p, n, *first); };
  s.log = [](const std::string& line) { debugText("%s", line.c_str()); };
  s.ssrc = ssrc;
  s.payloadType = type;
  // The closing packet carries the device's six MAC bytes as its payload.
  std::array<std::uint8_t, 6> mac = d.mac();
  s.closing.assign(mac.begin(), mac.end());
  s.name = deviceName(d);
  debugText("threadRTPsend: Setting priority to %d for %s '%s'", kSenderPriority, s.name.c_str(),
            d.name().c_str());
  if (!a.rtp.start(std::move(s), kSenderPriority)) {
    debugText("startRTPthread: Can not start thread for socket %d (%d) ***", d.socket.load(),
              d.deviceId.load());
    return false;
  }
  return true;
}

void endRTPthread(DeviceRecord& d) {
  // The lock is held while the thread is waited for, so nothing the send callback calls may take
  // rtpLock, or both would wait for ever.
  std::lock_guard<std::mutex> g(d.audio.rtpLock);
  d.audio.rtp.stop();
}

void clearRtpSendList(DeviceRecord& d) {
  d.audio.rtp.clear();
}

bool postRTPdata(DeviceRecord& d, const std::uint8_t* data, std::size_t length, bool last) {
  if (d.audio.rtp.post(data, length, last)) {
    d.audio.rtpBytes += length;
    return true;
  }
  // One time for all devices: after a line at 5000 ms, a failure at 5999 is silent and one at 6000
  // may log. When several threads get there together, the exchange lets one of them write.
  static std::atomic<std::uint64_t> lastLine{0};
  std::uint64_t now = platform::monotonicMs(), before = lastLine.load();
  if (now - before >= 1000 && lastLine.compare_exchange_strong(before, now))
    debugText("postRTPdata: Could not post, rtpCriticalSection not initialized for socket %d (%d)",
              d.socket.load(), d.deviceId.load());
  return false;
}

bool postRTPdataPaced(DeviceRecord& d, const std::uint8_t* data, std::size_t length) {
  DeviceRecord* dp = &d;
  // Tested while the producer waits for room, so a device that aborts, loses its socket or is
  // marked deleted doesn't keep it waiting.
  auto gone = [dp] { return dp->bAbort.load() != 0 || dp->socket.load() < 0 || dp->timeDeleted.load() != 0; };
  if (!d.audio.rtp.postPaced(data, length, gone)) return false;
  // Counted only after the whole piece was queued; an abandoned one adds nothing.
  d.audio.rtpBytes += length;
  return true;
}

bool rtpSendDone(DeviceRecord& d) {
  return !d.audio.rtp.running() || d.audio.rtp.idle();
}

bool waitRtpDrained(DeviceRecord& d, int boundMs) {
  // A bound of zero or less still tests the sender once, then returns without sleeping.
  std::uint64_t end = platform::monotonicMs() + static_cast<std::uint64_t>(boundMs > 0 ? boundMs : 0);
  for (;;) {
    // An ended sender sends nothing more, so waiting is pointless; the answer is whether anything
    // was left.
    if (!d.audio.rtp.running()) return d.audio.rtp.idle();
    // Tested before the deadline, so a sender that drained during the last sleep still counts as
    // drained. The sleep may overrun the bound by about one step.
    if (d.audio.rtp.idle()) return true;
    if (d.bAbort.load() || d.socket.load() < 0 || platform::monotonicMs() >= end) return false;
    platform::sleepMs(10);
  }
}

void releaseRTPthread(DeviceRecord& d) {
  if (d.audio.rtp.running())
    debugText("releaseRTPthread: Releasing RTP thread for socket %d (%d) '%s'", d.socket.load(),
              d.deviceId.load(), d.name().c_str());
  endRTPthread(d);
  clearRtpSendList(d);
  d.audio.rtpAudio = false;
}

void buildRtpStartFrame(std::uint8_t out[11], int code, int toPort, std::uint32_t address, int fromPort) {
  out[0] = DLE;
  out[1] = wire(HostCommand::RtpSpeakerFrom);
  out[2] = static_cast<std::uint8_t>(code);
  out[3] = static_cast<std::uint8_t>(toPort);
  out[4] = static_cast<std::uint8_t>(toPort >> 8);
  // Copied as it lies in memory, so an address in network order stays in that order, unlike the
  // ports around it.
  std::memcpy(out + 5, &address, 4);
  // Port 20002 is 0x4E22 and goes out as 22 4E.
  out[9] = static_cast<std::uint8_t>(fromPort);
  out[10] = static_cast<std::uint8_t>(fromPort >> 8);
}

}  // namespace tarnbridge
