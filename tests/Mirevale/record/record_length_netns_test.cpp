// The valid-length rule of the library's public record header against the
// library as the program loads it: for every version pair, ZuSetIntercom
// takes a record of exactly the header's length and refuses one byte more
// or less. Loads the library: private network namespace only.
#include "record/record_fields.h"
#include "services/library.h"

#include "Tarnbridge.h"
#include "TarnbridgeRecords.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

using namespace mirevale;

namespace {

std::atomic<int> g_events{0};

int countEvents(int, int, DeviceIdentity*, void*, void*) {
  ++g_events;
  return 0;
}

}  // namespace

// One rule: for every version pair the program's length is the library's,
// so a record the program copies and sends is one the library accepts.
TEST(RecordLength, AgreesWithTheLibraryForEveryVersionPair) {
  LibraryModule module;
  ASSERT_TRUE(module.load(defaultLibraryPaths())) << module.error();
  LibraryEntries e;
  e.resolve(module.handle());
  ASSERT_NE(e.ZuOpen(), nullptr);
  ASSERT_NE(e.ZuSetIntercom(), nullptr);
  ASSERT_NE(e.ZuClose(), nullptr);
  int handle = 0, flags = 0;
  ASSERT_EQ(e.ZuOpen()(&handle, &flags, &countEvents, nullptr), ZU_SUCCESS);
  auto setIntercom = e.ZuSetIntercom();

  // An endpoint MAC the library takes; the rest of the record is zero. The
  // buffer is one byte longer than any record, so "one byte more" is
  // always readable.
  std::vector<std::uint8_t> rec(ZU_ICOM_CONFIG_MAX + 1, 0);
  const std::uint8_t mac[ZU_REC_MAC_SIZE] = {0x02, 0x54, 0x42, 0x00, 0x00, 0x01};
  std::copy(mac, mac + ZU_REC_MAC_SIZE, rec.begin() + ZU_REC_MAC);
  for (int v = 0; v < 256; ++v) {
    for (int s = 0; s < 256; ++s) {
      rec[ZU_REC_VERSION] = std::uint8_t(v);
      rec[ZU_REC_SUB_VERSION] = std::uint8_t(s);
      const int len = ZuIcomConfigLength(std::uint8_t(v), std::uint8_t(s));
      ASSERT_GE(len, ZU_ICOM_CONFIG_MIN);
      ASSERT_LE(len, ZU_ICOM_CONFIG_MAX);
      ASSERT_EQ(validLength(std::uint8_t(v), std::uint8_t(s)), len) << "version " << v << "." << s;
      ASSERT_EQ(setIntercom(handle, 0, rec.data(), len, 0), ZU_SUCCESS) << "version " << v << "." << s;
      ASSERT_EQ(setIntercom(handle, 0, rec.data(), len - 1, 0), ZU_ERR_INVALID)
          << "version " << v << "." << s;
      ASSERT_EQ(setIntercom(handle, 0, rec.data(), len + 1, 0), ZU_ERR_INVALID)
          << "version " << v << "." << s;
    }
  }
  EXPECT_EQ(e.ZuClose()(handle), ZU_SUCCESS);
}
