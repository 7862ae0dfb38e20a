// The endpoint configuration record (IcomConfig) as far as the library
// reads it, and the fixed sizes of the other records it carries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarnbridge {

namespace icom {
inline constexpr size_t kMaxSize = 1024;
inline constexpr size_t kMac = 0;
inline constexpr size_t kAddress = 7;
inline constexpr size_t kVersion = 40;
inline constexpr size_t kSubVersion = 41;
inline constexpr size_t kName = 46;
inline constexpr size_t kNameSize = 48;  // characters, without the NUL
inline constexpr size_t kPasswordFlags = 113;
inline constexpr uint8_t kPasswordInUse = 0x40;
inline constexpr size_t kFirmwareThird = 115;
inline constexpr size_t kFirmwareBuild = 122;
inline constexpr size_t kPassword = 152;
inline constexpr size_t kPasswordSize = 15;  // characters, without the NUL
inline constexpr size_t kSipFlags = 192;
inline constexpr uint8_t kSipAllowed = 0x01;
// Smallest valid length of any version: a record is at least this long.
inline constexpr size_t kMinSize = 42;
}  // namespace icom

inline constexpr size_t kAudioProfileSize = 462;
inline constexpr size_t kImi2PayloadSize = 342;
inline constexpr size_t kImiwPayloadSize = 522;

// Valid length of a record of version `version`, sub-version `sub`.
int icomConfigLength(uint8_t version, uint8_t sub);
// The same from a record's own version bytes (bytes 40 and 41, which every
// record of at least icom::kMinSize bytes holds).
inline int icomConfigLength(const uint8_t* record) {
    return icomConfigLength(record[icom::kVersion], record[icom::kSubVersion]);
}

// Bounded copies of the record's texts: the location name (at most 48
// characters) and the password (at most 15); both stop at a NUL or at the
// end of their field, whichever comes first, and never read past `size`.
std::string recordName(const uint8_t* record, size_t size);
std::string recordPassword(const uint8_t* record, size_t size);

// Firmware number of a full (1024-byte) record copy: bytes 40, 41, 115, 122.
uint32_t recordFirmwareNumber(const uint8_t* record1024);

}  // namespace tarnbridge
