// A session's shared RTP port: one socket on the any-address that every
// device of the session uses for RTP, and the thread that reads it and
// routes each packet to the device that sent it.
#pragma once

namespace tarnbridge {

struct ZuSession;

// Ends the session's shared RTP (thread, socket, port, enabled flag).
void releaseSharedRtp(ZuSession& s);
// Releases the current shared port, then, with enable, claims the port,
// binds it and starts threadSharedRTP: 0, ZU_ERR_SOCKET (port in use or
// bind failure), ZU_ERR_THREAD; ZU_ERR_BUSY from a callback on the shared
// thread itself; ZU_ERR_SESSION once the session is closed.
int configureSharedRtp(ZuSession& s, int port, int enable);

}  // namespace tarnbridge
