#include "discovery/discovery.h"

#include <arpa/inet.h>
#include <poll.h>

#include <algorithm>
#include <atomic>

#include <cstring>
#include <ctime>
#include <mutex>

#include "auth/digest.h"
#include "auth/passwords.h"
#include "devices/device_io.h"
#include "devices/device_list.h"
#include "discovery/library_adapters.h"
#include "discovery/udp_protocol.h"
#include "platform/clock.h"
#include "records/config_record.h"
#include "records/mac_prefixes.h"
#include "runtime/diagnostics.h"
#include "runtime/events.h"
#include "runtime/library_options.h"
#include "runtime/threads.h"
#include "protocol/commands.h"

namespace tarnbridge {
namespace {

// Copies the location name of a record into a 48+NUL name field.
void setDeviceName(DeviceIdentity& id, const std::string& name) {
  std::memset(id.name, 0, sizeof id.name);
  std::memcpy(id.name, name.data(), std::min(name.size(), sizeof id.name - 1));
}

void applyPasswordRecord(ZuSession& owner, DeviceRecord& d, const uint8_t* mac) {
  std::optional<std::string> pw = owner.passwords.endpointReported(mac);
  if (!pw) return;
  size_t n = std::min(pw->size(), kPasswordMax);
  d.setPassword(pw->data(), n);
  platform::CsGuard g(d.icomConfigLock);
  std::memset(d.icomConfig.get() + ZU_REC_DEVICE_PASSWORD, 0, kPasswordMax + 1);
  std::memcpy(d.icomConfig.get() + ZU_REC_DEVICE_PASSWORD, pw->data(), n);
}

std::atomic<int> g_udpOnlyCap{kMaxUdpOnlyRecords};
std::atomic<unsigned> g_udpOnlyDropped{0};

// Records made from a datagram that have no TCP connection.
int udpOnlyRecordCount() {
  int n = 0;
  for (const DevicePtr& d : deviceSnapshot())
    n += d->socket.load() < 0 && std::strcmp(d->creator, "processMsg") == 0;
  return n;
}

// "IMIN" and "SETC": keep the record and report it.
void handleRecord(ZuSession& session, const uint8_t* p, int code, const sockaddr_in& from, size_t size,
                  bool again = false) {
  session.udpWhereAmI = 210;
  // Only endpoints' MACs make or change records (the reset prefix never
  // names an endpoint).
  if (!isValidMacPrefix(p) || macPrefixIndex(p) == kResetPrefix) {
    debugText("processMsg: Record from %s for MAC %s fails the MAC prefix test - ignored",
              ipText(from.sin_addr.s_addr).c_str(), macText(p).c_str());
    return;
  }
  size = std::min(size, size_t(ZU_ICOM_CONFIG_MAX));
  bool made = false;  // the record is made here, with the datagram's record stored
  DevicePtr d = findDeviceByMac(p, true);
  if (!d) {
    // Another session's receive thread may be creating the same device:
    // look again under the new-device section before making one.
    NamedHold hold(deviceList().newDeviceSection(), "processMsg()", "getNewID()");
    d = findDeviceByMac(p, true);
    if (!d) {
      int cap = g_udpOnlyCap.load();
      // Counting the records without a connection walks the list: only
      // when the list is big enough for the cap to matter.
      if (deviceCount(false) >= cap && udpOnlyRecordCount() >= cap) {
        // One line for the first drop and every 1000th after it, so
        // a flood does not become a flood of lines too.
        if (g_udpOnlyDropped++ % 1000 == 0)
          debugText(
              "processMsg: %d endpoints known without a connection - record from %s (MAC %s) "
              "dropped",
              cap, ipText(from.sin_addr.s_addr).c_str(), macText(p).c_str());
        return;
      }
      session.udpWhereAmI = 220;
      DevicePtr nd = newDiscoveredRecord("processMsg");
      std::time_t now = std::time(nullptr);
      nd->created = now;
      nd->timeDeleted = now + 3600;  // collected after an hour unless it connects
      nd->started = true;
      std::shared_ptr<const std::vector<SessionPtr>> sessions = sharedSessionList();
      nd->owner = sessions->empty() ? findSession(session.handle) : sessions->front();
      std::string name = recordName(p, size);
      nd->updateIdentity([&](DeviceIdentity& id) {
        std::memcpy(id.mac, p, 6);
        id.address = from;
        setDeviceName(id, name);
      });
      storeIcomConfig(*nd, p, size);
      int id = getNewID();
      if (id <= 0) {
        debugText("processMsg: Device sockets can not be negative, but... (%d)", id);
        return;
      }
      nd->deviceId = id;
      nd->lastSend = now;
      linkDevice(nd, "processMsg");
      d = nd;
      made = true;
    }
  }
  if (!d) return;
  RecordInUse inUse(d);
  // An endpoint answers from the address it is connected from: a record
  // naming the MAC of a live connection from any other address is not that
  // endpoint's, and moves neither the address its settings go to nor its
  // record.
  if (!made && d->isConnection() && d->socket.load() >= 0 &&
      d->address().sin_addr.s_addr != from.sin_addr.s_addr) {
    debugText("processMsg: Record for MAC %s from %s, whose connection (%d) is from %s - ignored",
              macText(p).c_str(), ipText(from.sin_addr.s_addr).c_str(), d->deviceId.load(),
              ipText(d->address().sin_addr.s_addr).c_str());
    return;
  }
  // The record was found by this MAC; its name and address follow the
  // datagram while it still carries that MAC (a connection that has not
  // identified itself yet may have taken another one meanwhile).
  std::string name = recordName(p, size);
  bool same = d->updateIdentity([&](DeviceIdentity& id) {
    if (std::memcmp(id.mac, p, 6) != 0) return false;
    id.address = from;
    setDeviceName(id, name);
    return true;
  });
  if (!same) {
    // Looked up once more: the datagram belongs to whichever record now
    // carries its MAC, or to a new one.
    if (!again) handleRecord(session, p, code, from, size, true);
    return;
  }
  if (!made) storeIcomConfig(*d, p, size);
  session.udpWhereAmI = 230;
  // The owning session, while it is still open; else the receiving one.
  SessionPtr owner = d->owner.lock();
  applyPasswordRecord(owner ? *owner : session, *d, p);
  bool addressTaken = d->updateIdentity([&](DeviceIdentity& id) {
    if (id.address.sin_addr.s_addr != 0) return false;
    std::memcpy(&id.address.sin_addr.s_addr, p + ZU_REC_IP_ADDRESS, 4);
    return true;
  });
  if (addressTaken)
    debugText("processMsg: Socket %d (%d) Addr <- %s", d->deviceId.load(), d->socket.load(),
              ipText(d->address().sin_addr.s_addr).c_str());
  // The host reads the record during its callback while other threads may
  // change the device's copy: it gets a copy of its own.
  uint8_t record[ZU_ICOM_CONFIG_MAX];
  {
    platform::CsGuard g(d->icomConfigLock);
    std::memcpy(record, d->icomConfig.get(), sizeof record);
  }
  raiseEvent(code, d->deviceId, nullptr, record);
}

// The password list that answers an endpoint's challenge: that of the
// session owning the device, else of any open session with a record for
// the MAC, else the receiving session's.
PasswordList& challengePasswords(ZuSession& session, const uint8_t* mac, SessionPtr& keep) {
  if (DevicePtr d = findDeviceByMac(mac, true)) {
    keep = d->owner.lock();
    if (keep && !keep->closed.load() && keep->passwords.has(mac)) return keep->passwords;
  }
  for (const SessionPtr& s : sessionList())
    if (s->passwords.has(mac)) {
      keep = s;
      return s->passwords;
    }
  keep.reset();
  return session.passwords;
}

void answerChallenge(ZuSession& session, const uint8_t* datagram, const sockaddr_in& from) {
  const uint8_t* p = datagram + 4;
  session.udpWhereAmI = 240;
  if (isIssuedChallenge(wireText(p + 7))) {
    // The answer would be the answer to the library's own challenge on a
    // connection.
    debugText("processMsg: Challenge from %s for MAC %s repeats a challenge of the library's - not answered",
              ipText(from.sin_addr.s_addr).c_str(), macText(p).c_str());
    return;
  }
  // An endpoint challenges from the address it is connected from: a
  // challenge naming the MAC of a live connection from any other address
  // is not that endpoint's, and gets neither an answer nor the record kept
  // for the endpoint (which carries its password).
  if (DevicePtr d = findDeviceByMac(p);
      d && d->isConnection() && d->socket.load() >= 0 && d->address().sin_addr.s_addr != from.sin_addr.s_addr) {
    debugText("processMsg: Challenge for MAC %s from %s, whose connection (%d) is from %s - not answered",
              macText(p).c_str(), ipText(from.sin_addr.s_addr).c_str(), d->deviceId.load(),
              ipText(d->address().sin_addr.s_addr).c_str());
    return;
  }
  SessionPtr answering;
  ChallengeAnswer a = challengePasswords(session, p, answering).answerChallenge(p, wireText(p + 7));
  if (a.status == ChallengeAnswer::NoRecord) {
    debugText("processMsg: Challenge from %s without a password record - ignored", macText(p).c_str());
    return;
  }
  if (a.status == ChallengeAnswer::TooMany) {
    debugText("processMsg: %d Challenges attempted without success - invalid password?", a.count);
    return;
  }
  std::vector<uint8_t> resp = buildResp(datagram, a.response);
  sendtoCmds(resp.data(), resp.size(), 0, from);
  switch (p[6]) {
    case kRepeatFind: {
      std::vector<uint8_t> find = buildFind();
      sendtoCmds(find.data(), find.size(), 0, from);
      break;
    }
    case kRepeatSett:
      if (a.keptRecord.empty()) {
        debugText("processMsg: Could not get socket for response");
      } else {
        std::vector<uint8_t> sett =
            buildSett(a.keptRecord.data(), size_t(icomConfigLength(a.keptRecord.data())));
        sendtoCmds(sett.data(), sett.size(), 0, from);
      }
      break;
    case kRepeatFirm: {
      DevicePtr d = findDeviceByMac(p, true);
      if (!d) {
        debugText("processMsg: Could not get socket for response to MAC %s", macText(p).c_str());
        break;
      }
      sendUdpCommand(*d, "FIRM");
      debugText("processMsg: Send out additional FIRM command for port %d", d->deviceId.load());
      break;
    }
    case kRepeatFwrd: {
      DevicePtr d = findDeviceByMac(p, true);
      if (!d) {
        debugText("processMsg: Could not get socket for response to MAC %s", macText(p).c_str());
        break;
      }
      // The forward target kept in the record: address and port as stored.
      std::vector<uint8_t> fwrd =
          buildForward(d->mac().data(), uint32_t(d->forwardValues[0]), uint16_t(d->forwardValues[1]));
      uint32_t dest = d->socket.load() >= 0 ? d->address().sin_addr.s_addr : INADDR_BROADCAST;
      sendtoCmds(fwrd.data(), fwrd.size(), 0, dest, kEndpointPort);
      break;
    }
    default:
      debugText("processMsg: Can not process challenge/response for command %d", p[6]);
      break;
  }
}

}  // namespace

int sendUdpCommand(const DeviceRecord& device, const char type[4]) {
  DeviceIdentity who = device.identitySnapshot();
  std::vector<uint8_t> bytes = buildMacCommand(type, who.mac);
  return sendtoCmds(bytes.data(), bytes.size(), 0, who.address.sin_addr.s_addr, kEndpointPort);
}

void setUdpOnlyRecordCapForTest(int cap) {
  g_udpOnlyCap = cap > 0 ? cap : kMaxUdpOnlyRecords;
  g_udpOnlyDropped = 0;  // the first drop under the new cap has its line
}

void requestPasswordInUse(ZuSession& session, DeviceRecord& device) {
  if (!icomConfigBit(device, ZU_REC_FLAGS_113, ZU_REC_DEVICE_PASSWORD_IN_USE)) return;
  if (!session.passwords.has(device.mac().data())) return;
  static const uint8_t frame[5] = {DLE, wire(HostCommand::RcRequest), wire(RcRequest::PasswordInUse), 0x00,
                                   0x00};
  sendUnblocked(device, frame, sizeof frame, 0, false);
}

int processMsg(ZuSession& session, const uint8_t* datagram, int code, const sockaddr_in& from, size_t length,
               size_t payloadSize) {
  const uint8_t* p = datagram + 4;
  session.udpWhereAmI = 200;
  switch (code) {
    case EVENT_IMI2:
      raiseEvent(EVENT_IMI2, 0, nullptr, const_cast<uint8_t*>(p));
      break;
    case EVENT_IMIA: {
      DevicePtr d = findDeviceByMac(p, true);
      const uint8_t* o = p + ZU_PROFILE_OPTIONS;
      if (o[0])
        debugText("processMsg: IMIA options set 0x%02x%02x%02x%02x%02x%02x", o[0], o[1], o[2], o[3], o[4],
                  o[5]);
      raiseEvent(EVENT_IMIA, d ? d->deviceId.load() : 0, nullptr, const_cast<uint8_t*>(p));
      break;
    }
    case EVENT_IMIW: {
      DevicePtr d = findDeviceByMac(p, true);
      int32_t kind;
      std::memcpy(&kind, p + 6, 4);
      if (d && (kind == 0 || kind == 1))
        raiseEvent(EVENT_IMIW, d->deviceId, nullptr, const_cast<uint8_t*>(p));
      break;
    }
    case EVENT_IMIN:
    case EVENT_SETC:
      handleRecord(session, p, code, from, payloadSize);
      break;
    case kChallengeCode:
      answerChallenge(session, datagram, from);
      break;
    default:
      break;
  }
  return int(std::min(payloadSize, length - 4));
}

void ProcessUDPRecv(ZuSession& session, const uint8_t* buffer, size_t length, const sockaddr_in& from,
                    int loop) {
  session.udpWhereAmI = 100;
  UdpClassified c = classifyDatagram(buffer, length);
  if (!c.accepted) {
    for (auto& l : c.lines) debugText("%s", l.c_str());
    return;
  }
  session.udpWhereAmI = 110;
  char line[kDatagramLineMax];
  describeDatagram(line, sizeof line, c, buffer, length, loop);
  debugLine(line);
  processMsg(session, buffer, c.eventCode, from, length, c.payloadSize);
  session.udpWhereAmI = 130;
  for (auto& l : c.lines) debugText("%s", l.c_str());  // trailing bytes dropped
}

namespace {

// Datagrams are read off the sockets in batches and handled a few at a
// time, reading again in between: a burst of answers to a find is moved
// out of the kernel's receive buffers faster than the host's callbacks
// consume it, so the buffers do not overflow while records are handled.
constexpr size_t kUdpQueueMax = 4096;
// Datagrams are handled until this long has passed since the sockets were
// last read, then the sockets are read again: many at a time while records
// are cheap to handle (known endpoints), few while each costs more (new
// records), so the kernel's buffers never wait long.
constexpr std::uint64_t kUdpReadAgainUs = 200;
constexpr size_t kUdpWarmSlots = 1024;
constexpr size_t kUdpWarmSlotBytes = 1100;  // an "IMIN" of the longest record
// Records kept ready for new endpoints (see DeviceList::fillReserve), as
// many as a burst fills datagram slots. The receive thread tops the
// reserve up this many at a time, and only once no datagram has come for
// kReserveQuietMs: fresh memory is slow to touch, and a burst must never
// wait for it.
constexpr size_t kReservedRecords = kUdpWarmSlots;
constexpr size_t kReserveBatch = 8;
constexpr std::uint64_t kReserveQuietMs = 100;
// Longest wait without a stop or a datagram: an adapter opened meanwhile
// has its socket watched from the next wait on.
constexpr int kUdpRecvIdleWaitMs = 250;

// The descriptors the receive thread waits on: the stop signal's and the
// receiving sockets, asked for again only when the adapter list's sockets
// changed (a wait per datagram is common while a burst trickles in).
class ReceiveWait {
 public:
  explicit ReceiveWait(platform::StopSignal& stop) : stop_(stop) {}

  // Waits up to timeoutMs until a receiving socket has data or the stop
  // signal is raised; true when the thread is to stop.
  bool wait(int timeoutMs) {
    int stopFd = stop_.pollFd();
    if (stopFd < 0) return stop_.waitFor(kUdpRecvPollMs);
    uint64_t now = adapterList().generation();
    if (fds_.empty() || now != generation_ || fds_[0].fd != stopFd) {
      std::vector<int> sockets = adapterList().receiveDescriptors(generation_);
      fds_.clear();
      fds_.push_back({stopFd, POLLIN, 0});
      for (int fd : sockets) fds_.push_back({fd, POLLIN, 0});
    }
    ::poll(fds_.data(), fds_.size(), timeoutMs);
    return stop_.raised();
  }

  // Nothing waits to be handled: tops up the reserve when the sockets have
  // been quiet long enough, else sleeps until a datagram, a stop or the
  // time to top up comes. True when the thread is to stop.
  bool whileIdle(std::uint64_t lastDatagramUs) {
    std::uint64_t quietMs = (platform::monotonicUs() - lastDatagramUs) / 1000;
    if (deviceList().reserveSize() >= kReservedRecords) return wait(kUdpRecvIdleWaitMs);
    if (quietMs < kReserveQuietMs) return wait(int(kReserveQuietMs - quietMs));
    deviceList().fillReserve(kReservedRecords, kReserveBatch);
    return false;
  }

 private:
  platform::StopSignal& stop_;
  std::vector<pollfd> fds_;
  uint64_t generation_ = 0;
};

}  // namespace

void prepareDiscoveredRecords() {
  deviceList().fillReserve(kReservedRecords, kReservedRecords);
}

void threadUDPRecv(SessionPtr session) {
  ZuSession& s = *session;
  s.udpWhereAmI = 1;
  platform::setCurrentThreadPriority(libraryOptions().threadPriority.load());
  adapterList().setNonBlocking();
  debugText("Starting UDP Recv");
  try {
    int loop = 0;
    platform::StopSignal& stop = stopSignal(StopRole::UdpRecv);
    // Slots kept for reuse, made and touched before the first find: the
    // first burst is then read without waiting for fresh memory pages
    // (handling a new endpoint's record is slow enough on its own).
    std::vector<AdapterList::Datagram> queue(kUdpWarmSlots);
    for (AdapterList::Datagram& d : queue) d.bytes.assign(kUdpWarmSlotBytes, 0);
    size_t used = 0;  // slots holding datagrams
    size_t next = 0;  // first of them not yet handled
    std::uint64_t lastDatagramUs = platform::monotonicUs();
    ReceiveWait waiter(stop);
    // Everything read was handled: the sockets are waited on (a wait
    // returns at once when one has data) before they are read again, so a
    // datagram at a time costs one wait and one read per socket.
    bool handledAll = false;
    for (;;) {
      s.udpWhereAmI = 2;
      if (stop.raised()) break;
      if (handledAll && waiter.whileIdle(lastDatagramUs)) break;
      handledAll = false;
      s.udpWhereAmI = 10;
      ++loop;
      if (next == used) {
        next = used = 0;
      } else if (used == kUdpQueueMax) {
        // Full: the datagrams still to handle move to the front.
        std::rotate(queue.begin(), queue.begin() + std::ptrdiff_t(next),
                    queue.begin() + std::ptrdiff_t(used));
        used -= next;
        next = 0;
      }
      size_t read = adapterList().drain(queue, used, kUdpQueueMax - used);
      if (read > 0) lastDatagramUs = platform::monotonicUs();
      if (next == used) {
        handledAll = true;  // nothing waiting
        continue;
      }
      std::uint64_t readAt = platform::monotonicUs();
      do {
        const AdapterList::Datagram& d = queue[next++];
        ProcessUDPRecv(s, d.bytes.data(), d.bytes.size(), d.from, loop);
      } while (next < used && platform::monotonicUs() - readAt < kUdpReadAgainUs);
      handledAll = next == used;
    }
    debugText("Exitting UDP Thread Recv");
  } catch (...) {
    debugText("threadUDPRecv: Caught thread error - UdpWhereAmI=%d - exitting", s.udpWhereAmI.load());
  }
  debugText("threadUDPRecv: Stack Usage %d", stackUsage());
  s.udpWhereAmI = -1;
}

}  // namespace tarnbridge
