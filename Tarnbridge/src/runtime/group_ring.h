// Groups: sets of endpoints a host addresses as one audio target.
//
// Each session keeps its groups on a ring (GroupRing, newest first). A
// group has a number n (1..2000), the id -n, the UDP port 5002 + n and, per
// network adapter present when it was made, a socket bound to the adapter's
// address at that port and joined to the group's multicast address. The
// ring is guarded by its own lock; each record by its own. Callers hold a
// record through a GroupPtr while they use it, so deleting a group never
// frees a record another thread still works with.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/group_audio_state.h"

namespace tarnbridge {

struct TimerSlot;

constexpr int kMaxGroupNumber = 2000;
constexpr int kGroupPortBase = 5002;  // group n uses port 5002 + n
// Audio type bits of a group.
constexpr int kGroupAudioRtp = 0x100;  // a group-RTP (address) group

// One group socket on one adapter.
struct GroupNode {
  std::uint32_t adapterAddress = 0;  // network order
  int interfaceIndex = 0;
  int socket = -1;
  sockaddr_in rtpDestination{};  // group RTP: multicast address and RTP port
};

struct GroupRecord {
  int id = 0;  // -number
  int number = 0;
  int port = 0;
  int audioType = 0;
  std::uint32_t multicastAddress = 0;    // network order
  std::uint16_t rtpDestinationPort = 0;  // host order
  // The group RTP sender's pool port (ZuCreateGroup's groups; 0 none).
  int rtpPort = 0;
  TimerSlot* timer = nullptr;
  std::uint32_t guard = 0x33cc55aa;

  // Under lock: members, sockets and selection.
  std::mutex lock;
  std::vector<int> members;
  std::vector<GroupNode> nodes;  // newest adapter first
  // Members' sockets on the group port (made at selection; closed at
  // deselection, deletion and stop), by device id.
  std::map<int, int> memberSockets;
  bool selected = false;

  // Host audio to the group.
  GroupAudioState audio;

  GroupRecord() = default;
  // Gives the timer slot back: it lives as long as the record, so a user
  // still holding the record never writes a slot someone else was given.
  ~GroupRecord();
  GroupRecord(const GroupRecord&) = delete;
  GroupRecord& operator=(const GroupRecord&) = delete;

  bool isAddressGroup() const { return (audioType & kGroupAudioRtp) != 0; }
  // Closes every socket the record holds.
  void closeSockets();
};

using GroupPtr = std::shared_ptr<GroupRecord>;

class GroupRing {
 public:
  using TextFn = std::function<void(const std::string&)>;

  GroupPtr find(int id) const;
  std::vector<GroupPtr> list() const;
  int count() const;
  // Takes a group number for a new group: the counter advances past
  // 2000 to 1, skipping numbers in use; a second wrap in one search
  // gives 0 (none free). The number stays reserved until the record is
  // linked or the reservation is given back.
  int takeNumber();
  void giveBackNumber(int n);
  // Links the record at the head (its number's reservation ends).
  void link(GroupPtr g);
  // Unlinks it (null when it was not on the ring).
  GroupPtr unlink(int id);
  // Unlinks every record.
  std::vector<GroupPtr> unlinkAll();

 private:
  bool numberInUse(int n) const;
  mutable std::mutex lock_;
  std::vector<GroupPtr> groups_;  // newest first
  int counter_ = 0;
  std::vector<int> reserved_;  // numbers taken but not linked yet
};

}  // namespace tarnbridge
