// Serial pass-through: frames per channel of at most 64 bytes, the sender
// ending when idle and starting again, and no byte lost around its end.
#include <filesystem>
#include <map>
#include <random>
#include <thread>

#include "command_fixture.h"

using cmdtest::Endpoint;
using simutil::waitFor;

namespace {

// The serial frames the endpoint received, as hex.
std::vector<std::string> serialFrames(const std::string& log) {
  // Log order is kept, so the tests can compare frames by position and join a channel's data in
  // sequence.
  std::vector<std::string> out;
  for (auto& f : cmdtest::framesIn(simutil::readFile(log)))
    if (f.rfind("106c", 0) == 0) out.push_back(f);
  return out;
}

std::string hexOf(const std::uint8_t* p, int n) {
  std::string s;
  char t[3];
  for (int k = 0; k < n; ++k) {
    std::snprintf(t, sizeof t, "%02x", p[k]);
    s += t;
  }
  return s;
}

// Whether a thread of this process has the name.
bool threadNamed(const std::string& name) {
  namespace fs = std::filesystem;
  for (auto& e : fs::directory_iterator("/proc/self/task")) {
    std::string comm = simutil::readFile(e.path().string() + "/comm");
    // The kernel ends comm with a newline and cuts names to 15 characters; a longer name would
    // never match here.
    if (comm == name + "\n") return true;
  }
  return false;
}

class Serial : public Endpoint {
 protected:
  // The timings are shortened after the base set-up. Twenty idle passes of 10 ms come to about 200
  // ms, which falls inside the random sleeps of the last test.
  void SetUp() override {
    Endpoint::SetUp();
    auto& t = tarnbridge::commandTimings();
    t.serialFirstPauseMs = 50;
    t.serialIdlePauseMs = 10;
    t.serialBusyPauseMs = 1;
    t.serialIdlePasses = 20;
  }
  int exits() {
    std::lock_guard<std::mutex> g(host.m);
    int n = 0;
    for (auto& t : host.texts) n += t.find("Exiting serial thread") != std::string::npos;
    return n;
  }
};

}  // namespace

TEST_F(Serial, ChannelsAndBlocks) {
  connect();
  const std::uint8_t abc[] = {'a', 'b', 'c'}, xyz[] = {'x', 'y', 'z'};
  ASSERT_EQ(ZuSendSerialData(handle, id, 1, 3, abc), 0);
  ASSERT_EQ(ZuSendSerialData(handle, id, 2, 3, xyz), 0);
  ASSERT_TRUE(waitFor([&] { return serialFrames(log).size() >= 2; }, 30000));
  // After 106c come one byte of channel, one of length and the data: 01 03 616263 is "abc" on
  // channel 1.
  EXPECT_EQ(serialFrames(log), (std::vector<std::string>{"106c0103616263", "106c020378797a"}));

  std::uint8_t hundred[100];
  for (int k = 0; k < 100; ++k) hundred[k] = std::uint8_t(k);
  ASSERT_EQ(ZuSendSerialData(handle, id, 5, 100, hundred), 0);
  ASSERT_TRUE(waitFor([&] { return serialFrames(log).size() >= 4; }, 30000));
  auto f = serialFrames(log);
  ASSERT_EQ(f.size(), 4u);
  // 100 bytes exceed one frame, so they split into 64 (0x40) and 36 (0x24), both on channel 5.
  EXPECT_EQ(f[2], "106c0540" + hexOf(hundred, 64));
  EXPECT_EQ(f[3], "106c0524" + hexOf(hundred + 64, 36));
}

TEST_F(Serial, AnIdleSenderEndsAndTheNextCallStartsAnother) {
  connect();
  const std::uint8_t one[] = {1};
  ASSERT_EQ(ZuSendSerialData(handle, id, 0, 1, one), 0);
  // While it runs, the sender carries its name.
  EXPECT_TRUE(waitFor([] { return threadNamed("SendSerialData"); }, 30000));
  // The exit must be seen before the second call, or the first sender might still take its byte.
  ASSERT_TRUE(waitFor([&] { return exits() == 1; }, 10000));
  EXPECT_EQ(serialFrames(log).size(), 1u);
  ASSERT_EQ(ZuSendSerialData(handle, id, 0, 1, one), 0);
  ASSERT_TRUE(waitFor([&] { return serialFrames(log).size() == 2; }, 30000));
  ASSERT_TRUE(waitFor([&] { return exits() == 2; }, 10000));
}

// Calls timed at random around the sender's end: every byte arrives, in
// order per channel.
TEST_F(Serial, NoByteIsLostAroundTheSendersEnd) {
  connect();
  // The fixed seed repeats the same sizes and pauses on each run.
  std::mt19937 rng(16);
  std::map<int, std::string> sent;
  std::uint8_t next[3] = {0, 0, 0};
  for (int k = 0; k < 40; ++k) {
    int channel = k % 3;
    // Sizes run from 1 to 90, so some calls need two frames, such as 90 as 64 and 26.
    int n = 1 + int(rng() % 90);
    std::vector<std::uint8_t> bytes(static_cast<size_t>(n));
    for (auto& b : bytes) b = next[channel]++;
    ASSERT_EQ(ZuSendSerialData(handle, id, channel, n, bytes.data()), 0);
    sent[channel] += hexOf(bytes.data(), n);
    std::this_thread::sleep_for(std::chrono::milliseconds(150 + rng() % 200));
  }
  std::map<int, std::string> got;
  ASSERT_TRUE(waitFor(
      [&] {
        // Each poll reads the whole log again, so data kept from the last poll would be counted
        // twice.
        got.clear();
        for (auto& f : serialFrames(log)) got[std::stoi(f.substr(4, 2), nullptr, 16)] += f.substr(8);
        return got == sent;
      },
      15000));
  // Without at least one exit, the calls would never have met a sender's end.
  EXPECT_GE(exits(), 1);
}
