/*
 * Opens, uses and closes the UDP socket for one device's RTP. Setup takes the session's shared
 * port or one from the pool, then publishes the descriptor in the device record under the send
 * lock. The greeting and the release take that same lock, so the greeting cannot use a descriptor
 * that is being closed. A second release finds nothing to close or give back.
 */
#include "rtp/rtp_socket.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "discovery/library_adapters.h"
#include "rtp/port_pool.h"
#include "protocol/rtp_packet.h"
#include "runtime/events.h"
#include "runtime/session.h"

namespace tarnbridge {

namespace {

int bindAny(int port) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  local.sin_port = htons(std::uint16_t(port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    // close may overwrite errno, and the caller logs the bind error.
    int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

}  // namespace

bool canDeviceUseRtp(const DeviceRecord& d) {
  // Both bits must be set: 0x7 passes, while 0x4 leaves 0x4 after the mask and fails.
  return (d.capabilities.load() & 0x6) == 0x6;
}

bool doSetupUdpRtp(DeviceRecord& d, ZuSession& session) {
  RtpLink& r = d.rtp;
  int fd = -1, port = 0;
  if (session.sharedRtpEnabled.load() && session.sharedRtpPort.load()) {
    port = session.sharedRtpPort.load();
    fd = bindAny(port);
    // A failed bind to the shared port ends the setup; the pool is not tried instead.
    if (fd < 0) {
      debugText("doSetupUdpRtp: Unable to bind to shared port %d", port);
      port = 0;
    } else {
      r.sharedPort = true;
    }
  } else {
    RtpPortPool& pool = rtpPortPool();
    for (port = pool.getAvailable(); port != 0; port = pool.getAvailable()) {
      // testBind comes first because bindAny sets SO_REUSEADDR, with which Linux lets two UDP
      // sockets share a port if both set it. A port failing either step is marked bad; 0 from the
      // pool ends the search.
      if (testBind(htons(std::uint16_t(port))) && (fd = bindAny(port)) >= 0) {
        pool.bound(port);
        break;
      }
      pool.markBad(port);
    }
    r.sharedPort = false;
  }
  if (fd < 0) {
    debugText("doSetupUdpRtp:UDP Command Bind Failed for port %d, error = %d", port, errno);
    return false;
  }
  r.localPort = port;
  // A port already known for the endpoint is kept; otherwise it is taken to equal the local one.
  if (r.devicePort.load() == 0) r.devicePort = port;
  int sndbuf = 0;
  socklen_t len = sizeof sndbuf;
  ::getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, &len);
  debugText("doSetupUdpRtp: socket %d (%d) RTP socket %d has %d bytes in send buffer", d.socket.load(),
            d.deviceId.load(), fd, sndbuf);
  {
    platform::CsGuard g(d.sendLock);
    d.tcp.rtpSocket = fd;
    r.open = true;
  }
  return true;
}

bool sendRtpGreeting(DeviceRecord& d, ZuSession& session) {
  std::array<std::uint8_t, 6> mac = d.mac();
  RtpHeader h;
  h.payloadType = kRtpTypeGreeting;
  std::uint8_t packet[kRtpHeaderSize + 6];
  std::size_t n = buildRtpPacket(h, mac.data(), mac.size(), packet, sizeof packet);
  sockaddr_in to = d.address();
  to.sin_family = AF_INET;
  to.sin_port = htons(std::uint16_t(d.rtp.devicePort.load()));
  auto sendFrom = [&](int fd) {
    return fd >= 0 && ::sendto(fd, packet, n, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to),
                               sizeof to) == ssize_t(n);
  };
  {
    // Held across the send, since releasing the shared port closes its socket under this lock.
    // With sharing enabled, the result of this send is final: a failure does not fall back to the
    // device's own socket.
    std::lock_guard<std::mutex> g(session.sharedRtpLock);
    if (session.sharedRtpEnabled.load() && session.sharedRtpSocket >= 0)
      return sendFrom(session.sharedRtpSocket);
  }
  platform::CsGuard g(d.sendLock);
  return d.rtp.open.load() && sendFrom(d.tcp.rtpSocket);
}

void releaseRtpSocket(DeviceRecord& d) {
  RtpLink& r = d.rtp;
  {
    // Other threads send from the descriptor only under the send lock.
    platform::CsGuard g(d.sendLock);
    r.open = false;
    if (d.tcp.rtpSocket >= 0) ::close(d.tcp.rtpSocket);
    d.tcp.rtpSocket = -1;
  }
  // The exchange lets only one caller see the port, so it goes back once, after the close. A
  // shared port belongs to the session and is not released here.
  int port = r.localPort.exchange(0);
  if (port && !r.sharedPort.load()) rtpPortPool().release(port);
  std::lock_guard<std::mutex> g(r.sharedLock);
  r.shared.clear();
  r.sharedBytes = 0;
}

}  // namespace tarnbridge
