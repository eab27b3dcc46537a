/*
 * Runs the self-update: a guarded pass sets checking, drives an UpdateSource through build, check,
 * download, the wait for idle dictation and install, then stores and emits the outcome.
 * UpdateState is shared by the timer and the check command; its pass flag keeps passes from
 * overlapping, and PassClaim clears that flag however look ends. PluginSource runs the facility's
 * blocking calls on the runtime's blocking pool, and each call uses the facility that build
 * stored, so build must come first.
 */
#include "updater/updater.h"

#include <fcntl.h>
#include <unistd.h>

#include "logging.h"
#include "platform/self_update.h"
#include "settings.h"

namespace updater {
namespace {

constexpr auto REQUEST_TIMEOUT = std::chrono::seconds(30);
constexpr auto QUIET_POLL = std::chrono::milliseconds(500);
// With 500 ms polls the wait tests the state at 0, 500, … up to 60 000 ms, which is 121 tests and
// 120 sleeps at most.
constexpr auto QUIET_LIMIT = std::chrono::milliseconds(60'000);
constexpr auto FIRST_LOOK = std::chrono::seconds(90);
constexpr std::string_view UPDATE_STATUS = "update-status";

class RuntimeClock final : public Clock {
 public:
  runtime::Task<void> sleep(std::chrono::milliseconds duration) override { return runtime::sleep(duration); }
};

bool auto_update_on() { return settings::load(settings::data_dir()).auto_update; }

// The status is stored before the event goes out, because the payload reads the state back and
// must carry the new status.
void set_and_emit(const Handle& handle, policy::UpdateStatus status) {
  handle.state.set(std::move(status));
  orchestrator::emit(handle.app, UPDATE_STATUS, to_json(payload(handle)));
}

// Releases the pass claim however the pass ends (the process may drop it midway).
struct PassClaim {
  UpdateState& state;
  ~PassClaim() { state.end_pass(); }
};

}  // namespace

json::Value to_json(const UpdatePayload& payload) {
  json::Value out = json::Value::object();
  out["current_version"] = payload.current_version;
  out["auto_update"] = payload.auto_update;
  out["status"] = policy::to_json(payload.status);
  return out;
}

policy::UpdateStatus UpdateState::get() const {
  std::lock_guard lock(mutex_);
  return status_.value_or(policy::Unknown{});
}

void UpdateState::set(policy::UpdateStatus status) {
  std::lock_guard lock(mutex_);
  status_ = std::move(status);
}

Clock& runtime_clock() {
  static RuntimeClock clock;
  return clock;
}

UpdatePayload payload(const Handle& handle) {
  return UpdatePayload{handle.config.current_version, auto_update_on(), handle.state.get()};
}

std::string quiet(std::string_view context, std::string_view error) {
  logging::line("{}: {}", context, error);
  return std::string(error);
}

runtime::Task<policy::UpdateStatus> run_pass(UpdateSource& source) {
  if (auto built = source.build(); !built) {
    quiet("could not build the updater", built.error());
    co_return policy::Unreachable{};
  }
  auto checked = co_await source.check();
  if (!checked) {
    quiet("update check", checked.error());
    co_return policy::Unreachable{};
  }
  if (!*checked) co_return policy::UpToDate{};
  const Found& found = **checked;
  // The replace test comes before the download, so a copy that cannot replace itself never fetches
  // the package.
  if (!source.can_replace_itself()) co_return policy::Blocked{found.version};
  auto package = co_await source.download(found);
  if (!package) {
    quiet("update download", package.error());
    co_return policy::Unreachable{};
  }
  // A package that was downloaded but not installed, because dictation stayed busy, is dropped
  // here; the next pass downloads it again.
  if (!co_await source.wait_until_quiet()) co_return policy::Waiting{found.version};
  if (auto installed = co_await source.install(std::move(*package)); !installed) {
    quiet("update install", installed.error());
    // A failed install reports blocked, while the failing network steps report unreachable.
    co_return policy::Blocked{found.version};
  }
  co_return policy::Ready{found.version, found.notes};
}

Status PluginSource::build() {
  auto facility = Facility::build(handle_.config, handle_.system, REQUEST_TIMEOUT);
  if (!facility) return fail(facility.error());
  facility_ = std::make_shared<const Facility>(std::move(*facility));
  return {};
}

runtime::Task<Result<std::optional<Found>>> PluginSource::check() {
  // The lambda copies the shared pointer, so the facility lives as long as the blocking job does,
  // even if this source is gone first.
  auto job = [facility = facility_] { return facility->check(); };
  auto checked = co_await runtime::spawn_blocking(handle_.app.runtime, std::move(job));
  // Three layers are unwrapped in turn: the spawn failing, the check failing, and the check
  // finding nothing newer.
  if (!checked) co_return fail(checked.error());
  if (!*checked) co_return fail(checked->error());
  if (!**checked) co_return std::optional<Found>();
  Release release = std::move(***checked);
  co_return std::optional<Found>(Found{release.version, release.notes, release});
}

runtime::Task<Result<std::string>> PluginSource::download(const Found& found) {
  auto job = [facility = facility_, release = found.release] { return facility->download(release); };
  auto package = co_await runtime::spawn_blocking(handle_.app.runtime, std::move(job));
  if (!package) co_return fail(package.error());
  co_return std::move(*package);
}

runtime::Task<bool> PluginSource::wait_until_quiet() {
  for (auto waited = std::chrono::milliseconds(0);; waited += QUIET_POLL) {
    if (is_idle()) co_return true;
    if (waited >= QUIET_LIMIT) co_return false;
    co_await handle_.clock.sleep(QUIET_POLL);
  }
}

bool PluginSource::is_idle() const {
  return handle_.app.app.dict_state.with([](const state_machine::DictState& state) {
    return state.get_if<state_machine::DictState::Idle>() != nullptr;
  });
}

bool PluginSource::can_replace_itself() {
  auto executable = handle_.system.executable();
  if (!executable) return false;
  auto folder = app_folder_of(*executable);
  if (!folder) return false;
  // The probe's name carries the process id, so two running copies do not use the same file.
  std::filesystem::path probe = folder->parent_path() / (".ostrel-voice-update-probe-" + std::to_string(::getpid()));
  int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  // If the file cannot be created, the folder cannot take a new copy; otherwise the probe is
  // unlinked at once.
  if (fd < 0) return false;
  (void)::unlink(probe.c_str());
  ::close(fd);
  return true;
}

runtime::Task<Status> PluginSource::install(std::string package) {
  auto job = [facility = facility_, package = std::move(package)] { return facility->install(package); };
  auto installed = co_await runtime::spawn_blocking(handle_.app.runtime, std::move(job));
  if (!installed) co_return fail(installed.error());
  co_return *installed;
}

runtime::Task<void> look(Handle handle, bool forced) {
  // The setting is read from the settings file again on every look, so a change takes effect at
  // the next timer pass.
  bool auto_update = auto_update_on();
  if (!forced && !auto_update) co_return;
  if (!handle.state.begin_pass()) co_return;  // the pass under way reports for both
  PassClaim claim{handle.state};
  // Once ready, the new version is already installed, so every later look, forced or not, leaves
  // the status ready for the rest of the process.
  if (std::holds_alternative<policy::Ready>(handle.state.get())) co_return;
  set_and_emit(handle, policy::Checking{});
  PluginSource source(handle);
  policy::UpdateStatus outcome = co_await run_pass(source);
  set_and_emit(handle, std::move(outcome));
}

namespace {

runtime::Task<void> update_timer(Handle handle) {
  co_await handle.clock.sleep(FIRST_LOOK);
  while (true) {
    co_await look(handle, false);
    // The sleep is chosen from the status each look leaves: a waiting outcome brings the next look
    // in 300 s, an unreachable one in 1800 s. A look skipped because auto-update is off keeps the
    // old status and its delay.
    co_await handle.clock.sleep(policy::delay_after(handle.state.get()));
  }
}

}  // namespace

void spawn_update_timer(Handle handle) { runtime::spawn(handle.app.runtime, update_timer(handle)); }

json::Value get_update_status(const Handle& handle) { return to_json(payload(handle)); }

runtime::Task<json::Value> check_for_update(Handle handle) {
  co_await look(handle, true);
  co_return to_json(payload(handle));
}

void restart_for_update(const std::function<void()>& restart) { restart(); }

}  // namespace updater
