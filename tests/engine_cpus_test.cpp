// How many threads the engines compute with: the CPUs the process may use, less the busy ones.
#include "engine_cpus.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using engine_runtime::choose_threads;
using engine_runtime::kFormatterGenerationWhenNoneFree;
using engine_runtime::kFormatterPromptWhenNoneFree;
using engine_runtime::kWhisperWhenNoneFree;

// Each case expects the thread count for a mask of usable CPUs and their busy shares. In "half of
// 8 busy", the shares sum to 4, so 4 are free and 4 threads are expected. Eight CPUs at 0.05 still
// expect 8. Eight at 0.97 sum to 7.76 and count as none free. Only when none is free does
// when_none_free decide the count.
TEST(EngineCpus, ThreadsAreTheFreeUsableCpusOrAShareWhenNoneIsFree) {
  struct Case {
    const char* what;
    int usable;
    std::vector<double> busy;
    int threads;
    // Cases that leave this at 0 expect one thread when every CPU is busy.
    double when_none_free = 0;
  };
  // Where none is free, the expected counts follow the share. The generation constant gives 4 of
  // 8, Whisper gives 6 of 8 and 3 of 4, and the prompt constant gives 32 of 8. A share of 5.0 on 4
  // CPUs expects 16, the same as four per CPU. Every idle case expects at most 8.
  const std::vector<Case> cases{
      {"idle machine of 8", 8, std::vector<double>(8, 0.0), 8},
      {"idle machine of 16: at most 8", 16, std::vector<double>(16, 0.0), 8},
      {"idle machine of 2", 2, {0.0, 0.0}, 2},
      {"one CPU", 1, {0.0}, 1},
      {"every CPU busy: one thread still", 8, std::vector<double>(8, 1.0), 1},
      {"half of 8 busy", 8, {1, 1, 1, 1, 0, 0, 0, 0}, 4},
      {"three of 4 busy", 4, {1, 1, 1, 0}, 1},
      {"short bursts on every CPU leave them free", 8, std::vector<double>(8, 0.05), 8},
      {"load spread thinly still adds up", 8, std::vector<double>(8, 0.5), 4},
      {"a quota below the mask caps the count", 2, std::vector<double>(8, 0.0), 2},
      {"a quota with busy CPUs: the smaller", 3, {1, 1, 1, 1, 1, 1, 0, 0}, 2},
      {"shares out of range are clamped", 8, {-1, 2, 0, 0, 0, 0, 0, 0}, 7},
      {"no reading: the usable count", 6, {}, 6},
      {"the formatter, every CPU busy: half, each sharing a core alike", 8, std::vector<double>(8, 1.0), 4,
       kFormatterGenerationWhenNoneFree},
      {"the formatter, one CPU free: that one alone", 8, {1, 1, 1, 1, 1, 1, 1, 0}, 1, kFormatterGenerationWhenNoneFree},
      {"two free: those two, never free and shared cores mixed", 8, {1, 1, 1, 1, 1, 1, 0, 0}, 2,
       kWhisperWhenNoneFree},
      {"half busy: the free half", 8, {1, 1, 1, 1, 0, 0, 0, 0}, 4, kWhisperWhenNoneFree},
      {"thin load that adds up to every CPU counts as none free", 8, std::vector<double>(8, 0.97), 4,
       kFormatterGenerationWhenNoneFree},
      {"whisper, every CPU busy: three quarters", 8, std::vector<double>(8, 1.0), 6, kWhisperWhenNoneFree},
      {"whisper, every CPU of 4 busy", 4, {1, 1, 1, 1}, 3, kWhisperWhenNoneFree},
      {"the formatter on 3 busy CPUs: one", 3, {1, 1, 1}, 1, kFormatterGenerationWhenNoneFree},
      {"a share of 16 busy CPUs: of the 8 at most", 16, std::vector<double>(16, 1.0), 4, kFormatterGenerationWhenNoneFree},
      {"a quota of 3 with every CPU of the mask busy", 3, std::vector<double>(8, 1.0), 2, kWhisperWhenNoneFree},
      {"the formatter's prompt, every CPU busy: four threads a CPU", 8, std::vector<double>(8, 1.0), 32,
       kFormatterPromptWhenNoneFree},
      {"the formatter's prompt on 4 busy CPUs", 4, {1, 1, 1, 1}, 16, kFormatterPromptWhenNoneFree},
      {"the formatter's prompt on 16 busy CPUs: four for each of the 8 at most", 16, std::vector<double>(16, 1.0),
       32, kFormatterPromptWhenNoneFree},
      {"a share past four is four", 4, {1, 1, 1, 1}, 16, 5.0},
      {"the formatter's prompt, two free: those two, as generation", 8, {1, 1, 1, 1, 1, 1, 0, 0}, 2,
       kFormatterPromptWhenNoneFree},
  };
  // Streaming c.what names the failing case, since all cases share one test.
  for (const Case& c : cases) EXPECT_EQ(choose_threads(c.usable, c.busy, c.when_none_free), c.threads) << c.what;
}

// least_busy returns the n least busy CPUs in their order in the list. Ties go to the earlier CPU,
// an n past the size gives every CPU, and an n of 0 gives none.
TEST(EngineCpus, TheLeastBusyCpusInTheirOrder) {
  const std::vector<int> cpus{2, 3, 5, 8};
  // The two lowest shares are 0.2 and 0.5, on CPUs 3 and 8.
  EXPECT_EQ(engine_runtime::least_busy(cpus, std::vector<double>{0.9, 0.2, 1.0, 0.5}, 2), (std::vector<int>{3, 8}));
  EXPECT_EQ(engine_runtime::least_busy(cpus, std::vector<double>(4, 1.0), 2), (std::vector<int>{2, 3}))
      << "alike: the first";
  EXPECT_EQ(engine_runtime::least_busy(cpus, std::vector<double>{0.9, 0.2, 1.0, 0.5}, 9), cpus);
  EXPECT_EQ(engine_runtime::least_busy(cpus, std::vector<double>{0.9, 0.2, 1.0, 0.5}, 0), std::vector<int>{});
}

// The aggregate "cpu" line and the intr and ctxt lines are expected to be skipped, leaving cpu0,
// cpu1 and cpu3.
TEST(EngineCpus, ProcStatReadingsGiveEachCpusBusyShare) {
  const std::string before =
      "cpu  400 0 100 1500 0 0 0 0 0 0\n"
      "cpu0 100 0 0 100 0 0 0 0 0 0\n"
      "cpu1 100 0 50 1000 50 0 0 0 0 0\n"
      "cpu3 0 0 0 7 0 0 0 0 0 0\n"
      "intr 12345 0 0\n"
      "ctxt 999\n";
  const std::string after =
      "cpu  900 0 100 1600 0 0 0 0 0 0\n"
      "cpu0 120 0 0 100 0 0 0 0 0 0\n"        // 20 ticks, all busy
      "cpu1 100 0 55 1010 55 0 0 5 0 0\n"     // 25 ticks: 15 idle or waiting, 10 system or stolen
      "cpu2 10 0 0 10 0 0 0 0 0 0\n"          // not in the first reading
      "cpu3 0 0 0 7 0 0 0 0 0 0\n";           // counted nothing
  const auto a = engine_runtime::parse_proc_stat(before), b = engine_runtime::parse_proc_stat(after);
  ASSERT_EQ(a.size(), 3u);
  // For cpu1, idle is the idle field plus iowait: 1000 + 50 = 1050.
  EXPECT_EQ(a.at(1).idle, 1050u);
  // The total sums the counters: 100 + 50 + 1000 + 50 = 1200.
  EXPECT_EQ(a.at(1).total, 1200u);
  const std::vector<int> cpus{0, 1, 2, 3, 9};
  // The shares come back in the order of cpus, including CPUs missing from either reading.
  const auto busy = engine_runtime::busy_fractions(a, b, cpus);
  ASSERT_EQ(busy.size(), 5u);
  EXPECT_DOUBLE_EQ(busy[0], 1.0);
  // For cpu1, the total rises 1200 to 1225 (25 ticks) and idle rises 1050 to 1065 (15 ticks), so
  // 10/25 = 0.4.
  EXPECT_DOUBLE_EQ(busy[1], 0.4);
  EXPECT_DOUBLE_EQ(busy[2], 0.0);
  // Neither counter moved for cpu3, so no ticks give a share of 0 rather than a division by zero.
  EXPECT_DOUBLE_EQ(busy[3], 0.0);
  // CPU 9 is in neither reading.
  EXPECT_DOUBLE_EQ(busy[4], 0.0);
}

// cpu.max holds a quota and a period, and the quota in CPUs is their ratio: 200000/100000 = 2.0.
// "max", an empty text or a non-number gives no quota. The older pair reads the same way, with -1
// or 0 meaning none.
TEST(EngineCpus, ControlGroupQuotasInBothFormats) {
  EXPECT_EQ(engine_runtime::quota_from_cpu_max("max 100000\n"), std::nullopt);
  EXPECT_EQ(engine_runtime::quota_from_cpu_max("200000 100000\n"), 2.0);
  EXPECT_EQ(engine_runtime::quota_from_cpu_max("50000 100000"), 0.5);
  EXPECT_EQ(engine_runtime::quota_from_cpu_max(""), std::nullopt);
  EXPECT_EQ(engine_runtime::quota_from_cpu_max("lots 100000"), std::nullopt);
  EXPECT_EQ(engine_runtime::quota_from_cfs("-1\n", "100000\n"), std::nullopt);
  EXPECT_EQ(engine_runtime::quota_from_cfs("350000\n", "100000\n"), 3.5);
  EXPECT_EQ(engine_runtime::quota_from_cfs("0", "100000"), std::nullopt);

  EXPECT_EQ(engine_runtime::usable_cpus(8, std::nullopt), 8);
  // The count is the smaller of the mask and the quota rounded down: 3.5 gives 3.
  EXPECT_EQ(engine_runtime::usable_cpus(8, 3.5), 3);
  EXPECT_EQ(engine_runtime::usable_cpus(8, 2.0), 2);
  EXPECT_EQ(engine_runtime::usable_cpus(2, 6.0), 2);
  // It never drops below one, even for a quota of 0.5 or an empty mask.
  EXPECT_EQ(engine_runtime::usable_cpus(8, 0.5), 1);
  EXPECT_EQ(engine_runtime::usable_cpus(0, std::nullopt), 1);
}

// With no controller named, the unified line "0::" and the cgroup2 mount are used. A named
// controller matches the line and the cgroup mount whose options list it. The folders run from the
// group itself up to the mount point.
TEST(EngineCpus, ControlGroupFoldersFromTheProcessesOwnFiles) {
  const std::string mountinfo =
      "22 1 0:21 / /proc rw,nosuid - proc proc rw\n"
      "30 25 0:26 / /sys/fs/cgroup/unified rw,nosuid shared:9 - cgroup2 cgroup2 rw,nsdelegate\n"
      "31 25 0:27 / /sys/fs/cgroup/cpu,cpuacct rw,nosuid shared:10 - cgroup cgroup rw,cpu,cpuacct\n"
      "32 25 0:28 /box /sys/fs/cgroup/cpuset rw - cgroup cgroup rw,cpuset\n";
  const std::string hybrid =
      "4:cpuset:/box/inner\n"
      "3:cpu,cpuacct:/user.slice/app.scope\n"
      "0::/user.slice/user-1000.slice/app.scope\n";
  using V = std::vector<std::string>;
  EXPECT_EQ(engine_runtime::cgroup_dirs(hybrid, mountinfo, ""),
            (V{"/sys/fs/cgroup/unified/user.slice/user-1000.slice/app.scope",
               "/sys/fs/cgroup/unified/user.slice/user-1000.slice", "/sys/fs/cgroup/unified/user.slice",
               "/sys/fs/cgroup/unified"}));
  EXPECT_EQ(engine_runtime::cgroup_dirs(hybrid, mountinfo, "cpu"),
            (V{"/sys/fs/cgroup/cpu,cpuacct/user.slice/app.scope", "/sys/fs/cgroup/cpu,cpuacct/user.slice",
               "/sys/fs/cgroup/cpu,cpuacct"}));
  // A mount of part of the hierarchy shows the group below its root.
  EXPECT_EQ(engine_runtime::cgroup_dirs(hybrid, mountinfo, "cpuset"),
            (V{"/sys/fs/cgroup/cpuset/inner", "/sys/fs/cgroup/cpuset"}));
  // A container's own root, and hierarchies that are not there.
  EXPECT_EQ(engine_runtime::cgroup_dirs("0::/\n", mountinfo, ""), (V{"/sys/fs/cgroup/unified"}));
  // No line or mount lists "memory", so there is no folder.
  EXPECT_EQ(engine_runtime::cgroup_dirs(hybrid, mountinfo, "memory"), V{});
  // Without a cgroup2 mount, the unified group has nowhere to be found.
  EXPECT_EQ(engine_runtime::cgroup_dirs("0::/a\n", "22 1 0:21 / /proc rw - proc proc rw\n", ""), V{});
}

// The real affinity mask, narrowed for one thread: what it may run on is what it counts.
TEST(EngineCpus, TheAffinityMaskIsWhatCounts) {
  // This is the mask of the calling thread. Its last CPU is used below to narrow a second thread.
  const auto all = engine_runtime::affinity_cpus();
  ASSERT_FALSE(all.empty());
  std::vector<int> seen;
  int usable = 0, for_job = 0;
  std::thread narrowed([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(all.back(), &one);
    // With pid 0, sched_setaffinity narrows only this new thread. If narrowing fails, the thread
    // returns and seen stays empty, so the check below fails.
    if (sched_setaffinity(0, sizeof one, &one) != 0) return;
    seen = engine_runtime::affinity_cpus();
    usable = engine_runtime::usable_threads();
    for_job = engine_runtime::threads_for_job(kFormatterGenerationWhenNoneFree);
  });
  narrowed.join();
  EXPECT_EQ(seen, std::vector<int>{all.back()});
  EXPECT_EQ(usable, 1);
  EXPECT_EQ(for_job, 1);

  // Back on the unnarrowed thread, the count is bounded by its mask and by kMaxThreads.
  const int whole = engine_runtime::usable_threads();
  EXPECT_GE(whole, 1);
  EXPECT_LE(whole, std::min<int>(static_cast<int>(all.size()), engine_runtime::kMaxThreads));
  const int job = engine_runtime::threads_for_job(kWhisperWhenNoneFree);
  EXPECT_GE(job, 1);
  // A job's threads never exceed the usable count.
  EXPECT_LE(job, whole);
}

}  // namespace
