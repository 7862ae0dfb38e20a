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
  // flags alone.
  std::atomic<unsigned> generation{0};

  // File mode: the host's answer to each request, under bufferLock; the
  // reader waits on hostAnswered until hostWait clears or an abort.
  std::mutex bufferLock;
  std::condition_variable hostAnswered;
  bool hostWait = false;
  int length = 0;
  std::uint8_t buffer[kGroupAudioBuffer] = {};

  // The file sender; threadLock guards the Thread object. threadRunning is
  // true from its start until its last step.
  std::mutex threadLock;
  platform::Thread thread;
  std::atomic<bool> threadRunning{false};
  std::atomic<unsigned> threadId{0};

  // The group's RTP stream: one paced sender whose packets leave from every
  // adapter node's socket.
  RtpSender rtp;
  std::atomic<bool> rtpGroupStarted{false};

  // Members told to play by this audio session (ids), and whether each
  // was sent DLE-escaped audio.
  std::mutex membersLock;
  std::map<int, bool> playing;
};

}  // namespace tarnbridge
