// Host audio to one endpoint over its TCP connection: what the endpoint
// receives (read back by the simulator, which undoes the DLE escaping on
// its own), the statuses and events the host sees, and the results.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "audio_fixture.h"
#include "devices/device_list.h"

using namespace audiotest;

namespace {

constexpr int kPlain = 0x0105;  // no DLE audio
constexpr int kDle = 0x0107;    // DLE audio (and RTP capable)

std::vector<std::uint8_t> silence(std::size_t n) {
  return std::vector<std::uint8_t>(n, 0x7f);
}

std::vector<std::uint8_t> cat(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> all;
  for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

}  // namespace

// Stream mode: 1023 bytes are held, the 1024th sends them all; plain and
// DLE-escaped audio, with the u-law start codes.
struct StreamCase {
  const char* name;
  int caps;
  std::uint32_t type;
  const char* startLine;
};

class StreamStart : public AudioTest, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(StreamStart, HoldsUntil1024Bytes) {
  const StreamCase& c = GetParam();
  char caps[16];
  std::snprintf(caps, sizeof caps, "0x%x", c.caps);
  connectOne(0, {"--caps", caps});
  std::vector<std::uint8_t> audio = pattern(1024, 3);
  audio[100] = 0x10;  // escaped in DLE mode, unescaped by the endpoint
  ASSERT_EQ(ZuStartAudio(handle, id, c.type), 0);
  ASSERT_EQ(ZuSendAudio(handle, id, audio.data(), 1000), 0);
  ASSERT_EQ(ZuSendAudio(handle, id, audio.data() + 1000, 23), 0);
  ASSERT_TRUE(waitFor([&] { return one.text().find(c.startLine) != std::string::npos; }, 30000)) << one.text();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(audioBytes(one.text(), "n="), 0) << "1023 bytes are held";
  ASSERT_EQ(ZuSendAudio(handle, id, audio.data() + 1023, 1), 0);
  ASSERT_TRUE(waitFor([&] { return audioBytes(one.text(), "n=") == 1024; }, 30000)) << one.text();
  EXPECT_EQ(one.session(1), audio);
  ASSERT_EQ(ZuEndAudio(handle, id, 0), 0);
  ASSERT_TRUE(waitFor([&] { return one.text().find("AUDIO END") != std::string::npos; }, 30000));
  // Talking, then waiting for the endpoint, then idle on its "PWM off!".
  ASSERT_TRUE(waitFor([&] { return !host.stateList().empty() && host.stateList().back() == 1; }, 30000))
      << ::testing::PrintToString(host.stateList()) << one.text();
  EXPECT_EQ(host.stateList(), (std::vector<std::uint32_t>{2, 4, 1}));
}

INSTANTIATE_TEST_SUITE_P(
    Modes, StreamStart,
    ::testing::Values(StreamCase{"plain", kPlain, 0, "AUDIO START mode=plain code=1 session=1"},
                      StreamCase{"plain_ulaw", kPlain, 2, "AUDIO START mode=plain code=7 session=1"},
                      StreamCase{"dle", kDle, 0, "AUDIO START mode=dle code=1 session=1"},
                      StreamCase{"dle_ulaw", kDle, 2, "AUDIO START mode=dle code=7 session=1"}),
    [](const ::testing::TestParamInfo<StreamCase>& i) { return std::string(i.param.name); });

// DLE escaping: every 0x10 goes out doubled, none is lost at the buffer's
// end, and what ZuEndAudio sends of a short remainder is escaped too.
TEST_F(AudioTest, DleAudioIsEscapedWhole) {
  connectOne(0, {"--caps", "0x0107"});
  ASSERT_EQ(ZuStartAudio(handle, id, 0), 0);
  std::vector<std::uint8_t> dles(4352, 0x10);
  ASSERT_EQ(ZuSendAudio(handle, id, dles.data(), int(dles.size())), 0);
  ASSERT_TRUE(waitFor([&] { return audioBytes(one.text(), "n=") == 4352; }, 30000)) << one.text();
  EXPECT_EQ(audioBytes(one.text(), "wire="), 8704);
  // A remainder below the threshold, with a 0x10 as its last byte.
  std::vector<std::uint8_t> rest = {1, 0x10, 0x10, 2, 0x10};
  ASSERT_EQ(ZuSendAudio(handle, id, rest.data(), int(rest.size())), 0);
  ASSERT_EQ(ZuEndAudio(handle, id, 0), 0);
  ASSERT_TRUE(waitFor([&] { return one.text().find("AUDIO END") != std::string::npos; }, 30000));
  EXPECT_EQ(one.session(1), cat({dles, rest}));
  EXPECT_EQ(audioBytes(one.text(), "wire="), 8704 + 8) << "the remainder escaped";
}

// File mode: the clip is asked for page by page and played framed by
// silence, then the end of play; one EVENT_AUDIO_DONE, and the status goes
// from talking to waiting for the endpoint to idle.
struct FileCase {
  const char* name;
  int caps;
  std::size_t size;
  const char* mode;
};

class FileClip : public AudioTest, public ::testing::WithParamInterface<FileCase> {};

TEST_P(FileClip, IsFramedBySilence) {
  const FileCase& c = GetParam();
  char caps[16];
  std::snprintf(caps, sizeof caps, "0x%x", c.caps);
  connectOne(0, {"--caps", caps});
  std::vector<std::uint8_t> clip = pattern(c.size, 1);
  if (c.caps == kDle)
    for (std::size_t i = 0; i < clip.size(); i += 3) clip[i] = 0x10;
  host.setClip(clip);
  ASSERT_EQ(ZuStartAudio(handle, id, 1), 0);
  ASSERT_TRUE(waitFor([&] { return host.count(EVENT_AUDIO_DONE) == 1; }, 20000)) << one.text();
  ASSERT_TRUE(waitFor([&] { return one.text().find("AUDIO END") != std::string::npos; }, 30000));
  EXPECT_NE(one.text().find(c.mode), std::string::npos);
  EXPECT_EQ(one.session(1), cat({silence(4096), clip, silence(4096)}));
  ASSERT_TRUE(waitFor([&] { return !host.stateList().empty() && host.stateList().back() == 1; }, 30000))
      << ::testing::PrintToString(host.stateList()) << one.text();
  EXPECT_EQ(host.stateList(), (std::vector<std::uint32_t>{2, 4, 1}));
  ASSERT_TRUE(waitFor([&] { return host.count(EVENT_AUDIO_DONE) >= 1; }, 10000));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // a second one would have come
  EXPECT_EQ(host.count(EVENT_AUDIO_DONE), 1);
  // One request per page of the clip (an empty clip is ended on the first).
  EXPECT_EQ(host.count(EVENT_AUDIO_REQUEST), std::max<int>(1, int((c.size + 2047) / 2048)));
  // The device is free for the next clip.
  EXPECT_EQ(ZuEndAudio(handle, id, 0), ZU_ERR_AUDIO_NOT_STARTED);
}

INSTANTIATE_TEST_SUITE_P(Clips, FileClip,
                         ::testing::Values(FileCase{"plain_pages_and_a_part", kPlain, 5000, "mode=plain"},
                                           FileCase{"dle_with_0x10", kDle, 4096, "mode=dle"},
                                           FileCase{"empty", kPlain, 0, "mode=plain"}),
                         [](const ::testing::TestParamInfo<FileCase>& i) {
                           return std::string(i.param.name);
                         });


// A clip held up once by a busy machine (this process stopped for 0.8 s
// while it plays): the pieces that are late go out faster until the clip
// is back on its clock, so the endpoint gets back the lead it was given
// at the start. Left late, the rest of the clip would come 0.8 s behind
// its clock, with none of that lead.
TEST_F(AudioTest, FileClipMakesUpAStall) {
  connectOne(0, {"--caps", "0x0105"});
  std::vector<std::uint8_t> clip = pattern(8000 * 3, 4);
  host.setClip(clip);
  ASSERT_EQ(ZuStartAudio(handle, id, 1), 0);
  ASSERT_TRUE(waitFor([&] { return audioBytes(one.text(), "n=") >= 4096 + 8000; }, 20000)) << one.text();
  ASSERT_TRUE(simutil::holdProcess(800));
  ASSERT_TRUE(waitFor([&] { return one.text().find("AUDIO END") != std::string::npos; }, 30000));
  EXPECT_EQ(one.session(1), cat({silence(4096), clip, silence(4096)}));
  std::vector<std::pair<double, long>> a = simutil::audioArrivals(one.text());
  ASSERT_GT(a.size(), 10u);
  // How far behind its clock (8000 bytes/s from the first piece) each piece
  // came; the least of the early ones is the lead the clip started with.
  auto behind = [&](std::size_t k) { return (a[k].first - a[0].first) - double(a[k].second) / 8000; };
  double lead = 1e9, worst = -1e9, last = 1e9;
  const long total = long(clip.size()) + 8192;
  for (std::size_t k = 0; k < a.size(); ++k) {
    if (a[k].second <= 4096 + 8000) lead = std::min(lead, behind(k));
    worst = std::max(worst, behind(k));
    if (a[k].second >= total - 8000) last = std::min(last, behind(k));
  }
  EXPECT_GT(worst - lead, 0.5) << "the stop did not hold the clip up";
  EXPECT_LT(last - lead, 0.4) << "the clip's last second came " << last - lead << " s behind its clock";
}

// ZuEndAudio(.., 1) stops a playing clip within one send period, with one
// EVENT_AUDIO_DONE. "Within a period" is counted in what the library puts
// on the connection after the call has returned (at most the piece of the
// period under way, 512 bytes or 1,024 with every byte escaped, and the
// end frame), not in wall time, which a busy machine stretches at will.
TEST_F(AudioTest, EndImmediatelyStopsWithinAPeriod) {
  connectOne(0, {"--caps", "0x0105"});
  host.setClip(pattern(8000 * 6, 5));
  ASSERT_EQ(ZuStartAudio(handle, id, 1), 0);
  ASSERT_TRUE(waitFor([&] { return audioBytes(one.text(), "n=") > 6000; }, 20000)) << one.text();
  ASSERT_EQ(ZuEndAudio(handle, id, 1), 0);
  long long written = libraryBytesWritten(3000);
  ASSERT_GE(written, 0) << "the endpoint's connection on port 3000";
  ASSERT_TRUE(waitFor([&] { return host.count(EVENT_AUDIO_DONE) >= 1; }, 30000));
  long long after = libraryBytesWritten(3000);
  EXPECT_LE(after - written, 1024 + 16) << "bytes written after the stop returned";
  // The endpoint has read it all once it has seen the end.
  ASSERT_TRUE(waitFor([&] { return one.text().find("AUDIO END") != std::string::npos; }, 30000)) << one.text();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a late piece or event would come meanwhile
  EXPECT_EQ(host.count(EVENT_AUDIO_DONE), 1);
  EXPECT_EQ(libraryBytesWritten(3000), after) << "nothing is written after the end";
  EXPECT_LT(audioBytes(one.text(), "n="), 4096 + 8000 * 6) << "the clip did not play out";
}

// A clip started from inside EVENT_AUDIO_DONE plays (the device is free
// before the host hears that the first one ended).
TEST_F(AudioTest, ClipStartedFromTheDoneCallbackPlays) {
  // The hook's state is its own: the library's threads may still call it
  // after the test body has returned, until TearDown stops the session.
  struct Restart {
    std::atomic<int> result{-99};
    std::atomic<bool> once{false};
  };
  auto restart = std::make_shared<Restart>();
  host.onEvent = [this, restart](int code, int device) {
    if (code != EVENT_AUDIO_DONE || restart->once.exchange(true)) return;
    host.setClip(pattern(3000, 77));
    restart->result = ZuStartAudio(host.handle, device, 1);
  };
  connectOne(0, {"--caps", "0x0105"});
  host.setClip(pattern(1000, 11));
  ASSERT_EQ(ZuStartAudio(handle, id, 1), 0);
  ASSERT_TRUE(waitFor([&] { return host.count(EVENT_AUDIO_DONE) == 2; }, 30000)) << one.text();
  EXPECT_EQ(restart->result.load(), 0);
  EXPECT_EQ(one.session(1), cat({silence(4096), pattern(1000, 11), silence(4096)}));
  ASSERT_TRUE(waitFor([&] { return one.session(2).size() == 8192 + 3000; }, 30000));
  EXPECT_EQ(one.session(2), cat({silence(4096), pattern(3000, 77), silence(4096)}));
}

// The results of the three exports.
TEST_F(AudioTest, Results) {
  connectOne(0, {"--caps", "0x0105"});
  std::uint8_t b[4] = {1, 2, 3, 4};
  struct Case {
    const char* name;
    std::function<int()> call;
    int want;
  } cases[] = {
      {"send before start", [&] { return ZuSendAudio(handle, id, b, 4); }, ZU_ERR_AUDIO_NOT_STARTED},
      {"end before start", [&] { return ZuEndAudio(handle, id, 0); }, ZU_ERR_AUDIO_NOT_STARTED},
      {"start, unknown device", [&] { return ZuStartAudio(handle, 31000, 0); }, ZU_ERR_NO_DEVICE},
      {"send, unknown device", [&] { return ZuSendAudio(handle, 31000, b, 4); }, ZU_ERR_NO_DEVICE},
      {"end, unknown device", [&] { return ZuEndAudio(handle, 31000, 0); }, ZU_ERR_NO_DEVICE},
      {"start, bad session", [&] { return ZuStartAudio(handle + 1000, id, 0); }, ZU_ERR_SESSION},
      {"start", [&] { return ZuStartAudio(handle, id, 0); }, 0},
      {"start again", [&] { return ZuStartAudio(handle, id, 0); }, ZU_ERR_AUDIO_STARTED},
      {"negative length", [&] { return ZuSendAudio(handle, id, b, -1); }, ZU_ERR_RANGE},
      {"null buffer", [&] { return ZuSendAudio(handle, id, nullptr, 4); }, ZU_ERR_RANGE},
      {"nothing", [&] { return ZuSendAudio(handle, id, nullptr, 0); }, 0},
      {"end", [&] { return ZuEndAudio(handle, id, 0); }, 0},
      {"end again", [&] { return ZuEndAudio(handle, id, 0); }, ZU_ERR_AUDIO_NOT_STARTED},
      {"start after the end", [&] { return ZuStartAudio(handle, id, 0); }, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.call(), c.want) << c.name;
}

// Two host threads feeding one stream: every byte arrives once.
TEST_F(AudioTest, ConcurrentSendsLoseAndDoubleNothing) {
  connectOne(0, {"--caps", "0x0105"});
  ASSERT_EQ(ZuStartAudio(handle, id, 0), 0);
  // The first call starts the audio (what comes while it starts is dropped,
  // with a line).
  ASSERT_EQ(ZuSendAudio(handle, id, nullptr, 0), 0);
  std::vector<std::uint8_t> a(300, 0x21), b(300, 0x42);
  auto feed = [&](const std::vector<std::uint8_t>& v) {
    for (int k = 0; k < 60; ++k) EXPECT_EQ(ZuSendAudio(handle, id, v.data(), int(v.size())), 0);
  };
  std::thread t1(feed, std::cref(a)), t2(feed, std::cref(b));
  t1.join();
  t2.join();
  ASSERT_EQ(ZuEndAudio(handle, id, 0), 0);
  ASSERT_TRUE(waitFor([&] { return one.text().find("AUDIO END") != std::string::npos; }, 30000));
  std::vector<std::uint8_t> got = one.session(1);
  EXPECT_EQ(got.size(), 36000u);
  EXPECT_EQ(std::count(got.begin(), got.end(), 0x21), 18000);
  EXPECT_EQ(std::count(got.begin(), got.end(), 0x42), 18000);
}

// The endpoint starts talking while the play thread waits for the host:
// the thread ends, and the connection goes on at once even while the host
// sits in its EVENT_AUDIO_REQUEST callback.
TEST_F(AudioTest, TalkingEndsThePlayThreadWithoutWaitingForTheHost) {
  std::string script = one.log + ".script";
  std::ofstream(script) << "1.0 1001\n";
  // Shared with the hook, which the library's threads may still run after
  // the test body has returned.
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto requests = std::make_shared<std::atomic<int>>(0);
  host.onEvent = [release, requests](int code, int) {
    if (code != EVENT_AUDIO_REQUEST) return;
    ++*requests;
    // The host is slow to answer (bounded, so a broken library cannot
    // hang the test; longer than the test waits for the microphone, so a
    // connection held up by this callback is seen as such).
    for (int k = 0; k < 6000 && !release->load(); ++k)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  };
  host.setClip({}, false);
  open(0);
  id = connect(one, "02:54:42:00:01:11", {"--caps", "0x0105", "--tcp-script", script});
  ASSERT_NE(id, 0);
  ASSERT_EQ(ZuStartAudio(handle, id, 1), 0);
  ASSERT_TRUE(waitFor([&] { return host.count(EVENT_MIC_ON) == 1; }, 30000)) << "the connection was held up";
  EXPECT_EQ(requests->load(), 1);
  EXPECT_FALSE(release->load());
  *release = true;
  ASSERT_TRUE(waitFor([&] { return host.count(EVENT_AUDIO_DONE) == 1; }, 30000));
  EXPECT_EQ(requests->load(), 1) << "no request after the stop";
  EXPECT_EQ(one.text().find("AUDIO START"), std::string::npos) << "nothing was played";
  std::remove(script.c_str());
}

// The same while the thread polls for the host's answer, and while it
// plays: each phase ends when the endpoint starts talking, whichever of
// its three ways it announces it.
struct TalkCase {
  const char* name;
  bool playing;
  const char* frame;  // the endpoint's announcement, hex
};

class TalkingPhase : public AudioTest, public ::testing::WithParamInterface<TalkCase> {};

TEST_P(TalkingPhase, EndsThePlayThread) {
  const TalkCase& c = GetParam();
  std::string script = one.log + ".script";
  std::ofstream(script) << (c.playing ? "2.5 " : "1.0 ") << c.frame << "\n";
  host.setClip(pattern(8000 * 8, 2), c.playing);
  open(0);
  id = connect(one, "02:54:42:00:01:11", {"--caps", "0x0105", "--tcp-script", script});
  ASSERT_NE(id, 0);
  ASSERT_EQ(ZuStartAudio(handle, id, 1), 0);
  ASSERT_TRUE(waitFor([&] { return host.count(EVENT_MIC_ON) == 1; }, 30000));
  ASSERT_TRUE(waitFor([&] { return host.count(EVENT_AUDIO_DONE) == 1; }, 30000));
  if (c.playing) {
    EXPECT_GT(audioBytes(one.text(), "n="), 0);
    EXPECT_LT(audioBytes(one.text(), "n="), 8000 * 4);
  } else {
    EXPECT_EQ(host.count(EVENT_AUDIO_REQUEST), 1);
  }
  // Talking: the end of the play leaves the endpoint listening.
  tarnbridge::DevicePtr d = tarnbridge::findDeviceById(id);
  ASSERT_TRUE(d);
  EXPECT_TRUE(waitFor([&] { return (d->status() & 0xff) == 3; }, 30000)) << d->status();
  std::remove(script.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Phases, TalkingPhase,
    ::testing::Values(TalkCase{"waiting_plain", false, "1001"}, TalkCase{"waiting_rtp", false, "105e01"},
                      TalkCase{"waiting_ulaw", false, "1081"}, TalkCase{"playing_plain", true, "1001"},
                      TalkCase{"playing_rtp", true, "105e01"}, TalkCase{"playing_ulaw", true, "1081"}),
    [](const ::testing::TestParamInfo<TalkCase>& i) { return std::string(i.param.name); });

// ZuStop while the play thread waits for an answer that never comes.
TEST_F(AudioTest, StopWhileWaitingForTheHost) {
  connectOne(0, {"--caps", "0x0105"});
  host.setClip({}, false);
  ASSERT_EQ(ZuStartAudio(handle, id, 1), 0);
  ASSERT_TRUE(waitFor([&] { return host.count(EVENT_AUDIO_REQUEST) == 1; }, 30000));
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(ZuStop(handle), 0);
  EXPECT_LT(std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - t0).count(),
            5);
  EXPECT_EQ(host.count(EVENT_AUDIO_REQUEST), 1);
}

// The end pattern is matched only against what the endpoint sends after
// ZuEndAudio: a "PWM off" that came before cannot be completed by a later
// "!".
TEST_F(AudioTest, EndPatternStartsAfresh) {
  std::string script = one.log + ".script";
  std::ofstream(script) << "0.5 50574d206f6666\n2.0 21\n";  // "PWM off", then "!"
  open(0);
  id = connect(one, "02:54:42:00:01:11", {"--caps", "0x0105", "--tcp-script", script, "--no-pwm-off"});
  ASSERT_NE(id, 0);
  ASSERT_EQ(ZuStartAudio(handle, id, 0), 0);
  std::vector<std::uint8_t> audio = pattern(1024, 4);
  ASSERT_EQ(ZuSendAudio(handle, id, audio.data(), 1024), 0);
  ASSERT_TRUE(waitFor([&] { return one.text().find("SENT SCRIPT 50574d") != std::string::npos; }, 30000));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(ZuEndAudio(handle, id, 0), 0);
  ASSERT_TRUE(waitFor([&] { return one.text().find("SENT SCRIPT 21") != std::string::npos; }, 30000));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(host.stateList(), (std::vector<std::uint32_t>{2, 4})) << "still waiting for the endpoint";
  std::remove(script.c_str());
}

// Plain audio is not escaped: while it plays the connection sends no pings
// (they would be heard as audio); once it has ended, pings come again.
TEST_F(AudioTest, NoPingsInsidePlainAudio) {
  // Shortened before any connection reads it.
  tarnbridge::connectionTimings().pingSilenceMs = 300;
  connectOne(0, {"--caps", "0x0105"});
  ASSERT_EQ(ZuStartAudio(handle, id, 0), 0);
  std::vector<std::uint8_t> sent;
  for (int k = 0; k < 16; ++k) {
    std::vector<std::uint8_t> piece = pattern(1024, std::uint8_t(k));
    ASSERT_EQ(ZuSendAudio(handle, id, piece.data(), 1024), 0);
    sent.insert(sent.end(), piece.begin(), piece.end());
    std::this_thread::sleep_for(std::chrono::milliseconds(128));
  }
  ASSERT_EQ(ZuEndAudio(handle, id, 0), 0);
  ASSERT_TRUE(waitFor([&] { return one.text().find("AUDIO END") != std::string::npos; }, 30000));
  EXPECT_EQ(one.session(1), sent);
  std::string log = one.text();
  std::size_t end = log.find("AUDIO END");
  EXPECT_TRUE(waitFor([&] { return one.text().find("RECV PING", end) != std::string::npos; }, 30000));
  // (The time-outs go back to theirs once the connection has ended, in
  // TearDown.)
}
