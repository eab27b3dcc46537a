#pragma once
// The self-update as the program runs it: the managed status, the payload the
// pages see, the update timer, one update pass, and the three commands.

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.h"
#include "orchestrator/app.h"
#include "runtime/runtime.h"
#include "updater/facility.h"
#include "updater/policy.h"

namespace platform {
class SelfUpdate;
}

namespace updater {

// What every command and event of the self-update carries.
struct UpdatePayload {
  std::string current_version;
  bool auto_update = true;
  policy::UpdateStatus status;
};
json::Value to_json(const UpdatePayload& payload);

// The one update status of the process, empty (unknown) at start-up. Safe for
// concurrent use; the lock is held only to copy or replace the status.
class UpdateState {
 public:
  UpdateState() = default;
  UpdateState(const UpdateState&) = delete;
  UpdateState& operator=(const UpdateState&) = delete;

  // The status held, or unknown while none was ever set.
  policy::UpdateStatus get() const;
  // Replaces the status held. Emits nothing.
  void set(policy::UpdateStatus status);

  // One pass at a time: true when the caller may run a pass (and must call
  // end_pass after it), false while another pass runs.
  bool begin_pass() { return !pass_running_.exchange(true); }
  void end_pass() { pass_running_.store(false); }

 private:
  mutable std::mutex mutex_;
  std::optional<policy::UpdateStatus> status_;
  std::atomic<bool> pass_running_{false};
};

// Sleeps of the update timer and of the wait for idle dictation, so that tests
// can drive time.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual runtime::Task<void> sleep(std::chrono::milliseconds duration) = 0;
};

// The clock of the task runtime.
Clock& runtime_clock();

// What the self-update reaches the program through; every referent outlives
// every pass and the timer. `system` must be made at start-up, before any
// install can move the running executable's folder.
struct Handle {
  orchestrator::AppHandle app;
  UpdateState& state;
  const Config& config;
  platform::SelfUpdate& system;
  Clock& clock = runtime_clock();
};

// The running version, `auto_update` as the settings file holds it now (true
// when it cannot be read) and the current status.
UpdatePayload payload(const Handle& handle);

// Writes "{context}: {error}" to standard error and gives the error back.
std::string quiet(std::string_view context, std::string_view error);

// An update a check found.
struct Found {
  std::string version;
  std::optional<std::string> notes;
  Release release;  // what the download uses
};

// The operations of one pass, over the real facility or a stand-in.
class UpdateSource {
 public:
  virtual ~UpdateSource() = default;
  // Sets up the facility.
  virtual Status build() = 0;
  // None when no newer version is offered.
  virtual runtime::Task<Result<std::optional<Found>>> check() = 0;
  // The verified package bytes.
  virtual runtime::Task<Result<std::string>> download(const Found& found) = 0;
  // True as soon as no dictation runs; false when the wait ran out.
  virtual runtime::Task<bool> wait_until_quiet() = 0;
  // Whether this copy can be replaced where it is installed.
  virtual bool can_replace_itself() = 0;
  virtual runtime::Task<Status> install(std::string package) = 0;
};

// The steps of a pass after its guard, in order; gives the outcome. Each
// failure is written to standard error through `quiet`.
runtime::Task<policy::UpdateStatus> run_pass(UpdateSource& source);

// The program's source: the facility, the dictation state and the clock.
class PluginSource final : public UpdateSource {
 public:
  explicit PluginSource(Handle handle) : handle_(handle) {}
  Status build() override;
  runtime::Task<Result<std::optional<Found>>> check() override;
  runtime::Task<Result<std::string>> download(const Found& found) override;
  // Tests the dictation state at once and then every 500 ms, for 60 s at most.
  runtime::Task<bool> wait_until_quiet() override;
  // The executable sits in "<folder>/Contents/MacOS" and the folder holding
  // that application folder takes a new file (a probe, removed again).
  bool can_replace_itself() override;
  runtime::Task<Status> install(std::string package) override;
  // Whether the dictation state is idle (a result still on show counts as busy).
  bool is_idle() const;

 private:
  Handle handle_;
  std::shared_ptr<const Facility> facility_;
};

// One pass: unless `forced`, only while `auto_update` is on; never after an
// installed update (ready) or while another pass runs. Sets `checking`, runs
// the pass and sets its outcome, emitting "update-status" after each change.
runtime::Task<void> look(Handle handle, bool forced);

// Starts the update timer on the runtime: 90 s after start, then a pass and a
// sleep by the status held after it, until the process ends.
void spawn_update_timer(Handle handle);

// Command `get_update_status`: the payload as JSON.
json::Value get_update_status(const Handle& handle);

// Command `check_for_update`: one forced pass, then the payload as JSON. Never fails.
runtime::Task<json::Value> check_for_update(Handle handle);

// Command `restart_for_update`: has the desktop shell restart the program
// (`restart` does not return when it succeeds).
void restart_for_update(const std::function<void()>& restart);

}  // namespace updater
