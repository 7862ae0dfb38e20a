// The STUN listener: a library-wide UDP port on which endpoints may probe
// the host with binding requests. Requests are received and checked; none
// is answered (nothing needs an answer, and an unauthenticated responder
// would only add reflection traffic).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnbridge {

constexpr std::size_t kStunHeaderSize = 20;
constexpr std::size_t kStunReadSize = 128;

// Whether a datagram has the shape of a binding request: at least the
// 20-byte header, the top two bits of the message type clear, the magic
// cookie 0x2112A442, a message length that is a multiple of 4 and at most
// 368 (all big-endian). Reads nothing past `length`.
bool isStunRequestShape(const std::uint8_t* bytes, std::size_t length);

// Stops the listener if it runs (the last ZuClose and unloading do).
void stopStun();
// Makes the listener's state now; the application object calls it while it
// is constructed so that the state outlives the application's clean-up.
void prepareStunListener();
// Datagrams checked and passing since the listener started (for tests),
// and whether its thread runs.
std::uint64_t stunChecked();
std::uint64_t stunPassed();
bool stunRunning();

}  // namespace tarnbridge
