#pragma once
// The idle sweeper of an on-device model holder: a task that every `interval` asks the holder
// how long its model has been idle and, at `limit` or more, unloads it on the blocking pool.

#include <chrono>
#include <cstdint>
#include <memory>

#include "runtime/runtime.h"

namespace runtime {

// `Host` offers idle_secs() (none when nothing is loaded) and a blocking unload(). Returns at
// once; the task never stops.
template <typename Host>
void spawn_idle_sweeper(Runtime& rt, std::shared_ptr<Host> host, std::chrono::steady_clock::duration interval,
                        std::chrono::seconds limit) {
  auto sweep = [](Runtime& rt, std::shared_ptr<Host> host, std::chrono::steady_clock::duration interval,
                  std::chrono::seconds limit) -> Task<void> {
    for (;;) {
      co_await sleep(interval);
      const auto idle = host->idle_secs();
      if (!idle || *idle < static_cast<uint64_t>(limit.count())) continue;
      // Named, not a temporary inside the co_await (g++ 12 destroys those twice). An abnormal
      // end of the unload job is of no consequence: the next round looks again.
      auto unload = [host] { host->unload(); };
      (void)co_await spawn_blocking(rt, unload);
    }
  };
  spawn(rt, sweep(rt, std::move(host), interval, limit));
}

}  // namespace runtime
