// A host callback that records what reaches it, for the library's tests.
#pragma once

#include <unistd.h>

#include <dirent.h>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "Tarnbridge.h"

struct EventLog {
  struct Entry {
    int code;
    int deviceId;
    std::string text;  // for EVENT_DEBUG_TEXT
  };
  std::mutex m;
  std::vector<Entry> entries;
  std::atomic<int> count{0};

  static int callback(int code, int deviceId, DeviceIdentity*, void* data, void* user) {
    auto* self = static_cast<EventLog*>(user);
    Entry e{code, deviceId, code == EVENT_DEBUG_TEXT && data ? static_cast<const char*>(data) : ""};
    std::lock_guard<std::mutex> l(self->m);
    self->entries.push_back(e);
    ++self->count;
    return 0;
  }
  std::vector<std::string> texts() {
    std::lock_guard<std::mutex> l(m);
    std::vector<std::string> t;
    for (auto& e : entries)
      if (e.code == EVENT_DEBUG_TEXT) t.push_back(e.text);
    return t;
  }
  // True when some line contains the text.
  bool saw(const std::string& part) {
    for (auto& t : texts())
      if (t.find(part) != std::string::npos) return true;
    return false;
  }
  void clear() {
    std::lock_guard<std::mutex> l(m);
    entries.clear();
    count = 0;
  }
};

// Entries of a /proc directory (threads of /proc/self/task, descriptors of
// /proc/self/fd), not counting the directory handle used to read it.
inline int procEntries(const char* dir) {
  DIR* d = opendir(dir);
  if (!d) return -1;
  int n = 0;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return std::string(dir) == "/proc/self/fd" ? n - 1 : n;
}

// Threads started by the library start further threads of their own (the
// listener starts the collector), so wait until the count has held still
// for a moment, at most two seconds.
inline int settledThreadCount() {
  int last = procEntries("/proc/self/task");
  int steady = 0;
  for (int i = 0; i < 200 && steady < 10; ++i) {
    usleep(10000);
    int now = procEntries("/proc/self/task");
    steady = now == last ? steady + 1 : 0;
    last = now;
  }
  return last;
}

// Waits, at most `limitMs`, until the process has `n` threads, and returns
// the count it saw last. A thread that was joined may still be listed for a
// moment while the kernel finishes its exit, and one that is being started
// appears a moment later: on a busy machine either moment can be long.
inline int threadCountReaches(int n, int limitMs = 30000) {
  int now = procEntries("/proc/self/task");
  for (int waited = 0; now != n && waited < limitMs; waited += 10) {
    usleep(10000);
    now = procEntries("/proc/self/task");
  }
  return now;
}
