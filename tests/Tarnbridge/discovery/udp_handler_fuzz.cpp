// Fuzzes the whole path of a received datagram: classification, the
// handlers (device records, challenge answers) and their log lines. No
// adapter list is built, so nothing is sent anywhere.
#include <cstdint>
#include <cstring>
#include <vector>

#include "discovery/discovery.h"
#include "runtime/session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static tarnbridge::ZuSession session;
  static bool ready = [] {
    const uint8_t mac[6] = {0x02, 0x54, 0x42, 0x00, 0x00, 0x01};
    session.passwords.create(mac, "Front Door", "pw");
    uint8_t rec[1024] = {0x02, 0x54, 0x42, 0x00, 0x00, 0x01};
    rec[40] = 8;
    session.passwords.keepRecord(mac, rec, sizeof rec);
    return true;
  }();
  (void)ready;
  // An exact-size copy, so a read past the end is caught.
  std::vector<uint8_t> copy(data, data + size);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_port = htons(1459);
  from.sin_addr.s_addr = htonl(0x0a4d0102);
  tarnbridge::ProcessUDPRecv(session, copy.data(), copy.size(), from, 1);
  // The challenge limit would stop the answers after eleven; keep them coming.
  session.passwords.resetChallengeCounts();
  return 0;
}
