// The names the library gives its threads, derived from their functions
// (the system keeps 15 characters of a name).
#pragma once

namespace tarnbridge {

enum class ThreadRole { SendSerialData, KeyDebounce, Stun, Count };

struct ThreadNameEntry {
  ThreadRole role;
  const char* function;  // the thread function's name in diagnostic lines
  const char* name;      // at most 15 characters
};

inline constexpr ThreadNameEntry kThreadNames[] = {
    {ThreadRole::SendSerialData, "threadSendSerialData", "SendSerialData"},
    {ThreadRole::KeyDebounce, "threadKeyDebounce", "KeyDebounce"},
    {ThreadRole::Stun, "threadStun", "Stun"},
};

constexpr const char* threadName(ThreadRole role) {
  for (const ThreadNameEntry& e : kThreadNames)
    if (e.role == role) return e.name;
  return "Tarnbridge";
}

static_assert([] {
  for (const ThreadNameEntry& e : kThreadNames) {
    int n = 0;
    while (e.name[n]) ++n;
    if (n > 15 || n == 0) return false;
  }
  return true;
}());

}  // namespace tarnbridge
