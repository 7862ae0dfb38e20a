// The command-stream reader fed arbitrary bytes in arbitrary chunk sizes.
// Input: byte 0 picks the starting state and reader modes, byte 1 the
// chunk-size seed (its top bit: the endpoint has a hook switch); the rest
// is the stream. Key debounce settings for every endpoint (key 5), for the
// fuzzed endpoint's MAC (key 6) and a masked key (7) are in place, so key
// reports reach the debounce paths.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Tarnbridge.h"

#include "devices/key_debounce.h"
#include "devices/device_list.h"
#include "devices/device_record.h"
#include "discovery/library_adapters.h"
#include "tcp/framing.h"
#include "tcp/timings.h"

using namespace tarnbridge;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static bool once = [] {
    connectionTimings().oldDevicePauseMs = 0;
    // Made now, as any ZuOpen would, so it is gone before the library's
    // exit-time stop (which uses it) runs.
    adapterList();
    static const std::uint8_t all[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    static const std::uint8_t mac[6] = {0x02, 0x54, 0x42, 0x00, 0x00, 0x01};
    int handle = 0, flags = 0;
    ZuOpen(&handle, &flags, nullptr, nullptr);
    ZuDebounceDeviceKey(handle, all, 5, 1);
    ZuDebounceDeviceKey(handle, mac, 6, 2);
    ZuDebounceDeviceKey(handle, mac, 7, -1);
    return true;
  }();
  (void)once;
  if (size < 2) return 0;
  static const int states[] = {STATE_NOTHING,       STATE_WAITING,        STATE_CONNECTED,
                               STATE_WAIT_RESPONSE, STATE_TEST_RECONNECT, STATE_RUNNING};
  DevicePtr d = newDeviceRecord("fuzz");
  d->deviceId = 1;
  d->state = states[(data[0] & 0x7) % 6];
  d->tcp.talkMode = (data[0] & 0x08) != 0;
  d->tcp.dleAudio = (data[0] & 0x10) != 0;
  d->tcp.matchArmed = (data[0] & 0x20) != 0;
  d->identity.status = (data[0] >> 6) + 1;
  const std::uint8_t mac[6] = {0x02, 0x54, 0x42, 0x00, 0x00, 0x01};
  d->updateIdentity([&](DeviceIdentity& who) { std::memcpy(who.mac, mac, 6); });
  d->tcp.hookCapable = (data[1] & 0x80) != 0;
  d->tcp.hookReports = d->tcp.hookCapable.load();
  std::uint32_t seed = data[1] * 2654435761u + 1;
  const std::uint8_t* p = data + 2;
  std::size_t left = size - 2;
  while (left > 0) {
    seed = seed * 1103515245u + 12345u;
    std::size_t chunk = 1 + (seed >> 16) % 1500;
    if (chunk > left) chunk = left;
    processChunk(*d, p, static_cast<int>(chunk));
    p += chunk;
    left -= chunk;
  }
  if (d->firstBadGuard() != 0) __builtin_trap();
  if (d->carryLen < 0 || d->carryLen >= kCarryOverSize) __builtin_trap();
  return 0;
}
