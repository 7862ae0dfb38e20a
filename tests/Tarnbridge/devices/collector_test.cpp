// The collector of device records.
#include <ctime>

#include "devices/collector.h"
#include "library_frame.h"
#include "rtp/rtp_sender.h"
#include "platform/thread.h"
#include "runtime/threads.h"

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

// The collector's summary counts the RTP sender threads that run.
TEST_F(CollectorTest, SummaryCountsRunningRtpSenders) {
  RtpSender senders[2];
  for (RtpSender& r : senders) {
    RtpSender::Stream stream;
    stream.send = [](const std::uint8_t*, std::size_t) {};
    stream.name = "test";
    ASSERT_TRUE(r.start(std::move(stream)));
  }
  for (int i = 0; i < 2000 && rtpSenderThreads().load() != 2; ++i) platform::sleepMs(10);
  ASSERT_EQ(rtpSenderThreads().load(), 2);
  for (int id : {30, 31}) {
    DevicePtr d = addDevice(id);
    d->bAbort = 1;  // never started, aborted: collected at once
  }
  doGarbageCollection();
  EXPECT_TRUE(log.saw("doGarbageCollection: Still 0 Active Sockets, 0 Total Records, 2 Total RTP Threads"));
  for (RtpSender& r : senders) r.stop();
  EXPECT_EQ(rtpSenderThreads().load(), 0);
}
