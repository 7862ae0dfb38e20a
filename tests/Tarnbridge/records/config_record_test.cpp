/*
 * Feeds hand-filled buffers to the configuration record readers and checks the length picked by
 * version and sub-version, the texts cut to their field and to the record's end, and the firmware
 * number joined from scattered bytes. The MAC prefix table is then run through its two lookup
 * functions and compared with the table the simulated endpoint prints. Each case builds its own
 * data, so they may run in any order.
 */
#include "records/config_record.h"

#include <gtest/gtest.h>

#include <cstring>

#include "records/mac_prefixes.h"

using namespace tarnbridge;

TEST(IcomConfig, LengthByVersion) {
  struct {
    int v, s, len;
  } cases[] = {
      {3, 0, 42},    {3, 4, 44},  {3, 65, 42}, {3, 66, 117},   {3, 67, 44},  {3, 68, 117},
      {3, 255, 117}, {4, 0, 144}, {4, 9, 144}, {5, 0, 144},    {5, 2, 144},  {5, 3, 192},
      {5, 255, 192}, {6, 0, 512}, {6, 7, 512}, {7, 0, 512},    {7, 1, 1024}, {7, 200, 1024},
      {8, 0, 1024},  {9, 0, 42},  {0, 0, 42},  {255, 255, 42},
  };
  for (auto& c : cases) EXPECT_EQ(icomConfigLength(uint8_t(c.v), uint8_t(c.s)), c.len) << c.v << "." << c.s;
  uint8_t rec[64] = {};
  rec[40] = 5;
  rec[41] = 3;
  // Bytes 40 and 41 hold version and sub-version: 5.3 gives 192, although the buffer has only 64
  // bytes, so the length must come from those two alone.
  EXPECT_EQ(icomConfigLength(rec), 192);
}

TEST(IcomConfig, TextsAreBoundedToTheirFieldsAndTheRecord) {
  uint8_t rec[1024];
  memset(rec, 'x', sizeof rec);
  EXPECT_EQ(recordName(rec, sizeof rec), std::string(48, 'x'));
  EXPECT_EQ(recordDevicePassword(rec, sizeof rec), std::string(15, 'x'));
  EXPECT_EQ(recordName(rec, 50), std::string(4, 'x'));  // the record ends at 50
  EXPECT_EQ(recordDevicePassword(rec, 100), "");
  // The name starts at byte 46, so a zero in its fourth byte leaves three characters.
  rec[46 + 3] = 0;
  EXPECT_EQ(recordName(rec, sizeof rec), "xxx");
}

TEST(IcomConfig, FirmwareNumber) {
  uint8_t rec[1024] = {};
  rec[40] = 7;
  rec[41] = 1;
  rec[115] = 2;
  rec[122] = 22;
  // Bytes 40, 41, 115 and 122 go from highest to lowest; 22 is 0x16.
  EXPECT_EQ(recordFirmwareNumber(rec), 0x07010216u);
}

TEST(MacPrefixes, TableShapeAndTest) {
  // Endpoint prefixes are locally administered unicast; the reset prefix
  // is the all-ones prefix.
  for (int i = kEndpointPrefixA; i <= kEndpointPrefixB; ++i) {
    EXPECT_EQ(kMacPrefixes[i][0] & 0x02, 0x02);
    EXPECT_EQ(kMacPrefixes[i][0] & 0x01, 0x00);
  }
  EXPECT_EQ(memcmp(kMacPrefixes[kResetPrefix], "\xff\xff\xff", 3), 0);
  for (int i = 0; i < 3; ++i) {
    uint8_t mac[6] = {kMacPrefixes[i][0], kMacPrefixes[i][1], kMacPrefixes[i][2], 1, 2, 3};
    EXPECT_EQ(macPrefixIndex(mac), i);
    EXPECT_TRUE(isValidMacPrefix(mac));
    // With the second argument true, only kEndpointPrefixB still passes.
    EXPECT_EQ(isValidMacPrefix(mac, true), i == kEndpointPrefixB);
  }
  const uint8_t foreign[6] = {0x00, 0x11, 0x22, 1, 2, 3};
  EXPECT_EQ(macPrefixIndex(foreign), -1);
  EXPECT_FALSE(isValidMacPrefix(foreign));
}

// The simulated endpoint keeps its own copy of the prefix table; both
// copies must hold the same values in the same order.
TEST(MacPrefixes, SimulatedEndpointAgrees) {
  FILE* p = popen(PYTHON3 " " ENDPOINT_SIM " --print-prefixes", "r");
  ASSERT_NE(p, nullptr);
  char line[128] = {};
  ASSERT_NE(fgets(line, sizeof line, p), nullptr);
  pclose(p);
  // Eighteen digits, two spaces, the newline and the terminator need 22 bytes.
  char want[32];
  snprintf(want, sizeof want, "%02x%02x%02x %02x%02x%02x %02x%02x%02x\n", kMacPrefixes[0][0],
           kMacPrefixes[0][1], kMacPrefixes[0][2], kMacPrefixes[1][0], kMacPrefixes[1][1], kMacPrefixes[1][2],
           kMacPrefixes[2][0], kMacPrefixes[2][1], kMacPrefixes[2][2]);
  EXPECT_EQ(std::string(line), want);
}
