// Fuzzes the classifier of received datagrams and the log line of the
// accepted ones: neither may read past the datagram.
#include <cstdint>
#include <cstring>
#include <vector>

#include "discovery/udp_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so a read past the end is caught.
  std::vector<uint8_t> copy(data, data + size);
  tarnbridge::UdpClassified c = tarnbridge::classifyDatagram(copy.data(), copy.size());
  if (c.accepted) {
    if (4 + c.payloadSize + c.extraBytes != size) __builtin_trap();
    std::string line = tarnbridge::describeDatagram(c, copy.data(), copy.size(), 1);
    (void)line;
  }
  return 0;
}
