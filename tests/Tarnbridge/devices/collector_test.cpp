// The collector of device records.
#include <ctime>

#include "devices/collector.h"
#include "library_frame.h"

using namespace tarnbridge;

namespace {
class CollectorTest : public tbtest::LibraryFrame {};
}  // namespace

TEST_F(CollectorTest, CollectorFreesOnlyRecordsDeletedOverAMinuteAgoAndUnused) {
  std::time_t now = std::time(nullptr);
  DevicePtr young = addDevice(20), old = addDevice(21), busy = addDevice(22), aborted = addDevice(23);
  for (auto& d : {young, old, busy}) d->started = true;
  young->timeDeleted = now - 59;
  old->timeDeleted = now - 61;
  busy->timeDeleted = now - 61;
  busy->nRecordInUse = 1;
  aborted->bAbort = 1;  // never started, aborted: goes at once

  doGarbageCollection();
  EXPECT_EQ(findDeviceById(20), young);
  EXPECT_EQ(findDeviceById(21, true), nullptr);
  EXPECT_EQ(findDeviceById(22), busy);
  EXPECT_EQ(findDeviceById(23, true), nullptr);
  EXPECT_TRUE(log.saw("doGarbageCollection: Deleting record for socket -1 MAC="));
  EXPECT_TRUE(log.saw("doGarbageCollection: Still 0 Active Sockets, 2 Total Records, 0 Total RTP Threads"));
  EXPECT_TRUE(log.saw("OLD but not deleted ***"));  // the busy one
  // A record taken off the list stays valid for whoever still holds it.
  EXPECT_EQ(old->deviceId.load(), 21);
  EXPECT_EQ(old.use_count(), 1);
}
