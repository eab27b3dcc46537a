// Installed like the program itself (an executable and the library it loads);
// tells the layout test where it runs from, where its own library and its
// engine libraries were loaded from, and whether it could update itself.

#include <dlfcn.h>
#include <sherpa-onnx/c-api/c-api.h>
#include <whisper.h>

#include <cstdio>

#include "orchestrator/app.h"
#include "platform/self_update.h"
#include "platform/services.h"
#include "runtime/runtime.h"
#include "updater/updater.h"

namespace {

const char* library_of(const void* symbol) {
  Dl_info info{};
  return dladdr(symbol, &info) != 0 && info.dli_fname != nullptr ? info.dli_fname : "?";
}

}  // namespace

extern "C" int ostrel_program_main() {
  auto system = platform::make_system_self_update();
  platform::Services services;
  runtime::Runtime rt(1, 1);
  orchestrator::App app;
  updater::UpdateState state;
  updater::Config config;
  updater::PluginSource source({{services, rt, app}, state, config, *system});
  auto executable = system->executable();
  std::printf("executable: %s\n", executable ? executable->c_str() : "?");
  std::printf("program: %s\n", library_of(reinterpret_cast<const void*>(&ostrel_program_main)));
  std::printf("whisper: %s %s\n", whisper_version(), library_of(reinterpret_cast<const void*>(&whisper_version)));
  std::printf("sherpa-onnx: %s %s\n", SherpaOnnxGetVersionStr(),
              library_of(reinterpret_cast<const void*>(&SherpaOnnxGetVersionStr)));
  std::printf("can replace itself: %s\n", source.can_replace_itself() ? "yes" : "no");
  return 0;
}
