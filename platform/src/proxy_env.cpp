/*
 * Picks a proxy setting from the environment: for "http" it tries http_proxy, HTTP_PROXY and then
 * all_proxy, stopping at the first that is not empty. An unset variable counts as empty, and an
 * empty protocol goes straight to all_proxy.
 */
#include "platform/proxy_env.h"

#include <cctype>
#include <cstdlib>

namespace platform {

namespace {

std::string variable(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  return v ? std::string(v) : std::string();
}

}  // namespace

std::string environmentProxy(std::string_view protocol) {
  if (!protocol.empty()) {
    std::string lower, upper;
    for (char c : protocol) {
      lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    std::string v = variable(lower + "_proxy");
    if (v.empty()) v = variable(upper + "_PROXY");
    if (!v.empty()) return v;
  }
  return variable("all_proxy");
}

}  // namespace platform
