// The host's IPv4 network adapters and the library's UDP sockets on each:
// a command socket (port 5001) and an audio socket (port 5002) bound to the
// adapter's address. Keeps the list current as addresses change, chooses
// the adapters a datagram leaves through, and reads what arrives.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/net_adapters.h"
#include "platform/sync.h"

namespace tarnbridge {

// Dotted text of an IPv4 address in network order.
std::string ipText(uint32_t addressNet);

// One adapter as the system reports it.
using AdapterInfo = platform::NetAdapter;

// The lock that guards the adapter list; each hold names its holder and
// purpose for diagnostics. The library passes its named section.
class AdapterLock {
 public:
  virtual ~AdapterLock() = default;
  virtual void enter(const char* name, const char* message) = 0;
  virtual void leave() = 0;
};

class AdapterList {
 public:
  using LogFn = std::function<void(const std::string&)>;
  // Called once per received datagram.
  using ReceiveFn = std::function<void(const uint8_t* data, size_t length, const sockaddr_in& from)>;

  struct Node {
    AdapterInfo info;
    int commandSocket = -1;
    int audioSocket = -1;
    bool enabled = false;
    bool seen = false;
  };

  // Without a lock of its own the list uses a plain critical section.
  explicit AdapterList(LogFn log, std::string multicastBase = "225.1.1.2", AdapterLock* lock = nullptr);
  ~AdapterList();
  AdapterList(const AdapterList&) = delete;
  AdapterList& operator=(const AdapterList&) = delete;

  // Port numbers; tests may move them off the defaults.
  void setPorts(uint16_t command, uint16_t audio) {
    commandPort_ = command;
    audioPort_ = audio;
  }

  // Register for address changes; logs when that fails.
  void initBroadcastSockets();
  // Build the list and its sockets; false when an adapter's sockets cannot
  // be bound (the caller reports -10).
  bool createBroadcastSockets();
  // Re-read the adapters when the system reported a change (or always,
  // with `force`): new adapters get sockets, changed ones new sockets,
  // vanished ones are disabled.
  void checkAdapters(bool force = false);
  void closeBroadcastSockets();
  void freeBroadcastSockets();

  // Send from the command (audio) socket of every suitable adapter; the
  // result is the length given (per-adapter failures are not reported).
  int sendtoCmds(const void* data, size_t length, int flags, const sockaddr_in& to);
  int sendtoAudio(const void* data, size_t length, int flags, const sockaddr_in& to);

  // Read at most one datagram from each enabled adapter's command socket
  // and one from the any-address command socket (multicast and broadcast
  // arrive only there), and hand each to `fn` once the list's lock is
  // released. Datagrams longer than the receive buffer are dropped with a
  // line. Returns the number of datagrams read.
  int receiveRound(const ReceiveFn& fn);

  // One received datagram and its sender.
  struct Datagram {
    std::vector<uint8_t> bytes;
    sockaddr_in from{};
  };
  // Reads what waits on the same sockets as receiveRound, each socket until
  // it is empty, at most `limit` datagrams in all, into slots[used...]
  // (slots are reused, so a busy loop does not allocate per datagram; the
  // vector grows when it must) and advances `used`. The caller handles them
  // after the list's lock is released. Returns the number read (datagrams
  // dropped as duplicates included).
  size_t drain(std::vector<Datagram>& slots, size_t& used, size_t limit);
  // The sockets receiveRound and drain read, for a wait on all of them,
  // and the generation of the list they belong to.
  std::vector<int> receiveDescriptors(uint64_t& generation) const;
  // Changes whenever a receiving socket is opened or closed: a caller that
  // keeps the descriptors asks again when it differs.
  uint64_t generation() const { return generation_.load(std::memory_order_acquire); }
  void setNonBlocking();

  // Moves the multicast membership of the command port to a new base
  // address: the old one is left on every adapter, the new one joined
  // (adapters found later join it too), and the command and audio sockets
  // send multicast with the given TTL. False (with a line per adapter)
  // when an adapter could not join the new base.
  bool setMulticastBase(const std::string& base, int ttl);

  // A copy of the nodes (for diagnostics and tests).
  std::vector<Node> snapshot() const;
  size_t enabledCount() const;
  // Whether createBroadcastSockets has built the list since the last free.
  bool built() const;

 private:
  enum class OpenResult { Opened, BindFailed, JoinFailed };
  // Binds the adapter's sockets and joins its groups; on failure (logged
  // with its cause, `who` naming the caller) the node is left disabled
  // with no sockets.
  OpenResult openNodeSockets(Node& node, const char* who);
  // The line of an adapter check that could not enable `node` (position
  // `index` of the system's list).
  void reportCheckFailure(const Node& node, OpenResult opened, size_t index);
  void closeNodeSockets(Node& node);
  void closeProbes();
  void closeAnySocket();
  // Joins the multicast base and the endpoints' group on the adapter's
  // interface with its command socket; each failure logged (`who` naming
  // the caller). False when either failed.
  bool joinGroups(const Node& node, const char* who);
  // Joins (leaves) one group on the adapter's command socket; false with
  // errno when that fails (a group joined already counts as joined).
  bool setMembership(const Node& node, const std::string& group, bool join);
  // Joins one group; a failure is logged with its cause.
  bool join(const Node& node, const std::string& group, const char* who);
  // Reads up to `max` datagrams (at most kReadBatch) from `sock` into
  // slots[used...] in one call and advances `used` past those kept (with
  // `info`, those takeFromAnySocket keeps); datagrams longer than the
  // receive buffer are dropped with a line. Returns the number read,
  // dropped ones included; 0 when the socket is empty.
  size_t readBatch(int sock, std::vector<Datagram>& slots, size_t& used, size_t max, bool info);
  static constexpr size_t kReadBatch = 16;
  static constexpr size_t kReadBuffer = 4096;
  std::vector<uint8_t> readBuffers_;  // kReadBatch buffers, used under the list's lock
  // Reads up to `perSocket` datagrams from each socket (a whole round while
  // the lock is held), at most `limit` in all, into slots as drain does.
  size_t readRound(std::vector<Datagram>& slots, size_t& used, size_t perSocket, size_t limit);
  // Whether a datagram read on the any-address socket is handled: it came
  // through an adapter and was not sent to an adapter's own address.
  bool takeFromAnySocket(const Datagram& d, const in_pktinfo& info);
  void sendFrom(int sock, const Node& node, const void* data, size_t length, int flags,
                const sockaddr_in& to);
  void log(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

  class Hold;
  class OwnLock : public AdapterLock {
   public:
    void enter(const char*, const char*) override { cs_.enter(); }
    void leave() override { cs_.leave(); }

   private:
    platform::CriticalSection cs_;
  };
  void flushLog();

  LogFn log_;
  std::string multicastBase_;
  OwnLock ownLock_;
  AdapterLock* lock_;
  // Lines logged while the lock is held go out after it is released, so
  // no host callback runs under the adapter lock.
  platform::CriticalSection pendingLock_;
  std::vector<std::string> pending_;
  std::atomic<int> depth_{0};  // nesting of Hold; log() reads it unlocked
  bool built_ = false;
  uint16_t commandPort_ = 5001;
  uint16_t audioPort_ = 5002;
  std::vector<std::unique_ptr<Node>> nodes_;  // newest first
  // The any-address command socket: bound first without SO_REUSEADDR (so
  // a port taken by anyone fails the build), then kept open with it.
  int anyCommand_ = -1;
  int probeAudio_ = -1;
  std::atomic<uint64_t> generation_{0};  // see generation()
  platform::AddressChangeWatch watch_;
};

}  // namespace tarnbridge
