// The device list: ids, lookups and the order of records.
#include <cstdint>
#include <cstring>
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
