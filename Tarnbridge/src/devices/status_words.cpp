/*
 * Builds the device status word inside updateIdentity, so that the word and its sequence change
 * together under the identity lock. setStatus stores the composed word while makeDeviceStatus only
 * returns it; the two SIP functions return a word with one field replaced, which takes effect once
 * storeStatus writes it.
 */
#include "devices/status_words.h"

#include "runtime/events.h"

namespace tarnbridge {

// Counts from 0 to 100000 and then wraps: 99999 goes to 100000, 100000 to 0.
void bumpStatusSequence(DeviceIdentity& identity) {
  if (identity.statusSequence + 1 > 100000)
    identity.statusSequence = 0;
  else
    ++identity.statusSequence;
}

void bumpStatusSequence(DeviceRecord& d) {
  d.updateIdentity([](DeviceIdentity& id) { bumpStatusSequence(id); });
}

namespace {
std::uint32_t composeStatus(DeviceIdentity& id, std::uint32_t base, bool inUse, bool onHook) {
  bumpStatusSequence(id);
  if (base == 0) return 0;
  // Keeps the time-out bit, the SIP fields and the other bits outside 0xC0FF. For example, status
  // 0x30E001 with base 3, in use and off hook, leaves 0x302000 and gives 0x30A003.
  std::uint32_t s = base | (id.status & ~0xC0FFu);
  if (inUse) s |= kStatusInUse;
  if (onHook) s |= kStatusOnHook;
  return s;
}
}  // namespace

std::uint32_t makeDeviceStatus(DeviceRecord& d, std::uint32_t base) {
  bool inUse = d.inUse.load() != 0;
  bool onHook = d.tcp.onHook.load() && d.tcp.hookReports.load();
  return d.updateIdentity([&](DeviceIdentity& id) { return composeStatus(id, base, inUse, onHook); });
}

void setStatus(DeviceRecord& d, std::uint32_t base) {
  bool inUse = d.inUse.load() != 0;
  bool onHook = d.tcp.onHook.load() && d.tcp.hookReports.load();
  d.updateIdentity([&](DeviceIdentity& id) { id.status = composeStatus(id, base, inUse, onHook); });
}

void storeStatus(DeviceRecord& d, std::uint32_t word) {
  d.updateIdentity([&](DeviceIdentity& id) { id.status = word; });
}

std::uint32_t sipInviteStatusWord(DeviceRecord& d, std::uint32_t value) {
  if (value > 15) debugText("sipInviteStatusWord: Invalid status > 0xf (0x%x)", value);
  return (value << 16) | (d.status() & ~0xF0000u);
}

std::uint32_t sipRegisterStatusWord(DeviceRecord& d, std::uint32_t value) {
  if (value > 15) debugText("sipRegisterStatusWord: Invalid status > 0xf (0x%x)", value);
  // Replaces bits 20-23 and keeps the rest: value 2 on 0x30A003 gives 0x20A003.
  return (value << 20) | (d.status() & 0xFF0FFFFFu);
}

std::uint32_t sipRegisterValue(int code) {
  switch (code) {
    case 0:
      return 0;
    case 1:
      return 1;
    case 2:
    case 100:
      return 3;
    case 10:
      return 2;
    default:
      return kNoSipStatus;
  }
}

std::uint32_t sipInviteValue(int code) {
  switch (code) {
    case 0:
      return 0;
    case 5:
    case 18:
    case 19:
      return 3;
    case 10:
    case 11:
      return 1;
    case 12:
    case 20:
      return 2;
    case 15:
      return 4;
    default:
      return kNoSipStatus;
  }
}

}  // namespace tarnbridge
