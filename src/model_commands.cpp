/*
 * Carries out the model commands against the catalogue, the files on disk and the shared App
 * state. A download is claimed through the App's active_download slot, which holds one entry at a
 * time. Listing and deletion read that slot's id to mark or refuse the entry being fetched. A
 * choice of an entry that is not fully on disk is kept in pending_choice. Deletion hands the
 * engines' unloads to the blocking pool, so the caller never waits on them.
 */
#include "model_commands.h"

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "formatter/host.h"
#include "orchestrator/app.h"
#include "providers/local.h"
#include "runtime/runtime.h"
#include "settings.h"

namespace models {
namespace {

// The id of the running download, copied out under its lock.
std::optional<std::string_view> downloading_id(orchestrator::App& app) {
  auto running = app.active_download.get();
  // With an empty slot the answer is nullopt, which compares unequal to every entry id, so no
  // entry is marked or refused.
  if (!running) return std::nullopt;
  return running->id;
}

// Lets the engine that may hold a deleted entry's files drop them, on the
// blocking pool and without waiting.
void release_engine(const orchestrator::AppHandle& handle, const CatalogEntry& entry) {
  // The formatter host is unloaded outright. The speech host instead gets the deleted id through
  // unload_if, copied into a std::string so the detached task owns its own copy.
  if (entry.engine == ModelEngine::Formatter) {
    if (auto host = handle.app.formatter_host) runtime::detach_blocking(handle.runtime, [host] { host->unload(); });
    return;
  }
  if (auto host = handle.app.model_host) {
    runtime::detach_blocking(handle.runtime, [host, id = std::string(entry.id)] { host->unload_if(id); });
  }
}

}  // namespace

std::vector<ModelInfo> list_models(orchestrator::App& app) {
  auto running = downloading_id(app);
  std::vector<ModelInfo> out;
  for (const auto& candidate : catalog()) {
    // The formatter entry is left out here; formatter_model reports it on its own.
    if (candidate.engine == ModelEngine::Formatter) continue;
    out.push_back(info_for(candidate, disk_state(candidate), running));
  }
  return out;
}

ModelInfo formatter_model(orchestrator::App& app) {
  auto running = downloading_id(app);
  // Dereferenced without a check, because "s1-mini" is a fixed entry of the catalogue table.
  const auto& formatter = *entry("s1-mini");
  return info_for(formatter, disk_state(formatter), running);
}

Status choose_model(const orchestrator::AppHandle& handle, orchestrator::App& app, std::string_view id) {
  const CatalogEntry* chosen = entry(id);
  if (chosen == nullptr) return fail(std::string(UNKNOWN_MODEL));
  // Partial or missing files: the choice is only remembered, and the settings are left untouched,
  // so the active model does not change yet.
  if (disk_state(*chosen).state != DiskState::Downloaded) {
    app.pending_choice.set(std::string(chosen->id));
    return {};
  }
  if (auto saved = select_local_model(chosen->id); !saved) return saved;
  // Cleared only after a successful save, so a failed save leaves any earlier pending choice in
  // place.
  app.pending_choice.set(std::nullopt);
  orchestrator::emit(handle, SETTINGS_CHANGED, nullptr);
  return {};
}

Status delete_model(const orchestrator::AppHandle& handle, orchestrator::App& app, std::string_view id) {
  const CatalogEntry* doomed = entry(id);
  if (doomed == nullptr) return fail(std::string(UNKNOWN_MODEL));
  // Compared as an optional; when nothing is downloading, nullopt never equals an id.
  if (downloading_id(app) == doomed->id) return fail("cancel the download first");

  for (const auto& file : doomed->files) {
    std::error_code ignored;
    // Any error from removing the part file is ignored, so a leftover part file does not stop the
    // deletion.
    std::filesystem::remove(part_path_for_file(file), ignored);
    // remove() reports a missing file as success, so any error here is real.
    std::error_code error;
    std::filesystem::remove(path_for_file(file), error);
    if (error) return fail(error.message());
  }
  // Only entries whose first file sits in a sub-folder have one to remove. A failed rmdir is
  // ignored, so a folder that still holds other files stays.
  if (auto sub = doomed->dir_rel()) {
    // rmdir, unlike remove(), can only take an empty folder.
    (void)::rmdir((models_dir() / std::string(*sub)).c_str());
  }

  release_engine(handle, *doomed);
  // The settings are reloaded, saved and announced only when the formatter was on; otherwise
  // deleting its files changes no settings.
  if (doomed->engine == ModelEngine::Formatter) {
    auto dir = settings::data_dir();
    auto current = settings::load(dir);
    if (current.formatter_enabled) {
      current.formatter_enabled = false;
      if (auto saved = settings::save(dir, current); !saved) return saved;
      orchestrator::emit(handle, SETTINGS_CHANGED, nullptr);
    }
  }
  return {};
}

Status download_model(const orchestrator::AppHandle& handle, orchestrator::App& app, std::string_view id,
                      bool activate_on_complete, download::Options options) {
  const CatalogEntry* wanted = entry(id);
  if (wanted == nullptr) return fail(std::string(UNKNOWN_MODEL));
  // The flag is shared between the slot and the download task; cancel_download sets it through the
  // slot.
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  // The check and the claim happen inside one with() call on the slot, so two requests cannot both
  // find it empty and both start.
  bool started = app.active_download.with([&](std::shared_ptr<download::ActiveDownload>& slot) {
    if (slot) return false;
    slot = std::make_shared<download::ActiveDownload>(download::ActiveDownload{wanted->id, cancel});
    return true;
  });
  if (!started) return fail("another download is running");
  // The activation intent is recorded before the task is spawned, so it is already in place by the
  // time the task can finish.
  if (activate_on_complete) {
    if (wanted->engine == ModelEngine::Formatter) {
      app.enable_formatter_after = true;
    } else {
      app.pending_choice.set(std::string(wanted->id));
    }
  }
  // Returns without waiting; success here means only that the download began.
  runtime::spawn(handle.runtime, download::run(handle, *wanted, std::move(cancel), std::move(options)));
  return {};
}

void cancel_download(orchestrator::App& app) {
  // This only raises the shared flag; the slot itself is not cleared here.
  app.active_download.with([](const std::shared_ptr<download::ActiveDownload>& slot) {
    if (slot) slot->cancel->store(true);
  });
}

}  // namespace models
