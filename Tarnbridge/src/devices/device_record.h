// Device records: one per endpoint the library knows, whether only
// discovered over UDP or connected over TCP, in one library-wide list.
//
// Ownership: the list holds each record through a DevicePtr (shared
// ownership). Lookups return a DevicePtr, so a record found by a thread
// stays valid for as long as that thread keeps the pointer, even after the
// garbage collector or StopThreads has taken it off the list. Code that
// needs the record to stay in the list while it works also raises
// nRecordInUse (see RecordInUse).
//
// Guard words: the value 0x33cc55aa stands after each of the record's seven
// fixed buffers and at its end; testBufferOverrunCheck reports any that
// changed.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "Tarnbridge.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "runtime/sections.h"
#include "devices/tcp_link.h"

namespace tarnbridge {

struct ZuSession;

constexpr std::uint32_t kGuardWord = 0x33cc55aa;
constexpr int kMaxDeviceId = 31999;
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

// Capability bits reported by the device over TCP.
constexpr std::uint32_t kCapIdentifyOverTcp = 0x1;
constexpr std::uint32_t kCapConfigOverTcp = 0x4;
constexpr std::uint32_t kCapAudioProfileOverTcp = 0x100;

struct DeviceRecord {
  DeviceRecord();
  ~DeviceRecord();
  DeviceRecord(const DeviceRecord&) = delete;
  DeviceRecord& operator=(const DeviceRecord&) = delete;

  std::uint64_t connectionSerial = 0;      // from nextConnectionSerial()
  std::atomic<int> nRecordInUse{0};         // exports and threads working with it
  std::time_t created = 0;
  const char* creator = "";                 // "processMsg", the accept path, ...
  // The TCP socket while the connection is usable, -1 once it is torn down.
  // Teardown only shuts the connection down: the descriptor itself stays
  // open (in ownedSocket) until the record is destroyed, so a thread that
  // loaded the number and holds a DevicePtr never sends on a descriptor
  // that was closed and reused for another socket or file.
  std::atomic<int> socket{-1};
  std::atomic<int> ownedSocket{-1};         // closed by ~DeviceRecord
  std::atomic<int> deviceId{0};             // 1..31999
  DeviceIdentity identity{};

  // Threads that work for this device; each sets its id on start and clears
  // it when it ends (0 = not running). The Thread objects are joined by
  // releaseSocketThread after the id went to 0.
  std::atomic<unsigned> threadIcomID{0};
  std::atomic<unsigned> threadID{0};
  std::atomic<unsigned> threadSendDataID{0};
  std::atomic<unsigned> threadFirmwareID{0};
  platform::Thread connectionThread, playThread, sendDataThread, firmwareThread;
  platform::Event stopEvent{true, false};   // the record's stop signal
  std::atomic<bool> started{false};
  std::atomic<int> bAbort{0};
  std::atomic<int> bAbortSend{0};           // second abort flag, for the send thread

  // Firmware version numbers and the byte form reported over TCP.
  int version[4] = {0, 0, 0, 0};            // major, minor, third, build
  std::uint8_t versionBytes[3] = {0, 0, 0};

  std::atomic<int> authenticated{0};
  std::atomic<int> inUse{0};                // owning group id, own id, or 0
  std::atomic<int> state{STATE_NOTHING};
  std::atomic<std::uint32_t> capabilities{0};
  std::atomic<std::uint32_t> answerFlags{0};  // set by the stream reader
  std::atomic<int> tcpFirmwareUpdate{0};
  int firmwareUdpPort = 0;
  int forwardValues[2] = {0, 0};

  // The owning session; it may be closed while the record lives on, so
  // lock() it and test before use.
  std::weak_ptr<ZuSession> owner;
  std::atomic<std::time_t> timeDeleted{0};  // 0 = not deleted
  std::atomic<std::time_t> lastSend{0};

  int recvFill = 0;                         // valid bytes in recvBuffer
  int carryLen = 0;                         // bytes kept in carryOver
  int savedCount = 0;                       // commands carried over so far
  // The 1024-byte configuration copy, made with the record and never
  // replaced; icomConfigLock guards every read and write of its bytes, and
  // hasIcomConfig says that a record was copied into it.
  std::unique_ptr<std::uint8_t[]> icomConfig;
  platform::CriticalSection icomConfigLock;
  std::atomic<bool> hasIcomConfig{false};
  std::unique_ptr<std::uint8_t[]> secondBuffer;
  // Held by sendUnblocked for a whole frame, so frames from different
  // threads never interleave on the connection.
  platform::CriticalSection sendLock;

  // The TCP connection and its command-stream reader.
  TcpLink tcp;

  // The fixed buffers, each followed by a guard word. Keep this block plain
  // data so the guards sit right behind their buffers in memory.
  struct Buffers {
    std::uint8_t recvBuffer[kRecvBufferSize];
    std::uint32_t guard1;
    std::uint8_t carryOver[kCarryOverSize];
    std::uint32_t guard2;
    char password[16];
    std::uint32_t guard3;
    char nonce[36];                         // 32 hex digits + NUL
    std::uint32_t guard4;
    char banner[128];                       // version banner text
    std::uint32_t guard5;
    std::uint8_t command[256];              // outgoing command scratch
    std::uint32_t guard6;
    std::uint8_t answer[256];               // last answer data
    std::uint32_t guard7;
  } buf{};
  std::uint32_t guardEnd = kGuardWord;

  // Makes fd the record's TCP socket (once, on a new record); the record
  // closes it when destroyed.
  void adoptSocket(int fd);
  // Ends the TCP connection: socket becomes -1 and the connection is shut
  // down in both directions, which wakes a thread waiting on it. The
  // descriptor stays open until the record is destroyed.
  void shutdownSocket();

  // Sets the eight guard words.
  void setGuards();
  // Position (1..7, 8 = End) of the first guard that differs, 0 when all hold.
  int firstBadGuard() const;
  const std::uint32_t* guardAt(int index) const;  // 1..8
};

using DevicePtr = std::shared_ptr<DeviceRecord>;

// Holds a record "in use" for a scope so the collector keeps it listed.
class RecordInUse {
public:
  explicit RecordInUse(DevicePtr d) : d_(std::move(d)) { if (d_) ++d_->nRecordInUse; }
  ~RecordInUse() { if (d_) --d_->nRecordInUse; }
  RecordInUse(const RecordInUse&) = delete;
  RecordInUse& operator=(const RecordInUse&) = delete;

private:
  DevicePtr d_;
};

// ---- the device list -------------------------------------------------------

// The list's protected section.
ProtectedSection& deviceSection();
// A new record with its guards set and the next connection serial taken.
DevicePtr newDeviceRecord(const char* creator);
// Links a record at the head of the list (exclusive hold with this name).
void linkDevice(const DevicePtr& d, const char* holdName);
// Unlinks every record and returns them, newest first (exclusive hold).
std::vector<DevicePtr> takeAllDevices(const char* holdName);
// Number of records; with connectedOnly, only those with a TCP socket.
int deviceCount(bool connectedOnly = false);
// Lookups under a shared hold. Aborted records are skipped unless asked for.
DevicePtr findDeviceById(int id, bool includeAborted = false);
DevicePtr findDeviceByMac(const std::uint8_t mac[6], bool includeAborted = false);
DevicePtr findDeviceByPosition(int position);  // 0-based from the head
// A copy of the list, newest first, taken under a shared hold.
std::vector<DevicePtr> deviceSnapshot();

// Next 64-bit connection serial.
std::uint64_t nextConnectionSerial();
std::uint64_t connectionSerialCount();
// Adds one to the next-id counter (every ZuOpen does).
void bumpNextDeviceId();
// Next free device id in 1..31999 starting from the counter and skipping ids
// in use; -1 (with a log line) when all 31999 are taken.
int getNewUnusedID();
// The search itself: the first id from start upward (wrapping from maxId to
// 1) that used[id] does not mark; -1 when every id in 1..maxId is marked.
int findFreeDeviceId(const std::vector<bool>& used, int start, int maxId);
int getNewID();
// For tests: sets the next-id counter.
void setNextDeviceIdForTest(int value);

// ---- guard checks ----------------------------------------------------------

// Logs every changed guard of one record; true when all hold.
bool testBufferOverrunCheck(const char* label, const DeviceRecord& d);
// One record, or every record of the list when d is null.
bool doBufferOverrunCheck(const char* label, const DeviceRecord* d);

// ---- sending and receiving -------------------------------------------------

// Sends all bytes on the record's TCP socket without blocking for long:
// bytes sent, 0 (no socket, aborted, gave up, or aborted after a 10 s
// stall), or a socket error code.
int sendUnblocked(DeviceRecord& d, const void* bytes, int length, int flags, bool giveUp);
// For a command whose data starts at position of the receive buffer and
// needs needed bytes: needed when they are there; else keeps the incomplete
// command in the carry-over area and returns 1 minus the bytes kept (a
// negative number the caller hands back to the dispatcher).
int doCheckBuffer(DeviceRecord& d, int position, int needed);
// Polls answerFlags every 50 ms until one of bits is set or about 2 s passed.
bool waitForAnswer(DeviceRecord& d, std::uint32_t bits);
// The select command 0x10 0x5A value, for devices whose firmware knows it.
int sendSelectCommand(DeviceRecord& d, std::uint8_t value);
// Logs the socket options of a socket.
void displaySocketInfo(int socket, const char* label);
// Sends data as datagrams of at most chunk bytes; returns length.
int sendChunked(int socket, const void* data, int length, int chunk, const void* address, unsigned addressLength);

// 1 when a UDP socket can be bound to 127.0.0.1 and to every adapter's
// address on this port (network order), else 0.
int testBind(std::uint16_t portNetworkOrder);

// Multicast address (dotted text) of group number x: the library's base
// address with its last octet replaced by (x + 120) mod 256 when feature bit
// 0 is set, else the base address itself.
std::string groupMulticastAddress(int x);
// x when feature bit 1 is set, else 0.
int groupFeatureValue(int x);

// ---- stopping --------------------------------------------------------------

// Sets the abort flags and the stop signal, shuts the socket down and waits
// for the device's threads. The descriptor is closed when the last owner of
// the record lets go of it.
void releaseSocketThread(DeviceRecord& d);

// ---- the collector ---------------------------------------------------------

void doGarbageCollection();
// Starts threadWorker for the session (its handle goes into the session).
// The TCP listener starts it once that exists; until then ZuStart does.
bool startWorkerThread(ZuSession& session);
// The collector's own lock (the reconnect path takes it too).
platform::CriticalSection& garbageSection();

// ---- small helpers ---------------------------------------------------------

std::string macText(const std::uint8_t mac[6]);
// "%d:%02d:%02d %d/%02d/%d" of the local time; empty (with a log line) when
// the buffer is too small.
char* szDateTime(std::time_t t, char* buffer, std::size_t size);
std::string timeText(std::time_t t);
// Bytes of the calling thread's stack in use.
int stackUsage();
// major << 24 | minor << 16 | third << 8 | build.
std::uint32_t firmwareVersionWord(const DeviceRecord& d, int* major = nullptr, int* minor = nullptr,
                                  int* third = nullptr, int* build = nullptr);

} // namespace tarnbridge
