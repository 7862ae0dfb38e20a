// Device records: one per endpoint the library knows, whether only
// discovered over UDP or connected over TCP (the list of them is
// device_list.h).
//
// Ownership: the list holds each record through a DevicePtr (shared
// ownership). Lookups return a DevicePtr, so a record found by a thread
// stays valid for as long as that thread keeps the pointer, even after the
// collector or StopThreads has taken it off the list. Code that needs the
// record to stay in the list while it works also raises nRecordInUse (see
// RecordInUse).
//
// Guard words: the value 0x33cc55aa stands after each of the record's seven
// fixed buffers and at its end; testBufferOverrunCheck reports any that
// changed. The two TCP stream buffers (guards 1 and 2) are a block of their
// own, made only for a record that has a connection: a record known only
// from discovery never needs them, and a burst of new endpoints answering a
// find then costs little memory. Once the connection has ended, the
// collector releases what only a live connection needs (releaseLiveParts):
// the stream buffers, the audio send buffer and the ended connection
// thread's stack; the record, with everything exports and the collector
// still read, waits for its deletion as before.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>

#include "Tarnbridge.h"
#include "TarnbridgeRecords.h"
#include "devices/device_audio.h"
#include "devices/serial_queue.h"
#include "devices/tcp_link.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "devices/rtp_link.h"

namespace tarnbridge {

struct ZuSession;
struct FirmwareJob;

constexpr std::uint32_t kGuardWord = 0x33cc55aa;
constexpr int kRecvBufferSize = 4096;
// The carry-over holds an incomplete command until the rest arrives; it is
// as large as the receive buffer, so every frame that fits the buffer can be
// completed (longer ones are skipped by their length).
constexpr int kCarryOverSize = kRecvBufferSize;

// Connection states of a TCP-connected record.
enum ConnectionState {
  STATE_NOTHING = 0,
  STATE_WAITING = 1,
  STATE_CONNECTED = 2,
  STATE_WAIT_RESPONSE = 3,
  STATE_TEST_RECONNECT = 4,
  STATE_TESTING_RECONNECT = 5,
  STATE_FAILED_AUTHENTICATION = 6,
  STATE_RUNNING = 10,
};
// The state's name as diagnostic lines print it ("Unknown (%d)" for others;
// the text lives in a static buffer for unknown values, so copy it).
std::string connectionStateName(int state);

// Values of DeviceRecord::tcpFirmwareUpdate (0: no transfer on the
// command connection).
constexpr int kFirmwareOverTcp = 1;
constexpr int kFirmwareOverTcpPaused = 2;

// Capability bits reported by the device over TCP.
constexpr std::uint32_t kCapIdentifyOverTcp = 0x1;
constexpr std::uint32_t kCapConfigOverTcp = 0x4;
constexpr std::uint32_t kCapAudioProfileOverTcp = 0x100;
constexpr std::uint32_t kCapKeepAlive = 0x0800;  // honours the host's keep-alive interval

// Who may touch each field is written next to it:
//   [set once]    written before the record is listed (by its creator),
//                 read-only afterwards;
//   [connection]  the record's connection thread alone (and the test or
//                 fuzz driver that stands in for it);
//   [identity]    under identityLock, by any thread;
//   [send]        under sendLock, by any thread;
//   [atomic]      any thread, one field at a time.
// The UDP receive thread, the exports and the collector touch only fields
// marked [set once], [identity], [send] or [atomic].
struct DeviceRecord : std::enable_shared_from_this<DeviceRecord> {
  DeviceRecord();
  // Called under identityLock when the MAC changed: the device list files
  // the record under its new one.
  static void macChanged(DeviceRecord& d) noexcept;
  ~DeviceRecord();
  DeviceRecord(const DeviceRecord&) = delete;
  DeviceRecord& operator=(const DeviceRecord&) = delete;

  std::uint64_t connectionSerial = 0;  // [set once] from nextConnectionSerial()
  std::atomic<int> nRecordInUse{0};    // [atomic] exports and threads working with it
  std::time_t created = 0;             // [set once]
  const char* creator = "";            // [set once] "processMsg", the accept path, ...
  // [atomic, closed under sendLock] The TCP socket while the connection is
  // usable, -1 once it is torn down. A number read from here may be used
  // for a system call only by the connection thread (the one thread that
  // closes it) or while holding sendLock: the connection's end marks it -1
  // under sendLock before closing the descriptor, so a sender holding the
  // lock never reaches a descriptor that was closed and reused.
  std::atomic<int> socket{-1};
  std::atomic<int> ownedSocket{-1};  // [send] the descriptor until it is closed
  std::atomic<int> deviceId{0};      // [atomic] 1..31999; changeDeviceId once listed
  // The id the device list counts for this record while it is listed, 0
  // when it is not listed (under the list's id lock).
  int countedId = 0;
  // While the record is listed: its place in the order of linking (0 when
  // not listed) and the packed MAC the list files it under (both under the
  // list's MAC lock).
  std::uint64_t linkedAs = 0;
  std::uint64_t filedMac = 0;

  // [identity] What the host is told about the endpoint: its MAC, name,
  // UDP address and status word. Read it through identitySnapshot() (or
  // the accessors below) and change it through updateIdentity(); never
  // hand its address to the host. The connection thread writes the MAC
  // and name reported over TCP and the status; the UDP receive thread
  // writes the name and address of a record it receives.
  DeviceIdentity identity{};
  // Guards identity and buf.password. Nothing else is locked while it is
  // held (but the device list's MAC lock, itself a leaf, when the MAC
  // changes), and no event is raised.
  mutable std::mutex identityLock;
  // [atomic] The connection has identified itself: its MAC (and, where
  // its session holds a password for that MAC, its digest login) is
  // accepted, and the host is told of it (set just before its
  // EVENT_NEW_CONNECTION or EVENT_RECONNECT). Never cleared.
  std::atomic<bool> identified{false};
  // The record stands for an accepted TCP connection (not an endpoint only
  // discovered): its connection number is set before it is listed.
  bool isConnection() const { return tcp.nConnectionNumber != 0; }
  // The host may hear of this record and reach it: a record only
  // discovered, or a connection the host has been told of. A connection
  // still identifying itself or logging in is hidden: none of its events
  // are raised (its configuration record is held until it is announced),
  // and lookups by id or MAC never find it.
  bool knownToHost() const { return !isConnection() || identified.load(); }

  // Threads that work for this device; each sets its id on start and clears
  // it when it ends (0 = not running). The Thread objects are joined by
  // releaseSocketThread after the id went to 0.
  std::atomic<unsigned> threadIcomID{0};      // [atomic]
  std::atomic<unsigned> threadID{0};          // [atomic]
  std::atomic<unsigned> threadSendDataID{0};  // [atomic]
  std::atomic<unsigned> threadFirmwareID{0};  // [atomic]
  // Started by the accept path before the record is listed; joined by
  // releaseSocketThread or when the record is destroyed.
  platform::Thread connectionThread, playThread, sendDataThread, firmwareThread;
  platform::Event stopEvent{true, false};  // [atomic] the record's stop signal (thread-safe)
  std::atomic<bool> started{false};        // [atomic]
  std::atomic<int> bAbort{0};              // [atomic]
  std::atomic<int> bAbortSend{0};          // [atomic] second abort flag, for the send thread

  // [atomic; written by the connection thread] Firmware version numbers
  // and the byte form reported over TCP; exports read them.
  std::atomic<int> version[4] = {0, 0, 0, 0};  // major, minor, third, build
  std::atomic<std::uint8_t> versionBytes[3] = {0, 0, 0};

  std::atomic<int> authenticated{0};           // [atomic]
  std::atomic<int> inUse{0};                   // [atomic] owning group id, own id, or 0
  std::atomic<int> state{STATE_NOTHING};       // [atomic]
  std::atomic<std::uint32_t> capabilities{0};  // [atomic]
  // [atomic] The capability word is what the endpoint said: it arrived, or
  // the endpoint's banner left it unasked (the word stays 0). Until then the
  // endpoint's audio form (plain, DLE, RTP) is not known.
  std::atomic<bool> capabilitiesKnown{false};
  // [atomic] Answer bits: set by the stream reader through setAnswer, which
  // wakes the requests waiting for them (waitForAnswer).
  std::atomic<std::uint32_t> answerFlags{0};
  // [atomic] A firmware transfer uses the command connection: only the
  // firmware thread sends on it (kFirmwareOverTcp), and with
  // kFirmwareOverTcpPaused the reader also leaves the socket to that thread,
  // which reads the endpoint's answer itself.
  std::atomic<int> tcpFirmwareUpdate{0};
  // [atomic] The last firmware step byte the endpoint reported (-1 while
  // a transfer waits for one), and the transfer's progress in bytes.
  std::atomic<int> firmwareAnswer{-1};
  std::atomic<std::uint64_t> firmwareSent{0}, firmwareTotal{0};
  // The firmware thread runs the device's transfers one after another: one
  // asked for while the thread still runs (from the callback of the last
  // transfer's final status, say) waits in firmwareNext for it.
  // firmwareLooping is true from the thread's start until it has taken its
  // last transfer. Both change under firmwareLock.
  platform::CriticalSection firmwareLock;
  std::shared_ptr<FirmwareJob> firmwareNext;
  std::atomic<bool> firmwareLooping{false};  // [atomic; written under firmwareLock]
  int firmwareUdpPort = 0;  // [set once]
  // [atomic] The forward target (address, port, network order) an export
  // stored; a repeated "FWRD" after a password challenge sends it again.
  std::atomic<int> forwardValues[2] = {0, 0};
  // Held by a request that waits for an answer bit, from clearing the bit
  // to the end of its wait, so callers never take each other's answers.
  std::mutex answerLock;
  // A waiting request sleeps on answerArrived; setAnswer takes
  // answerWakeLock between setting the bits and the wake-up, so a wake-up
  // never falls between a waiter's test and its sleep. A leaf lock.
  std::mutex answerWakeLock;
  std::condition_variable answerArrived;
  // What the waiting request asked (under answerWakeLock): its answer bit
  // (0 while none waits), the register or bank its answer must name, and
  // the value of the answer that named it.
  std::uint32_t askedBit = 0;
  int askedKey = 0;
  int answerValue = 0;
  // An answer that names nothing but its kind: sets the bits.
  void setAnswer(std::uint32_t bits);
  // An answer that names what it answers (key >= 0): sets `bit` and keeps
  // the value only when the waiting request asked for `bit` and `key`.
  // Returns the key asked for with `bit`, or -1 when none waits for it.
  int offerAnswer(std::uint32_t bit, int key, int value);
  // The serial pass-through queue and its sender (own lock inside).
  SerialQueue serial;
  // RTP ports and stream state (atomics).
  RtpLink rtp;

  // [set once] The owning session; it may be closed while the record lives
  // on, so lock() it and test before use.
  std::weak_ptr<ZuSession> owner;
  std::atomic<std::time_t> timeDeleted{0};  // [atomic] 0 = not deleted
  std::atomic<std::time_t> lastSend{0};     // [atomic]

  int recvFill = 0;    // [connection] valid bytes in recvBuffer
  int carryLen = 0;    // [connection] bytes kept in carryOver
  int savedCount = 0;  // [connection] commands carried over so far
  // The 1024-byte configuration copy, made with the record and never
  // replaced; icomConfigLock guards every read and write of its bytes, and
  // hasIcomConfig says that a record was copied into it.
  std::unique_ptr<std::uint8_t[]> icomConfig;
  platform::CriticalSection icomConfigLock;
  std::atomic<bool> hasIcomConfig{false};
  std::unique_ptr<std::uint8_t[]> secondBuffer;  // [set once]
  // Held by sendUnblocked for a whole frame, so frames from different
  // threads never interleave on the connection; also guards the closing of
  // the descriptor (see socket).
  platform::CriticalSection sendLock;

  // [connection, with the atomics it marks] The TCP connection and its
  // command-stream reader.
  TcpLink tcp;

  // The fixed buffers, each followed by a guard word. Keep these blocks
  // plain data so the guards sit right behind their buffers in memory. The
  // guard words are [set once]; password is [identity]; the other buffers
  // are [connection].
  struct StreamBuffers {
    std::uint8_t recvBuffer[kRecvBufferSize];
    std::uint32_t guard1;
    std::uint8_t carryOver[kCarryOverSize];
    std::uint32_t guard2;
    std::uint8_t mic[kMicBufferSize];  // microphone audio gathered for the host
  };
  // The stream buffers: made by newDeviceRecord for a record that is to
  // carry a connection, or at the latest by adoptSocket ([set once]); null
  // on a record known only from discovery, and again once the connection
  // has ended and releaseLiveParts released them. Only the connection
  // thread uses the buffers; other threads read the pointer and the guard
  // words under streamLock (a leaf lock).
  std::unique_ptr<StreamBuffers> stream;
  mutable std::mutex streamLock;
  // [atomic] releaseLiveParts ran (or is running) for this record.
  std::atomic<bool> liveReleased{false};
  struct Buffers {
    char password[16];
    std::uint32_t guard3;
    char nonce[36];  // 32 hex digits + NUL
    std::uint32_t guard4;
    char banner[128];  // version banner text
    std::uint32_t guard5;
    std::uint8_t command[256];  // outgoing command scratch
    std::uint32_t guard6;
    std::uint8_t answer[256];  // last answer data
    std::uint32_t guard7;
  } buf{};
  std::uint32_t guardEnd = kGuardWord;

  // Host audio to the endpoint and its RTP sender. Declared last, so it
  // goes first: the sender's thread uses the fields above.
  DeviceAudio audio;

  // ---- the identity, under identityLock ----
  // A consistent copy of the whole identity (what callbacks are given).
  DeviceIdentity identitySnapshot() const;
  // Runs f(DeviceIdentity&) under the lock; f must not lock or raise. The
  // MAC changes only this way (macKey follows it).
  template <class F>
  auto updateIdentity(F&& f) {
    std::lock_guard<std::mutex> g(identityLock);
    struct KeyRefresh {
      DeviceRecord& d;
      ~KeyRefresh() {
        std::uint64_t key = packMac(d.identity.mac);
        if (key == d.macKey.load(std::memory_order_relaxed)) return;
        d.macKey.store(key, std::memory_order_release);
        macChanged(d);
      }
    } refresh{*this};
    return f(identity);
  }
  // [atomic, written under identityLock] identity.mac packed into one word,
  // so list lookups compare MACs without taking every record's lock.
  std::atomic<std::uint64_t> macKey{0};
  static std::uint64_t packMac(const std::uint8_t mac[6]) {
    std::uint64_t k = 0;
    for (int i = 0; i < 6; ++i) k = k << 8 | mac[i];
    return k;
  }
  bool hasMac(const std::uint8_t mac[6]) const;
  bool macKnown() const;  // not all zero
  std::array<std::uint8_t, 6> mac() const;
  std::string macString() const;  // "%02x:...:%02x"
  std::string name() const;
  sockaddr_in address() const;
  std::uint32_t status() const;
  // The password copy used in the digest exchange (NUL-terminated).
  std::array<char, 16> password() const;
  void setPassword(const char* text, std::size_t length);

  // Makes the stream buffers, with their guard words, unless they exist.
  // Only before the record is listed (or on a record no other thread sees).
  void makeStreamBuffers();
  // Makes fd the record's TCP socket (once, on a new record, before it is
  // listed); makes the stream buffers too.
  void adoptSocket(int fd);
  // Ends the TCP connection without freeing the descriptor: socket becomes
  // -1 and the connection is shut down in both directions, which wakes a
  // thread waiting on it. Any thread.
  void shutdownSocket();
  // Frees the descriptor (after shutting it down, if still needed): marked
  // closed under sendLock, then closed. The connection thread calls it as
  // it ends; the destructor calls it for a record whose thread never ran.
  void closeSocket();

  // Sets the guard words (those of the stream buffers when they exist).
  void setGuards();
  // Position (1..7, 8 = End) of the first guard that differs, 0 when all hold.
  int firstBadGuard() const;
  // 1..8; null for 1 and 2 while the record has no stream buffers. The
  // pointer to guard 1 or 2 is good only while the stream buffers cannot be
  // released (a test, or the connection thread itself): others read the
  // value with guardValue.
  const std::uint32_t* guardAt(int index) const;
  // The guard word at 1..8; false when there is none (1 and 2 without
  // stream buffers).
  bool guardValue(int index, std::uint32_t& value) const;

  // The connection has ended and no thread works for the record any more
  // (connection, play and firmware thread ids are 0, its end was stamped):
  // what only a live connection needs can go.
  bool connectionOver() const;
  // Releases it, once: joins the ended connection thread (its stack goes
  // back), frees the stream buffers and the audio send buffer (a late
  // ZuSendAudio gets ZU_ERR_NO_DEVICE, as for any ended connection). Returns
  // the first bad guard word found on the stream buffers before they went
  // (0: all held, or nothing was released). Only once connectionOver() is
  // true, and never on the record's own threads.
  int releaseLiveParts();
};

// An event of this device to every session, with a snapshot of its
// identity (never the record's own, which other threads may change).
// Dropped while the record is hidden from the host (knownToHost).
void raiseDeviceEvent(const DeviceRecord& d, int code, void* data = nullptr);
// The same for the events that carry the device's id but no identity (the
// endpoint's records and register answers, its texts).
void raiseDeviceDataEvent(const DeviceRecord& d, int code, void* data);
// Whether an event of this device may reach the host now; false (and a
// line for the first event held back on the connection) while it is
// hidden.
bool mayRaiseDeviceEvent(const DeviceRecord& d, int code);
// EVENT_AUTHENTICATION_FAILED with {text, 2}: the one event raised for a
// connection the host was not told of. The identity's status is 0: the
// connection is being refused (or has refused the host).
void raiseLoginFailed(const DeviceRecord& d, const char* text);

using DevicePtr = std::shared_ptr<DeviceRecord>;

// Holds a record "in use" for a scope so the collector keeps it listed.
class RecordInUse {
 public:
  explicit RecordInUse(DevicePtr d) : d_(std::move(d)) {
    if (d_) ++d_->nRecordInUse;
  }
  ~RecordInUse() {
    if (d_) --d_->nRecordInUse;
  }
  RecordInUse(const RecordInUse&) = delete;
  RecordInUse& operator=(const RecordInUse&) = delete;

 private:
  DevicePtr d_;
};

// major << 24 | minor << 16 | third << 8 | build.
std::uint32_t firmwareVersionWord(const DeviceRecord& d, int* major = nullptr, int* minor = nullptr,
                                  int* third = nullptr, int* build = nullptr);

// The device's configuration copy: a record's first `size` bytes (at most
// 1024) go into it; the bit test is false until a record was copied.
void storeIcomConfig(DeviceRecord& device, const std::uint8_t* record, std::size_t size);
bool icomConfigBit(DeviceRecord& device, std::size_t offset, std::uint8_t mask);

}  // namespace tarnbridge
