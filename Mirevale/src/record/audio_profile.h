// Audio profiles: the 462-byte block the endpoints exchange (also the
// stored profile of a list entry), and the row form the audio-profile
// dialogs work on.
//
//   0    6    MAC address of the endpoint
//   6    2    profile number, little-endian: 0xFFFF "None", 0 "Custom"
//   8    6    option bytes
//   14   64   name, code page 1252, NUL-terminated (at most 63 bytes)
//   78   384  128 pairs {register 16-bit little-endian, value 8-bit}; the
//             table ends at the first pair whose register and value are
//             both 0, and everything after it is zero
#pragma once

#include "record/device_list.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace mirevale {

inline constexpr std::size_t kAudioProfileMacOffset = ZU_PROFILE_MAC;
inline constexpr std::size_t kAudioProfileNumberOffset = ZU_PROFILE_NUMBER;
inline constexpr std::size_t kAudioProfileOptionsOffset = ZU_PROFILE_OPTIONS;
inline constexpr std::size_t kAudioProfileOptionsSize = 6;
inline constexpr std::size_t kAudioProfilePairsOffset = ZU_PROFILE_ENTRIES;
inline constexpr std::size_t kAudioProfileMaxPairs = ZU_PROFILE_ENTRY_COUNT;
// The longest name a block holds (the field keeps its terminator).
inline constexpr std::size_t kAudioProfileNameMax = kAudioProfileNameSize - 1;

inline constexpr int kProfileNone = 0xFFFF;
inline constexpr int kProfileCustom = 0;

struct AudioPair {
  std::uint16_t reg = 0;
  std::uint8_t value = 0;
  bool operator==(const AudioPair&) const = default;
};

// One profile as the dialogs list it.
struct AudioProfileRow {
  int number = kProfileNone;  // 0xFFFF "None", 0 "Custom", else 1-65534
  std::string name;           // code page 1252 bytes, at most 63
  std::array<std::uint8_t, kAudioProfileOptionsSize> options{};
  std::vector<AudioPair> pairs;  // at most 128, none of them 0/0
  bool operator==(const AudioProfileRow&) const = default;
};

// The profile number of a block.
int profileNumber(const AudioProfileBlock& b);
// The name of a block as code page 1252 bytes, bounded by its field.
std::string profileNameBytes(const AudioProfileBlock& b);
// Reads a block: the pairs up to the end marker (at most 128).
AudioProfileRow readProfileBlock(const AudioProfileBlock& b);
// Writes a block for the endpoint with this MAC (6 bytes). A longer name is
// cut to 63 bytes, pairs past 128 are dropped; the table is ended and
// zero-filled after its last pair.
AudioProfileBlock writeProfileBlock(const std::uint8_t* mac, const AudioProfileRow& row);

}  // namespace mirevale
