// Ports and multicast addresses of groups.
#include <sys/socket.h>
#include <unistd.h>

#include "discovery/library_adapters.h"
#include "groups/group_addresses.h"
#include "library_frame.h"

using namespace tarnbridge;

namespace {
class GroupAddressTest : public tbtest::LibraryFrame {};
}  // namespace

TEST_F(GroupAddressTest, BindTestAndGroupAddresses) {
  EXPECT_EQ(testBind(htons(47001)), 1);
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(47001);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // The port counts as taken although the socket holds it on loopback alone; fd must stay open
  // until this check, since closing it releases the port.
  EXPECT_EQ(testBind(htons(47001)), 0);
  close(fd);

  // Defaults: base 225.1.1.2, features 3.
  EXPECT_EQ(groupMulticastAddress(1), "225.1.1.121");
  // The expected last octets fit (id + 120) mod 256: 1 gives 121, 136 reaches 256 and wraps to 0,
  // and 2000 gives 2120, which leaves 72.
  EXPECT_EQ(groupMulticastAddress(136), "225.1.1.0");
  EXPECT_EQ(groupMulticastAddress(2000), "225.1.1.72");
  EXPECT_EQ(groupFeatureValue(9), 9);
}
