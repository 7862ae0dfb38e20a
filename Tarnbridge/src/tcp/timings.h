// Time-outs of a TCP connection, in milliseconds. The defaults are the
// library's; tests shorten them.
#pragma once

namespace tarnbridge {

struct ConnectionTimings {
  int identifyMs = 10000;        // MAC and name after connecting; name re-requests
  int authenticationMs = 10000;  // the endpoint's digest answer
  int handshakeMs = 60000;       // from connecting to running, at most (three name
                                 // re-requests and the digest answer fit in it)
  int noMacPauseMs = 500;        // after 0x10 0x08, before closing
  int oldDevicePauseMs = 500;    // between the two frames to an old device
  int pingSilenceMs = 10000;     // silence before a ping (no keep-alive capability)
  int keepAliveExtraMs = 5000;   // added to the session's keep-alive interval
  int pingErrorRetryMs = 3000;   // silence before retrying after a ping error
  int pingAnswerMs = 5000;       // the endpoint's answer to a ping it must answer
  int badPingMs = 5000;          // a socket that takes no ping for this long is closed
  int deadLinkMs = 13000;        // data unacknowledged for this long ends the connection (a link
                                 // that died finds its end on the next ping); the system sees it
                                 // at a retransmission, up to a retransmission time-out later,
                                 // so it stays inside the 15 s after a ping the header states
};
ConnectionTimings& connectionTimings();
void resetConnectionTimings();

}  // namespace tarnbridge
