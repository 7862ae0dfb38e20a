#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "runtime/app.h"
#include "devices/device_record.h"
#include "runtime/events.h"
#include "runtime/lifecycle_steps.h"
#include "platform/clock.h"
#include "platform/sysinfo.h"
#include "platform/thread.h"

namespace tarnbridge {

// Sends one whole frame. Frames are serialised per record: a frame never
// lands inside another thread's frame. With giveUp the caller does not wait:
// it gives up while another frame is being sent or while nothing of its own
// could be sent; once part of its frame is out, the rest follows (within the
// 10 second limit), since a partial frame would corrupt the stream.
int sendUnblocked(DeviceRecord& d, const void* bytes, int length, int flags, bool giveUp) {
  if (d.socket.load() < 0 || d.bAbort.load()) return 0;
  std::unique_lock<platform::CriticalSection> frame(d.sendLock, std::defer_lock);
  if (giveUp) {
    if (!frame.try_lock()) return 0;
  } else {
    frame.lock();
  }
  const char* p = static_cast<const char*>(bytes);
  int sent = 0;
  std::uint64_t start = platform::monotonicMs();
  while (sent < length) {
    int fd = d.socket.load();
    if (fd < 0 || d.bAbort.load()) return 0;
    ssize_t n = ::send(fd, p + sent, static_cast<size_t>(length - sent), flags | MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      d.lastSend = std::time(nullptr);
      sent += static_cast<int>(n);
      continue;
    }
    int sendErr = errno;
    if (d.socket.load() < 0 || d.bAbort.load()) return 0;
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) {
      debugText("sendUnblocked: getsockopt failed for socket %d (%d)", fd, d.deviceId.load());
      err = sendErr;
    }
    // The pending error is usually consumed by the failed send itself; the
    // send's own error tells a full buffer from a broken connection.
    if (err == 0 && sendErr != EAGAIN && sendErr != EWOULDBLOCK && sendErr != EINTR) err = sendErr;
    if (err == 0 || err == EAGAIN || err == EWOULDBLOCK || err == EINTR) {
      if (giveUp && sent == 0) return 0;
      if (platform::monotonicMs() - start > 10000) {
        d.bAbort = 1;
        d.bAbortSend = 1;
        frame.unlock();  // the host hears of it outside the lock
        debugText("sendUnblocked: Aborting socket %d (%d) due to non-disposable 10 second delay", fd,
                  d.deviceId.load());
        return 0;
      }
    } else {
      frame.unlock();  // the host hears of it outside the lock
      debugText("sendUnblocked exitting with error = %d", err);
      return err;
    }
    platform::sleepMs(10);
  }
  return sent;
}

int doCheckBuffer(DeviceRecord& d, int position, int needed) {
  int fill = d.recvFill;
  if (position >= 0 && needed >= 0 && fill >= position + needed) return needed;
  if (position < 0) position = 0;
  if (position > fill) position = fill;
  if (position < 2) debugText("*** doCheckBuffer: Can not save original 2 bytes");
  if (d.carryLen > 0) debugText("*** doCheckBuffer: Already have saved data of %d len.", d.carryLen);
  // Nothing saved yet: keep the command bytes too (as far as they are in the
  // buffer). Already saved: append the partial data.
  int from = d.carryLen > 0 ? position : (position >= 2 ? position - 2 : 0);
  int count = fill - from;
  int newLen = d.carryLen + count;
  int kept = 0;
  if (newLen > kCarryOverSize) {
    debugText("*** doCheckBuffer: Socket %d (%d) Would overflow %d > %d (%d-%d), %d", d.socket.load(),
              d.deviceId.load(), newLen, kCarryOverSize, fill, position, d.carryLen);
    d.carryLen = 0;
    // The incomplete command cannot be kept; it is skipped as a whole.
    kept = fill - (position >= 2 ? position - 2 : 0);
  } else {
    std::memmove(d.buf.carryOver + d.carryLen, d.buf.recvBuffer + from, static_cast<size_t>(count));
    d.carryLen = newLen;
    ++d.savedCount;
    kept = count;
  }
  testBufferOverrunCheck("doCheckBuffer", d);
  return 1 - kept;
}

bool waitForAnswer(DeviceRecord& d, std::uint32_t bits) {
  std::time_t start = std::time(nullptr);
  for (;;) {
    if (d.answerFlags.load() & bits) return true;
    if (std::time(nullptr) - start >= 2) return (d.answerFlags.load() & bits) != 0;
    platform::sleepMs(50);
  }
}

int sendSelectCommand(DeviceRecord& d, std::uint8_t value) {
  const std::uint8_t* v = d.versionBytes;
  bool knows = v[0] >= 6 || (v[0] == 5 && v[1] >= 3) ||
               (v[0] == 5 && v[1] == 2 && (v[2] != 0 || d.version[3] >= 22));
  if (!knows) return 0;
  std::uint8_t frame[3] = {0x10, 0x5A, value};
  int r = sendUnblocked(d, frame, 3, 0, false);
  if (auto owner = d.owner.lock())
    sessionText(owner.get(), "ZuSelectIntercom Sending Command to socket %d", d.socket.load());
  return r;
}

void displaySocketInfo(int socket, const char* label) {
  struct Opt {
    int level, name;
    const char* text;
  };
  static const Opt opts[] = {
      {IPPROTO_TCP, TCP_NODELAY, "TCP_NODELAY"}, {SOL_SOCKET, SO_BROADCAST, "SO_BROADCAST"},
      {SOL_SOCKET, SO_REUSEADDR, "SO_REUSEADDR"}, {IPPROTO_IP, IP_TTL, "IP_TTL"},
      {SOL_SOCKET, SO_RCVBUF, "SO_RCVBUF"},       {SOL_SOCKET, SO_SNDBUF, "SO_SNDBUF"},
      {SOL_SOCKET, SO_KEEPALIVE, "SO_KEEPALIVE"},
  };
  for (const Opt& o : opts) {
    int value = 0;
    socklen_t len = sizeof value;
    if (::getsockopt(socket, o.level, o.name, &value, &len) != 0)
      debugText("displaySocketInfo: %s: Error %d trying to get %s.  Can not display socket options etc",
                label ? label : "", errno, o.text);
    else
      debugText("displaySocketInfo: %s: %s = %d", label ? label : "", o.text, value);
  }
}

int sendChunked(int socket, const void* data, int length, int chunk, const void* address,
                unsigned addressLength) {
  if (length <= 0 || chunk <= 0) return length;
  std::vector<char> copy(static_cast<const char*>(data), static_cast<const char*>(data) + length);
  for (int off = 0; off < length; off += chunk) {
    int n = std::min(chunk, length - off);
    ::sendto(socket, copy.data() + off, static_cast<size_t>(n), MSG_NOSIGNAL,
             static_cast<const sockaddr*>(address), addressLength);
  }
  return length;
}

namespace {
// Waits in 10 ms steps for a thread id to go to 0, with a line every 10 s.
void waitForThreadEnd(DeviceRecord& d, std::atomic<unsigned>& id, const char* name) {
  int timeouts = 0;
  std::uint64_t last = platform::monotonicMs();
  while (id.load() != 0 && id.load() != platform::currentThreadId()) {
    platform::sleepMs(10);
    if (platform::monotonicMs() - last >= 10000) {
      last = platform::monotonicMs();
      ++timeouts;
      debugText("releaseSocketThread: 10 second timeout %s (0x%x) for socket %d (%d), count=%d ***", name,
                id.load(), d.socket.load(), d.deviceId.load(), timeouts);
    }
  }
  if (timeouts)
    debugText("releaseSocketThread: %s for socket %d (%d) stopped after %d 10 second timeouts ***", name,
              d.socket.load(), d.deviceId.load(), timeouts);
}

void joinUnlessSelf(platform::Thread& t) {
  if (t.joinable() && (t.id() == 0 || t.id() != platform::currentThreadId())) t.join();
}
} // namespace

void releaseSocketThread(DeviceRecord& d) {
  d.bAbort = 1;
  d.bAbortSend = 1;
  d.stopEvent.set();
  waitForThreadEnd(d, d.threadSendDataID, "threadSendDataID");
  joinUnlessSelf(d.sendDataThread);
  // Shutting the socket down wakes a connection thread that waits on it.
  // The descriptor stays open until the record goes: an export holding the
  // record may have loaded its number and be about to send on it.
  d.shutdownSocket();
  waitForThreadEnd(d, d.threadIcomID, "threadIcomID");
  joinUnlessSelf(d.connectionThread);
  waitForThreadEnd(d, d.threadID, "threadID");
  joinUnlessSelf(d.playThread);
  waitForThreadEnd(d, d.threadFirmwareID, "threadFirmwareID");
  joinUnlessSelf(d.firmwareThread);
}

std::string macText(const std::uint8_t mac[6]) {
  char t[18];
  std::snprintf(t, sizeof t, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  return t;
}

char* szDateTime(std::time_t t, char* buffer, std::size_t size) {
  if (!buffer || size == 0) return buffer;
  std::tm tm{};
  localtime_r(&t, &tm);
  char text[64];
  int n = std::snprintf(text, sizeof text, "%d:%02d:%02d %d/%02d/%d", tm.tm_hour, tm.tm_min, tm.tm_sec,
                        tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900);
  if (n < 0 || static_cast<std::size_t>(n) >= size) {
    buffer[0] = 0;
    debugText("szDateTime: Overflow of output buffer, not copied");
    return buffer;
  }
  std::memcpy(buffer, text, static_cast<std::size_t>(n) + 1);
  return buffer;
}

std::string timeText(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char text[32];
  std::snprintf(text, sizeof text, "%d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

int stackUsage() { return static_cast<int>(platform::currentThreadStackUsed()); }

std::uint32_t firmwareVersionWord(const DeviceRecord& d, int* major, int* minor, int* third, int* build) {
  if (major) *major = d.version[0];
  if (minor) *minor = d.version[1];
  if (third) *third = d.version[2];
  if (build) *build = d.version[3];
  return (static_cast<std::uint32_t>(d.version[0] & 0xff) << 24) |
         (static_cast<std::uint32_t>(d.version[1] & 0xff) << 16) |
         (static_cast<std::uint32_t>(d.version[2] & 0xff) << 8) | static_cast<std::uint32_t>(d.version[3] & 0xff);
}

} // namespace tarnbridge

namespace tarnbridge {

namespace {
bool canBind(std::uint32_t addressNetworkOrder, std::uint16_t portNetworkOrder) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = portNetworkOrder;
  a.sin_addr.s_addr = addressNetworkOrder;
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}
} // namespace

int testBind(std::uint16_t portNetworkOrder) {
  NamedHold hold(theApp().adapterListSection, "testBind()", "Doing Bind Test");
  if (!canBind(htonl(INADDR_LOOPBACK), portNetworkOrder)) return 0;
  for (std::uint32_t a : adapterAddresses())
    if (!canBind(a, portNetworkOrder)) return 0;
  return 1;
}

std::string groupMulticastAddress(int x) {
  CTarnbridgeApp& app = theApp();
  std::string base = app.multicastBase;
  if (!(app.multicastFeatures & 1)) return base;
  std::size_t dot = base.rfind('.');
  if (dot == std::string::npos) return base;
  int last = ((x + 120) % 256 + 256) % 256;
  return base.substr(0, dot + 1) + std::to_string(last);
}

int groupFeatureValue(int x) { return (theApp().multicastFeatures & 2) ? x : 0; }

} // namespace tarnbridge
