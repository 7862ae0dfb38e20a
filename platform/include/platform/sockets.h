// Getting the process ready for sockets.
#pragma once

namespace platform {

// Prepares the process for socket use, once at start-up: a write to a
// connection whose peer has gone gives the writer an error instead of
// ending the process. False when that cannot be arranged or no IPv4
// datagram socket can be opened.
bool startSockets();

// Ends the stream connection on fd with a reset instead of an orderly end:
// the peer sees an error, never an end of data, and bytes not yet sent are
// dropped. The descriptor stays open (a later close sends nothing more);
// readers and writers of it get an error from then on. Does nothing to a
// descriptor that is not a connected stream socket. For a descriptor that
// only the calling thread uses; where other threads may be reading it, use
// resetOnClose.
void resetConnection(int fd);
// The connection on fd ends with a reset when the descriptor is closed.
void resetOnClose(int fd);
// Whether resetOnClose was asked for fd: it must then not be shut down for
// writing first, which would end it in order.
bool closesWithReset(int fd);

// Bounds the time data sent on the stream connection fd may stay
// unacknowledged by the peer: once bytes have waited that many
// milliseconds for their acknowledgement, the connection fails, and its
// readers and writers get an error (a timeout). A link that died without an
// end (a cable pulled, a peer switched off) is then found by the next
// bytes sent, instead of after the system's many minutes of retries. False
// when the bound cannot be set.
bool boundUnacknowledgedTime(int fd, int milliseconds);

// Bytes written to the stream connection on fd that its peer has not
// acknowledged yet (on their way, or still waiting to be sent): 0 once the
// peer has all of them. -1 when fd is not a connected stream socket.
int unacknowledgedBytes(int fd);

}  // namespace platform
