// Guard words after a device record's buffers.
#include <cstdint>
#include <cstring>

#include "devices/guards.h"
#include "library_frame.h"

using namespace tarnbridge;

namespace {
class GuardTest : public tbtest::LibraryFrame {};
}  // namespace

TEST_F(GuardTest, ChangedGuardWordIsReportedWithItsBytesInMemoryOrder) {
  DevicePtr d = addDevice(7);
  EXPECT_TRUE(testBufferOverrunCheck("label", *d));
  const std::uint8_t bytes[4] = {0x11, 0x22, 0x33, 0x44};
  std::memcpy(&d->buf.guard3, bytes, 4);
  std::memcpy(&d->guardEnd, bytes + 1, 3);
  EXPECT_FALSE(doBufferOverrunCheck("label", nullptr));
  EXPECT_TRUE(log.saw("testBufferOverrunCheck():label: Overrun for buffer 3 11223344 for socket -1 (7)"));
  EXPECT_TRUE(log.saw("testBufferOverrunCheck():label: Overrun for buffer End 22334433 for socket -1 (7)"));
  EXPECT_FALSE(log.saw("buffer 1 "));
  d->setGuards();
}

// A record known only from discovery has no stream buffers; the guards of
// the buffers it has are still checked, and those of the stream buffers
// once it gets them.
TEST_F(GuardTest, StreamBufferGuardsAreCheckedOnceARecordHasThem) {
  DevicePtr d = newDeviceRecord("processMsg", false);
  d->deviceId = 8;
  d->updateIdentity([](DeviceIdentity& who) { who.mac[5] = 8; });
  EXPECT_EQ(d->stream, nullptr);
  EXPECT_EQ(d->guardAt(1), nullptr);
  EXPECT_EQ(d->firstBadGuard(), 0);
  d->buf.guard5 = 0;
  EXPECT_EQ(d->firstBadGuard(), 5);
  EXPECT_FALSE(testBufferOverrunCheck("label", *d));
  d->setGuards();

  d->makeStreamBuffers();
  ASSERT_NE(d->stream, nullptr);
  EXPECT_EQ(d->firstBadGuard(), 0);
  const std::uint8_t bytes[1] = {0x5a};  // the first byte after the receive buffer
  std::memcpy(&d->stream->guard1, bytes, 1);
  EXPECT_EQ(d->firstBadGuard(), 1);
  EXPECT_FALSE(testBufferOverrunCheck("label", *d));
  EXPECT_TRUE(log.saw("testBufferOverrunCheck():label: Overrun for buffer 1 5a55cc33 for socket -1 (8)"));
  d->setGuards();
  EXPECT_EQ(d->firstBadGuard(), 0);
}
