/*
 * Copies texts and the firmware number out of a raw configuration record; only the text readers
 * take its size.
 */
#include "records/config_record.h"

#include <cstring>

namespace tarnbridge {

namespace {
std::string boundedText(const uint8_t* record, size_t size, size_t offset, size_t limit) {
  if (size <= offset) return {};
  // The test above keeps this unsigned subtraction from wrapping. Size 100, offset 90 and limit 48
  // give 10.
  size_t room = size - offset < limit ? size - offset : limit;
  const char* p = reinterpret_cast<const char*>(record + offset);
  return std::string(p, strnlen(p, room));
}
}  // namespace

std::string recordName(const uint8_t* record, size_t size) {
  return boundedText(record, size, ZU_REC_NAME, ZU_REC_NAME_SIZE);
}

std::string recordDevicePassword(const uint8_t* record, size_t size) {
  return boundedText(record, size, ZU_REC_DEVICE_PASSWORD, ZU_REC_DEVICE_PASSWORD_SIZE);
}

uint32_t recordFirmwareNumber(const uint8_t* r) {
  // Bytes 5, 2, 1 and 9 give 0x05020109. The casts keep a high first byte out of a signed shift.
  return uint32_t(r[ZU_REC_VERSION]) << 24 | uint32_t(r[ZU_REC_SUB_VERSION]) << 16 |
         uint32_t(r[ZU_REC_FIRMWARE_THIRD]) << 8 | uint32_t(r[ZU_REC_FIRMWARE_FOURTH]);
}

}  // namespace tarnbridge
