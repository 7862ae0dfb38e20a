// What a device record keeps about its TCP connection: the connection
// thread's timing and ping state, and the command-stream reader's state
// across received chunks.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>

#include "auth/passwords.h"

namespace tarnbridge {

constexpr int kMicBufferSize = 4096;
constexpr int kOobdSize = 128;

// Why a connection's loop ended (the record's howILeft).
enum class ConnectionEnd : int {
  None = 0,             // still running
  Stopped = 1,          // the library stopped
  Aborted = 2,          // the record was aborted
  HandshakeFailed = 3,  // identification or authentication failed or timed out
  SocketError = 4,
  NoPingAnswer = 5,     // the endpoint did not answer a ping it must answer
  PingsStalled = 6,     // no ping could be sent for over 5 s
  PingError = 7,        // sending a ping failed
  IdentityChanged = 8,  // an identified endpoint announced another MAC
  PeerClosed = 11,      // the endpoint closed the connection
};

// Owners (as in device_record.h): every field is the connection thread's
// alone, except nConnectionNumber ([set once] by the accept path before the
// record is listed; other connections read it in their reconnect test, and
// every thread that tells connections from discovered records) and the
// atomics, which other threads read or set: awaitingDevicePing (cleared
// at the end), disconnectSent (taken by whoever reports the end first),
// eventsHeldBack (counted by whoever raises a device event),
// whereWasI and howILeft (diagnostics), matchArmed, windowResetWanted, and the atomics of the
// reader's state that exports read: the answers they wait for (volume,
// volumeText, extBoards), audioFormat, opHi,
// onHook, hookReports, talkMode and dleAudio. An export never writes the reader's plain fields:
// it asks (oobdClearWanted) and the reader acts.
struct TcpLink {
  // ---- the connection ----
  std::uint64_t nConnectionNumber = 0;  // [set once] 1 for the first accepted connection
  std::uint64_t startMs = 0;            // connection start (monotonic ms)
  std::uint64_t lastDataMs = 0;         // last data received, or last ping sent
  std::uint64_t nameRequestMs = 0;      // connection start or last name re-request
  int nameRequests = 0;                 // 0..3
  bool pingErrorPending = false;
  std::atomic<bool> awaitingDevicePing{false};
  std::uint64_t lastPingAnsweredMs = 0;
  bool badPingRunning = false;
  std::uint64_t badPingStartMs = 0;
  int failedPings = 0;
  std::atomic<bool> disconnectSent{false};
  bool identityRefused = false;  // ended for announcing another MAC
  // The library's challenge to the endpoint, out from when it is sent
  // until the connection ends (its own lock: released by whichever thread
  // ends the record).
  IssuedChallenge challenge;
  // The library answered a challenge of the endpoint's that the endpoint
  // has not yet refused (its refusal is reported once per answer).
  bool answeredChallenge = false;
  // Device events not raised while the host had not been told of the
  // connection (any thread that raises one counts it).
  mutable std::atomic<int> eventsHeldBack{0};
  // The configuration record (EVENT_IMIN or EVENT_SETC, 1024 bytes) that
  // arrived before the connection was announced: raised just after the
  // announcement, under the id announced. Null while none is held.
  std::unique_ptr<std::uint8_t[]> heldRecord;
  int heldRecordEvent = 0;
  std::uint32_t totalBytes = 0;
  std::atomic<int> whereWasI{0};
  std::atomic<ConnectionEnd> howILeft{ConnectionEnd::None};
  int rtpSocket = -1;  // the device's RTP/UDP socket
  bool rtpPerConnection = false;

  // ---- the command-stream reader ----
  bool dleSeen = false;
  // The endpoint's two audio activity flags: it talks (sends microphone
  // audio), and its audio is DLE-framed (DLE or RTP talk). Written by the
  // reader; the settings exports read them.
  std::atomic<bool> talkMode{false};
  std::atomic<bool> dleAudio{false};
  std::atomic<int> audioFormat{1};  // 1 plain, 7 u-law, or the byte of codes 12/94
  int micCount = 0;                 // bytes held in the record's stream buffers (mic)
  char oobd[kOobdSize + 1] = {};    // out-of-band text, NUL after the end
  int oobdPos = 0;
  std::uint8_t window[8] = {};  // the last 8 out-of-band bytes
  int matchPos = 0;             // end-of-audio pattern position
  std::atomic<bool> matchArmed{false};
  // Set by an export that ends host audio: before its next out-of-band
  // byte the reader fills the window with blanks and restarts the match,
  // so that bytes from before cannot complete an end pattern.
  std::atomic<bool> windowResetWanted{false};
  std::uint32_t skipRemaining = 0;  // bytes left of a frame too long to hold
  bool bannerCheckDone = false;
  int bannerSeenAt = -1;  // out-of-band length at an uncertain banner

  int ver[5] = {0, 0, 0, 0, 0};  // major, minor, third, fourth, fifth
  std::atomic<std::uint8_t> opHi{0};
  std::uint8_t opLo = 0, ftHi = 0, ftLo = 0;
  std::atomic<bool> hookCapable{false};  // reports its hook switch
  std::atomic<bool> hookReports{false};  // the status word carries the hook bit
  std::atomic<bool> onHook{false};
  bool inResync = false;
  int resyncValue = 0;
  int counter117 = 0, counter119 = 0;
  std::atomic<int> volume{0};
  // Set by an export that waits for the "vol=" text: the reader empties
  // the out-of-band text before its next byte and publishes in volumeText
  // the byte after a leading "vol=" (-1 until one came).
  std::atomic<bool> oobdClearWanted{false};
  std::atomic<int> volumeText{-1};
  std::atomic<int> extBoards[3] = {0, 0, 0};
  int firmwareProgress = 0;
  int dstSent = -1;  // daylight-saving flag last sent, -1 none
};

}  // namespace tarnbridge
