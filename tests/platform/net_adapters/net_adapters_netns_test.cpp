// Adapter enumeration and the address-change watch against veth adapters
// made in the test's private network namespace; `ip` is the outside
// reference for names, addresses and hardware addresses.
#include "platform/net_adapters.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "netns.h"

namespace {

std::string macText(const std::uint8_t* m) {
  char t[18];
  std::snprintf(t, sizeof t, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
  return t;
}

// The hardware address of interface `dev` as `ip` reports it.
std::string macOf(const std::string& dev) {
  std::string out;
  if (netns::runCommand({"ip", "-o", "link", "show", "dev", dev}, &out) != 0) return "";
  size_t at = out.find("link/ether ");
  return at == std::string::npos ? "" : out.substr(at + 11, 17);
}

std::string addressText(std::uint32_t addressNet) {
  char t[INET_ADDRSTRLEN] = {};
  in_addr a{addressNet};
  inet_ntop(AF_INET, &a, t, sizeof t);
  return t;
}

const platform::NetAdapter* named(const std::vector<platform::NetAdapter>& list, const std::string& name) {
  for (auto& a : list)
    if (a.name == name) return &a;
  return nullptr;
}

// The watch reports notices that may arrive a moment after the change (a
// minute at most: a loaded machine may be slow to deliver them).
bool changeSeen(platform::AddressChangeWatch& w) {
  for (int i = 0; i < 6000; ++i) {
    if (w.changed()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Waits until a 100 ms stretch passes without a notice (at most a minute).
bool quiet(platform::AddressChangeWatch& w) {
  for (int i = 0; i < 600; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!w.changed()) return true;
  }
  return false;
}

}  // namespace

TEST(NetAdapters, EnumeratesUpIpv4AdaptersWithTheirMacs) {
  netns::ChildNamespace one(1), two(2);
  ASSERT_TRUE(one.ok()) << one.error();
  ASSERT_TRUE(two.ok()) << two.error();
  auto found = platform::enumerateNetAdapters();
  ASSERT_EQ(found.size(), 2u);  // lo is left out
  for (auto* peer : {&one, &two}) {
    const platform::NetAdapter* a = named(found, peer->localInterface());
    ASSERT_NE(a, nullptr) << peer->localInterface();
    EXPECT_EQ(addressText(a->address), peer->localAddress());
    EXPECT_EQ(a->mask, htonl(0xffffff00));
    EXPECT_EQ(macText(a->mac), macOf(a->name));
    EXPECT_GT(a->interfaceIndex, 0);
  }
  // An interface that is down is not an adapter.
  ASSERT_EQ(netns::runCommand({"ip", "link", "set", two.localInterface(), "down"}), 0);
  EXPECT_EQ(platform::enumerateNetAdapters().size(), 1u);
}

// An interface with a second address is one adapter, with its first.
TEST(NetAdapters, OneAdapterPerInterfaceWithItsFirstAddress) {
  netns::ChildNamespace one(1);
  ASSERT_TRUE(one.ok()) << one.error();
  ASSERT_EQ(netns::runCommand({"ip", "addr", "add", "10.77.9.1/16", "dev", one.localInterface()}), 0);
  auto found = platform::enumerateNetAdapters();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(addressText(found[0].address), one.localAddress());
  EXPECT_EQ(found[0].mask, htonl(0xffffff00));
}

TEST(NetAdapters, WatchReportsLinkAndAddressChangesOnce) {
  netns::ChildNamespace one(1);
  ASSERT_TRUE(one.ok()) << one.error();
  platform::AddressChangeWatch w;
  ASSERT_TRUE(w.open());
  // The kernel may still report the new link's carrier for a moment.
  ASSERT_TRUE(quiet(w));

  // An address change is reported once: the next poll finds nothing.
  ASSERT_EQ(netns::runCommand({"ip", "addr", "add", "10.77.9.1/24", "dev", one.localInterface()}), 0);
  EXPECT_TRUE(changeSeen(w));
  EXPECT_FALSE(w.changed());

  ASSERT_EQ(netns::runCommand({"ip", "link", "set", one.localInterface(), "down"}), 0);
  EXPECT_TRUE(changeSeen(w));

  // Closed (or never opened): every poll says something may have changed.
  w.close();
  EXPECT_FALSE(w.isOpen());
  EXPECT_TRUE(w.changed());
  platform::AddressChangeWatch never;
  EXPECT_TRUE(never.changed());
}
