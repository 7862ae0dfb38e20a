// The collector of device records.
#include <ctime>

#include "devices/collector.h"
#include "devices/guards.h"
#include "library_frame.h"
#include "platform/thread.h"
#include "protocol/rtp_sender.h"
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

// Once a record's connection has ended and no thread of it runs, the
// collector gives back what only the live connection used (the connection
// thread's stack, the stream buffers, the audio send buffer) and keeps the
// record listed for its deletion a minute later. A record still connected,
// or one whose play thread still runs, keeps everything.
TEST_F(CollectorTest, AnEndedConnectionGivesBackWhatOnlyTheLiveConnectionUsed) {
  std::time_t now = std::time(nullptr);
  DevicePtr ended = addDevice(30), live = addDevice(31), playing = addDevice(32);
  for (auto& d : {ended, live, playing}) {
    d->makeStreamBuffers();
    d->started = true;
    std::lock_guard<std::mutex> g(d->audio.bufferLock);
    ASSERT_NE(d->audio.sendBuffer(), nullptr);
    d->audio.bufferLength = 10;
  }
  ASSERT_TRUE(ended->connectionThread.start([] {}));
  playing->threadID = 1234;  // its play thread has not ended yet
  ended->timeDeleted = now;
  playing->timeDeleted = now;

  doGarbageCollection();
  std::uint32_t guard = 0;
  EXPECT_FALSE(ended->guardValue(1, guard));
  EXPECT_FALSE(ended->guardValue(2, guard));
  EXPECT_FALSE(ended->connectionThread.joinable());
  {
    std::lock_guard<std::mutex> g(ended->audio.bufferLock);
    EXPECT_EQ(ended->audio.buffer, nullptr);
    EXPECT_EQ(ended->audio.bufferLength, 0);
    // Late audio finds no buffer and makes none.
    EXPECT_EQ(ended->audio.sendBuffer(), nullptr);
  }
  // Still listed, whole, and checked like any other record.
  EXPECT_EQ(findDeviceById(30, true), ended);
  EXPECT_EQ(ended->firstBadGuard(), 0);
  EXPECT_TRUE(doBufferOverrunCheck("test", ended.get()));
  EXPECT_EQ(ended->releaseLiveParts(), 0);  // a second release does nothing

  for (auto& d : {live, playing}) {
    EXPECT_TRUE(d->guardValue(1, guard));
    EXPECT_EQ(guard, kGuardWord);
    std::lock_guard<std::mutex> g(d->audio.bufferLock);
    EXPECT_NE(d->audio.buffer, nullptr);
  }
  playing->threadID = 0;
  doGarbageCollection();
  EXPECT_FALSE(playing->guardValue(1, guard));
  EXPECT_TRUE(live->guardValue(1, guard));
}

// A stream buffer overrun found as the buffers are released is reported
// (the buffers go all the same).
TEST_F(CollectorTest, AnOverrunOfTheStreamBuffersIsReportedWhenTheyAreReleased) {
  DevicePtr d = addDevice(33);
  d->makeStreamBuffers();
  d->started = true;
  {
    std::lock_guard<std::mutex> g(d->streamLock);  // the collector reads the guards meanwhile
    d->stream->guard2 = 0x11223344;
  }
  // Not marked ended: the collector leaves the release to this test.
  EXPECT_EQ(d->releaseLiveParts(), 2);
  std::uint32_t guard = 0;
  EXPECT_FALSE(d->guardValue(2, guard));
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
