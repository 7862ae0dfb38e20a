// The RTP control exports against a connected simulated endpoint: the
// exact frames each call sends (ports low byte first, the address as
// written), the refusals that send nothing, and the group forms.
#include <functional>

#include "command_fixture.h"
#include "devices/device_list.h"

using cmdtest::Endpoint;

namespace {

// One call with its result and the frames the endpoint must receive for it, in order.
struct ControlRow {
  const char* what;
  std::function<int()> call;
  int result;
  std::vector<std::string> frames;
};

class RtpControl : public Endpoint {};

}  // namespace

TEST_F(RtpControl, EachCallSendsItsFramesOrNothing) {
  // This firmware knows the select command, which the table's group selection expects to see as a
  // frame.
  connect({"--banner", "CONNECT-HV5 client v7.2.0.22.1-01.00-00.28"});
  const int h = handle;
  int g = 0, ga = 0;
  int list[1] = {id};
  // The member is in the group but not selected yet; the table relies on that for its refused
  // group row.
  ASSERT_EQ(ZuCreateGroup(h, &g, list, 1, 0), 0);
  ASSERT_EQ(ZuCreateGroupAddress(h, &ga, htonl(0xE1020304), 6000), 0);
  const std::vector<std::string> stopSpeaker = {"1003", "1003", "1003"};
  std::vector<ControlRow> rows = {
      {"mic to",
       [&] { return ZuRTPStartMicTo(h, id, 1, 20000, "10.77.1.1", 20002); },
       0,
       {"105f01204e0a4d0101224e"}},
      {"speaker from",
       [&] { return ZuRTPStartSpeakerFrom(h, id, 7, 0x1234, "255.255.255.255", 0x5678); },
       0,
       {"1060073412ffffffff7856"}},
      {"start with rtcp",
       [&] { return ZuRTPStart(h, id, 1, 20000, "10.77.1.1", 20002, "10.77.1.3", 20004, 1, 0x01020304); },
       0,
       {"1063214e0a4d0101234e04030201", "105f01204e0a4d0101224e", "106001204e0a4d0103244e"}},
      {"start without rtcp",
       [&] { return ZuRTPStart(h, id, 7, 20000, "10.77.1.1", 20002, "10.77.1.3", 20004, 0, 5); },
       0,
       {"105f07204e0a4d0101224e", "106007204e0a4d0103244e"}},
      {"short address", [&] { return ZuRTPStartMicTo(h, id, 1, 20000, "10.77.1", 20002); }, ZU_ERR_RANGE, {}},
      {"long address",
       [&] { return ZuRTPStartMicTo(h, id, 1, 20000, "10.77.1.1.1", 20002); },
       ZU_ERR_RANGE,
       {}},
      {"octet 256", [&] { return ZuRTPStartMicTo(h, id, 1, 20000, "10.77.1.256", 20002); }, ZU_ERR_RANGE, {}},
      {"null address",
       [&] { return ZuRTPStartSpeakerFrom(h, id, 1, 20000, nullptr, 20002); },
       ZU_ERR_RANGE,
       {}},
      {"port too big",
       [&] { return ZuRTPStartMicTo(h, id, 1, 70000, "10.77.1.1", 20002); },
       ZU_ERR_RANGE,
       {}},
      {"start, bad speaker",
       [&] { return ZuRTPStart(h, id, 1, 20000, "10.77.1.1", 20002, "x", 20004, 1, 0); },
       ZU_ERR_RANGE,
       {}},
      {"no device",
       [&] { return ZuRTPStartMicTo(h, id + 500, 1, 20000, "10.77.1.1", 20002); },
       ZU_ERR_NO_DEVICE,
       {}},
      {"stop", [&] { return ZuRTPStop(h, id); }, 0, {"1008", "1003", "1003", "1003"}},
      {"stop mic", [&] { return ZuRTPStopMic(h, id); }, 0, {"1008"}},
      {"stop speaker", [&] { return ZuRTPStopSpeaker(h, id); }, 0, stopSpeaker},
      {"group, nobody selected",
       [&] { return ZuRTPStartSpeakerFrom(h, g, 1, 20000, "10.77.1.1", 20002); },
       ZU_ERR_NO_GROUP,
       {}},
      {"select group", [&] { return ZuSelectIntercom(h, g, 1, 0); }, 0, {"105a01"}},
      {"group speaker from",
       [&] { return ZuRTPStartSpeakerFrom(h, g, 1, 20000, "10.77.1.1", 20002); },
       0,
       {"106001204e0a4d0101224e"}},
      {"group stop speaker", [&] { return ZuRTPStopSpeaker(h, g); }, 0, stopSpeaker},
      {"no group", [&] { return ZuRTPStopSpeaker(h, -1999); }, ZU_ERR_NO_GROUP, {}},
      {"address group",
       [&] { return ZuRTPStartSpeakerFrom(h, ga, 1, 20000, "10.77.1.1", 20002); },
       ZU_ERR_RANGE,
       {}},
      {"device port", [&] { return ZuRTPIcomConfig(h, id, 30000, 1); }, 0, {}},
      {"device port, not set", [&] { return ZuRTPIcomConfig(h, id, 30002, 0); }, 0, {}},
      {"device port, none", [&] { return ZuRTPIcomConfig(h, id + 500, 30000, 1); }, ZU_ERR_NO_DEVICE, {}},
  };
  // An empty frame list is checked as well, so a refused call that still sent something would fail
  // its row.
  for (const ControlRow& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(r.call(), r.result);
    EXPECT_EQ(frames(), r.frames);
  }
  tarnbridge::DevicePtr d = tarnbridge::findDeviceById(id, true);
  // Stops the test here if the device is gone, before the pointer is used.
  ASSERT_TRUE(d);
  // The row that passed 30002 with a last argument of 0 returned success but left the earlier port
  // in place.
  EXPECT_EQ(d->rtp.devicePort.load(), 30000);
  // The device id is valid, so the refusal can only come from the handle.
  EXPECT_EQ(ZuRTPStop(0x7fff, id), ZU_ERR_SESSION);
}
