// Incomplete commands kept for the next read.
#include <string>
#include <vector>

#include "devices/guards.h"
#include "library_frame.h"
#include "tcp/framing.h"

using namespace tarnbridge;

namespace {
class CarryOverTest : public tbtest::LibraryFrame {};
}  // namespace

TEST_F(CarryOverTest, DoCheckBufferKeepsAnIncompleteCommandForTheNextRead) {
  DevicePtr d = addDevice(11);
  for (int i = 0; i < 20; ++i) d->stream->recvBuffer[i] = static_cast<std::uint8_t>(i);
  d->recvFill = 20;
  EXPECT_EQ(doCheckBuffer(*d, 8, 5), 5);  // complete
  EXPECT_EQ(d->carryLen, 0);

  d->recvFill = 10;  // the command at 6,7 wants 5 data bytes; 2 are there
  EXPECT_EQ(doCheckBuffer(*d, 8, 5), 1 - 4);
  ASSERT_EQ(d->carryLen, 4);
  EXPECT_EQ(std::vector<int>(d->stream->carryOver, d->stream->carryOver + 4), (std::vector<int>{6, 7, 8, 9}));
  EXPECT_FALSE(log.saw("doCheckBuffer"));

  // Saved data already there: the partial data is appended.
  EXPECT_EQ(doCheckBuffer(*d, 8, 5), 1 - 2);
  EXPECT_EQ(d->carryLen, 6);
  EXPECT_TRUE(log.saw("*** doCheckBuffer: Already have saved data of 4 len."));
}

TEST_F(CarryOverTest, DoCheckBufferRefusesToOverflowTheCarryOverArea) {
  DevicePtr d = addDevice(12);
  d->carryLen = kCarryOverSize - 4;
  d->recvFill = 100;
  int r = doCheckBuffer(*d, 50, 80);
  EXPECT_EQ(d->carryLen, 0);
  EXPECT_EQ(r, 1 - 52);  // the incomplete command (2 + 50 bytes) is skipped
  EXPECT_TRUE(
      log.saw(("*** doCheckBuffer: Socket -1 (12) Would overflow " + std::to_string(kCarryOverSize + 46) +
               " > " + std::to_string(kCarryOverSize) + " (100-50), " + std::to_string(kCarryOverSize - 4))
                  .c_str()));
  EXPECT_TRUE(testBufferOverrunCheck("after", *d));

  // A command at the very start cannot keep its two command bytes.
  d->recvFill = 1;
  EXPECT_EQ(doCheckBuffer(*d, 1, 4), 0);
  EXPECT_TRUE(log.saw("*** doCheckBuffer: Can not save original 2 bytes"));
  EXPECT_EQ(d->carryLen, 1);
}
