#include "runtime/runtime.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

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

std::string this_thread_name() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

// An engine's jobs, handed over at once from several tasks, run one at a time on its one thread,
// whichever pool thread is free: what the engine allocates stays with that thread.
TEST(Runtime, EachEngineRunsItsJobsOneAtATimeOnAThreadOfItsOwn) {
  runtime::Runtime rt(2, 4);
  struct Seen {
    std::mutex mu;
    std::set<std::pair<std::string, std::thread::id>> threads;
    std::atomic<int> running{0}, most{0}, done{0};
  };
  auto seen = std::make_shared<Seen>();
  constexpr int kJobs = 12;
  auto job = [](std::shared_ptr<Seen> seen, runtime::Runtime& rt, runtime::Lane lane) -> runtime::Task<void> {
    auto work = [seen] {
      const int now = ++seen->running;
      for (int most = seen->most; now > most && !seen->most.compare_exchange_weak(most, now);) {
      }
      {
        std::lock_guard lock(seen->mu);
        seen->threads.emplace(this_thread_name(), std::this_thread::get_id());
      }
      std::this_thread::sleep_for(2ms);  // long enough for another job to overlap, were it allowed
      --seen->running;
    };
    (void)co_await runtime::spawn_on_lane(rt, lane, work);
    ++seen->done;
  };
  for (int i = 0; i < kJobs; ++i) runtime::spawn(rt, job(seen, rt, runtime::Lane::Speech));
  ASSERT_TRUE(testing_support::eventually([&] { return seen->done == kJobs; }, 20s));
  EXPECT_EQ(seen->most, 1) << "two jobs of one engine ran at once";
  ASSERT_EQ(seen->threads.size(), 1u);
  EXPECT_EQ(seen->threads.begin()->first, "rt-speech");
  const auto speech = seen->threads.begin()->second;

  // The formatter's thread is another one, with jobs that do not wait for the speech engine's.
  seen->threads.clear();
  for (int i = 0; i < kJobs; ++i) runtime::spawn(rt, job(seen, rt, runtime::Lane::Formatter));
  ASSERT_TRUE(testing_support::eventually([&] { return seen->done == 2 * kJobs; }, 20s));
  ASSERT_EQ(seen->threads.size(), 1u);
  EXPECT_EQ(seen->threads.begin()->first, "rt-formatter");
  EXPECT_NE(seen->threads.begin()->second, speech);

  // A throwing job is reported as on the blocking pool, and the thread goes on.
  auto thrown = runtime::block_on(
      rt, runtime::spawn_on_lane(rt, runtime::Lane::Speech, []() -> int { throw std::runtime_error("boom"); }));
  EXPECT_EQ(thrown, fail("blocking task failed: boom"));
  EXPECT_EQ(runtime::block_on(rt, runtime::spawn_on_lane(rt, runtime::Lane::Speech, [] { return this_thread_name(); })),
            "rt-speech");
}

TEST(Runtime, StopJoinsWithTasksStillSleeping) {
  auto rt = std::make_unique<runtime::Runtime>(2, 2);
  runtime::spawn(*rt, []() -> runtime::Task<void> { co_await runtime::sleep(1h); }());
  rt->stop();
  rt.reset();
  SUCCEED();
}

}  // namespace
