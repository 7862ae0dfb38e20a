// The collector: frees records whose connection ended more than a minute
// ago and that nothing uses any more, and its worker thread.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "runtime/app.h"
#include "devices/device_record.h"
#include "runtime/events.h"
#include "runtime/lifecycle_steps.h"
#include "platform/thread.h"

namespace tarnbridge {

platform::CriticalSection& garbageSection() { return theApp().garbage; }

namespace {

bool collectable(const DeviceRecord& d, std::time_t now) {
  std::time_t deleted = d.timeDeleted.load();
  if (d.started.load()) {
    return d.nRecordInUse.load() == 0 && deleted != 0 && now - deleted > 60 && d.threadID.load() == 0 &&
           d.threadIcomID.load() == 0 && d.threadFirmwareID.load() == 0 && d.inUse.load() == 0;
  }
  return d.threadID.load() == 0 && d.bAbort.load() == 1;
}

} // namespace

void doGarbageCollection() {
  CTarnbridgeApp& app = theApp();
  std::vector<std::string> lines;  // raised after every lock is released
  bool waited = false;
  if (!app.garbage.tryEnter()) {
    debugText("doGarbageCollection: CriticalSectionGarbage was already set - waiting for clear");
    app.garbage.enter();
    waited = true;
    debugText("doGarbageCollection: CriticalSectionGarbage was already set - Running again");
  }
  ++app.garbageDepth;
  if (app.garbageDepth > 1) lines.push_back("doGarbageCollection: In twice!");
  app.garbageWhere = 0;

  std::vector<DevicePtr> deleted;
  if (app.garbageDepth == 1) {
    ExclusiveHold hold(app.deviceSection, "doGarbageCollection");
    app.garbageWhere = 1;
    std::time_t now = std::time(nullptr);
    for (auto it = app.devices.begin(); it != app.devices.end();) {
      DeviceRecord& d = **it;
      char text[512];
      if (d.firstBadGuard() != 0) lines.push_back("doGarbageCollection: *** Bad ZuSocket record detected ***");
      app.garbageWhere = 2;
      if (collectable(d, now)) {
        std::snprintf(text, sizeof text,
                      "doGarbageCollection: Deleting record for socket %d MAC=%s '%s' state=%d nConnectionCount=%llu",
                      d.socket.load(), macText(d.identity.mac).c_str(), d.identity.name, d.state.load(),
                      static_cast<unsigned long long>(d.connectionSerial));
        lines.push_back(text);
        deleted.push_back(*it);  // freed after the hold, when its last user lets go
        it = app.devices.erase(it);
        continue;
      }
      std::time_t del = d.timeDeleted.load();
      if (del != 0 && now - del > 60) {
        char when[80];
        std::tm tm{};
        localtime_r(&del, &tm);
        std::snprintf(when, sizeof when, "%d:%02d:%02d %d/%02d/%d", tm.tm_hour, tm.tm_min, tm.tm_sec,
                      tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900);
        std::snprintf(text, sizeof text,
                      "doGarbageCollection: Record for socket %d (%d) MAC=%s nRecordInUse=%d started=%d deleted@%s "
                      "threadID=0x%x threadIcomID=0x%x firmware=0x%x, inUse=%d OLD but not deleted ***",
                      d.socket.load(), d.deviceId.load(), macText(d.identity.mac).c_str(), d.nRecordInUse.load(),
                      d.started.load() ? 1 : 0, when, d.threadID.load(), d.threadIcomID.load(),
                      d.threadFirmwareID.load(), d.inUse.load());
        lines.push_back(text);
        if (d.threadIcomID.load() || d.threadID.load()) {
          d.timeDeleted = now;
          d.bAbort = 1;
          d.bAbortSend = 1;
          d.stopEvent.set();
        }
      }
      ++it;
    }
    app.garbageWhere = 7;
  }
  --app.garbageDepth;
  app.garbageWhere = -1;
  if (waited) lines.push_back("doGarbageCollection: Leaving CriticalSectionGarbage - done");
  app.garbage.leave();

  for (auto& l : lines) debugText("%s", l.c_str());
  if (!deleted.empty()) {
    deleted.clear();
    debugText("doGarbageCollection: Still %d Active Sockets, %d Total Records, %d Total RTP Threads",
              deviceCount(true), deviceCount(false), 0);
  }
}

namespace {

void threadWorkerMain(ZuSession* session) {
  int rounds = 0;
  try {
    for (;;) {
      if (stopSignal(StopRole::Worker).waitFor(kWorkerPollMs)) {
        debugText("Stopped listener worker thread");
        break;
      }
      try {
        doGarbageCollection();
      } catch (...) {
        debugText("threadWorker: Caught exception in doGarbageCollection");
      }
      if (++rounds >= 12) {
        rounds = 0;
        workerStepCheckAdapters();
      }
    }
  } catch (...) {
    debugText("threadWorker: Caught thread crash - exitting");
  }
  debugText("threadWorker: Stack Usage %d", stackUsage());
}

} // namespace

bool startWorkerThread(ZuSession& session) {
  ZuSession* s = &session;
  return session.threadWorker.start([s] { threadWorkerMain(s); }, kThreadStackBytes, 0);
}

} // namespace tarnbridge
