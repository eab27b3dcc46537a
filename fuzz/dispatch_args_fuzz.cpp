// The command dispatcher on arbitrary argument objects, for every command that
// neither reaches the network nor ends the process: no crash, hang or leak;
// each call answers once before it returns; a result is JSON and an error a
// UTF-8 text; and a call that lacks one of its command's keys is refused.
//
// Input: the first byte picks the command, the rest is the arguments' JSON.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "dispatch.h"
#include "json/json.h"
#include "platform/fake/global_shortcut.h"
#include "support/fake_app.h"

namespace {

struct Command {
  std::string_view name;
  std::vector<std::string_view> keys;  // those the page must send
};

const std::vector<Command> kCommands = {
    {"get_settings", {}},
    {"set_settings", {"settings"}},
    {"get_state", {}},
    {"get_permissions", {}},
    {"request_permission", {"which"}},
    {"open_settings_pane", {"url"}},
    {"has_api_key", {"provider"}},
    {"set_api_key", {"provider", "key"}},
    {"list_models", {}},
    {"formatter_model", {}},
    {"list_mic_devices", {}},
    {"cancel_download", {}},
    {"delete_model", {"id"}},
    {"choose_model", {"id"}},
    {"get_update_status", {}},
    {"start_rebind_capture", {}},
    {"copy_last_shortcut_registered", {}},
    {"rebind_copy_last_shortcut", {"chord"}},
    {"copy_text", {"text"}},
    {"open_support", {"which"}},
    {"get_dictionary", {}},
    {"upsert_dictionary_entry", {"entry"}},
    {"delete_dictionary_entry", {"id"}},
    {"get_history", {"limit"}},
};

std::filesystem::path data_dir;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  data_dir = std::filesystem::temp_directory_path() / ("dispatch-fuzz-" + std::to_string(::getpid()));
  ::setenv("OSTREL_VOICE_DATA_DIR", data_dir.c_str(), 1);
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(data_dir, ignored);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const Command& command = kCommands[data[0] % kCommands.size()];
  auto args = json::parse(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  if (!args) return 0;

  // Each run starts from no saved state, so that what one run saved (the
  // settings, a dictionary, models) cannot make the next unreproducible.
  std::filesystem::remove_all(data_dir);
  std::filesystem::create_directories(data_dir);
  testing_support::FakeApp app;
  platform::fake::FakeGlobalShortcuts shortcuts;
  app.services.shortcuts = &shortcuts;

  int answers = 0;
  bool failed = false;
  std::string answer;
  const bool handled = dispatch::dispatch_command(app.handle(), command.name, *args, [&](Result<std::string> result) {
    ++answers;
    failed = !result;
    answer = result ? *result : result.error();
  });
  if (!handled || answers != 1) std::abort();
  if (failed) {
    if (answer.empty() || !json::is_valid_utf8(answer)) std::abort();
  } else if (!json::parse(answer)) {
    std::abort();
  }
  for (std::string_view key : command.keys) {
    if ((!args->is_object() || !args->contains(key)) && !failed) std::abort();
  }
  return 0;
}
