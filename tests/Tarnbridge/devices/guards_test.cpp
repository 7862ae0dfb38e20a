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
