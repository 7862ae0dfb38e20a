// Waiting for a condition in a test, never for a fixed time.
#pragma once

#include <chrono>
#include <thread>

namespace simutil {

// Polls `pred` every 20 ms for up to `ms` milliseconds. The default is
// generous: a busy machine may take seconds over what is quick alone.
template <class Pred>
bool waitFor(Pred pred, int ms = 30000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return pred();
}

}  // namespace simutil
