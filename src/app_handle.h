#pragma once
// orchestrator::AppHandle, the handle every handler, back end and task takes.
// Apart from the App's own header (orchestrator/app.h), so that a module that
// only carries the handle on need not see the whole application state.

namespace platform {
struct Services;
class Shell;
}  // namespace platform
namespace runtime {
class Runtime;
}

namespace orchestrator {

struct App;

// What every handler reaches the program through: the platform services, the
// task runtime and the one App. All three outlive every handler and task.
struct AppHandle {
  platform::Services& services;
  runtime::Runtime& runtime;
  App& app;

  platform::Shell& shell() const;
};

}  // namespace orchestrator
