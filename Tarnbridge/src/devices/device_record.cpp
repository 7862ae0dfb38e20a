/*
 * Implements the state that several threads share on one device record, with a separate lock for
 * each group of fields. Answers from the stream reader wake waiting requests through the answer
 * flags, while the socket goes from adoption through shutdown to closing, with the descriptor kept
 * apart from the number senders may use. Identity and password are copied in and out under
 * identityLock, and events are raised from such copies after the lock is released. Guard words are
 * set here and checked later, and a connection's buffers can be released before the record itself
 * goes.
 */
#include "devices/device_record.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "TarnbridgeEvents.h"
#include "platform/sockets.h"
#include "runtime/events.h"

namespace tarnbridge {

DeviceRecord::DeviceRecord() : icomConfig(new std::uint8_t[ZU_ICOM_CONFIG_MAX]()) {
  // The fixed buffers start zeroed, so without this call guards 3 to 7 would read 0 and count as
  // overruns.
  setGuards();
}

DeviceRecord::~DeviceRecord() {
  // Threads of a record are joined by releaseSocketThread; joinable ones
  // left here are joined by the Thread destructors. A descriptor still open
  // belongs to a connection whose thread never ran. A serial sender still
  // running is stopped first: it works on this record.
  bAbortSend = 1;
  closeSerialQueue(serial);
  closeSocket();
}

void DeviceRecord::setAnswer(std::uint32_t bits) {
  answerFlags |= bits;
  { std::lock_guard<std::mutex> g(answerWakeLock); }
  answerArrived.notify_all();
}

// With a request waiting for key 7, an answer for key 9 returns 7 and leaves the flags alone, so
// the request keeps waiting; an answer for key 7 stores its value and returns 7.
int DeviceRecord::offerAnswer(std::uint32_t bit, int key, int value) {
  {
    std::lock_guard<std::mutex> g(answerWakeLock);
    if ((askedBit & bit) == 0) return -1;
    if (askedKey != key) return askedKey;
    // Stored before the bit is set, so whoever sees the bit finds the value that belongs to it.
    answerValue = value;
    answerFlags |= bit;
  }
  answerArrived.notify_all();
  return key;
}

void DeviceRecord::makeStreamBuffers() {
  std::lock_guard<std::mutex> g(streamLock);
  if (stream) return;
  stream = std::make_unique<StreamBuffers>();
  stream->guard1 = stream->guard2 = kGuardWord;
}

// The thread ids are also 0 before any thread has run, so the started flag and the deletion stamp
// are needed to tell an ended connection from a new one.
bool DeviceRecord::connectionOver() const {
  return started.load() && timeDeleted.load() != 0 && threadIcomID.load() == 0 && threadID.load() == 0 &&
         threadFirmwareID.load() == 0;
}

int DeviceRecord::releaseLiveParts() {
  // The exchange lets one caller through; a later one gets 0 at once, even if the first is still
  // releasing.
  if (liveReleased.exchange(true)) return 0;
  // The thread has ended (its id went to 0 as its last step): the join
  // returns at once, and its stack is given back.
  if (connectionThread.joinable()) connectionThread.join();
  int bad = 0;
  // Declared outside the locked block, so the buffers are freed on return and not while streamLock
  // is held.
  std::unique_ptr<StreamBuffers> old;
  {
    std::lock_guard<std::mutex> g(streamLock);
    // Checked before the buffers go, since their guards go with them. If both are damaged, 1 is
    // returned.
    if (stream && stream->guard1 != kGuardWord) bad = 1;
    else if (stream && stream->guard2 != kGuardWord) bad = 2;
    old = std::move(stream);
  }
  std::unique_ptr<std::uint8_t[]> audioBuffer;
  {
    std::lock_guard<std::mutex> g(audio.bufferLock);
    audio.bufferReleased = true;
    audio.bufferLength = 0;
    audioBuffer = std::move(audio.buffer);
    // Swapping with an empty vector gives the memory back, which clear() would not.
    std::vector<std::uint8_t>().swap(audio.fileAnswer);
  }
  return bad;
}

void DeviceRecord::adoptSocket(int fd) {
  // A record gets one connection, right after it is made.
  makeStreamBuffers();
  // Set before socket, so a thread that sees a usable socket number finds the owned descriptor set
  // too.
  ownedSocket = fd;
  socket = fd;
}

void DeviceRecord::shutdownSocket() {
  // Under the send lock: the descriptor cannot be closed (and its number
  // reused) between reading it and shutting it down.
  platform::CsGuard g(sendLock);
  // The exchange makes repeated calls harmless. ownedSocket keeps the descriptor, so closeSocket
  // can still close it later.
  int fd = socket.exchange(-1);
  if (fd < 0) return;
  // Mid-transfer the endpoint must see an error, never an orderly end that
  // could pass for the end of the image: the close resets the connection,
  // and until then only the readers are woken.
  if (tcpFirmwareUpdate.load() != 0) platform::resetOnClose(fd);
  ::shutdown(fd, platform::closesWithReset(fd) ? SHUT_RD : SHUT_RDWR);
}

void DeviceRecord::closeSocket() {
  int fd;
  {
    platform::CsGuard g(sendLock);
    socket = -1;
    // Taking the number out under the lock means the descriptor is closed once, however often this
    // is called.
    fd = ownedSocket.exchange(-1);
  }
  if (fd < 0) return;
  if (tcpFirmwareUpdate.load() != 0) platform::resetOnClose(fd);  // as in shutdownSocket
  // A connection marked for reset skips the shutdown, which would send the orderly end that the
  // reset is there to avoid.
  if (!platform::closesWithReset(fd)) ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

// One lock covers the whole copy, so its fields belong together; separate calls to mac(), name()
// and address() may straddle a change. identityLock is not recursive, so none of these may be
// called from inside updateIdentity.
DeviceIdentity DeviceRecord::identitySnapshot() const {
  std::lock_guard<std::mutex> g(identityLock);
  return identity;
}

bool DeviceRecord::hasMac(const std::uint8_t m[6]) const {
  std::lock_guard<std::mutex> g(identityLock);
  return std::memcmp(identity.mac, m, 6) == 0;
}

bool DeviceRecord::macKnown() const {
  static const std::uint8_t zero[6] = {};
  return !hasMac(zero);
}

std::array<std::uint8_t, 6> DeviceRecord::mac() const {
  std::array<std::uint8_t, 6> m;
  std::lock_guard<std::mutex> g(identityLock);
  std::memcpy(m.data(), identity.mac, 6);
  return m;
}

std::string DeviceRecord::macString() const {
  std::array<std::uint8_t, 6> m = mac();
  char t[18];
  std::snprintf(t, sizeof t, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
  return t;
}

std::string DeviceRecord::name() const {
  std::lock_guard<std::mutex> g(identityLock);
  // strnlen bounds the read when the name fills its array without a terminating NUL.
  return std::string(identity.name, strnlen(identity.name, sizeof identity.name));
}

sockaddr_in DeviceRecord::address() const {
  std::lock_guard<std::mutex> g(identityLock);
  return identity.address;
}

std::uint32_t DeviceRecord::status() const {
  std::lock_guard<std::mutex> g(identityLock);
  return identity.status;
}

std::array<char, 16> DeviceRecord::password() const {
  std::array<char, 16> p;
  std::lock_guard<std::mutex> g(identityLock);
  std::memcpy(p.data(), buf.password, p.size());
  p.back() = 0;
  return p;
}

void DeviceRecord::setPassword(const char* text, std::size_t length) {
  std::lock_guard<std::mutex> g(identityLock);
  // Cleared first so a shorter password leaves no tail of the old one. At most 15 bytes are kept,
  // so a 20-byte text loses its last 5 and the final byte stays 0.
  std::memset(buf.password, 0, sizeof buf.password);
  std::memcpy(buf.password, text, std::min(length, sizeof buf.password - 1));
}

bool mayRaiseDeviceEvent(const DeviceRecord& d, int code) {
  if (d.knownToHost()) return true;
  // fetch_add returns the earlier count, so only the first event held back writes the line.
  // Building it takes identityLock through macString, so the caller must not hold that lock.
  if (d.tcp.eventsHeldBack.fetch_add(1) == 0)
    debugText(
        "Tarnbridge: socket %d (%d) MAC=%s: event %d and the device events after it are dropped until the host "
        "is told of the connection",
        d.socket.load(), d.deviceId.load(), d.macString().c_str(), code);
  return false;
}

void raiseDeviceEvent(const DeviceRecord& d, int code, void* data) {
  if (!mayRaiseDeviceEvent(d, code)) return;
  DeviceIdentity who = d.identitySnapshot();
  raiseEvent(code, d.deviceId.load(), &who, data);
}

void raiseDeviceDataEvent(const DeviceRecord& d, int code, void* data) {
  if (!mayRaiseDeviceEvent(d, code)) return;
  raiseEvent(code, d.deviceId.load(), nullptr, data);
}

void raiseLoginFailed(const DeviceRecord& d, const char* text) {
  // Skips mayRaiseDeviceEvent, which would drop this event for a hidden connection. Only the
  // copy's status is zeroed.
  DeviceIdentity who = d.identitySnapshot();
  who.status = 0;
  ZuTextCode data{text, 2};
  raiseEvent(EVENT_AUTHENTICATION_FAILED, d.deviceId.load(), &who, &data);
}

void DeviceRecord::setGuards() {
  {
    std::lock_guard<std::mutex> g(streamLock);
    if (stream) stream->guard1 = stream->guard2 = kGuardWord;
  }
  buf.guard3 = buf.guard4 = kGuardWord;
  buf.guard5 = buf.guard6 = buf.guard7 = kGuardWord;
  guardEnd = kGuardWord;
}

// Takes no lock itself; guardValue holds streamLock across both the lookup and the read, so the
// stream buffers cannot be released in between.
const std::uint32_t* DeviceRecord::guardAt(int index) const {
  switch (index) {
    case 1:
      return stream ? &stream->guard1 : nullptr;
    case 2:
      return stream ? &stream->guard2 : nullptr;
    case 3:
      return &buf.guard3;
    case 4:
      return &buf.guard4;
    case 5:
      return &buf.guard5;
    case 6:
      return &buf.guard6;
    case 7:
      return &buf.guard7;
    case 8:
      return &guardEnd;
    default:
      return nullptr;
  }
}

bool DeviceRecord::guardValue(int index, std::uint32_t& value) const {
  std::lock_guard<std::mutex> g(streamLock);
  const std::uint32_t* p = guardAt(index);
  if (!p) return false;
  value = *p;
  return true;
}

int DeviceRecord::firstBadGuard() const {
  for (int i = 1; i <= 8; ++i) {
    std::uint32_t v = 0;
    // A guard that does not exist is skipped, so a record without stream buffers is judged by
    // guards 3 to 8.
    if (guardValue(i, v) && v != kGuardWord) return i;
  }
  return 0;
}

std::string connectionStateName(int state) {
  switch (state) {
    case STATE_NOTHING:
      return "STATE_NOTHING";
    case STATE_WAITING:
      return "STATE_WAITING";
    case STATE_CONNECTED:
      return "STATE_CONNECTED";
    case STATE_WAIT_RESPONSE:
      return "STATE_WAIT_RESPONSE";
    case STATE_TEST_RECONNECT:
      return "STATE_TEST_RECONNECT";
    case STATE_TESTING_RECONNECT:
      return "STATE_TESTING_RECONNECT";
    case STATE_FAILED_AUTHENTICATION:
      return "STATE_FAILED_AUTHENTICATION";
    case STATE_RUNNING:
      return "STATE_RUNNING";
    default: {
      char t[32];
      std::snprintf(t, sizeof t, "Unknown (%d)", state);
      return t;
    }
  }
}

// Each number gives its low byte to the word, while the pointers, where given, receive the full
// values: 2, 10, 3, 44 gives 0x020A032C.
std::uint32_t firmwareVersionWord(const DeviceRecord& d, int* major, int* minor, int* third, int* build) {
  if (major) *major = d.version[0];
  if (minor) *minor = d.version[1];
  if (third) *third = d.version[2];
  if (build) *build = d.version[3];
  return (static_cast<std::uint32_t>(d.version[0] & 0xff) << 24) |
         (static_cast<std::uint32_t>(d.version[1] & 0xff) << 16) |
         (static_cast<std::uint32_t>(d.version[2] & 0xff) << 8) |
         static_cast<std::uint32_t>(d.version[3] & 0xff);
}

void storeIcomConfig(DeviceRecord& device, const std::uint8_t* record, std::size_t size) {
  platform::CsGuard g(device.icomConfigLock);
  // A record shorter than the buffer replaces only its first bytes; the rest keep what an earlier
  // record left there.
  std::memcpy(device.icomConfig.get(), record, std::min(size, std::size_t(ZU_ICOM_CONFIG_MAX)));
  device.hasIcomConfig = true;
}

bool icomConfigBit(DeviceRecord& device, std::size_t offset, std::uint8_t mask) {
  platform::CsGuard g(device.icomConfigLock);
  // The offset is tested before the byte is read, so one past the end gives false. A mask with
  // several bits is true when any of them is set.
  return device.hasIcomConfig.load() && offset < std::size_t(ZU_ICOM_CONFIG_MAX) &&
         (device.icomConfig[offset] & mask);
}

}  // namespace tarnbridge
