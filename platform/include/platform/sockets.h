// Getting the process ready for sockets.
#pragma once

namespace platform {

// Prepares the process for socket use, once at start-up: a write to a
// connection whose peer has gone gives the writer an error instead of
// ending the process. False when that cannot be arranged or no IPv4
// datagram socket can be opened.
bool startSockets();

}  // namespace platform
