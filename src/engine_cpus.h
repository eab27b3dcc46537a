#pragma once
// How many threads an engine job computes with. ggml meets its threads at a barrier after every
// operation, so a thread without a core of its own holds up all the others: the count is the
// CPUs this process may run on (its affinity mask, capped by a CPU quota of its control group),
// less those that other programs keep busy at the moment the job starts.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace engine_runtime {

// Never more threads than this, however many CPUs are free: past it the decoders, bound by
// memory bandwidth, gain nothing.
inline constexpr int kMaxThreads = 8;

// Cumulative times of one CPU, in clock ticks, as /proc/stat counts them.
struct CpuTimes {
  uint64_t idle = 0;   // idle and waiting for I/O
  uint64_t total = 0;  // every column
};

// The per-CPU lines ("cpuN ...") of /proc/stat, by CPU number; the summary line is skipped.
std::map<int, CpuTimes> parse_proc_stat(std::string_view text);

// The share of each of `cpus` that was busy between two readings of /proc/stat (0 idle, 1 busy);
// a CPU missing from either reading, or that counted no time, is taken as idle.
std::vector<double> busy_fractions(const std::map<int, CpuTimes>& before, const std::map<int, CpuTimes>& after,
                                   std::span<const int> cpus);

// The CPUs a control group's quota amounts to: cgroup v2's cpu.max ("QUOTA PERIOD", "max PERIOD"
// for none) or cgroup v1's cpu.cfs_quota_us and cpu.cfs_period_us (-1 for none). None without a
// quota or when the text is not understood.
std::optional<double> quota_from_cpu_max(std::string_view cpu_max);
std::optional<double> quota_from_cfs(std::string_view quota_us, std::string_view period_us);

// The folders of the control group that /proc/self/cgroup (`self_cgroup`) names and of every group
// above it, innermost first, as /proc/self/mountinfo (`mountinfo`) mounts them: of the unified v2
// hierarchy when `controller` is empty, else of the v1 hierarchy with that controller. None when
// it is not mounted.
std::vector<std::string> cgroup_dirs(std::string_view self_cgroup, std::string_view mountinfo,
                                     std::string_view controller);

// The whole CPUs that `affinity` CPUs under `quota` amount to: at least one.
int usable_cpus(int affinity, std::optional<double> quota);

// The threads for a job that may use `usable` CPUs, where `busy` holds the busy share of each CPU
// of the affinity mask just before the job: the CPUs left free, at most `usable` and kMaxThreads,
// or, when none is, the share `when_none_free` of those (rounded down, at most
// kMostShareWhenNoneFree of them); at least one.
// ggml meets its threads at a barrier after every operation, so a job never mixes threads on
// free cores with threads on cores another program holds: the first wait at every barrier for the
// second, spinning away the time those need, and the job collapses (measured in docs/engines.md).
// Where no core is free every thread shares one alike, and several such threads beat one.
int choose_threads(int usable, std::span<const double> busy, double when_none_free = 0);

// The CPUs of `busy` (the busy share of each, as above) that count as free for a job.
int free_cpus(std::span<const double> busy);

// The `count` CPUs of `cpus` whose share in `busy` (of each of `cpus`) is the smallest, in the
// order of `cpus`; all of them when there are no more.
std::vector<int> least_busy(std::span<const int> cpus, std::span<const double> busy, int count);

// This process's view: the CPUs of its affinity mask (in order), and its control group's quota.
std::vector<int> affinity_cpus();
// Lets the calling thread run on `cpus` (as `affinity_cpus` gives them) again; false when the
// kernel refuses.
bool set_affinity_cpus(std::span<const int> cpus);
std::optional<double> cgroup_quota();

// The CPUs this process may use, at most kMaxThreads: the count before load is looked at, for a
// pool fixed once for the life of a loaded model.
int usable_threads();

// The share of its CPUs each engine takes when none is free. The formatter's generation, several
// hundred barriers a token over little work each, gains up to half of them, whisper's larger
// operations three quarters. The formatter's prompt, the same barriers over a hundred tokens'
// worth of matrix products, gains from four threads a CPU: where every CPU is shared, the
// scheduler gives each thread its turn beside the other programs' threads, so that k threads a CPU
// get k/(k+1) of it beside one other program, and one a CPU collapsed at the barriers (measured in
// docs/engines.md). Not where a quota binds: a thread beyond the quota only waits for its next
// period.
inline constexpr double kFormatterGenerationWhenNoneFree = 0.5;
inline constexpr double kFormatterPromptWhenNoneFree = 4.0;
inline constexpr double kWhisperWhenNoneFree = 0.75;
inline constexpr double kMostShareWhenNoneFree = 4.0;

// What a job starting now may use: `usable_threads`, and the busy share of each CPU of the affinity
// mask over a short window (it sleeps for it); `busy` is empty when /proc/stat cannot be read.
struct CpuLoad {
  int usable = 1;
  std::vector<int> cpus;     // the affinity mask's CPUs, in order
  std::vector<double> busy;  // of each of `cpus`
  bool quota_binds = false;  // a quota of the control group holds `usable` below the mask's CPUs
};
CpuLoad measure_load();

// The threads for a job starting now: `usable_threads` less the CPUs other programs keep busy,
// measured over a short window (it sleeps for it), as `choose_threads` shares them out.
int threads_for_job(double when_none_free);

}  // namespace engine_runtime
