/*
 * Converts between the fixed-size profile block and the row the dialogs edit. Reading and writing
 * share the same offsets and the same end rule, a 0/0 pair, so a row within its limits comes back
 * unchanged after a write and a read. The row has no place for the MAC, so the caller supplies it
 * for each write.
 */
#include "record/audio_profile.h"

#include <algorithm>
#include <cstring>

namespace mirevale {

int profileNumber(const AudioProfileBlock& b) {
  return b[kAudioProfileNumberOffset] | (b[kAudioProfileNumberOffset + 1] << 8);
}

std::string profileNameBytes(const AudioProfileBlock& b) {
  const char* p = reinterpret_cast<const char*>(b.data() + kAudioProfileNameOffset);
  // A name that fills the field without a NUL ends at the field's last byte instead of running on
  // into the pairs.
  return std::string(p, strnlen(p, kAudioProfileNameSize));
}

AudioProfileRow readProfileBlock(const AudioProfileBlock& b) {
  AudioProfileRow row;
  row.number = profileNumber(b);
  row.name = profileNameBytes(b);
  std::memcpy(row.options.data(), b.data() + kAudioProfileOptionsOffset, kAudioProfileOptionsSize);
  for (std::size_t i = 0; i < kAudioProfileMaxPairs; ++i) {
    const std::uint8_t* p = b.data() + kAudioProfilePairsOffset + 3 * i;
    // Low byte first: the bytes 34 12 05 give reg 0x1234 and value 5.
    AudioPair pair{static_cast<std::uint16_t>(p[0] | (p[1] << 8)), p[2]};
    if (pair.reg == 0 && pair.value == 0) break;
    row.pairs.push_back(pair);
  }
  return row;
}

AudioProfileBlock writeProfileBlock(const std::uint8_t* mac, const AudioProfileRow& row) {
  // The zero fill does the terminating: the name copy leaves at least one 0 byte in its field, and
  // unused pair slots read as the end marker.
  AudioProfileBlock b{};
  std::memcpy(b.data() + kAudioProfileMacOffset, mac, 6);
  b[kAudioProfileNumberOffset] = static_cast<std::uint8_t>(row.number & 0xFF);
  b[kAudioProfileNumberOffset + 1] = static_cast<std::uint8_t>((row.number >> 8) & 0xFF);
  std::memcpy(b.data() + kAudioProfileOptionsOffset, row.options.data(), kAudioProfileOptionsSize);
  std::memcpy(b.data() + kAudioProfileNameOffset, row.name.data(),
              std::min(row.name.size(), kAudioProfileNameMax));
  const std::size_t n = std::min(row.pairs.size(), kAudioProfileMaxPairs);
  for (std::size_t i = 0; i < n; ++i) {
    // A 0/0 pair would end the table early: the rest would be lost.
    if (row.pairs[i].reg == 0 && row.pairs[i].value == 0) break;
    std::uint8_t* p = b.data() + kAudioProfilePairsOffset + 3 * i;
    p[0] = static_cast<std::uint8_t>(row.pairs[i].reg & 0xFF);
    p[1] = static_cast<std::uint8_t>(row.pairs[i].reg >> 8);
    p[2] = row.pairs[i].value;
  }
  return b;
}

}  // namespace mirevale
