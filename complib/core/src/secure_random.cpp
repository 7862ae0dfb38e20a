// Secure random bytes through the library's provider wrappers.
#include "complib/core/secure_random.h"

#include <atomic>
#include <cstddef>

#include "complib/core/library_globals.h"
#include "complib/core/testing/random_testing.h"

namespace complib {

namespace {
std::atomic<bool> g_fillFails{false};
}  // namespace

namespace random_testing {
void setSecureFillFails(bool fail) noexcept {
  g_fillFails.store(fail);
}
}  // namespace random_testing

// The provider is acquired and released within each call, also when generating fails, so no handle
// is kept between calls. A count of 0 still needs a non-null buffer and a working provider to
// return true.
bool SecureRandom::fillSecureRandom(int count, void* buffer) {
  if (count < 0 || buffer == nullptr) return false;
  if (g_fillFails.load()) return false;
  const CryptProvider provider = acquireCryptProvider();
  if (provider == 0) return false;
  const bool ok = cryptGenRandom(provider, static_cast<std::size_t>(count), buffer);
  releaseCryptProvider(provider);
  return ok;
}

}  // namespace complib
