// Secure random bytes from the system's cryptographic generator.
#pragma once

namespace complib {

class SecureRandom {
 public:
  virtual ~SecureRandom() = default;

  // Fills count bytes at buffer with secure random data. False for a
  // negative count, a null buffer, or when the generator is not available
  // or fails (the buffer's contents are then unspecified).
  static bool fillSecureRandom(int count, void* buffer);
};

}  // namespace complib
