#include "engine_runtime.h"

#include <ggml.h>
#include <llama.h>
#include <whisper.h>

#include <mutex>
#include <utility>

#include "text.h"

namespace engine_runtime {
namespace {

thread_local std::string first_error;

void keep_first_error(ggml_log_level level, const char* message, void*) {
  if (level == GGML_LOG_LEVEL_ERROR && message != nullptr && first_error.empty()) {
    first_error = std::string(text::trim(message));
  }
}

}  // namespace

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
