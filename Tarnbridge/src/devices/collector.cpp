/*
 * Removes finished device records from the device list in rounds run by a worker thread. A round
 * holds the collector's lock while it sweeps the list, and sorts records into those to delete,
 * those whose connection is over but must still wait, and those left alone. Log lines and record
 * references are gathered during the sweep and acted on only after the lock is released. The
 * worker repeats this until its stop signal is set, and runs the periodic step between rounds.
 */
#include "devices/collector.h"

#include <cstdio>
#include <ctime>
#include <exception>
#include <string>
#include <vector>

#include "devices/device_list.h"
#include "platform/thread.h"
#include "protocol/rtp_sender.h"
#include "runtime/diagnostics.h"
#include "runtime/events.h"
#include "runtime/session.h"
#include "runtime/threads.h"

namespace tarnbridge {

// The same lock a collection holds, so a caller that has it keeps other threads' sweeps out.
platform::CriticalSection& garbageSection() {
  return collector().lock();
}

namespace {

// A started record goes only when it has no holder, thread or group left and was deleted over 60
// seconds ago: deleted at 1000, it stays at 1060 and may go at 1061. One never started needs no
// age, only an abort and no threadID.
bool collectable(const DeviceRecord& d, std::time_t now) {
  std::time_t deleted = d.timeDeleted.load();
  if (d.started.load()) {
    return d.nRecordInUse.load() == 0 && deleted != 0 && now - deleted > 60 && d.threadID.load() == 0 &&
           d.threadIcomID.load() == 0 && d.threadFirmwareID.load() == 0 && d.inUse.load() == 0;
  }
  return d.threadID.load() == 0 && d.bAbort.load() == 1;
}

}  // namespace

void doGarbageCollection() {
  Collector& c = collector();
  std::vector<std::string> lines;  // raised after every lock is released
  bool waited = false;
  // Trying first lets a wait be logged; either way the lock is held from here on.
  if (!c.lock().tryEnter()) {
    debugText("doGarbageCollection: CriticalSectionGarbage was already set - waiting for clear");
    c.lock().enter();
    waited = true;
    debugText("doGarbageCollection: CriticalSectionGarbage was already set - Running again");
  }
  ++c.depth;
  // A nested call finds depth 2, logs it and skips the sweep.
  if (c.depth > 1) lines.push_back("doGarbageCollection: In twice!");
  c.where = 0;

  std::vector<DevicePtr> deleted;  // freed after the hold, when their last user lets go
  // Records whose connection has ended: what only the live connection
  // needed is released after the hold (joining a thread under it could
  // wait on a thread that wants it), while the record waits for deletion.
  std::vector<DevicePtr> ended;
  if (c.depth == 1) {
    std::time_t now = std::time(nullptr);
    c.where = 1;
    deleted = deviceList().sweep("doGarbageCollection", [&](DeviceRecord& d) {
      char text[512];
      if (d.firstBadGuard() != 0)
        lines.push_back("doGarbageCollection: *** Bad ZuSocket record detected ***");
      c.where = 2;
      if (collectable(d, now)) {
        std::snprintf(
            text, sizeof text,
            "doGarbageCollection: Deleting record for socket %d MAC=%s '%s' state=%d nConnectionCount=%llu",
            d.socket.load(), d.macString().c_str(), d.name().c_str(), d.state.load(),
            static_cast<unsigned long long>(d.connectionSerial));
        lines.push_back(text);
        return true;
      }
      // The extra reference keeps the record alive until its live parts are released below.
      if (!d.liveReleased.load() && d.connectionOver()) ended.push_back(d.shared_from_this());
      std::time_t del = d.timeDeleted.load();
      if (del != 0 && now - del > 60) {
        char when[80];
        std::tm tm{};
        localtime_r(&del, &tm);
        std::snprintf(when, sizeof when, "%d:%02d:%02d %d/%02d/%d", tm.tm_hour, tm.tm_min, tm.tm_sec,
                      tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900);
        std::snprintf(
            text, sizeof text,
            "doGarbageCollection: Record for socket %d (%d) MAC=%s nRecordInUse=%d started=%d deleted@%s "
            "threadID=0x%x threadIcomID=0x%x firmware=0x%x, inUse=%d OLD but not deleted ***",
            d.socket.load(), d.deviceId.load(), d.macString().c_str(), d.nRecordInUse.load(),
            d.started.load() ? 1 : 0, when, d.threadID.load(), d.threadIcomID.load(),
            d.threadFirmwareID.load(), d.inUse.load());
        lines.push_back(text);
        if (d.threadIcomID.load() || d.threadID.load()) {
          // Restarting the minute gives the threads, told to stop here, another 60 seconds before
          // the record counts as old again.
          d.timeDeleted = now;
          d.bAbort = 1;
          d.bAbortSend = 1;
          d.stopEvent.set();
        }
      }
      return false;
    });
    c.where = 7;
  }
  --c.depth;
  c.where = -1;
  if (waited) lines.push_back("doGarbageCollection: Leaving CriticalSectionGarbage - done");
  c.lock().leave();

  for (const DevicePtr& d : ended)
    if (d->releaseLiveParts() != 0) lines.push_back("doGarbageCollection: *** Bad ZuSocket record detected ***");
  ended.clear();
  // The text is passed as an argument because a device name in it may contain a percent sign.
  for (auto& l : lines) debugText("%s", l.c_str());
  if (!deleted.empty()) {
    deleted.clear();
    debugText("doGarbageCollection: Still %d Active Sockets, %d Total Records, %d Total RTP Threads",
              deviceCount(true), deviceCount(false), rtpSenderThreads().load());
  }
}

namespace {

void threadWorkerMain(ZuSession*) {
  int rounds = 0;
  try {
    for (;;) {
      // The wait is also the pause between rounds: a timeout starts one, the signal ends the loop.
      if (stopSignal(StopRole::Worker).waitFor(kWorkerPollMs)) {
        debugText("Stopped listener worker thread");
        break;
      }
      // An exception costs only this round; the worker carries on.
      try {
        doGarbageCollection();
      } catch (...) {
        debugText("threadWorker: Caught exception in doGarbageCollection");
      }
      if (++rounds >= 12) {
        rounds = 0;
        collector().runPeriodicStep();
      }
    }
  } catch (...) {
    debugText("threadWorker: Caught thread crash - exitting");
  }
  debugText("threadWorker: Stack Usage %d", stackUsage());
}

}  // namespace

bool startWorkerThread(ZuSession& session) {
  ZuSession* s = &session;
  // Held while threadWorker is started, so callers take turns on that object.
  platform::CsGuard g(session.threadLock);
  return session.threadWorker.start([s] { threadWorkerMain(s); }, kThreadStackBytes, 0);
}

}  // namespace tarnbridge
