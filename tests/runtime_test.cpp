#include "runtime/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>

#include "logging.h"

namespace {

using namespace std::chrono_literals;

TEST(Runtime, BlockingJobValueAndThrowReportedAsError) {
  runtime::Runtime rt(2, 2);
  auto value = runtime::block_on(rt, runtime::spawn_blocking(rt, [] { return 41 + 1; }));
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(*value, 42);

  auto thrown = runtime::block_on(rt, runtime::spawn_blocking(rt, []() -> int { throw std::runtime_error("boom"); }));
  ASSERT_FALSE(thrown.has_value());
  EXPECT_EQ(thrown.error(), "blocking task failed: boom");

  // The runtime is still usable afterwards.
  auto after = runtime::block_on(rt, runtime::spawn_blocking(rt, [] {}));
  EXPECT_TRUE(after.has_value());
}

TEST(Runtime, TimeoutStopsTheWaitingButNotTheWork) {
  runtime::Runtime rt(2, 2);
  auto finished = std::make_shared<std::atomic<bool>>(false);
  auto started = std::chrono::steady_clock::now();
  auto outcome = runtime::block_on(rt, runtime::timeout(50ms, runtime::spawn_blocking(rt, [finished] {
                                                          std::this_thread::sleep_for(400ms);
                                                          finished->store(true);
                                                          return 7;
                                                        })));
  auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_FALSE(outcome.has_value());
  EXPECT_LT(waited, 300ms);
  EXPECT_FALSE(finished->load());
  std::this_thread::sleep_for(600ms);
  EXPECT_TRUE(finished->load());

  auto in_time = runtime::block_on(rt, runtime::timeout(2s, runtime::spawn_blocking(rt, [] { return 3; })));
  ASSERT_TRUE(in_time.has_value());
  EXPECT_EQ(in_time->value(), 3);
}

TEST(Runtime, SpawnedTaskThatThrowsIsLoggedNotFatal) {
  logging::Capture capture;
  std::atomic<bool> ran{false};
  runtime::Runtime rt(2, 1);
  runtime::spawn(rt, []() -> runtime::Task<void> {
    co_await runtime::sleep(1ms);
    throw std::runtime_error("task failure");
  }());
  // A parameter, not a capture: the coroutine outlives the lambda object,
  // and only its parameters are kept in its frame.
  runtime::spawn(rt, [](std::atomic<bool>& flag) -> runtime::Task<void> {
    co_await runtime::sleep(20ms);
    flag = true;
  }(ran));
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(ran.load());
  auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "task panicked: task failure");
}

TEST(Runtime, DetachedBlockingJobRunsAndAThrowIsLogged) {
  logging::Capture capture;
  runtime::Runtime rt(1, 1);
  std::promise<void> ran;
  runtime::detach_blocking(rt, [] { throw std::runtime_error("detached failure"); });
  runtime::detach_blocking(rt, [&ran] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(2s), std::future_status::ready) << "the pool survives a throwing job";
  rt.stop();
  EXPECT_EQ(capture.lines(), std::vector<std::string>{"blocking task failed: detached failure"});
}

TEST(Runtime, StopJoinsWithTasksStillSleeping) {
  auto rt = std::make_unique<runtime::Runtime>(2, 2);
  runtime::spawn(*rt, []() -> runtime::Task<void> { co_await runtime::sleep(1h); }());
  rt->stop();
  rt.reset();
  SUCCEED();
}

}  // namespace
