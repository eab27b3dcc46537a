// The process-wide settings of the on-device engines.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "engine_runtime.h"

namespace {

// Runs this test program again with only `test` selected and OpenMP printing its settings at
// start; gives how long (in spins) OpenMP last said its idle threads spin before they sleep.
std::string spin_count_of_child(const std::string& test, const std::string& env) {
  std::string self(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size());
  if (n <= 0) return "?";
  self.resize(static_cast<size_t>(n));
  const std::string cmd = "env -u OMP_WAIT_POLICY -u GOMP_SPINCOUNT -u OMP_PROC_BIND " + env +
                          " OMP_DISPLAY_ENV=VERBOSE OSTREL_ENGINE_RUNTIME_CHILD=1 '" + self + "' --gtest_filter=" +
                          test + " 2>&1";
  std::FILE* pipe = ::popen(cmd.c_str(), "r");
  if (pipe == nullptr) return "?";
  std::string out;
  char buffer[4096];
  for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, got);
  if (::pclose(pipe) != 0) return "child failed:\n" + out;
  const std::string key = "GOMP_SPINCOUNT = '";
  const size_t at = out.rfind(key);
  if (at == std::string::npos) return "(not shown)";
  return out.substr(at + key.size(), out.find('\'', at + key.size()) - at - key.size());
}

// In the child: what main() does first.
TEST(EngineRuntime, Child) {
  if (std::getenv("OSTREL_ENGINE_RUNTIME_CHILD") == nullptr) GTEST_SKIP() << "run by the tests below";
  engine_runtime::configure_process();
}

TEST(EngineRuntime, IdleOpenMpThreadsSleepUnlessTheUserSaysOtherwise) {
  // OpenMP has read its settings before main(); the program starts again to have its own read.
  EXPECT_EQ(spin_count_of_child("EngineRuntime.None", ""), "300000");  // the library's own default
  EXPECT_EQ(spin_count_of_child("EngineRuntime.Child", ""), "0");
  EXPECT_EQ(spin_count_of_child("EngineRuntime.Child", "GOMP_SPINCOUNT=1000"), "1000");
  EXPECT_NE(spin_count_of_child("EngineRuntime.Child", "OMP_WAIT_POLICY=ACTIVE"), "0");
}

TEST(EngineRuntime, ThreadsAreTheCoresAtMostEight) {
  const int threads = engine_runtime::threads();
  EXPECT_GE(threads, 1);
  EXPECT_LE(threads, 8);
}

}  // namespace
