// A host callback for the TCP tests: every event with a copy of the data
// it carries, and the debug lines.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Tarnbridge.h"
#include "TarnbridgeEvents.h"

namespace tcptest {

struct Seen {
  int code;
  int id;
  std::vector<std::uint8_t> data;
  const void* raw = nullptr;  // the pointer the library passed
  std::string mac;            // the identity's MAC, when one was given
  std::chrono::steady_clock::time_point at{};  // when the callback began
  std::uint32_t status = 0, sequence = 0;      // the identity's status word and its sequence
};

struct Host {
  std::mutex m;
  std::vector<Seen> events;
  std::vector<std::string> texts;
  // Runs after each event other than a debug line was recorded, outside the
  // lock, on the thread that raised it (a test that calls the library from
  // its callback). Set under the lock (setAfter), which returns only when no
  // other thread still runs the function it replaces: such a function reads
  // the test's locals, and a library thread that ends on its own is not
  // joined by the test.
  std::function<void(const Seen&)> after;
  std::condition_variable afterIdle;
  int afterRunning = 0;
  static inline thread_local bool inAfter = false;

  void setAfter(std::function<void(const Seen&)> f) {
    std::unique_lock<std::mutex> g(m);
    after = std::move(f);
    const int own = inAfter ? 1 : 0;
    afterIdle.wait(g, [&] { return afterRunning <= own; });
  }

  static int callback(int code, int id, DeviceIdentity* device, void* data, void* user) {
    auto* h = static_cast<Host*>(user);
    std::function<void(const Seen&)> then;
    Seen copy;
    h->record(code, id, device, data, &then, &copy);
    if (then) {
      const bool outer = !inAfter;
      inAfter = true;
      then(copy);
      if (outer) inAfter = false;
      {
        std::lock_guard<std::mutex> g(h->m);
        --h->afterRunning;
      }
      h->afterIdle.notify_all();
    }
    return 0;
  }

  void record(int code, int id, DeviceIdentity* device, void* data, std::function<void(const Seen&)>* then,
              Seen* copy) {
    auto at = std::chrono::steady_clock::now();
    Host* h = this;
    std::lock_guard<std::mutex> g(h->m);
    if (code == EVENT_DEBUG_TEXT) {
      h->texts.push_back(static_cast<const char*>(data));
      return;
    }
    Seen s{code, id, {}, data, {}, at};
    if (device) {
      char t[18];
      const std::uint8_t* m = device->mac;
      std::snprintf(t, sizeof t, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
      s.mac = t;
      s.status = device->status;
      s.sequence = device->statusSequence;
    }
    auto put = [&](const void* p, size_t n) {
      auto* b = static_cast<const std::uint8_t*>(p);
      s.data.assign(b, b + n);
    };
    switch (code) {
      case EVENT_MIC_DATA: {
        auto* m = static_cast<ZuMicData*>(data);
        put(m->data, size_t(m->count));
        s.data.push_back(std::uint8_t(m->format));
        break;
      }
      case EVENT_HEALTH: {
        auto* b = static_cast<ZuDataBlock*>(data);
        put(b->data, size_t(b->count));
        break;
      }
      case EVENT_IMIN:
      case EVENT_SETC:
        put(data, 1024);
        break;
      case EVENT_IMIA:
        put(data, 462);
        break;
      case EVENT_KEY_PRESS:
        put(data, sizeof(ZuKeyPress));
        break;
      case EVENT_KEY_DEBOUNCE:
        put(data, sizeof(ZuKeyDebounce));
        break;
      case EVENT_FIRMWARE_STATUS:
        put(data, sizeof(int));
        break;
      case EVENT_COMMAND_201:
      case EVENT_COMMAND_203:
        put(data, sizeof(ZuRegisterValue));
        break;
      case EVENT_AUTHENTICATION_FAILED: {
        auto* t = static_cast<ZuTextCode*>(data);
        put(t->text, std::strlen(t->text));
        break;
      }
      default:
        break;
    }
    if (h->after) {
      *then = h->after;
      *copy = s;
      ++h->afterRunning;
    }
    h->events.push_back(std::move(s));
  }
  std::vector<Seen> of(int code) {
    std::lock_guard<std::mutex> g(m);
    std::vector<Seen> v;
    for (auto& e : events)
      if (e.code == code) v.push_back(e);
    return v;
  }
  bool saw(const std::string& part) {
    std::lock_guard<std::mutex> g(m);
    for (auto& t : texts)
      if (t.find(part) != std::string::npos) return true;
    return false;
  }
  void clear() {
    std::lock_guard<std::mutex> g(m);
    events.clear();
    texts.clear();
  }
  std::string dump() {
    std::lock_guard<std::mutex> g(m);
    std::string all;
    for (auto& t : texts) all += t + "\n";
    return all;
  }
};

}  // namespace tcptest
