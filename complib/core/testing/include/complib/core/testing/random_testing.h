// Hooks for the random source's tests: make the secure generator fail, so
// that the fallback seeding runs. Compiled into complib_core; only test
// programs see this header (they link complib_core_testing).
#pragma once

namespace complib::random_testing {

// While set, SecureRandom::fillSecureRandom fails (false, nothing written)
// for every caller. Process-wide.
void setSecureFillFails(bool fail) noexcept;

// setSecureFillFails(true) for the life of a scope.
class ScopedSecureFillFailure {
 public:
  ScopedSecureFillFailure() noexcept { setSecureFillFails(true); }
  ~ScopedSecureFillFailure() { setSecureFillFails(false); }
  ScopedSecureFillFailure(const ScopedSecureFillFailure&) = delete;
  ScopedSecureFillFailure& operator=(const ScopedSecureFillFailure&) = delete;
};

}  // namespace complib::random_testing
