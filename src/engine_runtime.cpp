#include "engine_runtime.h"

#include <ggml.h>
#include <llama.h>
#include <unistd.h>
#include <whisper.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "text.h"

namespace engine_runtime {
namespace {

struct EnvSetting {
  const char* name;
  const char* value;
};

// The OpenMP settings the program runs with: idle threads sleep rather than spin. Spinning is
// faster on an idle machine but collapses on a busy one (see docs/engines.md).
constexpr std::array<EnvSetting, 1> kOpenMpSettings{{{"OMP_WAIT_POLICY", "PASSIVE"}}};

// The variables that, when set by the user, mean the wait policy is theirs.
constexpr std::array<const char*, 3> kUserPolicy{"OMP_WAIT_POLICY", "GOMP_SPINCOUNT", "OMP_PROC_BIND"};

thread_local std::string first_error;

void keep_first_error(ggml_log_level level, const char* message, void*) {
  if (level == GGML_LOG_LEVEL_ERROR && message != nullptr && first_error.empty()) {
    first_error = std::string(text::trim(message));
  }
}

// This program's own arguments, as the kernel holds them.
std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i] == '\0') {
      args.emplace_back(all, start, i - start);
      start = i + 1;
    }
  }
  return args;
}

}  // namespace

void configure_process() {
  if (std::any_of(kUserPolicy.begin(), kUserPolicy.end(), [](const char* name) { return std::getenv(name); })) {
    return;
  }
  for (const auto& setting : kOpenMpSettings) ::setenv(setting.name, setting.value, 0);
  // The OpenMP runtime has read its environment already: start the image again so that it
  // reads these. Should that fail, the program goes on under the runtime's defaults.
  std::vector<std::string> args = own_arguments();
  if (args.empty()) return;
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  ::execv("/proc/self/exe", argv.data());
}

int threads() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 4 : static_cast<int>(std::min(cores, 8u));
}

void install_log_hook() {
  static std::once_flag once;
  std::call_once(once, [] {
    // whisper_log_set and llama_log_set each hand their callback to ggml as well; all three
    // get the same one, so no order of calls leaves one library's messages unheard.
    whisper_log_set(keep_first_error, nullptr);
    llama_log_set(keep_first_error, nullptr);
    ggml_log_set(keep_first_error, nullptr);
  });
}

void clear_error() { first_error.clear(); }

std::string take_error(std::string_view fallback) {
  std::string error = std::exchange(first_error, {});
  return error.empty() ? std::string(fallback) : error;
}

}  // namespace engine_runtime
