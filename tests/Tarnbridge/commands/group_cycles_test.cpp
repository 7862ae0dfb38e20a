// Stop and start, again and again, with groups selected, one deleted while
// its member is selected, and the shared RTP port and its thread running:
// the shared port is free again after every stop, and the process's
// threads and descriptors come back to where they were.
#include <thread>

#include "command_fixture.h"
#include "devices/device_list.h"
#include "devices/device_record.h"
#include "newest_connection.h"
#include "process_baseline.h"

using simutil::waitFor;

TEST(GroupCycles, ThreadsAndDescriptorsComeBack) {
  netns::ChildNamespace one{1};
  ASSERT_TRUE(one.ok()) << one.error();
  std::string log = simutil::tempLog("gcycles");
  ProcessBaseline baseline;
  ASSERT_NO_FATAL_FAILURE(baseline.take());

  tcptest::Host host;
  int handle = 0, flags = 0;
  ASSERT_EQ(ZuOpen(&handle, &flags, &tcptest::Host::callback, &host), 0);
  // A failed assertion leaves the body at once: the session is closed
  // before the host is gone, or the library's threads would still report
  // to it.
  struct CloseOnExit {
    int& handle;
    ~CloseOnExit() {
      if (handle) ZuClose(handle);
    }
  } closeOnExit{handle};
  ASSERT_GT(simutil::startSim(
                one, log,
                {"--mac", "02:54:42:00:01:11", "--name", "Alpha", "--no-chat", "--tcp",
                 one.localAddress() + ":3000", "--tcp-reconnect", "--caps", "0x0107", "--lifetime", "600"}),
            0);
  ZuListenAddress listen{};
  listen.sin_family = AF_INET;
  listen.sin_port = htons(3000);
  for (int cycle = 0; cycle < 50; ++cycle) {
    SCOPED_TRACE(cycle);
    host.clear();
    ASSERT_EQ(ZuStart(handle, &listen, 0, 0, 0, nullptr, nullptr), 0);
    ASSERT_EQ(ZuRTPConfig(handle, 20200, 1), 0);
    int id = tcptest::newestLiveConnection(host, 20000);
    ASSERT_NE(id, 0);
    int members[1] = {id};
    int g = 0, g2 = 0;
    ASSERT_EQ(ZuCreateGroup(handle, &g, members, 1, 0), 0);
    ASSERT_EQ(ZuCreateGroup(handle, &g2, members, 1, 0), 0);
    ASSERT_EQ(ZuSelectIntercom(handle, g2, 1, 0), 0);
    ASSERT_EQ(ZuDeleteGroup(handle, g2), 0);
    EXPECT_EQ(ZuSelectIntercom(handle, g, 1, 0), 0);
    EXPECT_EQ(ZuOpenDoor(handle, g, 0), 0);
    ASSERT_EQ(ZuStop(handle), 0);
    // The stop freed the groups and the member.
    EXPECT_EQ(ZuGetGroup(handle, g, nullptr, 0), ZU_ERR_NO_GROUP);
  }
  ASSERT_EQ(ZuClose(handle), 0);
  handle = 0;
  baseline.expectBack();
  std::remove(log.c_str());
}
