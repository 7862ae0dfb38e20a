// A device's RTP side: its ports (host order), its socket and the packets
// the session's shared socket received for it.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <vector>

namespace tarnbridge {

// Packets waiting for one device on the shared socket are capped at about a
// second of audio; beyond it the oldest go.
constexpr std::size_t kRtpSharedQueueBytes = 8000 + 50 * 12;

struct RtpLink {
  // The local port of the device's RTP socket (a pool port or the
  // session's shared port) and the endpoint's own RTP port (the same
  // number unless ZuRTPIcomConfig set it).
  std::atomic<int> localPort{0};
  std::atomic<int> devicePort{0};
  std::atomic<bool> sharedPort{false};  // localPort is the session's shared port
  // The device takes RTP: its socket is open (the connection thread owns
  // the descriptor, in TcpLink::rtpSocket).
  std::atomic<bool> open{false};

  struct Packet {
    std::vector<std::uint8_t> bytes;
    sockaddr_in from{};
  };
  // Packets for this device read by another device's socket or the
  // shared socket, under sharedLock. A list: an empty one holds no memory
  // (most devices never get a packet this way, and an ended connection's
  // record waits a minute for the collector).
  std::mutex sharedLock;
  std::list<Packet> shared;
  std::size_t sharedBytes = 0;
  bool dropReported = false;
};

}  // namespace tarnbridge
