// Host names typed on the pages, looked up with the system resolver inside
// a private network namespace (no DNS server answers there).
#include "record_fields.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

using namespace mirevale;

TEST(Resolver, HostsFileNameResolvesAndUnknownNameFails) {
  // localhost comes from the hosts file, without any network.
  auto local = nameToAddress("localhost");
  ASSERT_TRUE(local.has_value());
  EXPECT_EQ(addressText(*local), "127.0.0.1");
  EXPECT_EQ(nameToAddress("no-such-endpoint-host.invalid"), std::nullopt);
  EXPECT_EQ(resolveHostIpv4(""), std::nullopt);
}
