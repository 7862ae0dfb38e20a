// Events to the host.
//
// raiseSessionEvent calls one session's callback; raiseEvent calls every
// open session's callback, newest session first, and delivers nothing while
// the library is stopped. Neither may be called while holding the device
// list's protected section or any other library lock that a callback could
// need: collect what to report, release, then raise.
#pragma once

#include <atomic>
#include <cstddef>

#include "Tarnbridge.h"

namespace tarnbridge {

struct ZuSession;

// Library-wide bookkeeping of the deliveries in progress.
struct EventDelivery {
  std::atomic<int> inFlight{0};  // raiseEvent calls delivering now
};
// The library's delivery bookkeeping (the application object holds it).
EventDelivery& eventDelivery();

void raiseSessionEvent(ZuSession* session, int code, int deviceId, DeviceIdentity* device, void* data);
void raiseEvent(int code, int deviceId, DeviceIdentity* device, void* data);

// A line of at most 4096 characters raised as EVENT_DEBUG_TEXT through
// raiseEvent, prefixed "(%u) " with the milliseconds since the timer
// service started while it runs.
void debugText(const char* format, ...) __attribute__((format(printf, 1, 2)));
// debugText("%s", text), for lines made elsewhere (written without a
// format to parse).
void debugLine(const char* text);
// The same without the prefix, up to 10240 characters.
void debugTextRaw(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A formatted EVENT_DEBUG_TEXT line to one session only.
void sessionText(ZuSession* session, const char* format, ...) __attribute__((format(printf, 2, 3)));

// True while the calling thread runs inside a host callback.
bool insideCallback();

// Waits until no raiseEvent call is delivering on another thread (calls made
// by the waiting thread itself, e.g. from inside a callback, are not waited
// for). Used by stop so that no event reaches a host after ZuStop returns.
void waitForEventsToDrain();
// Waits until no callback of this session runs on another thread.
void waitForSessionCallbacks(ZuSession* session);

}  // namespace tarnbridge
