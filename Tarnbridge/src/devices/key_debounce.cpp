#include "devices/key_debounce.h"

#include <array>
#include <cctype>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "TarnbridgeEvents.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "records/mac_prefixes.h"
#include "runtime/events.h"
#include "runtime/session.h"
#include "runtime/thread_names.h"
#include "runtime/threads.h"
#include "runtime/timer.h"
#include "devices/status_words.h"

namespace tarnbridge {

namespace {

using Mac = std::array<std::uint8_t, 6>;
constexpr Mac kAllOnes = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
constexpr int kPttKey = 84;

struct Runner {
  platform::Thread thread;
  std::atomic<bool> stop{false};
  std::atomic<bool> finished{false};  // the thread's last step is done
  // Under the list's lock: a later report found that the change had held
  // for its whole hold and reported it; the thread only ends.
  bool reportedByCaller = false;
};

// The state of one endpoint's key under an entry: an all-ones entry keeps
// one per endpoint, so endpoints are debounced independently.
struct Pending {
  int reported = 1;  // released
  // A change waits for its hold: its thread runs. It is decided by the
  // reports' arrival times, not by when the thread happens to wake: a
  // report undoing it after the hold has passed still lets it stand.
  bool running = false;
  std::uint64_t changeAtMs = 0;  // arrival of the report that began it
  std::shared_ptr<Runner> runner;
};

struct Entry {
  Mac mac;
  int key = 0;
  int ms = 0;
  std::map<Mac, Pending> pending;  // by endpoint
};
using EntryPtr = std::shared_ptr<Entry>;

struct DebounceList {
  std::mutex lock;
  std::vector<EntryPtr> entries;  // head first
  // Threads that ended or were told to stop, to be joined outside the lock.
  std::vector<std::shared_ptr<Runner>> retired;
  // Debounce threads raising a key of a record right now (they saw its
  // connection live), by record; `reported` wakes a connection that waits
  // for them to finish before it reports its end.
  std::map<const DeviceRecord*, int> raising;
  std::condition_variable reported;
};

// Its threads are stopped when the library goes (unloaded or at exit) by
// the application object's clean-up (freeKeyDebounceList). The application
// object makes the list while it is being constructed (prepareKeyDebounceList),
// so the list is destroyed after it, never before that clean-up.
DebounceList& list() {
  static DebounceList l;
  return l;
}

// The record whose key the calling debounce thread is raising right now
// (its host callback runs), else null.
thread_local const DeviceRecord* t_raisingKeyOf = nullptr;

// The key as a character for a line. Only a value an unsigned char holds
// may go to isprint (any other int is undefined behaviour there).
char printable(int key) {
  return key >= 0 && key <= UCHAR_MAX && std::isprint(key) ? static_cast<char>(key) : '.';
}

// The first entry in list order for this key and this MAC or every MAC.
EntryPtr findKeyDebounce(const Mac& mac, int key) {
  for (const EntryPtr& e : list().entries)
    if (e->key == key && (e->mac == kAllOnes || e->mac == mac)) return e;
  return nullptr;
}

// Joins retired threads (outside the lock): all of them, or only those
// that have finished (the connection thread never waits for a debounce
// thread that may be inside a host callback). The calling thread's own is
// let go (platform::Thread detaches itself).
void reapRetired(bool all) {
  std::vector<std::shared_ptr<Runner>> done;
  {
    std::lock_guard<std::mutex> g(list().lock);
    auto& r = list().retired;
    for (auto it = r.begin(); it != r.end();) {
      if (all || (*it)->finished.load()) {
        done.push_back(std::move(*it));
        it = r.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& r : done) r->thread.join();
}

// Retires every runner of an entry, telling running ones to stop (under
// the lock).
void retireAll(Entry& e) {
  for (auto& [mac, p] : e.pending) {
    if (!p.runner) continue;
    p.runner->stop = true;
    list().retired.push_back(std::move(p.runner));
    p.running = false;
  }
}

// What the host hears of a key: the hook bit of endpoints with a hook
// switch, the line and EVENT_KEY_PRESS to every session.
void reportKey(DeviceRecord& d, int state, int key) {
  if (d.tcp.hookCapable.load()) {
    d.tcp.onHook = state == 1;
    setStatus(d, audioState(d));
  }
  debugText("!!! Keypress from '%s' Socket %d (%d):code=%d:%s !!!", d.name().c_str(), d.socket.load(),
            d.deviceId.load(), key, state != 0 ? "Unpress" : "Press");
  if (key == kPttKey) debugText("doNewSwitchState: PTT");
  ZuKeyPress k{state, key};
  raiseDeviceEvent(d, EVENT_KEY_PRESS, &k);
}

// The part of a hold still to wait at `now` for a change that arrived at
// changeAt (the thread may start late).
std::uint32_t holdLeft(std::uint64_t changeAt, std::uint64_t now, int ms) {
  std::uint64_t passed = now > changeAt ? now - changeAt : 0;
  return passed >= std::uint64_t(ms) ? 0 : static_cast<std::uint32_t>(std::uint64_t(ms) - passed);
}

void threadKeyDebounce(EntryPtr e, std::shared_ptr<Runner> runner, DevicePtr d, Mac mac, int key, int ms,
                       std::uint64_t changeAt) {
  platform::setCurrentThreadName(threadName(ThreadRole::KeyDebounce));
  TimerSlot* slot = timerRunning() ? getTimer(0) : nullptr;
  bool stopped = false;
  if (!slot) {
    debugText("threadKeyDebounce: Socket %d (%d) failed to get a timer, aborting thread", d->socket.load(),
              d->deviceId.load());
    stopped = true;
  } else {
    slot->value = holdLeft(changeAt, platform::monotonicMs(), ms);
    // A connection that ends ends the wait: its change is never reported.
    while (!runner->stop.load() && slot->value.load() > 0 && !d->bAbort.load()) platform::sleepMs(2);
    releaseTimer(slot);
  }
  enum { Silent, Masked, Dropped, Report } outcome = Silent;
  int state = -1;
  {
    // Decided and, if still this thread's, the change ends in one step:
    // a report arriving next is judged against the new state.
    std::lock_guard<std::mutex> g(list().lock);
    Pending& p = e->pending[mac];
    if (!runner->reportedByCaller) {
      stopped = stopped || runner->stop.load();
      // The endpoint's connection has ended (or is ending): the host has
      // been, or is about to be, told of the disconnection, and a key of a
      // gone endpoint would read as a call from it. The connection waits
      // (endKeyReports) for a report that began before it ended.
      bool gone = !stopped && d->bAbort.load() != 0;
      if (!stopped && !gone) {
        p.reported = !p.reported;
        ++list().raising[d.get()];
      }
      outcome = stopped ? Masked : gone ? Dropped : Report;
    }
    state = p.reported;
    if (p.runner == runner) {
      p.running = false;
      list().retired.push_back(std::move(p.runner));
    }
  }
  if (outcome == Masked) {
    debugText("threadKeyDebounce: Socket %d (%d) Masked off a '%c' (%d) key bounce %s", d->socket.load(),
              d->deviceId.load(), printable(key), key, state == 1 ? "UP" : "DOWN");
  } else if (outcome == Dropped) {
    debugText("threadKeyDebounce: Socket %d (%d) dropped a '%c' (%d) key change: the connection has ended",
              d->socket.load(), d->deviceId.load(), printable(key), key);
  } else if (outcome == Report) {
    t_raisingKeyOf = d.get();
    reportKey(*d, state, key);
    t_raisingKeyOf = nullptr;
    {
      std::lock_guard<std::mutex> g(list().lock);
      auto it = list().raising.find(d.get());
      if (it != list().raising.end() && --it->second == 0) list().raising.erase(it);
    }
    list().reported.notify_all();
  }
  debugText("threadKeyDebounce: Stack Usage %d", 0);
  runner->finished = true;
}

}  // namespace

void doNewSwitchState(DeviceRecord& d, int state, int key) {
  doNewSwitchStateAt(d, state, key, platform::monotonicMs());
}

void doNewSwitchStateAt(DeviceRecord& d, int state, int key, std::uint64_t nowMs) {
  Mac mac = d.mac();
  DevicePtr self = d.weak_from_this().lock();
  bool report = true;
  bool failed = false;
  int held = -1;  // a pending change that held its hold, reported first
  {
    std::lock_guard<std::mutex> g(list().lock);
    EntryPtr e = findKeyDebounce(mac, key);
    if (e && state != -1 && self) {
      Pending& p = e->pending[mac];
      // This report undoes a change whose hold has passed: the change
      // stands (its thread has not woken yet), and this report begins a
      // change of its own.
      if (e->ms != -1 && p.running && p.reported == state && holdLeft(p.changeAtMs, nowMs, e->ms) == 0) {
        p.runner->reportedByCaller = true;
        p.runner->stop = true;
        list().retired.push_back(std::move(p.runner));
        p.running = false;
        p.reported = !p.reported;
        held = p.reported;
      }
      if (e->ms == -1) {
        report = false;
      } else if (p.reported != state) {
        report = false;
        if (!p.running) {
          if (p.runner) list().retired.push_back(std::move(p.runner));
          auto runner = std::make_shared<Runner>();
          if (runner->thread.start([e, runner, self, mac, key, ms = e->ms,
                                    nowMs] { threadKeyDebounce(e, runner, self, mac, key, ms, nowMs); },
                                   kThreadStackBytes)) {
            p.runner = runner;
            p.running = true;
            p.changeAtMs = nowMs;
          } else {
            failed = true;
          }
        }
      } else if (p.running) {
        // A bounce: the change did not hold. Its thread logs it; a change
        // arriving next starts a thread of its own.
        p.runner->stop = true;
        list().retired.push_back(std::move(p.runner));
        p.running = false;
      }
    } else if (e && e->ms == -1) {
      report = false;  // masked off
    }
  }
  if (failed)
    debugText("doNewSwitchState: Unable to start threadKeyDebounce for socket %d (%d) ***", d.socket.load(),
              d.deviceId.load());
  if (held >= 0) reportKey(d, held, key);
  if (report) reportKey(d, state, key);
  reapRetired(false);
}

bool raisingKeyOf(const DeviceRecord& d) {
  return t_raisingKeyOf == &d;
}

void endKeyReports(const DeviceRecord& d) {
  std::unique_lock<std::mutex> g(list().lock);
  // A stop ends the wait: it joins the debounce threads itself, and may be
  // called from the very callback this would wait for.
  while (list().raising.count(&d) && !stopRequested())
    list().reported.wait_for(g, std::chrono::milliseconds(10));
}

bool removeKeyDebounceList(const std::uint8_t mac[6], int key, int milliseconds) {
  Mac m;
  std::memcpy(m.data(), mac, 6);
  bool found = false;
  {
    std::lock_guard<std::mutex> g(list().lock);
    auto& v = list().entries;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if ((*it)->mac == m && (*it)->key == key) {
        retireAll(**it);
        v.erase(it);
        found = true;
        break;
      }
    }
  }
  if (!found)
    debugText(
        "removeKeyDebounceList: key 0x%x (%d ms) for '%02x:%02x:%02x:%02x:%02x:%02x' not found, not removed",
        key, milliseconds, m[0], m[1], m[2], m[3], m[4], m[5]);
  reapRetired(true);
  return found;
}

void prepareKeyDebounceList() {
  (void)list();
}

void freeKeyDebounceList() {
  {
    std::lock_guard<std::mutex> g(list().lock);
    for (auto& e : list().entries) retireAll(*e);
    list().entries.clear();
  }
  reapRetired(true);
}

int keyDebounceEntries() {
  std::lock_guard<std::mutex> g(list().lock);
  return static_cast<int>(list().entries.size());
}

int keyDebounceThreads() {
  std::lock_guard<std::mutex> g(list().lock);
  int n = static_cast<int>(list().retired.size());
  for (auto& e : list().entries)
    for (auto& [mac, p] : e->pending) n += p.runner != nullptr;
  return n;
}

}  // namespace tarnbridge

extern "C" TARNBRIDGE_API int ZuDebounceDeviceKey(int handle, const uint8_t* mac, int key, int milliseconds) {
  using namespace tarnbridge;
  SessionPtr s = findSession(handle);
  if (!s) return ZU_ERR_SESSION;
  if (key < 1 || key > 256 || milliseconds < -1 || milliseconds > 1000 || !mac) return ZU_ERR_RANGE;
  Mac m;
  std::memcpy(m.data(), mac, 6);
  int prefix = macPrefixIndex(mac);
  if (m != kAllOnes && prefix != kEndpointPrefixA && prefix != kEndpointPrefixB) return ZU_ERR_RANGE;
  bool raise = false;
  bool remove = false;
  {
    std::lock_guard<std::mutex> g(list().lock);
    EntryPtr found;
    for (const EntryPtr& e : list().entries)
      if (e->mac == m && e->key == key) found = e;
    if (found && milliseconds == 0) {
      remove = true;
    } else if (found) {
      raise = found->ms != milliseconds;
      found->ms = milliseconds;
    } else if (milliseconds != 0) {
      auto e = std::make_shared<Entry>();
      e->mac = m;
      e->key = key;
      e->ms = milliseconds;
      list().entries.insert(list().entries.begin(), e);
      raise = true;
    }
  }
  if (remove) removeKeyDebounceList(mac, key, milliseconds);
  if (raise) {
    ZuKeyDebounce data{};
    std::memcpy(data.mac, mac, 6);
    data.key = key;
    data.milliseconds = milliseconds;
    raiseSessionEvent(s.get(), EVENT_KEY_DEBOUNCE, 0, nullptr, &data);
  }
  debugText(
      "ZuDebounceDeviceKey: Setting debounce for key %d ('%c') to %d ms for %02x:%02x:%02x:%02x:%02x:%02x",
      key, printable(key), milliseconds, m[0], m[1], m[2], m[3], m[4], m[5]);
  return ZU_SUCCESS;
}
