#include "runtime/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>

#include "logging.h"
#include "support/eventually.h"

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
  // The job holds until the test lets it go, so the time-out can only come
  // back first if it really stops the waiting; the bounded hold keeps a broken
  // time-out from hanging the suite (it then fails on the outcome instead).
  auto release = std::make_shared<std::promise<void>>();
  auto released = release->get_future().share();
  auto started = std::make_shared<std::promise<void>>();
  auto finished = std::make_shared<std::promise<void>>();
  auto outcome = runtime::block_on(rt, runtime::timeout(50ms, runtime::spawn_blocking(rt, [=] {
                                                          started->set_value();
                                                          released.wait_for(30s);
                                                          finished->set_value();
                                                          return 7;
                                                        })));
  EXPECT_FALSE(outcome.has_value());
  EXPECT_EQ(started->get_future().wait_for(10s), std::future_status::ready) << "the job was run";
  auto done = finished->get_future();
  EXPECT_EQ(done.wait_for(0s), std::future_status::timeout) << "the time-out came back while the job still ran";
  release->set_value();
  EXPECT_EQ(done.wait_for(10s), std::future_status::ready) << "the abandoned job runs to its end";

  auto in_time = runtime::block_on(rt, runtime::timeout(10s, runtime::spawn_blocking(rt, [] { return 3; })));
  ASSERT_TRUE(in_time.has_value());
  EXPECT_EQ(in_time->value(), 3);
}

TEST(Runtime, SpawnedTaskThatThrowsIsLoggedNotFatal) {
  logging::Capture capture;
  std::promise<void> ran;
  runtime::Runtime rt(2, 1);
  runtime::spawn(rt, []() -> runtime::Task<void> {
    co_await runtime::sleep(1ms);
    throw std::runtime_error("task failure");
  }());
  // A parameter, not a capture: the coroutine outlives the lambda object,
  // and only its parameters are kept in its frame.
  runtime::spawn(rt, [](std::promise<void>& ran) -> runtime::Task<void> {
    co_await runtime::sleep(20ms);
    ran.set_value();
  }(ran));
  EXPECT_EQ(ran.get_future().wait_for(10s), std::future_status::ready) << "the runtime survives a throwing task";
  EXPECT_TRUE(testing_support::eventually([&] { return !capture.lines().empty(); }, 10s));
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
