/*
 * Turns received RTP datagrams into microphone data. A connection's step reads its own socket and
 * matches each sender against its device. A match goes to the microphone buffer; any other packet
 * is queued on the record of the device that sent it, for that device's own step to take. The
 * queue is the meeting point between threads and has its own lock, so a packet's audio is handled
 * by the step of the device it belongs to.
 */
#include "rtp/rtp_receive.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <list>

#include "devices/device_list.h"
#include "protocol/rtp_packet.h"
#include "runtime/events.h"
#include "devices/mic_audio.h"

namespace tarnbridge {

namespace {

constexpr int kReadsPerStep = 64;  // datagrams one step takes from the socket

bool sentBy(const DeviceRecord& d, const sockaddr_in& from) {
  // A port of 0 means none is known yet, and nothing matches it. The addresses are compared in
  // network order, the ports in host order.
  int port = d.rtp.devicePort.load();
  return port != 0 && from.sin_addr.s_addr == d.address().sin_addr.s_addr && ntohs(from.sin_port) == port;
}

}  // namespace

int processRTP(DeviceRecord& d, const std::uint8_t* data, std::size_t length, const sockaddr_in& from) {
  if (!sentBy(d, from)) return kRtpNotFromDevice;
  RtpPacket p;
  if (!parseRtpPacket(data, length, &p)) {
    debugText("processRTP: Dropped %zu bytes that are no RTP packet for socket %d (%d)", length,
              d.socket.load(), d.deviceId.load());
    return kRtpMalformed;
  }
  TcpLink& t = d.tcp;
  int code = rtpMicCode(p.header.payloadType);
  int expected = t.audioFormat.load();
  // Tested before the format, so packets that come while the endpoint isn't talking are dropped
  // without a line.
  if (!t.talkMode) return 0;
  if (!d.stream) {
    // Only a connection gathers microphone data: a record known from
    // discovery alone has nowhere to put it.
    debugText("processRTP: Dropped MIC data for socket %d (%d), which has no connection", d.socket.load(),
              d.deviceId.load());
    return 0;
  }
  // A code of 0 is refused even when the expected format is 0 too, so two unset values don't count
  // as a match.
  if (code == 0 || code != expected) {
    debugText("processRTP: Received packet bad audio type expecting %d received %d (rtp=%d)", expected, code,
              p.header.payloadType);
    return 0;
  }
  for (std::size_t k = 0; k < p.payloadLength; ++k) putMicData(d, p.payload[k]);
  return int(p.payloadLength);
}

DevicePtr rtpOwner(const std::vector<DevicePtr>& devices, const sockaddr_in& from) {
  // The first match wins. Records without an open RTP side are passed over even if their address
  // and port fit.
  for (const DevicePtr& d : devices)
    if (d && d->rtp.open.load() && sentBy(*d, from)) return d;
  return nullptr;
}

void queueSharedRTP(DeviceRecord& d, const std::uint8_t* data, std::size_t length, const sockaddr_in& from) {
  RtpLink& r = d.rtp;
  bool dropped = false;
  {
    std::lock_guard<std::mutex> g(r.sharedLock);
    r.shared.push_back({std::vector<std::uint8_t>(data, data + length), from});
    r.sharedBytes += length;
    // The newest packet stays even when it alone exceeds the cap, so the queue is never emptied
    // here.
    while (r.sharedBytes > kRtpSharedQueueBytes && r.shared.size() > 1) {
      r.sharedBytes -= r.shared.front().bytes.size();
      r.shared.pop_front();
      dropped = !r.dropReported;
      r.dropReported = true;
    }
  }
  if (dropped)
    debugText("processSharedRTP: Dropped the oldest shared RTP packets for socket %d (%d), nobody took them",
              d.socket.load(), d.deviceId.load());
}

bool processSharedRTP(const std::vector<DevicePtr>& devices, const std::uint8_t* data, std::size_t length,
                      const sockaddr_in& from) {
  DevicePtr d = rtpOwner(devices, from);
  if (!d) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    debugText("processSharedRTP: Could not find record for RTP at %s:%d", text, ntohs(from.sin_port));
    return false;
  }
  queueSharedRTP(*d, data, length, from);
  return true;
}

bool processSharedRTP(const std::uint8_t* data, std::size_t length, const sockaddr_in& from) {
  // Takes a new device snapshot for each packet; a caller with many packets can pass one list to
  // the other form.
  return processSharedRTP(deviceSnapshot(), data, length, from);
}

void doRtpWork(DeviceRecord& d) {
  int sock = d.tcp.rtpSocket;
  if (sock < 0) return;
  bool got = false;
  std::uint8_t buf[4096];
  std::vector<DevicePtr> devices;
  // The bound keeps a busy socket from holding the connection thread: after 64 datagrams the rest
  // wait for the next step.
  for (int k = 0; k < kReadsPerStep; ++k) {
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    ssize_t n =
        recvfrom(sock, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLength);
    // With MSG_DONTWAIT an empty socket ends the loop here, as does any other error. A datagram of
    // zero bytes goes on and is judged by processRTP.
    if (n < 0) break;
    if (processRTP(d, buf, std::size_t(n), from) == kRtpNotFromDevice) {
      // Another device's packet that reached this socket of the shared port.
      if (devices.empty()) devices = deviceSnapshot();
      // The snapshot is taken at the first foreign packet and kept for the rest of the step, so a
      // step without such packets doesn't pay for it.
      processSharedRTP(devices, buf, std::size_t(n), from);
    } else {
      got = true;
    }
  }
  std::list<RtpLink::Packet> queued;
  {
    std::lock_guard<std::mutex> g(d.rtp.sharedLock);
    // The swap empties the queue in one move, so other threads can add packets while these are
    // processed without the lock.
    queued.swap(d.rtp.shared);
    d.rtp.sharedBytes = 0;
    // Lets the next overflow be logged again, now that the queue has been taken.
    d.rtp.dropReported = false;
  }
  for (RtpLink::Packet& p : queued)
    if (processRTP(d, p.bytes.data(), p.bytes.size(), p.from) > 0) got = true;
  // One call after both sources, so the step's audio is handed on together and not packet by
  // packet.
  if (got) sendMicData(d);
}

}  // namespace tarnbridge
