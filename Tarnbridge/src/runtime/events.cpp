#include "runtime/events.h"

#include <algorithm>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/thread.h"
#include "runtime/session.h"
#include "runtime/threads.h"
#include "runtime/timer.h"

namespace tarnbridge {

namespace {
// raiseEvent calls active on this thread (a callback may raise again).
thread_local int t_eventDepth = 0;
// Sessions whose callback runs on this thread right now. Plain data: a
// thread-local with a destructor would keep the library from unloading.
constexpr int kMaxNesting = 64;
thread_local ZuSession* t_inCallback[kMaxNesting];
thread_local int t_callbackDepth = 0;

void deliver(ZuSession* s, int code, int deviceId, DeviceIdentity* device, void* data) {
  if (!s || !s->callback) return;
  ++s->callbacksInFlight;
  if (!s->closed.load()) {
    if (t_callbackDepth < kMaxNesting) t_inCallback[t_callbackDepth] = s;
    ++t_callbackDepth;
    s->callback(code, deviceId, device, data, s->userData);
    --t_callbackDepth;
  }
  --s->callbacksInFlight;
}

// Lines are formatted on the stack: a receive loop writes one or two per
// datagram, and a heap block per line costs more than the line itself.
constexpr std::size_t kLongestLine = 10240;

void deliverToAll(const std::vector<SessionPtr>& list, int code, int deviceId, DeviceIdentity* device,
                  void* data) {
  EventDelivery& delivery = eventDelivery();
  ++delivery.inFlight;
  ++t_eventDepth;
  for (const SessionPtr& s : list) {
    if (stopRequested()) break;
    deliver(s.get(), code, deviceId, device, data);
  }
  --t_eventDepth;
  --delivery.inFlight;
}

void formatAndRaise(std::size_t size, bool prefix, const char* format, va_list ap) {
  // Taken first: with no session open (or a stop under way) nobody can get
  // the line, and it is not written at all.
  std::shared_ptr<const std::vector<SessionPtr>> list = sharedSessionList();
  if (list->empty() || stopRequested()) return;
  char line[kLongestLine];
  size = std::min(size, sizeof line);
  int used = 0;
  if (prefix && timerRunning()) used = std::snprintf(line, size, "(%u) ", timerUptimeMs());
  if (used < 0) used = 0;
  std::vsnprintf(line + used, size - std::size_t(used), format, ap);
  deliverToAll(*list, EVENT_DEBUG_TEXT, 0, nullptr, line);
}
}  // namespace

void raiseSessionEvent(ZuSession* session, int code, int deviceId, DeviceIdentity* device, void* data) {
  deliver(session, code, deviceId, device, data);
}

void raiseEvent(int code, int deviceId, DeviceIdentity* device, void* data) {
  // Delivered from the shared list, so no lock is held during a callback (a
  // session opened or closed meanwhile makes a new list; this one stays).
  std::shared_ptr<const std::vector<SessionPtr>> list = sharedSessionList();
  deliverToAll(*list, code, deviceId, device, data);
}

void debugText(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  formatAndRaise(4096, true, format, ap);
  va_end(ap);
}

void debugLine(const char* text) {
  std::shared_ptr<const std::vector<SessionPtr>> list = sharedSessionList();
  if (list->empty() || stopRequested()) return;
  constexpr std::size_t kSize = 4096;  // as debugText: the prefix and the text, with the NUL
  char line[kSize];
  std::size_t used = 0;
  if (timerRunning()) {
    line[used++] = '(';
    used = std::size_t(std::to_chars(line + used, line + kSize, timerUptimeMs()).ptr - line);
    line[used++] = ')';
    line[used++] = ' ';
  }
  std::size_t n = strnlen(text, kSize - 1 - used);
  std::memcpy(line + used, text, n);
  line[used + n] = 0;
  deliverToAll(*list, EVENT_DEBUG_TEXT, 0, nullptr, line);
}

void debugTextRaw(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  formatAndRaise(10240, false, format, ap);
  va_end(ap);
}

void sessionText(ZuSession* session, const char* format, ...) {
  char line[4096];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  raiseSessionEvent(session, EVENT_DEBUG_TEXT, 0, nullptr, line);
}

bool insideCallback() {
  return t_callbackDepth > 0;
}

void waitForEventsToDrain() {
  EventDelivery& delivery = eventDelivery();
  while (delivery.inFlight.load() > t_eventDepth) platform::sleepMs(1);
}

// Used by ZuClose: waits for callbacks of this session on other threads.
void waitForSessionCallbacks(ZuSession* s) {
  int depth = std::min(t_callbackDepth, kMaxNesting);
  int mine = static_cast<int>(std::count(t_inCallback, t_inCallback + depth, s));
  while (s->callbacksInFlight.load() > mine) platform::sleepMs(1);
}

}  // namespace tarnbridge
