// Who and where the process runs: the effective user's login name and the
// machine's host name.
#pragma once

#include <string>

namespace platform {

// Login name of the effective user (from the password database). False,
// with `out` empty, when the user has no entry.
bool userName(std::string& out);

// The machine's host name. False, with `out` empty, when it cannot be read.
bool hostName(std::string& out);

} // namespace platform
