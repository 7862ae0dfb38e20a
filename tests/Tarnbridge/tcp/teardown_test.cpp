// The end of a connection, when the endpoint drops it while threads work
// for it: a clip being played ends (EVENT_AUDIO_DONE) before the host hears
// of the disconnect, and nothing of that device follows; serial senders,
// busy or idle, end with the connection; a firmware transfer on the
// connection ends with its failure status, and the connection's thread
// waits for it before it ends.
#include <algorithm>
#include <string>
#include <vector>

#include "audio_fixture.h"
#include "protocol/command_timings.h"
#include "devices/device_list.h"
#include "event_log.h"
#include "firmware_fixture.h"

namespace {

using simutil::readFile;
using simutil::waitFor;

// Index of the first event of `code` for `id` in `events`, or -1.
int indexOf(const std::vector<tcptest::Seen>& events, int code, int id) {
  for (std::size_t k = 0; k < events.size(); ++k)
    if (events[k].code == code && events[k].id == id) return int(k);
  return -1;
}

std::vector<tcptest::Seen> allEvents(tcptest::Host& h) {
  std::lock_guard<std::mutex> g(h.m);
  return h.events;
}

// Whether every thread that worked for the record has ended.
bool recordIdle(const tarnbridge::DevicePtr& d) {
  return d->threadIcomID.load() == 0 && d->audio.playThreads.load() == 0 && d->threadSendDataID.load() == 0 &&
         d->threadFirmwareID.load() == 0;
}

class Teardown : public audiotest::AudioTest {};

struct ClipCase {
  const char* name;
  std::uint32_t type;  // ZuStartAudio's type
  const char* caps;
};

class ClipDropped : public Teardown, public ::testing::WithParamInterface<ClipCase> {};

TEST_P(ClipDropped, AudioDoneComesBeforeTheDisconnectAndNothingAfter) {
  const ClipCase& c = GetParam();
  bool file = (c.type & 1) != 0;
  // The endpoint drops the connection 3000 bytes into the clip.
  connectOne(0, {"--caps", c.caps, "--drop-after-audio", "3000"});
  tarnbridge::DevicePtr d = tarnbridge::findDeviceById(id, true);
  ASSERT_TRUE(d);
  std::vector<std::uint8_t> clip = audiotest::pattern(16000, 5);
  host.setClip(clip);
  ASSERT_EQ(ZuStartAudio(handle, id, c.type), 0);
  if (!file) {
    // Stream mode: the host keeps sending until the device is gone.
    for (std::size_t at = 0; at < clip.size(); at += 1024) {
      int r = ZuSendAudio(handle, id, clip.data() + at, 1024);
      if (r != 0) {
        EXPECT_EQ(r, ZU_ERR_NO_DEVICE);
        break;
      }
      if (!waitFor([&] { return audiotest::audioBytes(one.text(), "n=") >= long(at + 1024) ||
                                host.count(EVENT_DISCONNECT) > 0; },
                   20000))
        break;
    }
  }
  ASSERT_TRUE(waitFor([&] { return host.count(EVENT_DISCONNECT) == 1; }, 20000)) << one.text() << host.dump();
  // Every thread of the record has ended: whatever it would raise, it has.
  ASSERT_TRUE(waitFor([&] { return recordIdle(d); }, 20000)) << host.dump();
  std::vector<tcptest::Seen> events = allEvents(host);
  int disconnect = indexOf(events, EVENT_DISCONNECT, id);
  int done = indexOf(events, EVENT_AUDIO_DONE, id);
  if (file) {
    ASSERT_GE(done, 0) << host.dump();
    EXPECT_LT(done, disconnect);
  } else {
    EXPECT_EQ(done, -1) << "stream mode has no play thread to report its end";
  }
  for (std::size_t k = std::size_t(disconnect) + 1; k < events.size(); ++k)
    EXPECT_NE(events[k].id, id) << "event " << events[k].code << " after EVENT_DISCONNECT";
  EXPECT_TRUE(one.text().find("TCP DROPPING after audio=") != std::string::npos) << one.text();
  if (file) {
    EXPECT_TRUE(host.saw("threadConnection: ending playing thread for socket")) << host.dump();
    EXPECT_TRUE(host.saw("threadConnection: ended playing thread for socket")) << host.dump();
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, ClipDropped,
                         ::testing::Values(ClipCase{"file_plain", 1, "0x0105"}, ClipCase{"file_dle", 1, "0x0107"},
                                           ClipCase{"stream_plain", 0, "0x0105"},
                                           ClipCase{"stream_dle", 0, "0x0107"}),
                         [](const ::testing::TestParamInfo<ClipCase>& i) { return std::string(i.param.name); });

// A serial sender with data still queued, and one that sent everything and
// idles (it would leave by itself only after 30 s): both end with the
// connection, and the process is back to its threads.
TEST_F(Teardown, SerialSendersEndWithTheConnection) {
  struct Case {
    const char* name;
    int bytes;  // queued before the drop
    audiotest::SimEndpoint* endpoint;
    const char* mac;
  };
  audiotest::SimEndpoint two{2, "two"};
  ASSERT_TRUE(two.ns.ok()) << two.ns.error();
  for (const Case& c : {Case{"queued", 5000, &one, "02:54:42:00:01:11"}, Case{"idle", 3, &two, "02:54:42:00:01:12"}}) {
    SCOPED_TRACE(c.name);
    tarnbridge::resetCommandTimings();
    open(0);
    int threads0 = settledThreadCount();
    // The endpoint drops the connection 3 s after it runs.
    id = connect(*c.endpoint, c.mac, {"--caps", "0x0105", "--tcp-misbehave", "drop", "--after", "3"});
    ASSERT_NE(id, 0);
    tarnbridge::DevicePtr d = tarnbridge::findDeviceById(id, true);
    ASSERT_TRUE(d);
    std::vector<std::uint8_t> data = audiotest::pattern(std::size_t(c.bytes), 9);
    ASSERT_EQ(ZuSendSerialData(handle, id, 1, c.bytes, data.data()), 0);
    if (c.bytes < 64) {
      // Sent: the sender idles.
      ASSERT_TRUE(waitFor([&] { return c.endpoint->text().find("TCP RECV FRAME 106c01") != std::string::npos; },
                          20000))
          << c.endpoint->text();
    }
    ASSERT_TRUE(waitFor([&] { return d->threadSendDataID.load() != 0; }, 20000)) << "the sender runs before the drop";
    ASSERT_TRUE(waitFor([&] { return host.count(EVENT_DISCONNECT) == 1; }, 20000))
        << c.endpoint->text() << host.dump();
    // Well before the idle sender's own 30 s.
    EXPECT_TRUE(waitFor([&] { return d->threadSendDataID.load() == 0 && d->threadIcomID.load() == 0; }, 10000));
    EXPECT_TRUE(waitFor([&] { return procEntries("/proc/self/task") == threads0; }, 10000))
        << procEntries("/proc/self/task") << " threads, " << threads0 << " before the endpoint came";
    ZuStop(handle);
    ZuClose(handle);
    handle = 0;
    host.clear();
    d.reset();
  }
}

class FirmwareDropped : public fwtest::Firmware {};

// The endpoint drops the connection partway through an image on it: the
// transfer ends with its failure status, and the connection's thread ends
// only after the transfer's (which here notices the end only at its next
// answer poll, 300 ms apart).
TEST_F(FirmwareDropped, TransferFailsAndTheConnectionWaitsForIt) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::function<int()> start;
    int failure;
  };
  fwtest::Bytes arm = fwtest::ssvk(6, {4000, 4000, 4000, 4000, 2000, 1896});
  fwtest::Bytes wifi = fwtest::dlvk(4096);
  const Case cases[] = {
      {"endpoint image",
       {"--caps", "0x0145", "--fw-length", std::to_string(arm.size()), "--drop-after-image", "5000"},
       [&] { return ZuFirmwareUpdate(handle, fwtest::kMac, arm.data(), int(arm.size())); },
       -4},
      {"wifi image",
       {"--caps", "0x0105", "--wifi-steps", "1", "--drop-after-image", "1500"},
       [&] { return ZuWifiFirmwareUpdate(handle, id, wifi.data(), int(wifi.size())); },
       20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tarnbridge::firmwareTimings().fastChunkMs = 20;
    tarnbridge::firmwareTimings().answerPollMs = 300;
    connectSelected(c.options);
    tarnbridge::DevicePtr d = record();
    ASSERT_TRUE(d);
    host.clear();
    ASSERT_EQ(c.start(), 0);
    // The moment the connection's thread is gone, the transfer's is too.
    bool firmwareLeftRunning = false;
    ASSERT_TRUE(waitFor(
        [&] {
          if (d->threadIcomID.load() != 0) return false;
          firmwareLeftRunning = d->threadFirmwareID.load() != 0;
          return true;
        },
        30000))
        << lines();
    EXPECT_FALSE(firmwareLeftRunning);
    ASSERT_TRUE(transferEnds()) << lines();
    EXPECT_EQ(host.of(EVENT_DISCONNECT).size(), 1u) << lines();
    ASSERT_FALSE(statuses().empty());
    EXPECT_EQ(statuses().back(), c.failure) << lines();
    EXPECT_TRUE(readFile(log).find("TCP DROPPING after image=") != std::string::npos) << readFile(log);
    stopSimAndSession();
  }
}

}  // namespace
