// A device's RTP side: its ports (host order) and the state of its stream.
#pragma once

#include <atomic>

namespace tarnbridge {

struct RtpLink {
  // The local port of the device's RTP socket (a pool port or the
  // session's shared port) and the endpoint's own RTP port (the same
  // number unless ZuRTPIcomConfig set it).
  std::atomic<int> localPort{0};
  std::atomic<int> devicePort{0};
};

}  // namespace tarnbridge
