#pragma once
// The task runtime: worker threads running one io_context for asynchronous
// tasks (C++20 coroutines), and a separate pool of threads for blocking work
// (pasting, model loading and inference, HTTP transfers).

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

class Runtime {
 public:
  // Starts `workers` threads named "rt-worker-N" and `blocking` threads named
  // "rt-blocking-N" (0 means a default from the number of cores).
  explicit Runtime(size_t workers = 0, size_t blocking = 0);
  // Stops both pools and joins every thread. Tasks still suspended are dropped.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& io() { return io_; }
  asio::io_context& blocking_io() { return blocking_; }
  asio::io_context::executor_type executor() { return io_.get_executor(); }

  // Idempotent; safe from any thread but the runtime's own.
  void stop();

 private:
  asio::io_context io_;
  asio::io_context blocking_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> io_guard_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> blocking_guard_;
  std::vector<std::thread> threads_;
};

// Describes an exception that escaped a task or a blocking job.
std::string describe(std::exception_ptr error);

// Starts `task` detached on the runtime's workers. An exception escaping it is
// written to standard error ("task panicked: ...") instead of ending the program.
void spawn(Runtime& rt, Task<void> task);

// Waits `duration` without holding a thread.
Task<void> sleep(std::chrono::steady_clock::duration duration);

// Runs `job` on the blocking pool and waits for it. An exception escaping the
// job becomes the error "blocking task failed: {description}". The wait can
// be abandoned (by `timeout` or cancellation); the job then runs on to its end
// and its result is dropped.
template <typename F>
auto spawn_blocking(Runtime& rt, F job) -> Task<Result<std::invoke_result_t<F&>>> {
  using R = std::invoke_result_t<F&>;
  using Out = Result<R>;
  using Channel = asio::experimental::concurrent_channel<void(std::error_code, std::shared_ptr<Out>)>;
  auto executor = co_await asio::this_coro::executor;
  auto channel = std::make_shared<Channel>(executor, 1);
  asio::post(rt.blocking_io(), [channel, job = std::move(job)]() mutable {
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
  });
  std::shared_ptr<Out> out = co_await channel->async_receive(asio::use_awaitable);
  co_return std::move(*out);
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
