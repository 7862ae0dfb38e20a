// Groups against simulated endpoints in child namespaces: the exports'
// results and the exact frames members receive, group numbering and its
// limits, and the multicast memberships the system shows for the
// adapters' interfaces.
#include <sys/resource.h>

#include <cstdio>
#include <functional>

#include "command_fixture.h"
#include "devices/device_list.h"
#include "groups/group_addresses.h"

using cmdtest::Endpoint;
using simutil::waitFor;

namespace {

// One step of a table. The calls run in order against one session, so a row may depend on what
// earlier rows left behind, and moving one can change the results below it.
struct Row {
  const char* what;
  std::function<int()> call;
  int result;
  std::vector<std::string> frames;  // what the member receives, in order
};

// The multicast groups `ip maddr` lists for an interface.
std::string maddr(const std::string& dev) {
  // The command's error output is folded in, so if `ip` itself fails its message shows up in the
  // text a failed check prints. Pieces of a line longer than the buffer are appended one after
  // another and lose nothing.
  std::string out;
  FILE* p = popen(("ip maddr show dev " + dev + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  return out;
}

bool joined(const std::string& dev, const std::string& group) {
  return maddr(dev).find(" " + group + "\n") != std::string::npos;
}

// Reads the library's own record of who holds the device: 0 when it is free, the group's negative
// number when a group selected it. The large value for an unknown device equals neither, so a
// missing device fails the comparison.
int inUseOf(int id) {
  tarnbridge::DevicePtr d = tarnbridge::findDeviceById(id, true);
  return d ? d->inUse.load() : 0x7fffffff;
}

class Groups : public Endpoint {
 protected:
  // The multicast settings are read without a handle, so a change could reach the next test. They
  // are put back while the session is still there to take the call, before the base class tears it
  // down.
  void TearDown() override {
    if (handle) ZuSetMulticastFeatures(handle, "225.1.1.2", 128, 3);
    Endpoint::TearDown();
  }
  // Frames are compared right after each call, so an empty list in a row claims that the call sent
  // nothing. A failed row does not end the table, but rows that build on it may then fail too.
  void runTable(const std::vector<Row>& rows) {
    for (const Row& r : rows) {
      SCOPED_TRACE(r.what);
      EXPECT_EQ(r.call(), r.result);
      EXPECT_EQ(frames(), r.frames);
    }
  }
};

}  // namespace

// Firmware 7.2.0.22 knows the select command.
TEST_F(Groups, ExportsAndTheFramesMembersReceive) {
  connect({"--banner", "CONNECT-HV5 client v7.2.0.22.1-01.00-00.28"});
  const int h = handle;
  int g = 0, g2 = 0, ga = 0;
  // An id that no device has. Creating a group checks its members and refuses it, while adding to
  // an existing group accepts it.
  int bogus = id + 500;
  int list[1] = {id};
  // The 99s mark slots that a call has not written.
  std::vector<int> out(4, 99);
  static const std::uint8_t tone[] = {1, 2}, badTone[] = {1, 5}, deviceOnlyTone[] = {1, 10};
  // The lambdas capture by reference, so g, g2 and ga are read when a row runs, after the creating
  // row has filled them. The middle rows are about ownership: g holds the member, so selecting g2
  // is refused, deselecting g2 must not release it, and tones to g2 reach nobody. Only deselecting
  // g sends 105a00. In the tone frame 1040020102, 02 is the count and 01 02 are the tones.
  std::vector<Row> rows = {
      {"members of no group", [&] { return ZuGetGroup(h, -1, out.data(), 0); }, ZU_ERR_NO_GROUP, {}},
      {"flag with a list", [&] { return ZuCreateGroup(h, &g, list, 1, 1); }, ZU_ERR_RANGE, {}},
      {"negative count", [&] { return ZuCreateGroup(h, &g, list, -1, 0); }, ZU_ERR_RANGE, {}},
      {"null out", [&] { return ZuCreateGroup(h, nullptr, list, 1, 0); }, ZU_ERR_RANGE, {}},
      {"unknown member", [&] { return ZuCreateGroup(h, &g, &bogus, 1, 0); }, ZU_ERR_NO_DEVICE, {}},
      {"create", [&] { return ZuCreateGroup(h, &g, list, 1, 0); }, 0, {}},
      {"count", [&] { return ZuGetGroup(h, g, out.data(), 0); }, 1, {}},
      {"negative count", [&] { return ZuGetGroup(h, g, out.data(), -1); }, ZU_ERR_RANGE, {}},
      {"null list", [&] { return ZuGetGroup(h, g, nullptr, 2); }, ZU_ERR_RANGE, {}},
      {"add twice", [&] { return ZuAddToGroup(h, g, id); }, ZU_ERR_NO_DEVICE, {}},
      {"add unchecked id", [&] { return ZuAddToGroup(h, g, bogus); }, 0, {}},
      {"add to no group", [&] { return ZuAddToGroup(h, -77, id); }, ZU_ERR_NO_GROUP, {}},
      {"count two", [&] { return ZuGetGroup(h, g, out.data(), 0); }, 2, {}},
      {"remove", [&] { return ZuRemoveFromGroup(h, g, bogus); }, 0, {}},
      {"remove again", [&] { return ZuRemoveFromGroup(h, g, bogus); }, ZU_ERR_NO_DEVICE, {}},
      {"tones, not selected", [&] { return ZuPlayTones(h, g, tone, 2); }, 0, {}},
      {"select group", [&] { return ZuSelectIntercom(h, g, 1, 0); }, 0, {"105a01"}},
      {"device busy", [&] { return ZuSelectIntercom(h, id, 1, 0); }, ZU_ERR_BUSY, {}},
      {"group tones", [&] { return ZuPlayTones(h, g, tone, 2); }, 0, {"1040020102"}},
      {"group tone 5", [&] { return ZuPlayTones(h, g, badTone, 2); }, ZU_ERR_TONES, {}},
      {"group tone 10", [&] { return ZuPlayTones(h, g, deviceOnlyTone, 2); }, ZU_ERR_TONES, {}},
      {"group tones odd", [&] { return ZuPlayTones(h, g, tone, 1); }, ZU_ERR_TONES, {}},
      {"group door 0", [&] { return ZuOpenDoor(h, g, 0); }, 0, {"1049"}},
      {"group door -1", [&] { return ZuOpenDoor(h, g, -1); }, 0, {"104a"}},
      {"group door 3", [&] { return ZuOpenDoor(h, g, 3); }, 0, {"1033"}},
      {"door, no group", [&] { return ZuOpenDoor(h, -1999, 3); }, ZU_ERR_NO_GROUP, {}},
      {"second group", [&] { return ZuCreateGroup(h, &g2, list, 1, 0); }, 0, {}},
      {"second busy", [&] { return ZuSelectIntercom(h, g2, 1, 0); }, ZU_ERR_BUSY, {}},
      {"second busy, skipping", [&] { return ZuSelectIntercom(h, g2, 1, 1); }, ZU_ERR_BUSY, {}},
      {"second deselect leaves it", [&] { return ZuSelectIntercom(h, g2, 0, 0); }, 0, {}},
      {"second tones reach nobody", [&] { return ZuPlayTones(h, g2, tone, 2); }, 0, {}},
      {"deselect group", [&] { return ZuSelectIntercom(h, g, 0, 0); }, 0, {"105a00"}},
      {"select device", [&] { return ZuSelectIntercom(h, id, 1, 0); }, 0, {"105a01"}},
      {"select device again", [&] { return ZuSelectIntercom(h, id, 1, 0); }, ZU_ERR_BUSY, {}},
      {"deselect device", [&] { return ZuSelectIntercom(h, id, 0, 0); }, 0, {"105a00"}},
      {"select no device", [&] { return ZuSelectIntercom(h, bogus, 1, 0); }, ZU_ERR_NO_DEVICE, {}},
      {"select no group", [&] { return ZuSelectIntercom(h, -1999, 1, 0); }, ZU_ERR_NO_GROUP, {}},
      {"empty group", [&] { return ZuCreateGroup(h, &ga, nullptr, 0, 1); }, 0, {}},
      {"select empty", [&] { return ZuSelectIntercom(h, ga, 1, 0); }, ZU_ERR_BUSY, {}},
      {"delete empty", [&] { return ZuDeleteGroup(h, ga); }, 0, {}},
      {"delete second", [&] { return ZuDeleteGroup(h, g2); }, 0, {}},
      {"delete twice", [&] { return ZuDeleteGroup(h, g2); }, ZU_ERR_NO_GROUP, {}},
      {"address group", [&] { return ZuCreateGroupAddress(h, &ga, htonl(0xE1020304), 6000); }, 0, {}},
      {"address group door", [&] { return ZuOpenDoor(h, ga, 0); }, ZU_ERR_RANGE, {}},
      {"address group tones", [&] { return ZuPlayTones(h, ga, tone, 2); }, ZU_ERR_RANGE, {}},
      {"address group select", [&] { return ZuSelectIntercom(h, ga, 1, 0); }, 0, {}},
      {"address group deselect", [&] { return ZuSelectIntercom(h, ga, 0, 0); }, 0, {}},
  };
  runTable(rows);
  // Four creations were refused before the first one succeeded, and none of them used up a number.
  EXPECT_EQ(g, -1);
  EXPECT_EQ(g2, -2);
  // A smaller list takes the first members; a larger one leaves the rest.
  ASSERT_EQ(ZuAddToGroup(h, g, 555), 0);
  // The table removed the unknown id again, so the group now holds the device and 555, in that
  // order.
  out.assign(4, 99);
  // With a size of 0 the call returns the member count, as in the table; with a larger size it
  // fills the list and returns 0.
  EXPECT_EQ(ZuGetGroup(h, g, out.data(), 1), 0);
  EXPECT_EQ(out, (std::vector<int>{id, 99, 99, 99}));
  EXPECT_EQ(ZuGetGroup(h, g, out.data(), 4), 0);
  EXPECT_EQ(out, (std::vector<int>{id, 555, 99, 99}));
  // A group deleted while its member is selected gives the member back.
  ASSERT_EQ(ZuSelectIntercom(h, g, 1, 1), 0);
  // The select above succeeds with its last argument set to 1, although 555 was added without a
  // check. The device now carries the group's number, -1.
  EXPECT_EQ(inUseOf(id), g);
  ASSERT_EQ(ZuDeleteGroup(h, g), 0);
  EXPECT_EQ(inUseOf(id), 0);
  // A direct select is refused while a group holds the device, so its success shows that the
  // deletion really released it.
  EXPECT_EQ(ZuSelectIntercom(h, id, 1, 0), 0);
  EXPECT_EQ(ZuSelectIntercom(h, id, 0, 0), 0);
}

// Firmware before 5.2.0.22 does not know the select command: the selection
// is kept by the library alone.
TEST_F(Groups, OlderFirmwareGetsNoSelectCommand) {
  // One build below the first version that knows the command, so this tests the edge of the
  // version check.
  connect({"--banner", "CONNECT-HV5 client v5.2.0.21.1-01.00-00.28"});
  int g = 0;
  int list[1] = {id};
  ASSERT_EQ(ZuCreateGroup(handle, &g, list, 1, 0), 0);
  EXPECT_EQ(ZuSelectIntercom(handle, g, 1, 0), 0);
  EXPECT_EQ(inUseOf(id), g);
  // The hold counts although the endpoint was never told of it.
  EXPECT_EQ(ZuSelectIntercom(handle, id, 1, 0), ZU_ERR_BUSY);
  EXPECT_EQ(ZuSelectIntercom(handle, g, 0, 0), 0);
  EXPECT_EQ(inUseOf(id), 0);
  // Read once at the end, so it covers the select, the refused select and the deselect together.
  EXPECT_EQ(frames(), std::vector<std::string>{});
}

// Two adapters: the first group (-1, port 5003) joins 225.1.1.3 on both
// interfaces, and leaves with its deletion; the multicast base moves.
class TwoAdapters : public ::testing::Test {
 protected:
  // The namespaces are made before SetUp opens the session, so both interfaces exist by then. The
  // host is destroyed only after TearDown has closed the session that reports to it.
  netns::ChildNamespace one{1}, two{2};
  tcptest::Host host;
  int handle = 0;
  void SetUp() override {
    ASSERT_TRUE(one.ok()) << one.error();
    ASSERT_TRUE(two.ok()) << two.error();
    int flags = 0;
    ASSERT_EQ(ZuOpen(&handle, &flags, &tcptest::Host::callback, &host), 0);
  }
  // The handle is still 0 if SetUp stopped before opening. The settings go back first, while the
  // session is open.
  void TearDown() override {
    if (handle) {
      ZuSetMulticastFeatures(handle, "225.1.1.2", 128, 3);
      ZuStop(handle);
      ZuClose(handle);
    }
  }
};

TEST_F(TwoAdapters, GroupMembershipOnEveryInterface) {
  const std::string a = one.localInterface(), b = two.localInterface();
  int g = 0;
  ASSERT_EQ(ZuCreateGroup(handle, &g, nullptr, 0, 1), 0);
  EXPECT_EQ(g, -1);
  EXPECT_TRUE(joined(a, "225.1.1.3")) << maddr(a);
  EXPECT_TRUE(joined(b, "225.1.1.3")) << maddr(b);
  ASSERT_EQ(ZuDeleteGroup(handle, g), 0);
  EXPECT_FALSE(joined(a, "225.1.1.3")) << maddr(a);
  EXPECT_FALSE(joined(b, "225.1.1.3")) << maddr(b);
}

TEST_F(TwoAdapters, MulticastFeaturesMoveTheCommandPortMembership) {
  const std::string a = one.localInterface(), b = two.localInterface();
  // Opening the session is enough to join the base address; nothing has been started here.
  EXPECT_TRUE(joined(a, "225.1.1.2")) << maddr(a);
  struct Case {
    const char* text;
    int bits, result, stored;
  };
  // The order matters, because a refused row must leave what the last accepted one stored: the 1
  // in the refused rows comes from the row with bits 1. When both low bits are clear they are
  // stored as set, so 0 gives 3 and 4 gives 7.
  const Case cases[] = {
      {"225.1.1.9", 0, 0, 3},
      {"225.1.1.9", 4, 0, 7},
      {"225.1.1.9", 1, 0, 1},
      {"225.1.1", 3, ZU_ERR_RANGE, 1},
      {"225.1.1.900", 3, ZU_ERR_RANGE, 1},
      {"225.1.1.9 ", 3, ZU_ERR_RANGE, 1},
      {"", 3, ZU_ERR_RANGE, 1},
      {"10.1.1.9", 3, ZU_ERR_RANGE, 1},  // not a multicast address: no adapter could join it
      {"226.2.2.2", 2, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ZuSetMulticastFeatures(handle, c.text, 64, c.bits), c.result);
    EXPECT_EQ(tarnbridge::multicastSettings().features, c.stored);
  }
  EXPECT_EQ(ZuSetMulticastFeatures(handle, nullptr, 64, 3), ZU_ERR_RANGE);
  // The base comes from the last accepted row; the null text changed nothing.
  EXPECT_EQ(tarnbridge::multicastSettings().base, "226.2.2.2");
  EXPECT_EQ(tarnbridge::multicastSettings().ttl, 64);
  // Each move must leave the previous address, so both the starting base and the one used in
  // between are gone.
  for (const std::string& dev : {a, b}) {
    EXPECT_TRUE(joined(dev, "226.2.2.2")) << maddr(dev);
    EXPECT_FALSE(joined(dev, "225.1.1.2")) << maddr(dev);
    EXPECT_FALSE(joined(dev, "225.1.1.9")) << maddr(dev);
    // The endpoints' own group stays.
    EXPECT_TRUE(joined(dev, "224.0.23.59")) << maddr(dev);
  }
  // Bit 0 clear: every group uses the base itself.
  int g = 0;
  ASSERT_EQ(ZuCreateGroup(handle, &g, nullptr, 0, 1), 0);
  EXPECT_EQ(tarnbridge::groupMulticastAddress(5003), "226.2.2.2");
}

// Group numbers: 1 upwards, wrapping past 2000 to the first free number;
// with all 2000 in use the next creation is refused at once.
TEST(GroupNumbers, WrapAndExhaust) {
  // Supplies the adapter without which no group could be created.
  netns::ChildNamespace one{1};
  ASSERT_TRUE(one.ok()) << one.error();
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit more = old;
  // Groups hold sockets, so 2000 of them need many descriptors. The soft limit is raised to at
  // least 4096 but never above the hard one: 1024 with a hard limit of 2048 becomes 2048, and the
  // test is skipped.
  more.rlim_cur = std::min<rlim_t>(std::max<rlim_t>(old.rlim_cur, 4096), old.rlim_max);
  setrlimit(RLIMIT_NOFILE, &more);
  if (more.rlim_cur < 2300) GTEST_SKIP() << "descriptor limit " << more.rlim_cur << " too small";
  tcptest::Host host;
  int handle = 0, flags = 0;
  ASSERT_EQ(ZuOpen(&handle, &flags, &tcptest::Host::callback, &host), 0);
  int g = 0;
  for (int n = 1; n <= 2000; ++n) {
    ASSERT_EQ(ZuCreateGroup(handle, &g, nullptr, 0, 1), 0) << n;
    ASSERT_EQ(g, -n);
  }
  EXPECT_EQ(ZuCreateGroup(handle, &g, nullptr, 0, 1), ZU_ERR_BUSY);
  // With only 5 and 1500 free, the search wraps past 2000 to 1 and finds 5, then goes on to 1500.
  // After that all numbers are taken again.
  ASSERT_EQ(ZuDeleteGroup(handle, -5), 0);
  ASSERT_EQ(ZuDeleteGroup(handle, -1500), 0);
  ASSERT_EQ(ZuCreateGroup(handle, &g, nullptr, 0, 1), 0);
  EXPECT_EQ(g, -5);
  ASSERT_EQ(ZuCreateGroup(handle, &g, nullptr, 0, 1), 0);
  EXPECT_EQ(g, -1500);
  EXPECT_EQ(ZuCreateGroup(handle, &g, nullptr, 0, 1), ZU_ERR_BUSY);
  ZuStop(handle);
  ZuClose(handle);
  setrlimit(RLIMIT_NOFILE, &old);
}

// Without a network adapter no group socket can be made.
TEST(GroupNumbers, NoAdapterIsABindFailure) {
  // No namespace is made here, so the test adds no adapter and relies on its surroundings having
  // none. Opening still succeeds; only the groups fail, with or without an address of their own.
  tcptest::Host host;
  int handle = 0, flags = 0;
  ASSERT_EQ(ZuOpen(&handle, &flags, &tcptest::Host::callback, &host), 0);
  int g = 0;
  EXPECT_EQ(ZuCreateGroup(handle, &g, nullptr, 0, 1), ZU_ERR_SOCKET);
  EXPECT_EQ(ZuCreateGroupAddress(handle, &g, htonl(0xE1020304), 6000), ZU_ERR_SOCKET);
  ZuStop(handle);
  ZuClose(handle);
}
