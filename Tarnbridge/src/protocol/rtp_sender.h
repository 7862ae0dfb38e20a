// A paced RTP sender: audio posted by producers is queued, cut into
// 160-byte packets and sent every 20 ms (the first ten of a stream 10 ms
// apart, to fill the endpoint's jitter buffer). A node posted with the last
// flag makes the sender close the stream once the queue runs empty: the
// audio left over (less than a packet) goes out in a last packet filled up
// with silence, then one packet of payload type 126. One sender per device
// or group; its queue and lock live as long as the sender object, so
// producers never hold a lock that the thread replaces.
//
// The packets keep to the stream's clock: a packet that goes out late (the
// sender's thread was held up by a busy machine) is made up, the late
// packets going out 10 ms apart until the stream is back on its clock, so
// one stall does not leave the endpoint behind for the rest of the stream.
// At most kRtpCatchUpMs of lateness is made up (what the queue holds); a
// longer stall is let go beyond that.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/thread.h"

namespace tarnbridge {

// More than this many bytes queued behind the node taken drops the next.
constexpr std::size_t kRtpOverspeedBytes = 8000;
constexpr std::size_t kRtpSenderBuffer = 4096;
// The largest piece postPaced takes: the thread's buffer always has room
// for it whole.
constexpr std::size_t kRtpPacedPiece = 2048;
// The silence that fills up a stream's last packet (the byte of the silence
// pages that frame a clip).
constexpr std::uint8_t kRtpSilence = 0x7f;
// The most lateness a stream makes up after a stall, in milliseconds: the
// second of audio its queue holds at most.
constexpr std::uint64_t kRtpCatchUpMs = 1000;

// RTP sender threads (of devices and groups) running now: each counts
// itself while it runs; the collector's lines report the number.
inline std::atomic<int>& rtpSenderThreads() {
  static std::atomic<int> running{0};
  return running;
}

// The SSRCs of one sender's streams (a device's or a group's): the start
// second or'ed with the session handle. A new stream never takes the SSRC
// of one of the streams just before it, though several may start in one
// second, and its second never goes back: an endpoint that still knows an
// earlier stream by its SSRC does not take a new one for its rest.
class StreamSsrcs {
 public:
  static constexpr std::size_t kRecent = 16;
  // A new stream's SSRC, the current second given.
  std::uint32_t fresh(std::uint32_t second, std::uint32_t handle);
  // The SSRC of a stream a running sender is told of: the second as it is.
  std::uint32_t retuned(std::uint32_t second, std::uint32_t handle);

 private:
  bool recent(std::uint32_t ssrc) const;
  void remember(std::uint32_t second, std::uint32_t ssrc);
  std::mutex lock_;
  std::uint32_t lastSecond_ = 0;
  std::array<std::uint32_t, kRecent> recent_{};
  std::size_t count_ = 0;
};

class RtpSender {
 public:
  using SendFn = std::function<void(const std::uint8_t* packet, std::size_t length)>;
  using LogFn = std::function<void(const std::string&)>;

  struct Stream {
    SendFn send;
    std::uint32_t ssrc = 0;
    std::uint8_t payloadType = 100;
    std::vector<std::uint8_t> closing;  // the closing packet's payload
    std::string name;                   // "socket %d (%d)" or "group %d", for the lines
    LogFn log;
  };

  RtpSender() = default;
  ~RtpSender();
  RtpSender(const RtpSender&) = delete;
  RtpSender& operator=(const RtpSender&) = delete;

  // Starts the thread; true when it runs (also when it ran already).
  bool start(Stream stream, int priority = 0);
  // Queues a copy of the bytes (an empty node with last); false when the
  // sender does not run.
  bool post(const std::uint8_t* data, std::size_t length, bool last);
  // Queues the bytes (at most kRtpPacedPiece) once the queue has room for
  // them: a producer faster than the stream waits at the stream's pace,
  // and the sender never drops its audio for overspeed nor cuts a node.
  // False when the sender stopped, or `abandon` returned true, before the
  // bytes were queued (then nothing of them was).
  bool postPaced(const std::uint8_t* data, std::size_t length, const std::function<bool()>& abandon);
  // Ends the thread and empties the queue; from the sender's own thread
  // (a callback) it only asks it to end.
  void stop();
  bool running() const { return running_.load(); }
  // Bytes queued and not yet taken by the thread.
  std::size_t queued() const;
  // Bytes taken by the thread and not yet sent.
  std::size_t buffered() const { return buffered_.load(); }
  // Nothing left to send: no node queued, less than a packet taken, no
  // closing packet waiting.
  bool idle() const;
  // Drops the queued nodes (the thread keeps running).
  void clear();
  // The SSRC and payload type of the packets to come: a sender started
  // before its stream's audio type was known takes them at the stream's
  // start.
  void retune(std::uint32_t ssrc, std::uint8_t payloadType);
  // Packets sent since the thread started.
  std::uint64_t packetsSent() const { return packets_.load(); }

 private:
  struct Node {
    std::vector<std::uint8_t> bytes;
    bool last = false;
  };
  void run();
  void log(const std::string& line) const;
  // audio: the payload counts for the timestamp.
  void sendPacket(std::uint8_t type, const std::uint8_t* payload, std::size_t length, bool audio);

  Stream stream_;
  mutable std::mutex lock_;
  std::condition_variable room_;  // the thread took a node, or stopped
  std::list<Node> nodes_;  // a list: an idle sender holds no memory for it
  std::size_t queuedBytes_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> running_{false};
  std::atomic<std::size_t> buffered_{0};
  std::atomic<bool> closeArmed_{false};
  std::atomic<std::uint32_t> ssrc_{0};
  std::atomic<std::uint8_t> payloadType_{100};
  std::atomic<std::uint64_t> packets_{0};
  std::mutex threadLock_;  // start and stop
  platform::Thread thread_;
  // Stream state (the thread's alone).
  bool marker_ = true;
  std::uint16_t sequence_ = 0;
  std::uint32_t timestamp_ = 0;
};

}  // namespace tarnbridge
