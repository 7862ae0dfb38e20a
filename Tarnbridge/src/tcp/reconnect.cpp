/*
 * Settles which connection of an endpoint goes on when several records carry the same MAC: the
 * highest connection number wins, and an older record that was running hands over its device id.
 * The handshake enters through testReconnect, which holds the reconnect section, gives up if a
 * newer connection exists, and otherwise walks the device list under the garbage section to stop
 * older records and wait for their threads. Events are gathered in a vector meanwhile and raised
 * after both sections are left, an old record's disconnect ahead of the new announcement. The
 * loser gets bAbort, the winner STATE_RUNNING.
 */
#include "tcp/reconnect.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "rtp/device_rtp.h"
#include "devices/collector.h"
#include "devices/device_list.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "runtime/diagnostics.h"
#include "runtime/events.h"
#include "runtime/library_options.h"
#include "runtime/threads.h"
#include "devices/status_words.h"

namespace tarnbridge {

namespace {

// Serialises the reconnect test of all connections (CriticalSectionReconnect).
platform::CriticalSection g_reconnectSection;

// Events found while locks are held, raised once they are released. The
// record stays alive through its pointer.
struct PendingEvent {
  int code;
  // The id as it was when the event was gathered; it is not read again from the record when the
  // event is raised.
  int deviceId;
  // Null for the announcement of the record under test, for which testReconnect puts in its own
  // record.
  DevicePtr device;
  // Goes out as the event's data; an empty text goes out as a null pointer.
  std::string text;
};

// Raises one pending event with a snapshot of the identity of `who` (none
// without a record).
void raiseWith(const PendingEvent& e, const DeviceRecord* who) {
  // The snapshot is taken at raising time, so it shows the identity after the walk's changes,
  // while code and id date from the gathering. Both the copy and the text pointer are good only
  // for the duration of this call's raiseEvent.
  DeviceIdentity copy{};
  if (who) copy = who->identitySnapshot();
  void* data = e.text.empty() ? nullptr : const_cast<char*>(e.text.data());
  raiseEvent(e.code, e.deviceId, who ? &copy : nullptr, data);
}

// Raises in the order gathered and empties the vector. testReconnect has its own loop instead,
// because it must change the record between two events.
void raisePending(std::vector<PendingEvent>& events) {
  for (PendingEvent& e : events) raiseWith(e, e.device.get());
  events.clear();
}

bool sameMac(const DeviceRecord& a, const DeviceRecord& b) {
  return a.hasMac(b.mac().data());
}

std::string mac(const DeviceRecord& d) {
  return d.macString();
}

// Waits (2 ms polls, a line every 10 s) until a thread of another record ends.
void awaitThread(DeviceRecord& o, std::atomic<unsigned>& id, const char* name) {
  // An id of 0 means no such thread is running. The caller's own thread is passed over too, since
  // it could not end while waiting for itself.
  if (id.load() == 0 || id.load() == platform::currentThreadId()) return;
  debugText("reconnect: waiting for %s = %u to complete for socket %d (%d) MAC=%s", name, id.load(),
            o.socket.load(), o.deviceId.load(), mac(o).c_str());
  int count = 0;
  std::uint64_t last = platform::monotonicMs();
  // Only the id going back to 0 ends the loop, so the caller has to abort the record first. The
  // ten seconds merely pace the log: count=3 means a wait of at least 30 s.
  while (id.load() != 0) {
    platform::sleepMs(2);
    if (platform::monotonicMs() - last >= 10000) {
      last = platform::monotonicMs();
      ++count;
      debugText(
          "reconnect:STATE_RUNNING: 10 second timeout waiting for %s (0x%x) for socket %d (%d), count=%d ***",
          name, id.load(), o.socket.load(), o.deviceId.load(), count);
    }
  }
  debugText("reconnect: %s complete for socket %d (%d), count=%d", name, o.socket.load(), o.deviceId.load(),
            count);
}

// The flags are set before the event and the bell, so that a thread woken by either already finds
// the abort when it looks. It returns without waiting; awaitThread does that.
void abortRecord(DeviceRecord& o) {
  o.bAbort = 1;
  o.bAbortSend = 1;
  o.stopEvent.set();
  stopControl().connectionBell.ring();  // its connection thread may sleep
}

// Puts the other aborted records that carry deviceId into STATE_NOTHING; a record not aborted is
// only logged. New events are added to the caller's vector, because the caller may still hold
// sections.
void clearDeviceStateCollect(DeviceRecord& d, int deviceId, std::vector<PendingEvent>& events) {
  for (const DevicePtr& o : deviceSnapshot()) {
    if (o.get() == &d || o->deviceId.load() != deviceId) continue;
    std::string state = connectionStateName(o->state.load());
    if (o->bAbort.load()) {
      // Already cleared: going on would log it, and perhaps report it, a second time.
      if (o->state.load() == STATE_NOTHING) continue;
      debugText(
          "clearDeviceState: Clearing socket %d (%d) abort=%d name='%s' MAC=%s state=%s threadIcomID=0x%x "
          "timeDeleted=%ld to STATE_NOTHING",
          o->socket.load(), o->deviceId.load(), o->bAbort.load(), o->name().c_str(), mac(*o).c_str(),
          state.c_str(), o->threadIcomID.load(), static_cast<long>(o->timeDeleted.load()));
      // Needs d to be running already. The handshake runs its test in STATE_TEST_RECONNECT, so on
      // that path the walk adds no such event.
      if (d.state.load() == STATE_RUNNING && libraryOptions().debugInformationCalled.load())
        events.push_back({EVENT_DEVICE_CLEARED, o->deviceId.load(), o, "clearDeviceState"});
      o->state = STATE_NOTHING;
    } else {
      debugText(
          "clearDeviceState: Not clearing socket %d (%d) abort=%d name='%s' MAC=%s state=%s(%d) "
          "threadIcomID=0x%x not aborted",
          o->socket.load(), o->deviceId.load(), o->bAbort.load(), o->name().c_str(), mac(*o).c_str(),
          state.c_str(), o->state.load(), o->threadIcomID.load());
    }
  }
}

// True when a running older record was taken over. False means either that there was none or that
// d itself lost and now has bAbort set, so the caller must look at bAbort to tell the two apart.
// The garbage section is left on both ways out, and the events are the caller's to raise.
bool reconnectCollect(DeviceRecord& d, std::vector<PendingEvent>& events) {
  platform::CriticalSection& garbage = garbageSection();
  bool waited = false;
  // The try comes first only so that a wait can be logged; on either path the section is entered
  // exactly once.
  if (!garbage.tryEnter()) {
    debugText("reconnect: CriticalSectionGarbage Already Set - Waiting for clear for '%s' socket %d (%d)",
              d.name().c_str(), d.socket.load(), d.deviceId.load());
    garbage.enter();
    waited = true;
    debugText("reconnect: CriticalSectionGarbage Already Set - Running again for '%s' socket %d (%d)",
              d.name().c_str(), d.socket.load(), d.deviceId.load());
  }
  (void)waited;
  std::uint64_t mine = d.tcp.nConnectionNumber;
  // Read after the section is entered, since a newer connection may have come during the wait. For
  // example, with mine at 7 and another record of this MAC at 9, d is aborted and no older record
  // is touched.
  std::uint64_t highest = highestConnectionNumber(d);
  if (mine < highest) {
    debugText("reconnect: Not latest connection for '%s' socket %d (%d), (%llu < %llu), aborting",
              d.name().c_str(), d.socket.load(), d.deviceId.load(), static_cast<unsigned long long>(mine),
              static_cast<unsigned long long>(highest));
    d.bAbort = 1;
    garbage.leave();
    return false;
  }
  bool found = false;
  // The walk works on a snapshot: the records stay alive through their
  // pointers, and no hold of the list is kept while waiting for threads.
  for (const DevicePtr& op : deviceSnapshot()) {
    DeviceRecord& o = *op;
    // d's id is read afresh for each record, because a takeover earlier in the walk may have
    // changed it.
    if (&o == &d || o.deviceId.load() == d.deviceId.load()) continue;
    if (!sameMac(o, d)) continue;
    std::uint64_t theirs = o.tcp.nConnectionNumber;
    // Only lower numbers are taken over. With mine at 7, a record numbered 8 that arrived after
    // highest was read is not taken over here; in its own test d is the older one.
    if (theirs >= mine) {
      if (o.state.load() < STATE_RUNNING) {
        if (theirs >= highest) {
          debugText(
              "reconnect: Found newer connection for MAC=%s, socket %d (%d) while connecting socket %d (%d), "
              "(%llu>=%llu) latest so not aborted",
              mac(o).c_str(), o.socket.load(), o.deviceId.load(), d.socket.load(), d.deviceId.load(),
              static_cast<unsigned long long>(theirs), static_cast<unsigned long long>(highest));
        } else {
          abortRecord(o);
          debugText(
              "reconnect: Found newer connection for MAC=%s, socket %d (%d) while connecting socket %d (%d), "
              "(%llu<%llu) it is not the latest so is being aborted",
              mac(o).c_str(), o.socket.load(), o.deviceId.load(), d.socket.load(), d.deviceId.load(),
              static_cast<unsigned long long>(theirs), static_cast<unsigned long long>(highest));
        }
      }
      continue;
    }
    // An older record of the same endpoint. Its configuration copy is left
    // to the collector: another thread may be reading it right now.
    o.stopEvent.set();
    // Only a record that was running gives up its id and makes this a reconnect; one still in its
    // handshake is at most stopped.
    if (o.state.load() == STATE_RUNNING) {
      found = true;
      debugText("reconnect:STATE_RUNNING: Found old socket %d record for MAC=%s abort=%d", o.socket.load(),
                mac(o).c_str(), o.bAbort.load());
      // The abort is already under way, so this path waits for no thread and adds no disconnect.
      // The record is still STATE_RUNNING when the clearing walk meets it, so that walk logs and
      // clears it along with others of its id.
      if (o.bAbort.load()) {
        debugText(
            "reconnect: Old socket %d (%d) being reconnected into (%d) for MAC=%s, thread already aborted.",
            o.socket.load(), o.deviceId.load(), d.socket.load(), mac(o).c_str());
        abortRecord(o);
        clearDeviceStateCollect(d, o.deviceId.load(), events);
        o.state = STATE_NOTHING;
      } else {
        debugText(
            "reconnect: Old socket %d (%d) being reconnected into (%d) for MAC=%s, thread being aborted",
            o.socket.load(), o.deviceId.load(), d.socket.load(), mac(o).c_str());
        // Abort first, then wait: the threads end because of the abort. Only when all three are
        // gone does the state change and the id move, so none of them still works under an id that
        // belongs to d.
        abortRecord(o);
        awaitThread(o, o.threadSendDataID, "threadSendDataID");
        awaitThread(o, o.threadIcomID, "threadIcomID");
        awaitThread(o, o.threadFirmwareID, "threadFirmwareID");
        o.state = STATE_NOTHING;
        // The exchange lets just one party claim the disconnect: if the flag was already set,
        // nothing is added here.
        if (!o.tcp.disconnectSent.exchange(true)) {
          debugText("reconnect: sending EVENT_DISCONNECT to socket %d (%d) (0x%x) MAC=%s", o.socket.load(),
                    o.deviceId.load(), o.status(), mac(o).c_str());
          events.push_back({EVENT_DISCONNECT, o.deviceId.load(), op, {}});
        }
        // The old record is in STATE_NOTHING by now and is skipped, which leaves other aborted
        // records of the same id to clear.
        clearDeviceStateCollect(d, o.deviceId.load(), events);
      }
      debugText(
          "reconnect: old socket %d (%d) MAC=%s taking ID for reconnect into new record from socket %d (%d)",
          o.socket.load(), o.deviceId.load(), mac(o).c_str(), d.socket.load(), d.deviceId.load());
      // Done after the old record is stopped and before d is announced. If d came in as 12 and the
      // old record was 5, the host gets EVENT_DISCONNECT and then EVENT_RECONNECT, both for 5.
      changeDeviceId(d, o.deviceId.load());
      // The host goes on counting the status of this id from where the old
      // record left it (its EVENT_DISCONNECT), one on: the status changed.
      std::uint32_t sequence = o.identitySnapshot().statusSequence;
      d.updateIdentity([&](DeviceIdentity& id) {
        id.statusSequence = sequence;
        bumpStatusSequence(id);
      });
    } else {
      debugText(
          "reconnect: Found old state=%d abort=%d threadIcomID=0x%x socket %d record for MAC=%s by new "
          "socket "
          "%d (%d) - no bReconnect",
          o.state.load(), o.bAbort.load(), o.threadIcomID.load(), o.socket.load(), mac(o).c_str(),
          d.socket.load(), d.deviceId.load());
      // A record already aborted, or without this thread, is left as it is. Otherwise it is
      // stopped and waited for, but found stays false: d keeps its own id and is announced as a
      // new connection.
      if (!o.bAbort.load() && o.threadIcomID.load()) {
        debugText(
            "reconnect: Old socket %d (%d) Not previously running so being stopped by new socket %d (%d), "
            "current state=%d",
            o.socket.load(), o.deviceId.load(), d.socket.load(), d.deviceId.load(), o.state.load());
        abortRecord(o);
        awaitThread(o, o.threadSendDataID, "threadSendDataID");
        awaitThread(o, o.threadID, "threadID");
        awaitThread(o, o.threadFirmwareID, "threadFirmwareID");
      }
    }
  }
  if (!found) debugText("reconnect: No old socket found for MAC=%s", mac(d).c_str());
  debugText("reconnect: Leaving CriticalSectionGarbage - done");
  garbage.leave();
  return found;
}

}  // namespace

// Starts from d's own number, so the result is never below it and "mine < highest" means that a
// newer record of this MAC exists. With d at 4 and others at 3 and 6 the result is 6. State and
// bAbort of the records play no part.
std::uint64_t highestConnectionNumber(const DeviceRecord& d) {
  std::uint64_t highest = d.tcp.nConnectionNumber;
  for (const DevicePtr& o : deviceSnapshot())
    if (sameMac(*o, d) && o->tcp.nConnectionNumber > highest) highest = o->tcp.nConnectionNumber;
  return highest;
}

void clearDeviceState(DeviceRecord& d, int deviceId) {
  std::vector<PendingEvent> events;
  clearDeviceStateCollect(d, deviceId, events);
  raisePending(events);
}

// Raises only what the walk gathered. Moving d to STATE_RUNNING and announcing it is left to the
// caller, as testReconnect does for itself.
bool reconnect(DeviceRecord& d) {
  std::vector<PendingEvent> events;
  bool found = reconnectCollect(d, events);
  raisePending(events);
  return found;
}

// The last handshake step, run on d's own behalf in STATE_TEST_RECONNECT. When it returns, d is
// either running and announced or has bAbort set.
void testReconnect(DeviceRecord& d) {
  setStatus(d, audioState(d));
  int sock = d.socket.load();
  unsigned long long number = d.tcp.nConnectionNumber;
  if (d.deviceId.load() < 0)
    debugText("processRecv: device socket can not be negative, but it is (%d)", d.deviceId.load());
  // Two connections of one endpoint that finish logging in together pass one after the other, so
  // the second finds the state and id the first one left. As with the garbage section, trying
  // first serves the log.
  if (!g_reconnectSection.tryEnter()) {
    debugText(
        "processRecv: socket %d (%d) CriticalSectionReconnect Already Set - Waiting for clear - "
        "ConnectionNumber=%llu",
        sock, d.deviceId.load(), number);
    g_reconnectSection.enter();
    debugText(
        "processRecv: socket %d (%d) CriticalSectionReconnect Already Set - Running again - "
        "ConnectionNumber=%llu",
        sock, d.deviceId.load(), number);
  } else {
    debugText("processRecv: socket %d (%d) CriticalSectionReconnect not already set - ConnectionNumber=%llu",
              sock, d.deviceId.load(), number);
  }
  std::vector<PendingEvent> events;
  // Another connection's walk may have aborted d while it waited for the section; then both tests
  // are skipped and no event is gathered.
  if (!d.bAbort.load()) {
    unsigned long long highest = highestConnectionNumber(d);
    debugText("processRecv: socket %d (%d) ConnectionNumber=%llu, highest=%llu '%s'", sock, d.deviceId.load(),
              number, highest, d.name().c_str());
    if (number < highest) {
      debugText("processRecv: Not latest connection (%llu<%llu) for '%s' socket %d (%d), aborting", number,
                highest, d.name().c_str(), sock, d.deviceId.load());
      d.bAbort = 1;
    }
  }
  if (!d.bAbort.load()) {
    bool found = reconnectCollect(d, events);
    // Asked again because a false found may mean that d lost inside the walk; without this a
    // beaten connection would be announced as new.
    if (!d.bAbort.load()) {
      if (found) {
        debugText("processRecv:%d: sending EVENT_RECONNECT (seq=%u) for socket %d (%d) (0x%x) MAC=%s",
                  __LINE__, d.identitySnapshot().statusSequence, sock, d.deviceId.load(), d.status(),
                  mac(d).c_str());
        if (d.inUse.load())
          debugText("processRecv: Connection socket %d (%d) already inUse by %d", sock, d.deviceId.load(),
                    d.inUse.load());
      } else {
        debugText("processRecv:%d: sending EVENT_NEW_CONNECTION (seq=%u) for socket %d (%d) MAC=%s", __LINE__,
                  d.identitySnapshot().statusSequence, sock, d.deviceId.load(), mac(d).c_str());
      }
      // Set while the section is still held, so that the endpoint's next connection finds a
      // running record and takes over its id.
      d.state = STATE_RUNNING;
      // The record raises its own announcement; &d stays valid on its thread.
      events.push_back({found ? EVENT_RECONNECT : EVENT_NEW_CONNECTION, d.deviceId.load(), nullptr, {}});
    }
  }
  debugText(
      "processRecv: socket %d (%d) CriticalSectionReconnect leaving critical section for socket %d (%d), "
      "bAbort=%d",
      sock, d.deviceId.load(), sock, d.deviceId.load(), d.bAbort.load());
  g_reconnectSection.leave();
  // Running: the RTP-audio flag is decided with all the endpoint told.
  if (d.state.load() == STATE_RUNNING) decideRtpAudio(d);
  // d's announcement was gathered last. With EVENT_DISCONNECT and EVENT_RECONNECT in the vector,
  // identified is still unset while the first is raised and is set just before the second.
  for (PendingEvent& e : events) {
    // The text goes only with EVENT_DEVICE_CLEARED.
    if (e.code != EVENT_DEVICE_CLEARED) e.text.clear();
    // Identified (and logged in where its session holds a password for
    // it): from its announcement on, the host hears of the connection and
    // reaches it.
    if (e.code == EVENT_NEW_CONNECTION || e.code == EVENT_RECONNECT) d.identified = true;
    raiseWith(e, e.device ? e.device.get() : &d);
  }
  // A record the endpoint sent while it was logging in follows its
  // announcement.
  TcpLink& t = d.tcp;
  if (t.heldRecord && d.identified.load()) {
    // Moving it out of the link makes sure it is raised once. The buffer is freed at the end of
    // this block, so the pointer handed to raiseEvent is good only until then.
    std::unique_ptr<std::uint8_t[]> held = std::move(t.heldRecord);
    raiseEvent(t.heldRecordEvent, d.deviceId.load(), nullptr, held.get());
  }
}

}  // namespace tarnbridge
