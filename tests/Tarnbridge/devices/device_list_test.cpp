// The device list: ids, lookups and the order of records.
#include <cstdint>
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
