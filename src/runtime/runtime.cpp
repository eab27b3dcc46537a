/*
 * Starts and stops the runtime's thread pools and supplies its non-template helpers. Each
 * io_context gets a work guard before its threads start, so run() waits for work instead of
 * returning at once. stop() drops the guards, stops every context and joins every thread. spawn
 * and detach_blocking log escaping exceptions through describe instead of letting them end a
 * thread.
 */
#include "runtime/runtime.h"

#include <malloc.h>
#include <pthread.h>

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <tuple>

#include "logging.h"

namespace runtime {
namespace {

void name_this_thread(const std::string& name) {
  // Linux limits thread names to 15 characters.
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

}  // namespace

Runtime::Runtime(size_t workers, size_t blocking) {
  size_t cores = std::max<size_t>(1, std::thread::hardware_concurrency());
  // With 8 cores this gives 4 workers and 8 blocking threads. With 1 core, or an unknown count
  // (read as 0 and raised to 1), it gives 2 and 4.
  if (workers == 0) workers = std::clamp<size_t>(cores, 2, 4);
  if (blocking == 0) blocking = std::clamp<size_t>(cores, 4, 16);
  guards_.emplace_back(io_.get_executor());
  guards_.emplace_back(blocking_.get_executor());
  for (auto& lane : lanes_) guards_.emplace_back(lane.get_executor());
  for (size_t i = 0; i < workers; ++i) {
    threads_.emplace_back([this, i] {
      name_this_thread(fmt::format("rt-worker-{}", i));
      io_.run();
    });
  }
  for (size_t i = 0; i < blocking; ++i) {
    threads_.emplace_back([this, i] {
      name_this_thread(fmt::format("rt-blocking-{}", i));
      blocking_.run();
    });
  }
  const char* lane_names[] = {"rt-speech", "rt-formatter"};
  // Keeps the name table in step with the number of lanes at compile time.
  static_assert(std::size(lane_names) == std::tuple_size_v<decltype(lanes_)>);
  for (size_t i = 0; i < lanes_.size(); ++i) {
    threads_.emplace_back([this, i, name = lane_names[i]] {
      name_this_thread(name);
      lanes_[i].run();
    });
  }
}

Runtime::~Runtime() { stop(); }

void Runtime::stop() {
  guards_.clear();
  io_.stop();
  blocking_.stop();
  for (auto& lane : lanes_) lane.stop();
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  threads_.clear();
}

std::string describe(std::exception_ptr error) {
  // A null pointer is described as "no exception", and a thrown value not derived from
  // std::exception as "unknown exception".
  if (!error) return "no exception";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

void spawn(Runtime& rt, Task<void> task) {
  asio::co_spawn(rt.io(), std::move(task), [](std::exception_ptr error) {
    if (error) logging::line("task panicked: {}", describe(error));
  });
}

// malloc_trim(0) keeps no extra padding at the top of the heap.
void release_freed_memory() { malloc_trim(0); }

void detach_blocking(Runtime& rt, std::function<void()> job) {
  asio::post(rt.blocking_io(), [job = std::move(job)] {
    try {
      job();
    } catch (...) {
      logging::line("blocking task failed: {}", describe(std::current_exception()));
    }
  });
}

Task<void> sleep(std::chrono::steady_clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace runtime
