// The process-wide settings of the on-device engines.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "settings.h"
#include "support/temp_dir.h"

namespace {

// Starts the built program with OpenMP printing its settings when its library
// is loaded (no display: the program stops right after, at the window system)
// and gives how long, in spins, OpenMP said its idle threads spin before they sleep.
// Its data folder is the test's, with the update check off, as every start of the
// program in the tests keeps to the loopback.
std::string spin_count_of_program(const std::string& env) {
  static const testing_support::TempDir data;
  static const bool written = settings::save(data.path(), [] {
                                settings::Settings s;
                                s.auto_update = false;
                                return s;
                              }()).has_value();
  if (!written) return "(no data folder)";
  const std::string cmd = "env -u DISPLAY -u WAYLAND_DISPLAY -u OMP_WAIT_POLICY -u GOMP_SPINCOUNT -u OMP_PROC_BIND " +
                          env + " OSTREL_VOICE_DATA_DIR='" + data.path().string() + "' OMP_DISPLAY_ENV=VERBOSE '" +
                          OSTREL_PROGRAM "' 2>&1 </dev/null";
  std::FILE* pipe = ::popen(cmd.c_str(), "r");
  if (pipe == nullptr) return "?";
  std::string out;
  char buffer[4096];
  for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, got);
  ::pclose(pipe);
  const std::string key = "GOMP_SPINCOUNT = '";
  const size_t at = out.find(key);
  if (at == std::string::npos) return "(not shown):\n" + out;
  if (out.find(key, at + 1) != std::string::npos) return "(OpenMP started twice):\n" + out;
  return out.substr(at + key.size(), out.find('\'', at + key.size()) - at - key.size());
}

TEST(EngineRuntime, IdleOpenMpThreadsSpinBrieflyUnlessTheUserSaysOtherwise) {
  // What OpenMP read when it started: the program's policy was in place by then.
  EXPECT_EQ(spin_count_of_program(""), "100000");
  EXPECT_EQ(spin_count_of_program("OMP_WAIT_POLICY=PASSIVE"), "0");
  EXPECT_EQ(spin_count_of_program("GOMP_SPINCOUNT=1000"), "1000");
  EXPECT_EQ(spin_count_of_program("OMP_WAIT_POLICY=ACTIVE"), "30000000000");
}

}  // namespace
