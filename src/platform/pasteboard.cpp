/*
 * Tracks a paste under one mutex: watching and replaced count selections, read records a read and
 * its time, and every change wakes the waiters on changed_. wait_until waits for a read or a full
 * replacement; wait_quiet waits out a quiet gap after the last read.
 */
#include "platform/pasteboard.h"

#include <algorithm>

namespace platform {

void PasteWatch::watching() {
  std::lock_guard lock(mutex_);
  ++watched_;
}

void PasteWatch::read() {
  {
    std::lock_guard lock(mutex_);
    last_read_ = Clock::now();
    state_ = State::Read;
  }
  changed_.notify_all();
}

void PasteWatch::replaced() {
  {
    std::lock_guard lock(mutex_);
    ++replaced_;
    // With two selections watched, the first replacement leaves the state at Waiting. Once Read is
    // set, a replacement no longer changes it.
    if (state_ == State::Waiting && replaced_ >= watched_) state_ = State::Replaced;
  }
  changed_.notify_all();
}

PasteWatch::State PasteWatch::wait_until(Clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  changed_.wait_until(lock, deadline, [&] { return state_ != State::Waiting; });
  return state_;
}

void PasteWatch::wait_quiet(Clock::duration quiet, Clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  while (true) {
    // With quiet = 100 ms and a read at t, the wait ends at t+100 ms. Each new read moves
    // last_read_ and wakes the loop, which computes the bound again.
    const auto until = std::min(last_read_ + quiet, deadline);
    if (Clock::now() >= until) return;
    changed_.wait_until(lock, until);
  }
}

}  // namespace platform
