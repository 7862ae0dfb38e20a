// Group exports: making and deleting groups, their members, selecting
// endpoints (alone or as a group), the library's multicast settings, and
// the group forms of the tone and door commands.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "audio/group_send.h"
#include "commands/command_support.h"
#include "commands/group_commands.h"
#include "discovery/library_adapters.h"
#include "groups/group_addresses.h"
#include "groups/group_release.h"
#include "groups/group_sockets.h"
#include "rtp/port_pool.h"
#include "runtime/timer.h"
#include "devices/status_words.h"

using namespace tarnbridge;

namespace {

constexpr std::uint32_t kSelectFirmwareWord = 0x05020016;  // 5.2.0.22: knows the select command

// The returned function keeps the bare session pointer, so it must not be called after the session
// is gone. The line goes through "%s" so that a percent sign in it is not read as a format.
GroupRing::TextFn textTo(ZuSession* s) {
  return [s](const std::string& line) { sessionText(s, "%s", line.c_str()); };
}

// The select command, to firmware that knows it.
void sendSelect(ZuSession* s, DeviceRecord& d, bool select) {
  // Older firmware gets no frame and no error. Selection is kept in the record's inUse, so it
  // works for those devices too, and a failed send below does not undo it.
  if (firmwareVersionWord(d) < kSelectFirmwareWord) return;
  std::uint8_t f[3] = {DLE, wire(HostCommand::Select), std::uint8_t(select ? 1 : 0)};
  sendCommand(d, f, 3);
  sessionText(s, "ZuSelectIntercom Sending Command to socket %d", d.socket.load());
}

// The status is set from the current audio state before the event is raised, so a host that reads
// it on the event finds the new value.
void raiseStatusAgain(DeviceRecord& d) {
  setStatus(d, audioState(d));
  raiseDeviceEvent(d, EVENT_STATUS_CHANGE);
}

// Members of a group that are live and selected into it.
std::vector<DevicePtr> selectedMembers(GroupRecord& g) {
  // The ids are copied under the lock and looked up after it is let go, so the group stays usable
  // during device lookups and the sends that follow.
  std::vector<int> ids;
  {
    std::lock_guard<std::mutex> l(g.lock);
    ids = g.members;
  }
  std::vector<DevicePtr> out;
  for (int id : ids) {
    DevicePtr d = findDeviceById(id, false);
    // inUse names the owner: 0 is free, a device's own id means it was selected alone, a negative
    // id is the group holding it. A listed member that is free or held elsewhere therefore gets no
    // group command.
    if (d && d->inUse.load() == g.id) out.push_back(std::move(d));
  }
  return out;
}

// The group's records and sockets are made; on success it is linked.
int makeGroup(ZuSession* s, const std::shared_ptr<GroupRecord>& g, int* outGroup) {
  // The timer is taken first, so the failure path must give it back. The caller's number is
  // written and the group linked only after the socket exists, so a failed group can never be
  // found by its number.
  g->timer = getTimer(0);
  int r = createGroupSocket(s->groups, *g, textTo(s));
  if (r != 0) {
    if (g->timer) releaseTimer(g->timer);
    g->timer = nullptr;
    return r;
  }
  *outGroup = g->id;
  s->groups.link(g);
  return ZU_SUCCESS;
}

// Deselecting is the first half of selecting: the old sockets are closed either way, so selecting
// twice builds new nodes instead of adding to the old ones. With no adapters the group still
// counts as selected, with no nodes.
int selectAddressGroup(ZuSession* s, GroupRecord& g, bool select) {
  std::vector<GroupAdapter> adapters = groupAdapters();
  std::lock_guard<std::mutex> l(g.lock);
  for (GroupNode& n : g.nodes)
    if (n.socket >= 0) ::close(n.socket);
  g.nodes.clear();
  g.selected = false;
  if (!select) return ZU_SUCCESS;
  for (const GroupAdapter& a : adapters) {
    GroupNode n;
    n.adapterAddress = a.address;
    n.interfaceIndex = a.interfaceIndex;
    n.socket = openGroupPortSocket(a.address, std::uint16_t(g.port));
    // One adapter that fails undoes them all. The failed node is not in the list yet, so the loop
    // closes just the sockets opened before it.
    if (n.socket < 0) {
      sessionText(s, "doGroupSelect: Group %d, bind failed for port %d with %d", g.id, g.port, errno);
      for (GroupNode& m : g.nodes) ::close(m.socket);
      g.nodes.clear();
      return ZU_ERR_SOCKET;
    }
    // Both limits are set because IP_TTL does not cover multicast, whose own default of 1 would
    // keep packets on the local network.
    int one = 1, ttl = 127;
    setsockopt(n.socket, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    setsockopt(n.socket, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl);
    setsockopt(n.socket, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    // Multicast sent from this socket leaves by this adapter; otherwise the routing table would
    // choose, and several nodes could send through the same one.
    ip_mreqn out{};
    out.imr_address.s_addr = a.address;
    out.imr_ifindex = a.interfaceIndex;
    setsockopt(n.socket, IPPROTO_IP, IP_MULTICAST_IF, &out, sizeof out);
    setMembership(n.socket, g.multicastAddress, a, false);
    setMembership(n.socket, g.multicastAddress, a, true);
    // The address is already in network order and is copied as it is; the port is in host order
    // and needs htons. Port 5004 (0x138C) goes out as the bytes 0x13, 0x8C.
    n.rtpDestination.sin_family = AF_INET;
    n.rtpDestination.sin_addr.s_addr = g.multicastAddress;
    n.rtpDestination.sin_port = htons(g.rtpDestinationPort);
    g.nodes.push_back(n);
  }
  g.selected = true;
  return ZU_SUCCESS;
}

// Frees the member's group-port socket.
void closeMemberSocket(GroupRecord& g, int id) {
  // Takes the group's lock itself, so a caller must not hold it. An id without a socket is left
  // alone, which lets the cleanup paths call this freely.
  std::lock_guard<std::mutex> l(g.lock);
  auto at = g.memberSockets.find(id);
  if (at == g.memberSockets.end()) return;
  if (at->second >= 0) ::close(at->second);
  g.memberSockets.erase(at);
}

// Selecting an endpoint group takes two passes: the first looks at every member and changes
// nothing, the second claims each one and opens its socket. An early refusal therefore needs no
// undo, while a failure in the second pass gives back what was taken.
int doGroupSelect(ZuSession* s, int group, int select, int flags) {
  const char* label = select ? "Select" : "Deselect";
  debugText("doGroupSelect (%s) for group %d", label, group);
  GroupPtr g = s->groups.find(group);
  if (!g) return ZU_ERR_NO_GROUP;
  if (g->isAddressGroup()) return selectAddressGroup(s, *g, select != 0);
  debugText("doGroupSelect for group %d intercoms", group);
  std::vector<int> ids;
  {
    std::lock_guard<std::mutex> l(g->lock);
    ids = g->members;
  }
  // An empty group is refused for deselecting as well as for selecting.
  if (ids.empty()) return ZU_ERR_BUSY;
  if (!select) {
    for (int id : ids) {
      DevicePtr d = findDeviceById(id, false);
      // The device is gone, but its socket is kept in the group under its id and still has to be
      // closed.
      if (!d) {
        closeMemberSocket(*g, id);
        continue;
      }
      RecordInUse hold(d);
      // Let go as a removed member is: its part of the group's play ends
      // first (the end of play before the deselect command, which plain
      // audio would carry as sound), and it is free. Another owner's
      // endpoint is left alone.
      bool mine = releaseGroupMember(s, *g, d);
      // Closed before ownership is looked at: the socket belongs to this group even when the
      // endpoint now has another owner.
      closeMemberSocket(*g, id);
      if (!mine) continue;
      sendSelect(s, *d, false);
      if (audioState(*d) == kAudioIdle) raiseStatusAgain(*d);
    }
    sessionText(s, "doGroupSelect Called %s", label);
    return ZU_SUCCESS;
  }
  // Bit 0 means take whoever is free. With members 3, 4 and 5 and 4 held elsewhere, flags 0
  // returns ZU_ERR_BUSY with nothing changed, while flags 1 goes on with 3 and 5.
  bool skip = flags & 1;
  std::vector<DevicePtr> chosen;
  for (int id : ids) {
    DevicePtr d = findDeviceById(id, false);
    if (!d) {
      if (skip) continue;
      sessionText(s, "doGroupSelect: could not get group socket for %d Intercom in Group %d", id, group);
      return ZU_ERR_NO_DEVICE;
    }
    // A member this group already holds counts as busy too, so selecting a selected group again
    // without bit 0 is refused.
    if (d->inUse.load() != 0) {
      if (skip) continue;
      sessionText(s, "doGroupSelect: group %d is already busy", group);
      return ZU_ERR_BUSY;
    }
    chosen.push_back(std::move(d));
  }
  if (chosen.empty()) return ZU_ERR_BUSY;
  std::vector<DevicePtr> taken;
  // A member is freed only while this group still owns it, so one that changed hands in the
  // meantime is neither freed nor sent a deselect.
  auto undo = [&] {
    for (DevicePtr& t : taken) {
      closeMemberSocket(*g, t->deviceId.load());
      int expected = g->id;
      if (t->inUse.compare_exchange_strong(expected, 0)) sendSelect(s, *t, false);
    }
  };
  int k = 0;
  for (DevicePtr& d : chosen) {
    ++k;
    RecordInUse hold(d);
    // Must start at 0 for each member: a failed exchange overwrites it with the owner it found.
    int expected = 0;
    if (!d->inUse.compare_exchange_strong(expected, g->id)) {
      // Taken by another caller since the check.
      if (skip) continue;
      undo();
      sessionText(s, "doGroupSelect: group %d is already busy", group);
      return ZU_ERR_BUSY;
    }
    // Noted before the socket is opened, so that undo also frees this member when the bind fails.
    taken.push_back(d);
    sendSelect(s, *d, true);
    int id = d->deviceId.load();
    int sock = openGroupPortSocket(INADDR_ANY, std::uint16_t(g->port));
    if (sock < 0) {
      sessionText(s, "doGroupSelect: Group %d, Intercom %d (%d of %d) bind failed for port %d with %d", group,
                  id, k, int(chosen.size()), g->port, errno);
      undo();
      return ZU_ERR_SOCKET;
    }
    sessionText(s, "doGroupSelect: Group %d, Intercom %d (%d of %d) bind worked for port %d", group, id, k,
                int(chosen.size()), g->port);
    {
      std::lock_guard<std::mutex> l(g->lock);
      // A member without a socket yet has none (-1), not descriptor 0.
      int& slot = g->memberSockets.try_emplace(id, -1).first->second;
      // A socket left from an earlier selection is closed before its slot is reused, or its
      // descriptor would be lost.
      if (slot >= 0 && slot != sock) ::close(slot);
      slot = sock;
    }
    if (audioState(*d) == kAudioIdle) raiseStatusAgain(*d);
  }
  // Reached with nothing taken when bit 0 is set and other callers claimed every chosen member
  // after the first pass.
  if (taken.empty()) return ZU_ERR_BUSY;
  sessionText(s, "doGroupSelect Called %s", label);
  return ZU_SUCCESS;
}

// Pairs of (1..127, 1..4), at most 48 bytes.
bool validGroupTones(const std::uint8_t* tones, int length) {
  // An empty sequence is valid, even with a null pointer. The odd-length check also keeps tones[k
  // + 1] below within the buffer.
  if (length < 0 || length > 48 || (length & 1) || (length > 0 && !tones)) return false;
  for (int k = 0; k < length; k += 2)
    if (tones[k] < 1 || tones[k] > 127 || tones[k + 1] < 1 || tones[k + 1] > 4) return false;
  return true;
}

}  // namespace

namespace tarnbridge {

// The tones are checked before any member is looked up, so a bad pair sends nothing. Single send
// results are dropped: success means the group and tones were valid, even if no member was
// selected.
int groupTones(ZuSession* s, int group, const std::uint8_t* tones, int length) {
  GroupPtr g = s->groups.find(group);
  if (!g) return ZU_ERR_NO_GROUP;
  if (g->isAddressGroup()) return ZU_ERR_RANGE;
  if (!validGroupTones(tones, length)) return ZU_ERR_TONES;
  std::vector<DevicePtr> members = selectedMembers(*g);
  debugText("doGroupTones for %d intercoms", int(members.size()));
  // Sized for the longest valid sequence, 3 + 48 bytes; two pairs make a 7-byte frame. The length
  // fits its byte because validGroupTones allows 48 at most.
  std::uint8_t f[3 + 48] = {DLE, wire(HostCommand::PlayTones), std::uint8_t(length)};
  if (length > 0) std::memcpy(f + 3, tones, std::size_t(length));
  for (DevicePtr& d : members) {
    RecordInUse hold(d);
    sendCommand(*d, f, 3 + length);
  }
  return ZU_SUCCESS;
}

int groupDoor(ZuSession* s, int group, int seconds) {
  GroupPtr g = s->groups.find(group);
  if (!g) return ZU_ERR_NO_GROUP;
  if (g->isAddressGroup()) return ZU_ERR_RANGE;
  std::vector<DevicePtr> members = selectedMembers(*g);
  debugText("doGroupDoor for %d intercoms for %d seconds", int(members.size()), seconds);
  // 0 and -1 are codes, not durations; any other value, such as 5, picks the pulse.
  HostCommand code = seconds == 0    ? HostCommand::DoorOn
                     : seconds == -1 ? HostCommand::DoorOff
                                     : HostCommand::DoorPulse;
  std::uint8_t f[2] = {DLE, wire(code)};
  for (DevicePtr& d : members) {
    RecordInUse hold(d);
    sendCommand(*d, f, 2);
  }
  sessionText(s, "ZuOpenDoor Called for Group %d for %d seconds", group, seconds);
  return ZU_SUCCESS;
}

}  // namespace tarnbridge

extern "C" {

TARNBRIDGE_API int ZuCreateGroup(int handle, int* outGroup, const int* deviceIds, int count, int flag) {
  SessionPtr s = findSession(handle);
  if (!s) return ZU_ERR_SESSION;
  if (!outGroup || count < 0 || (count > 0 && !deviceIds)) return ZU_ERR_RANGE;
  // A nonzero flag asks for a group without a starting list, so a list or count beside it is
  // refused.
  if (flag != 0 && (deviceIds || count)) return ZU_ERR_RANGE;
  // All ids are checked before anything is made, so one unknown id leaves no group, timer or
  // socket behind.
  for (int k = 0; k < count; ++k)
    if (!findDeviceById(deviceIds[k], false)) {
      sessionText(s.get(), "ZuCreateGroup: socket %d invalid.", deviceIds[k]);
      return ZU_ERR_NO_DEVICE;
    }
  auto g = std::make_shared<GroupRecord>();
  if (count > 0) g->members.assign(deviceIds, deviceIds + count);
  g->multicastAddress = groupRuleAddress(0);
  int r = makeGroup(s.get(), g, outGroup);
  if (r != 0) return r;
  // Group RTP goes to the group's own address at a pool port, from every
  // adapter's group socket.
  int rtpPort = rtpPortPool().getAvailable();
  {
    // makeGroup has already linked the group, so another thread may find it by now; its nodes are
    // changed only under the lock.
    std::lock_guard<std::mutex> l(g->lock);
    g->rtpPort = rtpPort;
    for (GroupNode& n : g->nodes) {
      n.rtpDestination.sin_family = AF_INET;
      n.rtpDestination.sin_addr.s_addr = groupRuleAddress(g->port);
      n.rtpDestination.sin_port = htons(std::uint16_t(rtpPort));
    }
  }
  debugText("ZuCreateGroup: Group RTP will be sent to %s:%d(%d)", ipText(groupRuleAddress(g->port)).c_str(),
            rtpPort, g->id);
  return ZU_SUCCESS;
}

// The address is stored as given, in network order. The nodes that send to it are built by
// selectAddressGroup, so the group must be selected first.
TARNBRIDGE_API int ZuCreateGroupAddress(int handle, int* outGroup, uint32_t addressNetworkOrder, int port) {
  SessionPtr s = findSession(handle);
  if (!s) return ZU_ERR_SESSION;
  if (!outGroup || port < 0 || port > 0xffff) return ZU_ERR_RANGE;
  auto g = std::make_shared<GroupRecord>();
  g->audioType = kGroupAudioRtp;
  g->multicastAddress = addressNetworkOrder;
  g->rtpDestinationPort = std::uint16_t(port);
  return makeGroup(s.get(), g, outGroup);
}

// Only the list changes: the new member gets no group commands until the group is selected again.
// With bit 0 of the flags set, that skips the members already held and claims the new one.
TARNBRIDGE_API int ZuAddToGroup(int handle, int group, int deviceId) {
  SessionPtr s = findSession(handle);
  if (!s) return ZU_ERR_SESSION;
  GroupPtr g = s->groups.find(group);
  if (!g) return ZU_ERR_NO_GROUP;
  {
    std::lock_guard<std::mutex> l(g->lock);
    // A duplicate is refused with ZU_ERR_NO_DEVICE. The id itself is not looked up, so an unknown
    // one is accepted and shows up at selection.
    if (std::find(g->members.begin(), g->members.end(), deviceId) != g->members.end())
      return ZU_ERR_NO_DEVICE;
    g->members.push_back(deviceId);
  }
  sessionText(s.get(), "ZuAddToGroup Called");
  return ZU_SUCCESS;
}

TARNBRIDGE_API int ZuRemoveFromGroup(int handle, int group, int deviceId) {
  SessionPtr s = findSession(handle);
  if (!s) return ZU_ERR_SESSION;
  GroupPtr g = s->groups.find(group);
  if (!g) return ZU_ERR_NO_GROUP;
  {
    // The lock ends with this block because closeMemberSocket below takes it again, and a
    // std::mutex locked twice by one thread can deadlock.
    std::lock_guard<std::mutex> l(g->lock);
    auto at = std::find(g->members.begin(), g->members.end(), deviceId);
    if (at == g->members.end()) return ZU_ERR_NO_DEVICE;
    g->members.erase(at);
  }
  // A member selected into the group is let go: its part of the group's
  // play ends, and it is free to be selected alone or into another group.
  if (DevicePtr d = findDeviceById(deviceId, true)) {
    RecordInUse hold(d);
    if (releaseGroupMember(s.get(), *g, d)) {
      closeMemberSocket(*g, deviceId);
      // A negative socket means there is no connection to carry the command; the member is let go
      // all the same.
      if (d->socket.load() >= 0) sendSelect(s.get(), *d, false);
      raiseStatusAgain(*d);
    }
  }
  sessionText(s.get(), "ZuRemoveFromGroup called for group %d", group);
  return ZU_SUCCESS;
}

TARNBRIDGE_API int ZuDeleteGroup(int handle, int group) {
  SessionPtr s = findSession(handle);
  if (!s) return ZU_ERR_SESSION;
  // Unlinked before it is released, so no new call can find a group that is being taken apart.
  GroupPtr g = s->groups.unlink(group);
  if (!g) return ZU_ERR_NO_GROUP;
  releaseGroup(*g);
  debugText("ZuDeletedGroup: %d group records after delete", s->groups.count());
  sessionText(s.get(), "ZuDeleteGroup Called");
  return ZU_SUCCESS;
}

TARNBRIDGE_API int ZuSelectIntercom(int handle, int id, int select, int flags) {
  SessionPtr s = findSession(handle);
  if (!s) return ZU_ERR_SESSION;
  if (id < 0) return doGroupSelect(s.get(), id, select, flags);
  CommandTarget t = findTarget(handle, id, Lookup::Live);
  if (t.error) return t.error;
  DeviceRecord& d = t.d();
  const char* label = select ? "Selecting" : "Deselecting";
  debugText("ZuSelectIntercom: %s socket %d, current status 0x%x", label, d.deviceId.load(), d.status());
  if (select) {
    // A device already selected is refused even if it was selected alone before. The failed
    // exchange leaves the owner in expected, so the line below can name it, -2 for a group for
    // example.
    int expected = 0;
    if (!d.inUse.compare_exchange_strong(expected, id)) {
      sessionText(s.get(), "ZuSelectIntercom: socket %d is busy (%d)", id, expected);
      return ZU_ERR_BUSY;
    }
  } else {
    // Only a selection of the device alone is cleared here; one held by a group keeps that group
    // as its owner.
    int expected = id;
    if (!d.inUse.compare_exchange_strong(expected, 0)) debugText("ZuSelectIntercom: Not selected by caller");
  }
  sessionText(s.get(), "ZuSelectIntercom Called %s for socket %d", label, id);
  sendSelect(s.get(), d, select != 0);
  raiseStatusAgain(d);
  return ZU_SUCCESS;
}

TARNBRIDGE_API int ZuSetMulticastFeatures(int handle, const char* addressText, int ttl, int bits) {
  SessionPtr s = findSession(handle);
  if (!s) return ZU_ERR_SESSION;
  std::uint32_t address = 0;
  // A typing error must not become 255.255.255.255.
  if (!parseDottedQuad(addressText, &address)) return ZU_ERR_RANGE;
  // Nor may an address no adapter can join.
  if (!IN_MULTICAST(ntohl(address))) return ZU_ERR_RANGE;
  std::string base = ipText(address);
  // At least one of the two low bits is always set: 4 becomes 7, while 1 stays 1. The defaults are
  // stored before the adapters are moved, so they stay changed even when the call ends with
  // ZU_ERR_SOCKET.
  setMulticastDefaults(base, ttl & 0xff, (bits & 3) ? bits : bits | 3);
  // An adapter that could not join the new base (each named in a line).
  if (!adapterList().setMulticastBase(base, ttl & 0xff)) return ZU_ERR_SOCKET;
  return ZU_SUCCESS;
}

TARNBRIDGE_API int ZuGetGroup(int handle, int group, int* out, int count) {
  SessionPtr s = findSession(handle);
  if (!s) return ZU_ERR_SESSION;
  GroupPtr g = s->groups.find(group);
  if (!g) return ZU_ERR_NO_GROUP;
  std::lock_guard<std::mutex> l(g->lock);
  // A count of 0 asks for the size, and out may then be null. Any other count returns ZU_SUCCESS,
  // not the number copied.
  if (count == 0) return int(g->members.size());
  if (count < 0 || !out) return ZU_ERR_RANGE;
  // With room for 10 and 3 members, 3 ids are written and the rest of out is untouched; with room
  // for 2, the first 2 are given without an error.
  int n = std::min(count, int(g->members.size()));
  std::copy(g->members.begin(), g->members.begin() + n, out);
  return ZU_SUCCESS;
}

}  // extern "C"
