// The RTP receive path against a small fake device list: the first input
// byte picks the sender (one of three endpoints or a stranger), the rest is
// the datagram. It is routed as the shared socket routes it, then handed to
// processRTP as the connection thread does; the payload delivered never
// exceeds the datagram and goes only to the endpoint that sent it.
#include <arpa/inet.h>

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "devices/device_record.h"
#include "rtp/rtp_receive.h"

using namespace tarnbridge;

namespace {

std::vector<DevicePtr> makeDevices() {
  std::vector<DevicePtr> v;
  for (int k = 0; k < 3; ++k) {
    auto d = std::make_shared<DeviceRecord>();
    d->deviceId = 10 + k;
    d->updateIdentity([&](DeviceIdentity& id) {
      id.address.sin_family = AF_INET;
      id.address.sin_addr.s_addr = htonl(0x0A4D0102 + std::uint32_t(k / 2));  // two share an address
    });
    // The first two are connected (a connection has its stream buffers); the
    // third is known from discovery only and must drop what it is sent.
    if (k < 2) d->makeStreamBuffers();
    d->rtp.devicePort = 30000 + 2 * k;
    d->rtp.open = true;
    d->tcp.talkMode = true;
    d->tcp.audioFormat = k == 1 ? 7 : 1;
    v.push_back(d);
  }
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static std::vector<DevicePtr> devices = makeDevices();
  if (size == 0) return 0;
  int who = data[0] % 4;
  std::vector<std::uint8_t> exact(data + 1, data + size);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = who < 3 ? devices[std::size_t(who)]->address().sin_addr.s_addr : htonl(0x0A4D0109);
  from.sin_port = htons(std::uint16_t(who < 3 ? 30000 + 2 * who : 30000));
  bool routed = processSharedRTP(devices, exact.data(), exact.size(), from);
  if (routed != (who < 3)) __builtin_trap();
  for (std::size_t k = 0; k < devices.size(); ++k) {
    DeviceRecord& d = *devices[k];
    std::list<RtpLink::Packet> queued;
    {
      std::lock_guard<std::mutex> g(d.rtp.sharedLock);
      queued.swap(d.rtp.shared);
      d.rtp.sharedBytes = 0;
    }
    if (!queued.empty() && int(k) != who) __builtin_trap();
    for (RtpLink::Packet& p : queued) {
      int r = processRTP(d, p.bytes.data(), p.bytes.size(), p.from);
      if ((r > 0 && r > int(p.bytes.size()) - 12) || r < kRtpMalformed) __builtin_trap();
    }
    d.tcp.micCount = 0;
  }
  // A stranger's packet given to a device straight is refused.
  if (who != 0 && processRTP(*devices[0], exact.data(), exact.size(), from) != kRtpNotFromDevice)
    __builtin_trap();
  return 0;
}
