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
// changed.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include "Tarnbridge.h"
#include "TarnbridgeRecords.h"
#include "devices/tcp_link.h"
#include "platform/sync.h"
#include "platform/thread.h"

namespace tarnbridge {

struct ZuSession;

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

// Capability bits reported by the device over TCP.
constexpr std::uint32_t kCapIdentifyOverTcp = 0x1;
constexpr std::uint32_t kCapConfigOverTcp = 0x4;
constexpr std::uint32_t kCapAudioProfileOverTcp = 0x100;
constexpr std::uint32_t kCapKeepAlive = 0x0800;  // honours the host's keep-alive interval

struct DeviceRecord {
  DeviceRecord();
  ~DeviceRecord();
  DeviceRecord(const DeviceRecord&) = delete;
  DeviceRecord& operator=(const DeviceRecord&) = delete;

  std::uint64_t connectionSerial = 0;  // from nextConnectionSerial()
  std::atomic<int> nRecordInUse{0};    // exports and threads working with it
  std::time_t created = 0;
  const char* creator = "";  // "processMsg", the accept path, ...
  // The TCP socket while the connection is usable, -1 once it is torn down.
  // Teardown only shuts the connection down: the descriptor itself stays
  // open (in ownedSocket) until the record is destroyed, so a thread that
  // loaded the number and holds a DevicePtr never sends on a descriptor
  // that was closed and reused for another socket or file.
  std::atomic<int> socket{-1};
  std::atomic<int> ownedSocket{-1};  // closed by ~DeviceRecord
  std::atomic<int> deviceId{0};      // 1..31999
  DeviceIdentity identity{};

  // Threads that work for this device; each sets its id on start and clears
  // it when it ends (0 = not running). The Thread objects are joined by
  // releaseSocketThread after the id went to 0.
  std::atomic<unsigned> threadIcomID{0};
  std::atomic<unsigned> threadID{0};
  std::atomic<unsigned> threadSendDataID{0};
  std::atomic<unsigned> threadFirmwareID{0};
  platform::Thread connectionThread, playThread, sendDataThread, firmwareThread;
  platform::Event stopEvent{true, false};  // the record's stop signal
  std::atomic<bool> started{false};
  std::atomic<int> bAbort{0};
  std::atomic<int> bAbortSend{0};  // second abort flag, for the send thread

  // Firmware version numbers and the byte form reported over TCP.
  int version[4] = {0, 0, 0, 0};  // major, minor, third, build
  std::uint8_t versionBytes[3] = {0, 0, 0};

  std::atomic<int> authenticated{0};
  std::atomic<int> inUse{0};  // owning group id, own id, or 0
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

  int recvFill = 0;    // valid bytes in recvBuffer
  int carryLen = 0;    // bytes kept in carryOver
  int savedCount = 0;  // commands carried over so far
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
