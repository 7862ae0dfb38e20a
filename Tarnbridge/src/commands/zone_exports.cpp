// Zone controller exports: select a zone group, send a zone frame, read or
// write a register of the controller.
#include <cstring>

#include "commands/command_support.h"

using namespace tarnbridge;

namespace {

constexpr int kZoneFrameSize = 12;
constexpr int kZoneGroups = 10;
constexpr std::uint32_t kAnswerZcRegister = 8;
// Sub-codes of the host's ZoneController frame.
constexpr std::uint8_t kSelectGroup = 0, kZoneFrame = 1;

}  // namespace

extern "C" {

TARNBRIDGE_API int ZuZCSelectZoneGroup(int handle, int id, int group) {
  if (!findSession(handle)) return ZU_ERR_SESSION;
  if (id <= 0) return ZU_ERR_NO_DEVICE;
  if (group < 0 || group >= kZoneGroups) return ZU_ERR_RANGE;
  CommandTarget t = findTarget(handle, id, Lookup::Live);
  if (t.error) return t.error;
  DeviceRecord& d = t.d();
  std::uint8_t f[5] = {DLE, wire(HostCommand::ZoneController), kSelectGroup, 1, std::uint8_t(group)};
  if (int r = sendCommand(d, f, 5)) return r;
  debugText("ZuZCSelectZoneGroup: Set Zone group to %d for socket %d", group, d.deviceId.load());
  return ZU_SUCCESS;
}

TARNBRIDGE_API int ZuZCSetZoneFrame(int handle, int id, const uint8_t* frame, int size) {
  if (!findSession(handle)) return ZU_ERR_SESSION;
  if (id <= 0) return ZU_ERR_NO_DEVICE;
  if (size != kZoneFrameSize || !frame) return ZU_ERR_RANGE;
  CommandTarget t = findTarget(handle, id, Lookup::Live);
  if (t.error) return t.error;
  DeviceRecord& d = t.d();
  std::uint8_t f[4 + kZoneFrameSize] = {DLE, wire(HostCommand::ZoneController), kZoneFrame, kZoneFrameSize};
  std::memcpy(f + 4, frame, kZoneFrameSize);
  if (int r = sendCommand(d, f, sizeof f)) return r;
  debugText("ZuZCSetZoneFrame: Sent Zone Frame to socket %d", d.deviceId.load());
  return ZU_SUCCESS;
}

TARNBRIDGE_API int ZuZCReadWriteReg(int handle, int id, int write, int reg, int* value) {
  if (!findSession(handle)) return ZU_ERR_SESSION;
  if (id <= 0) return ZU_ERR_NO_DEVICE;
  if (write < 0 || write > 1 || !value) return ZU_ERR_RANGE;
  // The register and a written value are one byte each of the frame.
  if (reg < 0 || reg > 0xff || (write == 1 && (*value < 0 || *value > 0xff))) return ZU_ERR_RANGE;
  CommandTarget t = findTarget(handle, id, Lookup::Live);
  if (t.error) return t.error;
  DeviceRecord& d = t.d();
  std::uint8_t f[5] = {DLE, wire(HostCommand::ZcRegister), std::uint8_t(write), std::uint8_t(reg),
                       std::uint8_t(*value)};
  // Only the answer that names this register is taken.
  return askForAnswer(d, kAnswerZcRegister, reg & 0xff, f, 5, [&](int v) { *value = v; });
}

}  // extern "C"
