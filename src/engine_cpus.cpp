/*
 * Works out how many threads an engine job may use from what Linux exposes: the affinity mask
 * through sched_getaffinity, a control group's CPU quota found through /proc/self/cgroup and
 * /proc/self/mountinfo, and the current load from two /proc/stat readings taken 40 ms apart. The
 * parsers take text instead of reading files, so file reading happens only in affinity_cpus,
 * cgroup_quota and measure_load. measure_load gathers the usable count, the mask and each CPU's
 * busy share, and choose_threads turns those into a count.
 */
#include "engine_cpus.h"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

namespace engine_runtime {
namespace {

// Long enough for /proc/stat's 10 ms ticks to tell a busy CPU from an idle one, short beside
// the second or more a job takes.
constexpr auto kLoadWindow = std::chrono::milliseconds(40);

// Trims trailing newlines and spaces and leading spaces, then requires the whole rest to be one
// number: "100000\n" gives 100000, while "max" or "12a" gives none. A leading minus parses, so
// "-1" gives -1 and callers reject it.
std::optional<int64_t> to_int(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Splits on single spaces only, tabs being part of a field; runs of spaces give no empty fields,
// so "cpu0  5 6" gives "cpu0", "5" and "6".
std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  for (size_t at = 0; at < line.size();) {
    const size_t start = line.find_first_not_of(' ', at);
    if (start == std::string_view::npos) break;
    const size_t end = std::min(line.find(' ', start), line.size());
    out.push_back(line.substr(start, end - start));
    at = end;
  }
  return out;
}

// A final newline adds no empty last line, but an empty line in the middle stays: "a\n\nb\n" gives
// "a", "" and "b".
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find('\n', at), text.size());
    out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// Exact match of one item in a comma list: "cpu,cpuacct" contains "cpu" but not "cpuac". The <=
// bound makes an empty list hold one empty item.
bool has_item(std::string_view list, std::string_view item) {
  for (size_t at = 0; at <= list.size();) {
    const size_t end = std::min(list.find(',', at), list.size());
    if (list.substr(at, end - at) == item) return true;
    at = end + 1;
  }
  return false;
}

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// An empty set of the CPUs below `size`, for the kernel's affinity calls.
struct CpuSet {
  // CPU_ALLOC_SIZE gives the byte count the _S macros and the affinity calls need for `size` CPUs;
  // the unique_ptr hands the set to CPU_FREE when the CpuSet goes away.
  explicit CpuSet(int size) : set(CPU_ALLOC(size)), bytes(CPU_ALLOC_SIZE(size)) { CPU_ZERO_S(bytes, set.get()); }
  struct Free {
    void operator()(cpu_set_t* s) const { CPU_FREE(s); }
  };
  std::unique_ptr<cpu_set_t, Free> set;
  size_t bytes;
};

}  // namespace

// The summary line "cpu" fails the length check, and "cpu12 ..." is stored under 12; a line whose
// suffix is not a non-negative number is skipped, and a repeated CPU number keeps its last line.
std::map<int, CpuTimes> parse_proc_stat(std::string_view text) {
  std::map<int, CpuTimes> out;
  for (std::string_view line : lines(text)) {
    const auto f = fields(line);
    if (f.empty() || f[0].size() <= 3 || f[0].substr(0, 3) != "cpu") continue;
    const auto cpu = to_int(f[0].substr(3));
    if (!cpu || *cpu < 0) continue;
    CpuTimes times;
    // user nice system idle iowait irq softirq steal guest guest_nice; guest time is already
    // inside user and nice.
    for (size_t i = 1; i < f.size() && i <= 8; ++i) {
      const auto v = to_int(f[i]);
      if (!v || *v < 0) break;
      times.total += static_cast<uint64_t>(*v);
      if (i == 4 || i == 5) times.idle += static_cast<uint64_t>(*v);
    }
    out[static_cast<int>(*cpu)] = times;
  }
  return out;
}

// Aligned with `cpus`, one share each. Example: total rose by 400 ticks and idle by 100, so the
// share is 1 - 100/400 = 0.75.
std::vector<double> busy_fractions(const std::map<int, CpuTimes>& before, const std::map<int, CpuTimes>& after,
                                   std::span<const int> cpus) {
  std::vector<double> out;
  for (int cpu : cpus) {
    const auto a = before.find(cpu), b = after.find(cpu);
    if (a == before.end() || b == after.end() || b->second.total <= a->second.total) {
      out.push_back(0.0);
      continue;
    }
    const double total = static_cast<double>(b->second.total - a->second.total);
    // An idle count that went backwards is taken as no idle time, so such a CPU counts as fully
    // busy.
    const double idle = b->second.idle >= a->second.idle ? static_cast<double>(b->second.idle - a->second.idle) : 0.0;
    out.push_back(std::clamp(1.0 - idle / total, 0.0, 1.0));
  }
  return out;
}

// Only the first line is read: "200000 100000" gives 2.0 CPUs, "50000 100000" gives 0.5, and "max
// 100000" or a line with more or fewer fields gives none.
std::optional<double> quota_from_cpu_max(std::string_view cpu_max) {
  const auto f = fields(lines(cpu_max).empty() ? std::string_view{} : lines(cpu_max).front());
  if (f.size() != 2 || f[0] == "max") return std::nullopt;
  const auto quota = to_int(f[0]), period = to_int(f[1]);
  if (!quota || !period || *quota <= 0 || *period <= 0) return std::nullopt;
  return static_cast<double>(*quota) / static_cast<double>(*period);
}

std::optional<double> quota_from_cfs(std::string_view quota_us, std::string_view period_us) {
  const auto quota = to_int(quota_us), period = to_int(period_us);
  if (!quota || !period || *quota <= 0 || *period <= 0) return std::nullopt;
  return static_cast<double>(*quota) / static_cast<double>(*period);
}

// The quota is rounded down, and 1e-9 keeps a quotient like 1.9999999999 at 2; affinity 8 under
// quota 2.5 gives 2, and quota 0.5 gives 0, raised to 1.
int usable_cpus(int affinity, std::optional<double> quota) {
  int cpus = std::max(affinity, 1);
  // A thread beyond the quota only waits for the group's next period.
  if (quota) cpus = std::min(cpus, static_cast<int>(std::floor(*quota + 1e-9)));
  return std::max(cpus, 1);
}

int free_cpus(std::span<const double> busy) {
  double taken = 0;
  for (double b : busy) taken += std::clamp(b, 0.0, 1.0);
  // A CPU counts as taken only once it is mostly busy: a short burst of other work in the window
  // leaves it to the job.
  return std::max(static_cast<int>(busy.size()) - static_cast<int>(std::floor(taken + 0.5)), 0);
}

// stable_sort keeps equal shares in their original order, a missing share counts as 0, and a
// negative count chooses none; the chosen indices are sorted back so the CPUs come out in the
// order of `cpus`.
std::vector<int> least_busy(std::span<const int> cpus, std::span<const double> busy, int count) {
  std::vector<size_t> order(cpus.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  const auto share = [&](size_t i) { return i < busy.size() ? busy[i] : 0.0; };
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return share(a) < share(b); });
  order.resize(std::min(order.size(), static_cast<size_t>(std::max(count, 0))));
  std::sort(order.begin(), order.end());
  std::vector<int> chosen;
  for (size_t i : order) chosen.push_back(cpus[i]);
  return chosen;
}

// An empty `busy` means no load reading, so all usable threads are given. Example: usable 6 with 5
// of 8 CPUs free gives 5; with none free and share 0.5 it gives 3, and with share 4.0 it gives 24,
// above kMaxThreads.
int choose_threads(int usable, std::span<const double> busy, double when_none_free) {
  const int most = std::clamp(usable, 1, kMaxThreads);
  if (busy.empty()) return most;
  const int free = free_cpus(busy);
  if (free <= 0) {
    const double share = std::clamp(when_none_free, 0.0, kMostShareWhenNoneFree);
    return std::max(static_cast<int>(std::floor(most * share)), 1);
  }
  return std::min(free, most);
}

// Tries masks of CPU_SETSIZE CPUs, doubling on any failure up to 65536; pid 0 means the calling
// thread. The result is empty only when every size fails.
std::vector<int> affinity_cpus() {
  std::vector<int> cpus;
  for (int size = CPU_SETSIZE; size <= (1 << 16); size *= 2) {
    CpuSet mask(size);
    if (sched_getaffinity(0, mask.bytes, mask.set.get()) != 0) continue;  // EINVAL: the kernel has more CPUs
    for (int cpu = 0; cpu < size; ++cpu) {
      if (CPU_ISSET_S(cpu, mask.bytes, mask.set.get())) cpus.push_back(cpu);
    }
    return cpus;
  }
  return cpus;
}

bool set_affinity_cpus(std::span<const int> cpus) {
  if (cpus.empty()) return false;
  // The mask is sized to the highest listed CPU plus one; negative numbers are skipped rather than
  // set.
  CpuSet mask(*std::max_element(cpus.begin(), cpus.end()) + 1);
  for (int cpu : cpus) {
    if (cpu >= 0) CPU_SET_S(cpu, mask.bytes, mask.set.get());
  }
  return sched_setaffinity(0, mask.bytes, mask.set.get()) == 0;
}

// When several lines of /proc/self/cgroup match, the last one's path is used. Example:
// "0::/user.slice/app" with a cgroup2 mount at /sys/fs/cgroup whose root is "/" gives
// "/sys/fs/cgroup/user.slice/app", "/sys/fs/cgroup/user.slice", then "/sys/fs/cgroup".
std::vector<std::string> cgroup_dirs(std::string_view self_cgroup, std::string_view mountinfo,
                                     std::string_view controller) {
  // "ID:CONTROLLERS:PATH"; v2's line has ID 0 and no controllers.
  std::optional<std::string> path;
  for (std::string_view line : lines(self_cgroup)) {
    const size_t a = line.find(':'), b = line.find(':', a + 1);
    if (a == std::string_view::npos || b == std::string_view::npos) continue;
    const std::string_view controllers = line.substr(a + 1, b - a - 1);
    if (controller.empty() ? controllers.empty() : has_item(controllers, controller)) {
      path = std::string(line.substr(b + 1));
    }
  }
  if (!path) return {};
  // "ID PARENT DEV ROOT MOUNTPOINT OPTIONS [TAGS...] - TYPE SOURCE SUPEROPTIONS".
  for (std::string_view line : lines(mountinfo)) {
    const auto f = fields(line);
    const auto dash = std::find(f.begin(), f.end(), "-");
    // ROOT and MOUNTPOINT need fields 3 and 4, and TYPE, SOURCE and SUPEROPTIONS need three fields
    // after the dash.
    if (f.size() < 5 || dash == f.end() || f.end() - dash < 4) continue;
    const std::string_view type = *(dash + 1), options = *(dash + 3);
    if (controller.empty() ? type != "cgroup2" : type != "cgroup" || !has_item(options, controller)) continue;
    // The group's path is relative to the hierarchy's root; the mount shows it from ROOT on.
    const std::string root(f[3]);
    std::string rel = *path;
    if (root != "/") {
      // A group outside this mount's root is not reachable through it, so the next mount is tried;
      // with root "/docker/abc", the path "/docker/abc/x" becomes "/x".
      if (rel.rfind(root, 0) != 0) continue;
      rel = rel.substr(root.size());
    }
    // Turning "/" into empty keeps the mountpoint free of a trailing slash and makes the loop
    // below stop after it.
    if (rel == "/") rel.clear();
    std::vector<std::string> dirs;
    for (;;) {
      dirs.push_back(std::string(f[4]) + rel);
      if (rel.empty()) break;
      rel = rel.substr(0, rel.find_last_of('/'));
    }
    return dirs;
  }
  return {};
}

// The smallest quota found at any level of either hierarchy; none when a /proc file cannot be read
// or no level sets a quota.
std::optional<double> cgroup_quota() {
  const auto self = read_file("/proc/self/cgroup"), mounts = read_file("/proc/self/mountinfo");
  if (!self || !mounts) return std::nullopt;
  std::optional<double> lowest;
  auto keep = [&](std::optional<double> q) {
    if (q && (!lowest || *q < *lowest)) lowest = q;
  };
  // A quota anywhere above the group limits it too.
  for (const auto& dir : cgroup_dirs(*self, *mounts, "")) {
    if (auto text = read_file(dir + "/cpu.max")) keep(quota_from_cpu_max(*text));
  }
  for (const auto& dir : cgroup_dirs(*self, *mounts, "cpu")) {
    const auto quota = read_file(dir + "/cpu.cfs_quota_us"), period = read_file(dir + "/cpu.cfs_period_us");
    if (quota && period) keep(quota_from_cfs(*quota, *period));
  }
  return lowest;
}

// An empty mask, when sched_getaffinity failed at every size, falls back to hardware_concurrency,
// taken as at least 1.
int usable_threads() {
  const auto cpus = affinity_cpus();
  const int affinity = cpus.empty() ? static_cast<int>(std::max(std::thread::hardware_concurrency(), 1u))
                                    : static_cast<int>(cpus.size());
  return std::min(usable_cpus(affinity, cgroup_quota()), kMaxThreads);
}

CpuLoad measure_load() {
  const auto cpus = affinity_cpus();
  CpuLoad load{.usable = usable_threads(), .cpus = cpus, .busy = {}, .quota_binds = false};
  if (const auto quota = cgroup_quota(); quota && !cpus.empty()) {
    // With 8 CPUs in the mask and a quota of 4, usable_cpus gives 4, so the quota binds; an empty
    // mask leaves this false.
    load.quota_binds = usable_cpus(static_cast<int>(cpus.size()), quota) < static_cast<int>(cpus.size());
  }
  const auto before = read_file("/proc/stat");
  // Without a first reading or without a mask, busy stays empty and no sleep is taken.
  if (!before || cpus.empty()) return load;
  std::this_thread::sleep_for(kLoadWindow);
  const auto after = read_file("/proc/stat");
  if (after) load.busy = busy_fractions(parse_proc_stat(*before), parse_proc_stat(*after), cpus);
  return load;
}

// Sleeps for the load window on every call, so each job start pays about 40 ms.
int threads_for_job(double when_none_free) {
  const CpuLoad load = measure_load();
  return choose_threads(load.usable, load.busy, when_none_free);
}

}  // namespace engine_runtime
