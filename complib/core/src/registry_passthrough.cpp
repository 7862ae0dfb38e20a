// The two classic registry calls the library forwards unchanged: they open
// and create keys through the settings store's handle layer.
#include "complib/core/library_globals.h"

#include "platform/reg_handle.h"

namespace complib {

std::int32_t regOpenKeyExA(RegKeyHandle key, const char* subKey, std::uint32_t /*options*/,
                           std::uint32_t access, RegKeyHandle* result) {
  return platform::regOpenKey(key, subKey, access, result);
}

std::int32_t regCreateKeyExA(RegKeyHandle key, const char* subKey, std::uint32_t /*reserved*/,
                             const char* /*keyClass*/, std::uint32_t /*options*/, std::uint32_t access,
                             const void* /*security*/, RegKeyHandle* result, std::uint32_t* disposition) {
  bool created = false;
  const std::int32_t rc = platform::regCreateKey(key, subKey, access, result, &created);
  if (disposition && rc == platform::kRegSuccess) *disposition = created ? 1u : 2u;
  return rc;
}

}  // namespace complib
