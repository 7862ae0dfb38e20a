// The library's random source: one process-wide R250 shift-register
// generator (250 words of 32 bits) behind a lock, seeded from the secure
// generator on first use. It is fast and good enough for nonces, boundary
// strings and jitter; it is not a cryptographic generator.
//
// The class has no members: callers use its static functions, or build one
// on the stack and call them through it; all state is shared.
//
// Seeding: the 250 words come from SecureRandom::fillSecureRandom; when
// that fails, from the C library's rand() seeded with the tick count and
// the thread, 15 bits a draw. Then 32 of the words get forced bits so that
// the register's words stay linearly independent.
//
// After shutdown (once, permanent) nextWord gives 0, randomInt gives low
// and the byte functions append nothing.
#pragma once

#include <cstdint>

namespace complib {

class ByteBuffer;

class RandomSource {
 public:
  // The next 32-bit word of the register.
  static std::uint32_t nextWord();
  // A number from low to high inclusive, every value equally likely (the
  // full 32-bit range included). low for low == high, without drawing;
  // high when low > high.
  static std::uint32_t randomInt(std::uint32_t low, std::uint32_t high);
  // Appends count random bytes (nothing for count <= 0).
  static void appendRandomBytes(int count, ByteBuffer& out);
  // Appends count random bytes none of which is 0 (nothing for count <= 0).
  static void appendNonZeroRandomBytes(int count, ByteBuffer& out);
  // Seeds the register again; the seed is used only when the secure
  // generator fails (it then seeds rand()).
  static void reseed(std::uint32_t seed);
  // The same with the tick count as the seed.
  static void reseedFromTicks();
  // Switches the source off for good.
  static void shutdown();
};

}  // namespace complib
