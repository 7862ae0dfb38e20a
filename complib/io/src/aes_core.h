// The AES block cipher core: key expansion, the equivalent inverse cipher's
// schedule, and the block loops of ECB and CBC. Round keys are 32-bit words
// holding four key bytes most significant first, as the standard writes
// them. Two paths run the blocks: the table-driven one every processor runs
// (it is not constant-time: its table lookups depend on the data) and one
// on the processor's AES instructions where they exist, preferred when
// present. aes_paths.cpp picks between them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace complib::aes {

struct Schedule {
  std::uint32_t rk[60] = {};
  int rounds = 0;
};

// FIPS-197 key expansion of a 16-, 24- or 32-byte key; false for another
// length.
bool expandKey(const std::uint8_t* key, int keyBytes, Schedule& out);
// Turns a forward schedule into the equivalent inverse cipher's: round keys
// 1 to rounds - 1 go through InvMixColumns (in place, same order).
void invertSchedule(Schedule& s);

// Block loops over n whole blocks. Encryption takes a forward schedule,
// decryption an inverted one. The CBC loops update iv to the last
// ciphertext block. in and out may be the same memory.
struct Path {
  const char* name;
  bool (*usable)();  // null: every processor
  void (*ecbEncrypt)(const Schedule&, const std::uint8_t* in, std::uint8_t* out, std::size_t n);
  void (*ecbDecrypt)(const Schedule&, const std::uint8_t* in, std::uint8_t* out, std::size_t n);
  void (*cbcEncrypt)(const Schedule&, std::uint8_t iv[16], const std::uint8_t* in, std::uint8_t* out,
                     std::size_t n);
  void (*cbcDecrypt)(const Schedule&, std::uint8_t iv[16], const std::uint8_t* in, std::uint8_t* out,
                     std::size_t n);
};

extern const Path kTablePath;
// Null where the processor family has no AES instructions.
extern const Path* const kHardwarePath;

// The path in use (the best usable one unless a test has chosen another).
const Path& currentPath();

}  // namespace complib::aes
