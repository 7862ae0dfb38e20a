// The library-wide list of device records, its protected section, the
// lookups and the device ids.
//
// The list is read under shared holds of its protected section and changed
// under exclusive ones; lookups return DevicePtrs, valid for as long as the
// caller keeps them.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "devices/device_record.h"
#include "runtime/sections.h"

namespace tarnbridge {

constexpr int kMaxDeviceId = 31999;

class DeviceList {
 public:
  ProtectedSection& section() { return section_; }
  // Held while creating a record and taking its id, so that two threads
  // that met the same new endpoint make one record.
  NamedSection& newDeviceSection() { return newDevice_; }

  void link(const DevicePtr& d, const char* holdName);
  std::vector<DevicePtr> takeAll(const char* holdName);
  // Under an exclusive hold with this name: calls drop for every record,
  // newest first, and unlinks those it returns true for (they are handed
  // back, so they are freed after the hold).
  std::vector<DevicePtr> sweep(const char* holdName, const std::function<bool(DeviceRecord&)>& drop);
  int count(bool connectedOnly) const;
  DevicePtr findById(int id, bool includeAborted) const;
  DevicePtr findByMac(const std::uint8_t mac[6], bool includeAborted) const;
  DevicePtr findByPosition(int position) const;
  std::vector<DevicePtr> snapshot() const;

  std::uint64_t nextConnectionSerial() { return ++connectionSerial_; }
  std::uint64_t connectionSerialCount() const { return connectionSerial_.load(); }
  void bumpNextId() { ++nextId_; }
  void setNextId(int value) { nextId_ = value; }
  int newUnusedId();
  // Gives a listed record another id (the list counts the ids in use).
  void changeId(DeviceRecord& d, int id);
  // Files a listed record under the MAC it carries now (its identity
  // calls this, under its identity lock, whenever the MAC changed).
  void refileMac(DeviceRecord& d) noexcept;

  // Records made ahead for endpoints that discovery meets: a burst of
  // answers to a find takes ready records instead of fresh memory, whose
  // first use costs more than the rest of handling a new endpoint.
  // Makes up to `most` records while the reserve holds fewer than
  // `target`; true when it holds `target`.
  bool fillReserve(std::size_t target, std::size_t most);
  // A record from the reserve, null when it is empty.
  DevicePtr takeReserved();
  std::size_t reserveSize() const;

 private:
  void countId(DeviceRecord& d, int delta);
  // Under macLock_.
  void fileMac(const DevicePtr& d);
  DevicePtr unfileMac(DeviceRecord& d);  // the list's pointer, null if not filed

  mutable ProtectedSection section_;
  std::deque<DevicePtr> devices_;  // head first
  // How many listed records carry each id, so a new id is found without
  // walking the list. A leaf lock: taken inside the list's holds.
  std::mutex idLock_;
  std::vector<std::uint32_t> idUses_ = std::vector<std::uint32_t>(kMaxDeviceId + 1, 0);
  std::atomic<int> nextId_{0};
  // The listed records by packed MAC, so a lookup (above all a miss, for
  // every new endpoint) does not walk the list. A leaf lock, taken inside
  // the list's holds and inside a record's identity lock; the records in
  // it are listed, so they live as long as a hold is held.
  mutable std::mutex macLock_;
  std::unordered_multimap<std::uint64_t, DevicePtr> byMac_ =
      std::unordered_multimap<std::uint64_t, DevicePtr>(4096);
  std::uint64_t linkSerial_ = 0;  // under the exclusive hold
  mutable std::mutex reserveLock_;
  std::vector<DevicePtr> reserve_;
  std::atomic<std::uint64_t> connectionSerial_{0};
  NamedSection newDevice_;
};

// The library's device list (the application object holds it).
DeviceList& deviceList();

// The list's protected section.
ProtectedSection& deviceSection();
// A new record with its guards set and the next connection serial taken;
// with its stream buffers unless it is made for an endpoint only
// discovered (adoptSocket makes them when such a record gets a connection).
DevicePtr newDeviceRecord(const char* creator, bool withStreamBuffers = true);
// A record for an endpoint that discovery meets (no stream buffers), as
// newDeviceRecord makes one, taken from the list's reserve when it has one.
DevicePtr newDiscoveredRecord(const char* creator);
// Links a record at the head of the list (exclusive hold with this name).
void linkDevice(const DevicePtr& d, const char* holdName);
// Unlinks every record and returns them, newest first (exclusive hold).
std::vector<DevicePtr> takeAllDevices(const char* holdName);
// Number of records; with connectedOnly, only those with a TCP socket.
int deviceCount(bool connectedOnly = false);
// Lookups under a shared hold. Aborted records are skipped unless asked
// for; a connection the host was not told of (DeviceRecord::knownToHost)
// is never found. By MAC: the newest live connection with the MAC, else the
// newest record with it.
DevicePtr findDeviceById(int id, bool includeAborted = false);
DevicePtr findDeviceByMac(const std::uint8_t mac[6], bool includeAborted = false);
DevicePtr findDeviceByPosition(int position);  // 0-based from the head
// A copy of the list, newest first, taken under a shared hold.
std::vector<DevicePtr> deviceSnapshot();

// Next 64-bit connection serial.
std::uint64_t nextConnectionSerial();
std::uint64_t connectionSerialCount();
// Adds one to the next-id counter (every ZuOpen does).
void bumpNextDeviceId();
// Next free device id in 1..31999 starting from the counter and skipping ids
// in use; -1 when all 31999 are taken.
int getNewUnusedID();
// The search itself: the first id from start upward (wrapping from maxId to
// 1) that used(id) does not mark; -1 when every id in 1..maxId is marked.
int findFreeDeviceId(const std::function<bool(int)>& used, int start, int maxId);
int findFreeDeviceId(const std::vector<bool>& used, int start, int maxId);
// Gives a record another id: through the list's count of ids while listed.
void changeDeviceId(DeviceRecord& d, int id);
// getNewUnusedID with a log line when no id is free.
int getNewID();
// For tests: sets the next-id counter.
void setNextDeviceIdForTest(int value);

}  // namespace tarnbridge
