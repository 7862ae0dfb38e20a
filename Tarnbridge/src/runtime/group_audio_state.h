// What a group keeps while host audio plays to it: the audio flags, the
// file-mode page buffer the host fills, the sender thread, and the group's
// own RTP sender. It lives inside the group record, so every user holds it
// through the record's GroupPtr.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "platform/thread.h"
#include "protocol/rtp_sender.h"

namespace tarnbridge {

// Audio type bits.
constexpr int kAudioTypeFile = 0x1;
constexpr int kAudioTypeULaw = 0x2;
constexpr int kAudioTypeUdp = 0x4;
constexpr int kAudioTypeUnicast = 0x10;
constexpr int kAudioTypeAlsoBroadcast = 0x20;
constexpr int kAudioTypeMulticast = 0x40;
constexpr int kAudioTypeBrdcBroadcast = 0x80;
constexpr int kAudioTypeGroupRtp = 0x100;

// The group's audio buffer (file mode) and the largest stream piece.
constexpr int kGroupAudioBuffer = 4096;

// A member told to play by a group's audio session: whether it is sent
// DLE-escaped audio, and the connection it was told on (its connection
// number): a play told over a TCP connection ends with that connection.
struct PlayingMember {
  bool dle = false;
  std::uint64_t connection = 0;
};

struct GroupAudioState {
  std::atomic<int> type{0};
  std::atomic<bool> started{false};        // ZuStartAudio for the group
  std::atomic<bool> sending{false};        // the start step ran
  std::atomic<bool> startComplete{false};  // members were told to play
  std::atomic<bool> abortAtEnd{false};
  std::atomic<bool> abortNow{false};
  std::atomic<bool> dataSent{false};
  std::atomic<int> whereAmI{0};
  std::atomic<int> ownerHandle{0};  // the session that started the audio
  // Advanced by each start: a sender ending late leaves a newer start's
  // flags alone, and a piece given for one clip never goes into the next.
  std::atomic<unsigned> generation{0};

  // The start step (the first ZuSendAudio of a stream) and the end take
  // it in turn: a piece given while the start goes out waits for it.
  // Recursive: a host callback inside the start may end the audio.
  std::recursive_mutex startLock;

  // File mode: the host's answer to each request, under bufferLock; the
  // reader waits on hostAnswered until hostWait clears or an abort. The
  // clip whose answers are taken (its generation; 0 once its reading is
  // over).
  std::mutex bufferLock;
  std::condition_variable hostAnswered;
  bool hostWait = false;
  int length = 0;
  unsigned acceptingGeneration = 0;
  std::uint8_t buffer[kGroupAudioBuffer] = {};

  // The file sender; threadLock guards the Thread object. threadRunning is
  // true from its start until its last step.
  std::mutex threadLock;
  platform::Thread thread;
  std::atomic<bool> threadRunning{false};
  std::atomic<unsigned> threadId{0};

  // The group's RTP stream: one paced sender whose packets leave from every
  // adapter node's socket; each clip is a stream of its own (ssrcs: those of
  // the streams before, which the next does not take again).
  RtpSender rtp;
  std::atomic<bool> rtpGroupStarted{false};
  StreamSsrcs ssrcs;

  // What the members play, under playLock: the members told to play by
  // this audio session (by id), each as PlayingMember says.
  // A member is told to play, sent audio and told the end only under it,
  // so a member that leaves the group gets nothing after its end, and one
  // that joins gets its start before its first byte. Recursive: a host
  // callback on the thread holding it may change the members.
  std::recursive_mutex playLock;
  std::map<int, PlayingMember> playing;
  // Members left out of this clip (their audio form was not known in time,
  // or they played audio of their own): not tried again until the next.
  std::set<int> leftOut;
};

}  // namespace tarnbridge
