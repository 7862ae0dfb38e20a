// Key debounce decided by when reports arrive, whatever the debounce
// thread's own timing: a change that held for its hold is reported even if
// its thread wakes late, and a report arriving while the thread is still
// telling the host of the previous change is debounced, not lost.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "devices/key_debounce.h"
#include "library_frame.h"
#include "platform/clock.h"

using namespace tarnbridge;

namespace {

const std::uint8_t kAll[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

template <class P>
bool waitFor(P p, int ms) {
  for (int waited = 0; waited < ms && !p(); waited += 2)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return p();
}

class DebounceArrival : public tbtest::LibraryFrame {
 protected:
  void TearDown() override {
    onText = nullptr;
    freeKeyDebounceList();
    LibraryFrame::TearDown();
  }
  // The key lines so far, in order: "Press", "Unpress", "Masked".
  std::vector<std::string> keyLines() {
    std::vector<std::string> out;
    for (const std::string& t : log.texts()) {
      if (t.find("!!! Keypress") != std::string::npos)
        out.push_back(t.find(":Unpress") != std::string::npos ? "Unpress" : "Press");
      if (t.find("Masked off") != std::string::npos) out.push_back("Masked");
    }
    return out;
  }
  bool waitForLines(std::size_t n) {
    return waitFor([&] { return keyLines().size() >= n; }, 5000);
  }
};

}  // namespace

// A press, then a release arriving `after` ms later while the press's
// thread has not woken yet (the release's arrival time is given, so the
// thread is as late as a loaded machine can make it).
TEST_F(DebounceArrival, AChangeThatHeldIsReportedWhenItsThreadIsLate) {
  struct Case {
    int after;
    std::vector<std::string> lines;  // in this order when the press held
  };
  const Case cases[] = {
      {299, {"Masked", "Unpress"}},  // undone within the hold: a bounce
      {300, {"Press", "Unpress"}},   // held for the whole hold: both
      {5000, {"Press", "Unpress"}},
  };
  int key = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.after);
    ++key;
    DevicePtr d = addDevice(key);
    ASSERT_EQ(ZuDebounceDeviceKey(handle, kAll, key, 300), 0);
    log.clear();
    std::uint64_t t0 = platform::monotonicMs();
    doNewSwitchStateAt(*d, 0, key, t0);
    doNewSwitchStateAt(*d, 1, key, t0 + std::uint64_t(c.after));
    if (c.after >= 300) {
      // The press at once; the release waits for a hold of its own.
      EXPECT_EQ(keyLines(), std::vector<std::string>{"Press"});
    }
    ASSERT_TRUE(waitForLines(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::vector<std::string> lines = keyLines();
    if (c.after < 300) std::sort(lines.begin(), lines.end());  // the thread logs as it wakes
    EXPECT_EQ(lines, c.lines);
  }
}

// The thread that reports a held press is still inside the host's
// callback when the release arrives: the release starts a hold of its own
// and is reported after it.
TEST_F(DebounceArrival, AReportWhileTheLastChangeIsBeingToldIsDebounced) {
  DevicePtr d = addDevice(40);
  ASSERT_EQ(ZuDebounceDeviceKey(handle, kAll, 40, 20), 0);
  std::atomic<int> stage{0};  // 1: press being told; 2: go on
  onText = [&](const std::string& t) {
    if (t.find("code=40:Press") == std::string::npos) return;
    stage = 1;
    while (stage.load() != 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  log.clear();
  doNewSwitchState(*d, 0, 40);
  ASSERT_TRUE(waitFor([&] { return stage.load() == 1; }, 30000));
  doNewSwitchState(*d, 1, 40);
  stage = 2;
  ASSERT_TRUE(waitForLines(2));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(keyLines(), (std::vector<std::string>{"Press", "Unpress"}));
}
