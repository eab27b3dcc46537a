#pragma once
// The pages' model commands: the two listings, the choice of a speech model,
// the removal of an entry's files, and the start and cancel of a download.
// They sit beside the catalogue rather than in it: they reach the engines'
// hosts and the application state, which themselves read the catalogue.

#include <string_view>
#include <vector>

#include "models/catalog.h"
#include "models/download.h"
#include "result.h"

namespace orchestrator {
struct App;
struct AppHandle;
}  // namespace orchestrator

namespace models {

// The four speech models (every entry but the formatter's), in catalogue
// order, "downloading" for the one being fetched. Reads the disk with no App
// lock held; never fails.
std::vector<ModelInfo> list_models(orchestrator::App& app);
// The auto formatter's entry, "s1-mini", in the same way.
ModelInfo formatter_model(orchestrator::App& app);

// Selects a downloaded entry at once (saving the settings and emitting
// "settings-changed"), or remembers it as the pending choice that its
// download will select. Fails with "unknown model" or the save's text.
Status choose_model(const orchestrator::AppHandle& handle, orchestrator::App& app, std::string_view id);

// Removes an entry's files, their ".part" files and its emptied sub-folder,
// lets the engine holding it go, and turns the formatter off when its model
// goes. Refuses the entry being downloaded ("cancel the download first").
Status delete_model(const orchestrator::AppHandle& handle, orchestrator::App& app, std::string_view id);

// Starts downloading the entry `id` in the background and returns at once;
// the outcome arrives as "model-download-done". With `activate_on_complete`
// the finished download selects the speech model or turns the formatter on.
// Fails with "unknown model" or "another download is running" (one at a time).
Status download_model(const orchestrator::AppHandle& handle, orchestrator::App& app, std::string_view id,
                      bool activate_on_complete, download::Options options = {});

// Asks the running download, if any, to stop at its next chunk.
void cancel_download(orchestrator::App& app);

}  // namespace models
