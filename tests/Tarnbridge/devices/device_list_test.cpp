// The device list: ids, lookups and the order of records.
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "devices/device_list.h"
#include "library_frame.h"
#include "runtime/diagnostics.h"

using namespace tarnbridge;

namespace {
class DeviceListTest : public tbtest::LibraryFrame {};
}  // namespace

TEST_F(DeviceListTest, DeviceIdsWrapFrom31999ToOneAndSkipIdsInUse) {
  addDevice(31999);
  addDevice(1);
  addDevice(2);
  setNextDeviceIdForTest(31998);
  EXPECT_EQ(getNewID(), 31998);
  addDevice(31998);
  EXPECT_EQ(getNewID(), 3);  // 31999 taken, wrap, 1 and 2 taken
  EXPECT_EQ(getNewID(), 4);
  setNextDeviceIdForTest(40000);  // above the range: start again at 1
  EXPECT_EQ(getNewID(), 3);
}

// The ids in use are counted as records are listed, take another id and
// are unlinked; a new id is never one a listed record carries.
TEST_F(DeviceListTest, NewIdsSkipIdsOfListedRecordsAsTheyChange) {
  DevicePtr a = addDevice(5);
  setNextDeviceIdForTest(5);
  EXPECT_EQ(getNewID(), 6);
  changeDeviceId(*a, 7);  // as a reconnect does: 5 is free, 7 taken
  EXPECT_EQ(a->deviceId.load(), 7);
  setNextDeviceIdForTest(5);
  EXPECT_EQ(getNewID(), 5);
  setNextDeviceIdForTest(7);
  EXPECT_EQ(getNewID(), 8);
  DevicePtr b = addDevice(7);  // two records with one id: free only when both are gone
  EXPECT_EQ(deviceList().sweep("test", [&](DeviceRecord& r) { return &r == a.get(); }).size(), 1u);
  setNextDeviceIdForTest(7);
  EXPECT_EQ(getNewID(), 8);
  takeAllDevices("test");
  setNextDeviceIdForTest(7);
  EXPECT_EQ(getNewID(), 7);
  DevicePtr unlisted = newDeviceRecord("test");
  changeDeviceId(*unlisted, 9);  // not listed: counted when it is linked
  setNextDeviceIdForTest(9);
  EXPECT_EQ(getNewID(), 9);
}

// A MAC lookup follows a record's MAC as it changes.
TEST_F(DeviceListTest, MacLookupFollowsAChangedMac) {
  DevicePtr a = addDevice(5);
  const std::uint8_t old[6] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x05};
  const std::uint8_t now[6] = {0x00, 0x1b, 0xa9, 0x01, 0x02, 0x03};
  EXPECT_EQ(findDeviceByMac(old), a);
  a->updateIdentity([&](DeviceIdentity& who) { std::memcpy(who.mac, now, 6); });
  EXPECT_EQ(findDeviceByMac(now), a);
  EXPECT_EQ(findDeviceByMac(old), nullptr);
  DevicePtr b = addDevice(6);
  b->updateIdentity([&](DeviceIdentity& who) { std::memcpy(who.mac, now, 6); });
  EXPECT_EQ(findDeviceByMac(now), b);  // the newest record with the MAC
}

// A connection that identified itself with a MAC is found before a record
// made later from a datagram of the same endpoint (a reply read late, after
// the connection was listed but before it told its MAC).
TEST_F(DeviceListTest, MacLookupPrefersTheConnectedRecord) {
  const std::uint8_t mac[6] = {0x00, 0x1b, 0xa9, 0x07, 0x08, 0x09};
  DevicePtr connectedRecord = newDeviceRecord("test");
  connectedRecord->deviceId = 7;
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  connectedRecord->adoptSocket(fd);
  linkDevice(connectedRecord, "test");
  DevicePtr fromDatagram = addDevice(8);
  connectedRecord->updateIdentity([&](DeviceIdentity& who) { std::memcpy(who.mac, mac, 6); });
  fromDatagram->updateIdentity([&](DeviceIdentity& who) { std::memcpy(who.mac, mac, 6); });
  EXPECT_EQ(findDeviceByMac(mac), connectedRecord);
  // Once the connection has ended the newest record is found again.
  connectedRecord->shutdownSocket();
  EXPECT_EQ(findDeviceByMac(mac), fromDatagram);
}

namespace {
void setMac(DeviceRecord& d, const std::uint8_t mac[6]) {
  d.updateIdentity([&](DeviceIdentity& who) { std::memcpy(who.mac, mac, 6); });
}

// A record for an accepted connection (listed, with a socket and a MAC).
DevicePtr addConnection(int id, std::uint64_t number, const std::uint8_t mac[6], bool announced) {
  DevicePtr d = newDeviceRecord("test");
  d->deviceId = id;
  d->tcp.nConnectionNumber = number;
  d->identified = announced;
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_GE(fd, 0);
  d->adoptSocket(fd);
  setMac(*d, mac);
  linkDevice(d, "test");
  return d;
}
}  // namespace

// A connection that claims a MAC but has not been announced to the host
// (it has not logged in, or not even sent its banner) is found by no
// lookup, whether by its own id, by the id it may take over or by the MAC
// it claims: the endpoint's logged-in connection, or its record from
// discovery, is found instead. Once announced it is found as any other.
TEST_F(DeviceListTest, LookupsNeverFindAConnectionTheHostWasNotToldOf) {
  const std::uint8_t mac[6] = {0x02, 0x54, 0x42, 0x00, 0x00, 0x0a};
  DevicePtr discovered = addDevice(8);
  setMac(*discovered, mac);
  DevicePtr loggedIn = addConnection(7, 1, mac, true);
  DevicePtr claimant = addConnection(9, 2, mac, false);  // newer, with a live socket
  for (bool aborted : {false, true}) {
    EXPECT_EQ(findDeviceByMac(mac, aborted), loggedIn);
    EXPECT_EQ(findDeviceById(9, aborted), nullptr);
    EXPECT_EQ(findDeviceById(7, aborted), loggedIn);
  }
  // The logged-in connection ends: the record from discovery, never the
  // claimant.
  loggedIn->shutdownSocket();
  loggedIn->bAbort = 1;
  EXPECT_EQ(findDeviceByMac(mac), discovered);
  // A claimant that took over an id the host knows is not reached by it.
  changeDeviceId(*claimant, 7);
  EXPECT_EQ(findDeviceById(7), nullptr);
  EXPECT_EQ(findDeviceById(7, true), loggedIn);
  // Announced: found.
  claimant->identified = true;
  EXPECT_EQ(findDeviceByMac(mac), claimant);
  EXPECT_EQ(findDeviceById(7), claimant);
  takeAllDevices("test");
}

namespace {
// What a MAC lookup must answer: the first record in list order (newest
// first) with the MAC and a connection, else the first with the MAC,
// skipping aborted ones unless asked for, and never a connection the host
// was not told of.
DevicePtr lookupByWalking(const std::uint8_t mac[6], bool includeAborted) {
  DevicePtr first;
  for (const DevicePtr& d : deviceSnapshot()) {
    if (!d->hasMac(mac) || (!includeAborted && d->bAbort.load()) || !d->knownToHost()) continue;
    if (d->socket.load() >= 0) return d;
    if (!first) first = d;
  }
  return first;
}
}  // namespace

// The MAC index against a walk of the list, through every way a record's
// MAC or place changes: linked with a MAC, given one before or after it is
// linked, sharing a MAC with others, aborted, swept by the collector, all
// taken at a stop. A few MACs only, so records share them often.
TEST_F(DeviceListTest, MacLookupAgreesWithAWalkOfTheListThroughChanges) {
  // Stopped: the session's collector would free an aborted record between
  // the two lookups compared below.
  ASSERT_EQ(ZuStop(handle), 0);
  std::mt19937 rng(20261212);
  std::uint8_t macs[5][6] = {};
  for (int k = 0; k < 5; ++k) {
    const std::uint8_t m[6] = {0x00, 0x1b, 0xa9, 0x00, 0x00, std::uint8_t(k)};
    std::memcpy(macs[k], m, 6);
  }  // macs[0] is 00:1b:a9:00:00:00; records also start all zero
  const std::uint8_t zero[6] = {};
  std::vector<DevicePtr> unlisted;
  int nextId = 100;
  for (int step = 0; step < 3000; ++step) {
    const std::uint8_t* mac = macs[rng() % 5];
    switch (rng() % 9) {
      case 0: {  // a new record, listed with a MAC (some for connections not yet announced)
        DevicePtr d = newDeviceRecord("test");
        d->deviceId = ++nextId;
        if (rng() % 3 == 0) d->tcp.nConnectionNumber = std::uint64_t(step) + 1;
        setMac(*d, mac);
        linkDevice(d, "test");
        break;
      }
      case 1: {  // made now, given its MAC after it is linked (or never)
        DevicePtr d = newDeviceRecord("test");
        d->deviceId = ++nextId;
        linkDevice(d, "test");
        if (rng() % 2) setMac(*d, mac);
        break;
      }
      case 2:  // made unlisted and given MACs; linked later
        unlisted.push_back(newDeviceRecord("test"));
        setMac(*unlisted.back(), mac);
        break;
      case 3:
        if (!unlisted.empty()) {
          setMac(*unlisted.back(), mac);
          linkDevice(unlisted.back(), "test");
          unlisted.pop_back();
        }
        break;
      case 4:
      case 5:
        if (DevicePtr d = findDeviceByPosition(int(rng() % std::max(1, deviceCount())))) setMac(*d, mac);
        break;
      case 6:
        if (DevicePtr d = findDeviceByPosition(int(rng() % std::max(1, deviceCount())))) {
          if (rng() % 3 == 0)
            d->identified = true;  // a connection is announced
          else
            d->bAbort = !d->bAbort;
        }
        break;
      case 7: {  // the collector frees some; a freed record's MAC changes no lookup
        std::vector<DevicePtr> gone =
            deviceList().sweep("test", [&](DeviceRecord&) { return rng() % 4 == 0; });
        for (const DevicePtr& d : gone) setMac(*d, mac);
        break;
      }
      case 8:
        if (rng() % 40 == 0) takeAllDevices("test");
        break;
    }
    for (const std::uint8_t* m :
         std::initializer_list<const std::uint8_t*>{macs[0], macs[1], macs[2], macs[3], macs[4], zero})
      for (bool aborted : {false, true})
        ASSERT_EQ(findDeviceByMac(m, aborted), lookupByWalking(m, aborted))
            << "step " << step << " MAC " << macText(m) << (aborted ? " with aborted" : "");
  }
}

// The index follows MAC changes made by other threads while lookups run:
// when they are done, each record is found by the MAC it ended with, and
// no longer by the ones it gave up.
TEST_F(DeviceListTest, MacLookupFollowsChangesMadeByOtherThreads) {
  constexpr int kRecords = 64, kRounds = 200;
  std::vector<DevicePtr> records;
  for (int k = 0; k < kRecords; ++k) records.push_back(addDevice(1000 + k));
  auto macOf = [](int record, int round) {
    return std::vector<std::uint8_t>{
        0x00, 0x1b, 0xa9, std::uint8_t(round), std::uint8_t(record >> 8), std::uint8_t(record)};
  };
  std::atomic<bool> done{false};
  std::thread reader([&] {
    std::uint8_t probe[6] = {0x00, 0x1b, 0xa9, 0, 0, 0};
    while (!done.load())
      for (int k = 0; k < kRecords; ++k) {
        probe[5] = std::uint8_t(k);
        findDeviceByMac(probe, true);
      }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < 2; ++w)
    writers.emplace_back([&, w] {
      for (int round = 0; round < kRounds; ++round)
        for (int k = w; k < kRecords; k += 2) setMac(*records[k], macOf(k, round).data());
    });
  for (std::thread& t : writers) t.join();
  done = true;
  reader.join();
  for (int k = 0; k < kRecords; ++k) {
    EXPECT_EQ(findDeviceByMac(macOf(k, kRounds - 1).data()), records[k]) << k;
    EXPECT_EQ(findDeviceByMac(macOf(k, kRounds - 2).data()), nullptr) << k;
  }
}

// Records for new endpoints come from the reserve when it has some, and
// are then what a new record would be: a fresh connection serial, the
// creator, no stream buffers, not listed.
TEST_F(DeviceListTest, ReservedRecordsAreGivenOutAsNewOnes) {
  // The UDP receive thread tops the reserve up whenever it idles: stopped,
  // so the test alone fills it.
  ASSERT_EQ(ZuStop(handle), 0);
  DeviceList& list = deviceList();
  while (list.takeReserved()) {
  }
  EXPECT_FALSE(list.fillReserve(5, 3));  // at most 3 made per call
  EXPECT_EQ(list.reserveSize(), 3u);
  EXPECT_TRUE(list.fillReserve(5, 3));
  EXPECT_EQ(list.reserveSize(), 5u);
  EXPECT_TRUE(list.fillReserve(5, 3));  // full: nothing more made
  EXPECT_EQ(list.reserveSize(), 5u);
  std::uint64_t before = connectionSerialCount();
  DevicePtr d = newDiscoveredRecord("processMsg");
  EXPECT_EQ(list.reserveSize(), 4u);
  EXPECT_EQ(d->connectionSerial, before + 1);
  EXPECT_STREQ(d->creator, "processMsg");
  EXPECT_NE(d->created, 0);
  EXPECT_EQ(d->stream, nullptr);
  EXPECT_EQ(d->linkedAs, 0u);
  while (list.takeReserved()) {
  }
  DevicePtr fresh = newDiscoveredRecord("processMsg");  // an empty reserve makes one
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->connectionSerial, before + 2);
  EXPECT_EQ(fresh->stream, nullptr);
}

TEST(DeviceIds, SearchEndsWithAnErrorWhenEveryIdIsTaken) {
  std::vector<bool> used(kMaxDeviceId + 1, true);
  EXPECT_EQ(findFreeDeviceId(used, 1, kMaxDeviceId), -1);
  EXPECT_EQ(findFreeDeviceId(used, 31999, kMaxDeviceId), -1);
  used[17] = false;
  EXPECT_EQ(findFreeDeviceId(used, 18, kMaxDeviceId), 17);  // found after wrapping
  EXPECT_EQ(findFreeDeviceId(used, 0, kMaxDeviceId), 17);
}

TEST_F(DeviceListTest, LookupsFindRecordsAndSkipAbortedOnesUnlessAsked) {
  DevicePtr a = addDevice(5), b = addDevice(6);
  b->bAbort = 1;
  EXPECT_EQ(findDeviceById(5), a);
  EXPECT_EQ(findDeviceById(6), nullptr);
  EXPECT_EQ(findDeviceById(6, true), b);
  EXPECT_EQ(findDeviceByMac(a->identity.mac), a);
  EXPECT_EQ(findDeviceByMac(b->identity.mac), nullptr);
  EXPECT_EQ(findDeviceByMac(b->identity.mac, true), b);
  EXPECT_EQ(findDeviceByPosition(0), b);  // newest first
  EXPECT_EQ(findDeviceByPosition(1), a);
  EXPECT_EQ(findDeviceByPosition(2), nullptr);
  EXPECT_EQ(deviceCount(), 2);
  EXPECT_EQ(deviceCount(true), 0);
  EXPECT_GT(b->connectionSerial, a->connectionSerial);
}

TEST(Helpers, MacTextAndVersionWord) {
  const std::uint8_t mac[6] = {0x00, 0x1b, 0xa9, 0x0a, 0xff, 0x01};
  EXPECT_EQ(macText(mac), "00:1b:a9:0a:ff:01");
  DeviceRecord d;
  d.version[0] = 7;
  d.version[1] = 1;
  d.version[2] = 2;
  d.version[3] = 0;
  int major = 0, build = -1;
  EXPECT_EQ(firmwareVersionWord(d, &major, nullptr, nullptr, &build), 0x07010200u);
  EXPECT_EQ(major, 7);
  EXPECT_EQ(build, 0);
  EXPECT_EQ(connectionStateName(10), "STATE_RUNNING");
  EXPECT_EQ(connectionStateName(42), "Unknown (42)");
}
