#pragma once
// A dry run (OSTREL_BENCH_DRY=1, which `scripts/bench --dry` sets) measures nothing: the benchmark
// checks that it finds every part it needs beyond its own executable (the files it reads, the
// programs it starts) and ends. A missing part is an error in a real run too, named on a line of
// its own, so that a benchmark that has lost a part fails instead of measuring less.
#include <fmt/format.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <sstream>
#include <string>

namespace bench {

struct Part {
  std::string what;
  std::filesystem::path path;  // a file or folder; empty for a program looked up on PATH
  std::string program;
};

inline Part file(std::filesystem::path path, std::string what) { return {std::move(what), std::move(path), {}}; }
inline Part program(std::string name) { return {"the program " + name, {}, std::move(name)}; }

inline bool on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (!dir.empty() && ::access((std::filesystem::path(dir) / name).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// Checks `parts`; a missing one ends the process with status 1 after every missing part has been
// named. Then says whether this is a dry run, which the caller ends with status 0.
inline bool dry_run(const char* argv0, std::initializer_list<Part> parts = {}) {
  std::string name = std::filesystem::path(argv0).filename().string();
  if (name.ends_with("_bench")) name.resize(name.size() - 6);
  bool missing = false;
  for (const Part& part : parts) {
    const bool found = part.program.empty() ? std::filesystem::exists(part.path) : on_path(part.program);
    if (found) continue;
    missing = true;
    if (part.program.empty()) fmt::print(stderr, "{}: missing {} ({})\n", name, part.what, part.path.string());
    else fmt::print(stderr, "{}: missing {} (not on PATH)\n", name, part.what);
  }
  if (missing) std::exit(1);
  const char* dry = std::getenv("OSTREL_BENCH_DRY");
  if (dry == nullptr || std::string(dry) != "1") return false;
  fmt::print("{}: dry run, every part found\n", name);
  return true;
}

}  // namespace bench
