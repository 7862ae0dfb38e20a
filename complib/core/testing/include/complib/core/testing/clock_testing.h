// A clock for tests: tickCount() reads it and sleepMs() (so also
// sleepInterruptible) advances it instead of sleeping, so progress trackers,
// meters and sleeps can be tested without waiting or timing anything.
// Compiled into complib_core; only test programs see this header (they link
// complib_core_testing).
#pragma once

#include <cstdint>
#include <vector>

namespace complib::clock_testing {

using TickSource = std::uint32_t (*)();
using SleepSink = void (*)(int ms);

// Replaces the system clock for every thread (null, null puts it back).
void setClock(TickSource ticks, SleepSink sleeps) noexcept;

// A hand-driven clock in place of the system's for the life of a scope. One
// at a time; sleeps advance it and are recorded.
class ScopedTestClock {
 public:
  explicit ScopedTestClock(std::uint32_t start = 1000) noexcept {
    state().now = start;
    state().sleeps.clear();
    setClock(&ticks, &sleep);
  }
  ~ScopedTestClock() { setClock(nullptr, nullptr); }
  ScopedTestClock(const ScopedTestClock&) = delete;
  ScopedTestClock& operator=(const ScopedTestClock&) = delete;

  std::uint32_t now() const { return state().now; }
  void set(std::uint32_t tick) { state().now = tick; }
  void advance(std::uint32_t ms) { state().now += ms; }
  // Every sleep asked for so far, in order.
  const std::vector<int>& sleeps() const { return state().sleeps; }

 private:
  struct State {
    std::uint32_t now = 0;
    std::vector<int> sleeps;
  };
  static State& state() {
    static State s;
    return s;
  }
  static std::uint32_t ticks() { return state().now; }
  static void sleep(int ms) {
    state().sleeps.push_back(ms);
    state().now += static_cast<std::uint32_t>(ms);
  }
};

}  // namespace complib::clock_testing
