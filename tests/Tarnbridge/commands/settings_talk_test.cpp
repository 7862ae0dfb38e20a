// Settings to an endpoint that the host talks to (group audio: audio state
// 2) while the endpoint talks too, by DLE-framed or RTP audio: the record,
// the audio profile and the WiFi block go on its connection (the endpoint
// reads them among the audio), and the simulated endpoint says which way
// each arrived. Without the endpoint talking they go by UDP.
#include <cstdio>
#include <cstring>
#include <fstream>

#include "command_fixture.h"
#include "devices/device_list.h"
#include "devices/status_words.h"

using namespace cmdtest;

namespace {

const std::uint8_t kMac[6] = {0x02, 0x54, 0x42, 0x00, 0x01, 0x11};

struct TalkCase {
  const char* name;
  const char* talkFrame;  // what the endpoint sends to start talking ("" for none)
  const char* via;        // the way every setting is expected to arrive
};

class SettingsWhileTalking : public Endpoint, public ::testing::WithParamInterface<TalkCase> {
 protected:
  std::string script = log + ".script";
  void TearDown() override {
    Endpoint::TearDown();
    std::remove(script.c_str());
  }
  tarnbridge::DevicePtr record() { return tarnbridge::findDeviceById(id, true); }
};

TEST_P(SettingsWhileTalking, GoTheWayTheRuleSays) {
  const TalkCase& c = GetParam();
  bool talks = c.talkFrame[0] != 0;
  {
    std::ofstream f(script);
    if (talks) f << "0.2 " << c.talkFrame << "\n";
  }
  // DLE audio, configuration, audio profiles and WiFi settings over TCP.
  connect({"--caps", "0x2107", "--profiles", "--tcp-script", script});
  if (talks) {
    ASSERT_TRUE(waitFor([&] { return !host.of(EVENT_MIC_ON).empty(); }, 20000)) << readFile(log);
  }
  // The host talks to the endpoint's group: audio state 2.
  int group = 0;
  ASSERT_EQ(ZuCreateGroup(handle, &group, &id, 1, 0), 0);
  ASSERT_EQ(ZuSelectIntercom(handle, group, 1, 0), 0);  // its members play the group's audio
  ASSERT_EQ(ZuStartAudio(handle, group, 0), 0);
  std::vector<std::uint8_t> audio(256, 0x7f);  // the first audio starts the group's play
  ASSERT_EQ(ZuSendAudio(handle, group, audio.data(), int(audio.size())), 0);
  ASSERT_TRUE(waitFor([&] { return record() && (record()->status() & 0xff) == tarnbridge::kAudioTalking; },
                      20000))
      << host.dump();
  ASSERT_EQ(record()->tcp.talkMode.load(), talks);

  std::string rec = readFile(log + ".rec");
  ASSERT_GE(rec.size(), 42u);
  EXPECT_EQ(ZuSetIntercom(handle, id, reinterpret_cast<const std::uint8_t*>(rec.data()), int(rec.size()), 0),
            0);
  std::vector<std::uint8_t> profile(ZU_AUDIO_PROFILE_SIZE, 0);
  std::memcpy(profile.data(), kMac, 6);
  EXPECT_EQ(ZuSetIntercomAudioProfile(handle, 0, profile.data(), int(profile.size()), 0), 0);
  std::vector<std::uint8_t> wifi(522, 0x41);
  std::memcpy(wifi.data(), kMac, 6);
  std::memset(wifi.data() + 6, 0, 4);  // type 0: the settings themselves
  EXPECT_EQ(ZuSendIntercomWifiCommand(handle, nullptr, wifi.data(), int(wifi.size()), 0), 0);

  for (const char* kind : {"record", "profile", "wifi"}) {
    SCOPED_TRACE(kind);
    std::string line = std::string("SETTINGS kind=") + kind + " via=" + c.via;
    EXPECT_TRUE(waitFor([&] { return simutil::countLines(readFile(log), {line}) >= 1; }, 20000))
        << readFile(log);
  }
  // The record went one way only (the profile also goes by UDP in any case).
  std::string text = readFile(log);
  EXPECT_EQ(simutil::countLines(text, {"SETTINGS kind=record"}), 1) << text;
  EXPECT_EQ(simutil::countLines(text, {"SETTINGS kind=wifi"}), 1) << text;
  EXPECT_EQ(ZuEndAudio(handle, group, 1), 0);
}

INSTANTIATE_TEST_SUITE_P(Talk, SettingsWhileTalking,
                         ::testing::Values(TalkCase{"dle_talk", "100c01", "TCP"},
                                           TalkCase{"rtp_talk", "105e01", "TCP"},
                                           TalkCase{"not_talking", "", "UDP"}),
                         [](const ::testing::TestParamInfo<TalkCase>& i) { return std::string(i.param.name); });

}  // namespace
