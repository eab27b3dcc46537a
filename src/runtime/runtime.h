#pragma once
// The task runtime: worker threads running one io_context for asynchronous
// tasks (C++20 coroutines), a separate pool of threads for blocking work
// (pasting, file and HTTP transfers), and one thread of its own for each
// on-device engine (its loading and inference).

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <array>
#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "result.h"

namespace runtime {

template <typename T = void>
using Task = asio::awaitable<T>;

// The on-device engines, each of which runs its work on a thread of its own, always the same:
// the memory a decode allocates and frees is then kept by that one thread's malloc arena and
// taken again by the next decode, and OpenMP keeps one team of threads for it (it keeps a team
// for every thread that starts parallel work). On whichever thread of the blocking pool is free,
// each dictation that found a thread new to decoding left another arena holding its freed
// decoding state, and another team (docs/memory.md).
enum class Lane { Speech, Formatter };

class Runtime {
 public:
  // Starts `workers` threads named "rt-worker-N", `blocking` threads named
  // "rt-blocking-N" (0 means a default from the number of cores), and the
  // engines' threads "rt-speech" and "rt-formatter".
  explicit Runtime(size_t workers = 0, size_t blocking = 0);
  // Stops the pools and the engines' threads and joins every thread. Tasks still suspended are dropped.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& io() { return io_; }
  asio::io_context& blocking_io() { return blocking_; }
  asio::io_context& lane_io(Lane lane) { return lanes_[static_cast<size_t>(lane)]; }
  asio::io_context::executor_type executor() { return io_.get_executor(); }

  // Idempotent; safe from any thread but the runtime's own.
  void stop();

 private:
  using Guard = asio::executor_work_guard<asio::io_context::executor_type>;
  asio::io_context io_;
  asio::io_context blocking_;
  std::array<asio::io_context, 2> lanes_;
  std::vector<Guard> guards_;
  std::vector<std::thread> threads_;
};

// Describes an exception that escaped a task or a blocking job.
std::string describe(std::exception_ptr error);

// Starts `task` detached on the runtime's workers. An exception escaping it is
// written to standard error ("task panicked: ...") instead of ending the program.
void spawn(Runtime& rt, Task<void> task);

// Waits `duration` without holding a thread.
Task<void> sleep(std::chrono::steady_clock::duration duration);

// Hands the memory the allocator holds freed back to the system (every arena's).
void release_freed_memory();

// Runs `job` on the threads of `where` and waits for it; `after`, when given, runs
// there once the job's result has been handed over. An exception escaping the job
// becomes the error "blocking task failed: {description}". The wait can be
// abandoned (by `timeout` or cancellation); the job then runs on to its end and
// its result is dropped.
template <typename F>
auto run_blocking_on(asio::io_context& where, F job, void (*after)() = nullptr)
    -> Task<Result<std::invoke_result_t<F&>>> {
  using R = std::invoke_result_t<F&>;
  using Out = Result<R>;
  using Channel = asio::experimental::concurrent_channel<void(std::error_code, std::shared_ptr<Out>)>;
  auto executor = co_await asio::this_coro::executor;
  auto channel = std::make_shared<Channel>(executor, 1);
  asio::post(where, [channel, job = std::move(job), after]() mutable {
    std::shared_ptr<Out> out;
    try {
      if constexpr (std::is_void_v<R>) {
        job();
        out = std::make_shared<Out>();
      } else {
        out = std::make_shared<Out>(job());
      }
    } catch (...) {
      out = std::make_shared<Out>(fail("blocking task failed: " + describe(std::current_exception())));
    }
    channel->try_send(std::error_code{}, std::move(out));
    if (after != nullptr) after();
  });
  std::shared_ptr<Out> out = co_await channel->async_receive(asio::use_awaitable);
  co_return std::move(*out);
}

// `run_blocking_on` the blocking pool.
template <typename F>
auto spawn_blocking(Runtime& rt, F job) -> Task<Result<std::invoke_result_t<F&>>> {
  return run_blocking_on(rt.blocking_io(), std::move(job));
}

// `run_blocking_on` the engine's own thread: one job at a time, in the order handed over.
// Once a job is done, and its caller on its way, the memory it freed goes back to the
// system: the allocator would keep a decode's state, up to a few of them as its free
// chunks happen to fall, until the next decode reused it (docs/memory.md).
template <typename F>
auto spawn_on_lane(Runtime& rt, Lane lane, F job) -> Task<Result<std::invoke_result_t<F&>>> {
  return run_blocking_on(rt.lane_io(lane), std::move(job), &release_freed_memory);
}

// Hands `job` to the blocking pool without waiting for it. An exception
// escaping the job is written to standard error ("blocking task failed: ...").
void detach_blocking(Runtime& rt, std::function<void()> job);

// Waits for `task` at most `limit`. Returns its value, or nothing once the
// time is up; the task is then cancelled at its next cancellable wait, and
// work already handed to the blocking pool runs on to its end.
template <typename T>
Task<std::optional<T>> timeout(std::chrono::steady_clock::duration limit, Task<T> task) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto outcome = co_await (std::move(task) || timer.async_wait(asio::use_awaitable));
  if (outcome.index() == 0) co_return std::optional<T>(std::move(std::get<0>(outcome)));
  co_return std::nullopt;
}

// Runs `task` to its end on the calling thread's behalf and returns its value:
// for start-up code, tests and other places outside the runtime's threads.
// Must not be called from a runtime thread.
template <typename T>
T block_on(Runtime& rt, Task<T> task) {
  std::promise<T> promise;
  auto future = promise.get_future();
  // One handler per kind of task, each with the exact completion signature:
  // clang instantiates a variadic handler's body for every arity it probes.
  if constexpr (std::is_void_v<T>) {
    asio::co_spawn(rt.io(), std::move(task), [&promise](std::exception_ptr error) {
      if (error) {
        promise.set_exception(error);
      } else {
        promise.set_value();
      }
    });
  } else {
    asio::co_spawn(rt.io(), std::move(task), [&promise](std::exception_ptr error, T value) {
      if (error) {
        promise.set_exception(error);
      } else {
        promise.set_value(std::move(value));
      }
    });
  }
  return future.get();
}

}  // namespace runtime
