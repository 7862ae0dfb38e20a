#include "protocol/rtp_sender.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/clock.h"
#include "protocol/rtp_packet.h"

namespace tarnbridge {

namespace {
constexpr int kJitterPackets = 10;
constexpr std::uint64_t kFillMs = 10, kPacketMs = 20, kStarvedMs = 2;
}  // namespace

RtpSender::~RtpSender() {
  stop();
}

void RtpSender::log(const std::string& line) const {
  if (stream_.log) stream_.log(line);
}

std::size_t RtpSender::queued() const {
  std::lock_guard<std::mutex> g(lock_);
  return queuedBytes_;
}

bool RtpSender::idle() const {
  std::lock_guard<std::mutex> g(lock_);
  return nodes_.empty() && buffered_.load() < kRtpPayloadSize && !closeArmed_.load();
}

void RtpSender::clear() {
  std::lock_guard<std::mutex> g(lock_);
  nodes_.clear();
  queuedBytes_ = 0;
}

void RtpSender::retune(std::uint32_t ssrc, std::uint8_t payloadType) {
  ssrc_ = ssrc;
  payloadType_ = payloadType;
}

bool RtpSender::start(Stream stream, int priority) {
  std::lock_guard<std::mutex> g(threadLock_);
  if (running_.load()) return true;
  thread_.join();  // one that ended on its own
  stream_ = std::move(stream);
  ssrc_ = stream_.ssrc;
  payloadType_ = stream_.payloadType;
  stop_ = false;
  marker_ = true;
  sequence_ = 0;
  timestamp_ = 0;
  buffered_ = 0;
  closeArmed_ = false;
  packets_ = 0;
  running_ = true;
  if (!thread_.start([this] { run(); }, 256 * 1024, priority)) {
    running_ = false;
    return false;
  }
  return true;
}

bool RtpSender::post(const std::uint8_t* data, std::size_t length, bool last) {
  if (!running_.load()) return false;
  std::lock_guard<std::mutex> g(lock_);
  Node n;
  if (length > 0 && data) n.bytes.assign(data, data + length);
  n.last = last;
  queuedBytes_ += n.bytes.size();
  nodes_.push_back(std::move(n));
  return true;
}

bool RtpSender::postPaced(const std::uint8_t* data, std::size_t length,
                          const std::function<bool()>& abandon) {
  if (length > kRtpPacedPiece) return false;
  std::unique_lock<std::mutex> g(lock_);
  // Room: what is queued with these bytes never exceeds the overspeed
  // limit, so the thread drops nothing.
  while (queuedBytes_ + length > kRtpOverspeedBytes) {
    if (!running_.load() || stop_.load() || (abandon && abandon())) return false;
    room_.wait_for(g, std::chrono::milliseconds(20));
  }
  if (!running_.load() || stop_.load()) return false;
  Node n;
  if (length > 0 && data) n.bytes.assign(data, data + length);
  queuedBytes_ += n.bytes.size();
  nodes_.push_back(std::move(n));
  return true;
}

void RtpSender::stop() {
  std::lock_guard<std::mutex> g(threadLock_);
  stop_ = true;
  if (thread_.joinable() && thread_.id() == platform::currentThreadId()) return;
  thread_.join();
  running_ = false;
  std::lock_guard<std::mutex> l(lock_);
  nodes_.clear();
  queuedBytes_ = 0;
  room_.notify_all();
}

bool StreamSsrcs::recent(std::uint32_t ssrc) const {
  for (std::size_t k = 0; k < std::min(count_, kRecent); ++k)
    if (recent_[k] == ssrc) return true;
  return false;
}

void StreamSsrcs::remember(std::uint32_t second, std::uint32_t ssrc) {
  lastSecond_ = second;
  recent_[count_++ % kRecent] = ssrc;
}

std::uint32_t StreamSsrcs::fresh(std::uint32_t second, std::uint32_t handle) {
  std::lock_guard<std::mutex> g(lock_);
  if (count_ && second < lastSecond_) second = lastSecond_;
  std::uint32_t ssrc = second | handle;
  // Bounded: each step clears one low bit of the handle's pattern at most
  // a few times before a second of its own comes.
  for (int k = 0; k < 1024 && recent(ssrc); ++k) ssrc = ++second | handle;
  remember(second, ssrc);
  return ssrc;
}

std::uint32_t StreamSsrcs::retuned(std::uint32_t second, std::uint32_t handle) {
  std::lock_guard<std::mutex> g(lock_);
  std::uint32_t ssrc = second | handle;
  remember(std::max(second, lastSecond_), ssrc);
  return ssrc;
}

void RtpSender::sendPacket(std::uint8_t type, const std::uint8_t* payload, std::size_t length, bool audio) {
  RtpHeader h;
  h.marker = marker_;
  h.payloadType = type;
  h.sequence = sequence_;
  h.timestamp = timestamp_;
  h.ssrc = ssrc_.load();
  std::uint8_t packet[kRtpHeaderSize + kRtpSenderBuffer];
  std::size_t n = buildRtpPacket(h, payload, length, packet, sizeof packet);
  if (n && stream_.send) stream_.send(packet, n);
  ++packets_;
  marker_ = false;
  ++sequence_;
  if (audio) timestamp_ += std::uint32_t(length);
}

void RtpSender::run() {
  struct Counted {
    Counted() { ++rtpSenderThreads(); }
    ~Counted() { --rtpSenderThreads(); }
  } counted;
  const std::string& name = stream_.name;
  std::uint8_t buffer[kRtpSenderBuffer];
  std::size_t fill = 0, at = 0;
  int jitter = kJitterPackets;
  bool closeArmed = false, emptyReported = false, starved = false;
  std::uint64_t due = platform::monotonicMs(), lastSent = 0;
  try {
    while (!stop_.load()) {
      bool any;
      {
        std::lock_guard<std::mutex> g(lock_);
        any = !nodes_.empty();
      }
      if (marker_ && jitter < kJitterPackets && any) jitter = kJitterPackets;
      if (fill - at < kRtpPayloadSize) {
        Node node;
        bool took = false;
        std::size_t dropped = 0, waiting = 0;
        {
          std::lock_guard<std::mutex> g(lock_);
          if (!nodes_.empty()) {
            node = std::move(nodes_.front());
            nodes_.pop_front();
            queuedBytes_ -= node.bytes.size();
            took = true;
            if (queuedBytes_ > kRtpOverspeedBytes && !nodes_.empty()) {
              dropped = nodes_.front().bytes.size();
              if (nodes_.front().last) node.last = true;  // the end of the stream is kept
              queuedBytes_ -= dropped;
              nodes_.pop_front();
              waiting = queuedBytes_;
            }
            // Counted as the thread's before the lock is left, so idle()
            // never sees the bytes in neither place.
            buffered_ = fill - at + node.bytes.size();
            if (node.last) closeArmed_ = true;
          }
        }
        if (took) room_.notify_all();
        if (took) {
          emptyReported = false;
          if (dropped)
            log("threadRTPsend: Overspeed Reduction for " + name +
                "... Waiting size now = " + std::to_string(waiting));
          std::memmove(buffer, buffer + at, fill - at);
          fill -= at;
          at = 0;
          std::size_t n = node.bytes.size();
          if (n > sizeof buffer - fill) {
            log("threadRTPsend: Would have overflowed (" + std::to_string(fill + n) +
                "), reducing size from " + std::to_string(n) + " to " + std::to_string(sizeof buffer - fill) +
                " for " + name + ".");
            n = sizeof buffer - fill;
          }
          if (n) std::memcpy(buffer + fill, node.bytes.data(), n);
          fill += n;
          buffered_ = fill - at;
          if (node.last) closeArmed = true;
          closeArmed_ = closeArmed;
        } else {
          if (!emptyReported) log("threadRTPsend: " + name + " buffer is empty, nothing to send this time");
          emptyReported = true;
          if (closeArmed && fill > at) {
            // The stream's last audio, less than a packet: filled up with
            // silence, it goes out as a whole packet before the closing one.
            std::memmove(buffer, buffer + at, fill - at);
            fill -= at;
            at = 0;
            std::memset(buffer + fill, kRtpSilence, kRtpPayloadSize - fill);
            fill = kRtpPayloadSize;
            buffered_ = fill;
          } else if (closeArmed) {
            log("threadRTPsend: Sending last packet to " + name);
            sendPacket(kRtpTypeClosing, stream_.closing.data(), stream_.closing.size(), false);
            fill = at = 0;
            buffered_ = 0;
            closeArmed = false;
            closeArmed_ = false;
            // What comes next is a new stream.
            marker_ = true;
          }
        }
      }
      // Pace on the packet clock: this turn is due at `due`, and never less
      // than half a period after the last packet, so late packets are made
      // up at twice the pace, not in a burst.
      std::uint64_t now = platform::monotonicMs();
      std::uint64_t wake = std::max(due, lastSent + kFillMs);
      if (wake > now) platform::sleepMs(int(wake - now));
      now = platform::monotonicMs();
      // Lateness beyond what the queue holds is not made up.
      if (due + kRtpCatchUpMs < now) due = now - kRtpCatchUpMs;
      std::uint64_t step = jitter > 0 ? kFillMs : kPacketMs;
      if (jitter > 0) --jitter;
      due += step;
      if (stop_.load()) {
        log("threadRTPsend: Aborting thread for " + name);
        break;
      }
      if (fill - at < kRtpPayloadSize) {
        if (!starved) log("threadRTPsend: Starved for " + name + " ***");
        starved = true;
        // Nothing was late while there was nothing to send: the clock
        // goes on from now.
        if (due < now + step) due = now + step;
        platform::sleepMs(int(kStarvedMs));
        continue;
      }
      if (starved) log("threadRTPsend: Not starved for " + name + " ***");
      starved = false;
      sendPacket(payloadType_.load(), buffer + at, kRtpPayloadSize, true);
      // From when the packet has gone: a send held up (a busy machine, a
      // full socket) does not let the next one follow it closely.
      lastSent = platform::monotonicMs();
      at += kRtpPayloadSize;
      buffered_ = fill - at;
    }
  } catch (...) {
    log("threadRTPsend: Caught thread crash - exitting");
  }
  log("threadRTPsend: Leaving RTP Thread for " + name);
  buffered_ = 0;
  closeArmed_ = false;
  running_ = false;
  { std::lock_guard<std::mutex> g(lock_); }
  room_.notify_all();
}

}  // namespace tarnbridge
