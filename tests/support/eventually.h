#pragma once
// Waiting for a condition another thread brings about, for as long as a loaded
// machine may need, instead of sleeping a guessed time and looking once.

#include <chrono>
#include <functional>
#include <thread>

namespace testing_support {

// Polls `done` every 5 ms for up to `limit`; true once it holds.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace testing_support
