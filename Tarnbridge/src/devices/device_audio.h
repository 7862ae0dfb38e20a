// What a device record keeps about the audio a host plays to the endpoint
// (ZuStartAudio, ZuSendAudio, ZuEndAudio) and about the RTP stream that may
// carry it. The record holds one DeviceAudio; the operations on it are in
// host_audio.h, device_rtp.h and play_join.h (the play thread's join and
// stop).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "protocol/rtp_sender.h"

namespace tarnbridge {

struct ZuSession;

// Audio is 8-bit at 8000 bytes per second.
constexpr int kAudioBytesPerSecond = 8000;
// The send buffer: what ZuSendAudio holds for the stream, or hands over to
// the file reader.
constexpr int kAudioBufferSize = 4352;
// Stream mode sends once this much is held.
constexpr int kAudioStreamThreshold = 1024;
// The file reader asks the host for pages of this size, and frames the clip
// with two pages of silence on each side.
constexpr int kAudioPageSize = 2048;
constexpr std::uint8_t kAudioSilence = 0x7f;

// Bits of the audio type given to ZuStartAudio.
constexpr std::uint32_t kPlayFileBit = 0x1;  // the library fetches the clip and paces it
constexpr std::uint32_t kPlayULawBit = 0x2;  // u-law: start code 7, RTP payload type 0

// Capability bits of the endpoint: it takes DLE-escaped audio (and,
// together with kCapConfigOverTcp, RTP).
constexpr std::uint32_t kCapDleAudio = 0x2;
constexpr std::uint32_t kCapRtp = 0x6;

// Every field may be touched by any thread: the exports (the host's
// threads), the record's play thread and its connection thread. Flags are
// atomics; the send buffer is guarded by bufferLock.
struct DeviceAudio {
  std::atomic<bool> started{false};        // ZuStartAudio called, the audio not yet ended
  std::atomic<int> running{0};             // started sending (compare-and-set 0 -> 1)
  std::atomic<bool> startComplete{false};  // the start step is done
  std::atomic<std::uint32_t> type{0};
  std::atomic<bool> dle{false};  // audio goes DLE-escaped
  std::atomic<bool> abortImmediately{false};
  std::atomic<bool> abortAtEnd{false};
  std::atomic<bool> hostWait{false};            // the file reader waits for the host's bytes
  std::atomic<bool> inCallback{false};          // the play thread is inside a host callback
  std::atomic<int> whereAmI{-1};                // the play thread's progress (10000 ending, -1 gone)
  std::atomic<std::uint64_t> bytesAccepted{0};  // stream bytes taken from the host
  // The stream goes over RTP: the device has an RTP socket and takes RTP
  // audio (decided at the banner, when the capability word arrives and once
  // the connection runs).
  std::atomic<bool> rtpAudio{false};
  std::atomic<std::uint64_t> rtpBytes{0};  // bytes posted to the RTP sender
  // Unescaped audio is on the TCP connection (from the plain start command
  // to the end of play): every byte sent is heard as audio, so the
  // connection sends no pings meanwhile. plainOnWire for the endpoint's own
  // audio, groupPlain for a group's audio played to it.
  std::atomic<bool> plainOnWire{false};
  std::atomic<bool> groupPlain{false};
  bool plainAudioOnWire() const { return plainOnWire.load() || groupPlain.load(); }
  // The group (its id) whose audio the endpoint was told to play, 0 when
  // none: the endpoint takes no audio of its own meanwhile.
  std::atomic<int> groupPlaying{0};
  // Taken to claim the endpoint's audio, for a clip of its own (started) or
  // for a group (groupPlaying), each after looking at the other's claim:
  // of the two started at the same moment, exactly one has it. A leaf lock:
  // nothing is taken and no debug text said under it (a text reaches the
  // host's callback, which may start audio here). A claim is let go
  // without it.
  std::mutex claimLock;

  // The start step of a stream (the first ZuSendAudio) and the end of a
  // stream take it in turn: a second sender waits for the start under way
  // instead of losing its bytes, and an end never overtakes a start. No
  // event is raised under it but debug texts; recursive, so a host that
  // calls back from one of those finds it taken by its own thread. Taken
  // before bufferLock.
  std::recursive_mutex startLock;

  // The send buffer (sendBuffer and sendBuflen), under bufferLock. Made
  // by the first audio the host sends (most connections never play any),
  // and released once the connection has ended (bufferReleased): a record
  // waiting for the collector keeps no audio buffer.
  std::mutex bufferLock;
  std::unique_ptr<std::uint8_t[]> buffer;
  int bufferLength = 0;
  bool bufferReleased = false;
  // The send buffer, made if need be; null once released. Under bufferLock.
  std::uint8_t* sendBuffer() {
    if (!buffer && !bufferReleased) buffer = std::make_unique<std::uint8_t[]>(kAudioBufferSize);
    return buffer.get();
  }
  // The clip that takes the host's bytes (under bufferLock): each
  // ZuStartAudio opens a new one (clipCounter), its end closes it (0). A
  // ZuSendAudio belongs to the clip open when it was called: once that
  // clip is closed its bytes are refused, never sent after the end or
  // into the next clip.
  unsigned openClip = 0;
  unsigned clipCounter = 0;
  // File mode: the host's answers not yet taken by the reader (under
  // bufferLock), whole whatever their length. hostAnswered wakes the
  // reader when an answer or an end arrives.
  std::vector<std::uint8_t> fileAnswer;
  std::condition_variable hostAnswered;
  // Wakes the file reader: it looks at the answer and the stop flags now.
  void wakeReader() {
    { std::lock_guard<std::mutex> g(bufferLock); }
    hostAnswered.notify_all();
  }

  // The session that started the audio (it alone hears the requests).
  std::mutex sessionLock;
  std::weak_ptr<ZuSession> session;

  // Guards the record's playThread object: starting a thread and taking
  // an ended one out to be joined.
  std::mutex threadLock;
  // Play threads started and not yet ended: counted from before the start
  // to after the thread's last event (EVENT_AUDIO_DONE), so the end of the
  // connection can wait until the host has heard of the clip's end.
  std::atomic<int> playThreads{0};

  // The device's paced RTP sender; its queue and lock live as long as the
  // record.
  RtpSender rtp;
  // The SSRCs of the sender's streams: a new one differs from those before
  // it (several streams may start in one second).
  StreamSsrcs ssrcs;
  std::mutex rtpLock;  // starts and ends of the sender
};

}  // namespace tarnbridge
