// The endpoint configuration record (IcomConfig) as far as the library
// reads it. Its sizes, byte map and valid-length rule are the public
// TarnbridgeRecords.h, which hosts use too; this adds the library's bounded
// readers of its fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "TarnbridgeRecords.h"

namespace tarnbridge {

// Valid length of a record of version `version`, sub-version `sub`.
inline int icomConfigLength(uint8_t version, uint8_t sub) {
  return ZuIcomConfigLength(version, sub);
}
// The same from a record's own version bytes (bytes 40 and 41, which every
// record of at least ZU_ICOM_CONFIG_MIN bytes holds).
inline int icomConfigLength(const uint8_t* record) {
  return icomConfigLength(record[ZU_REC_VERSION], record[ZU_REC_SUB_VERSION]);
}

// Bounded copies of the record's texts: the location name (at most 48
// characters) and the device's own password (at most 15; not the SIP
// password); both stop at a NUL or at the end of their field, whichever
// comes first, and never read past `size`.
std::string recordName(const uint8_t* record, size_t size);
std::string recordDevicePassword(const uint8_t* record, size_t size);

// Firmware number of a full (1024-byte) record copy: bytes 40, 41, 115, 122.
uint32_t recordFirmwareNumber(const uint8_t* record1024);

}  // namespace tarnbridge
