// The proxy a program is told to use through its environment: the
// "<protocol>_proxy" variable (as written in lower case, then in upper
// case), else "all_proxy".
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The proxy for the protocol ("http", "https", "ftp", ...; any case), or ""
// when none is set. An empty protocol asks for the general one only.
std::string environmentProxy(std::string_view protocol);

}  // namespace platform
