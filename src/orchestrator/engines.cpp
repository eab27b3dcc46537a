/*
 * Hands the pipeline its transcribers. When the handle's services carry an Engines of their own
 * (as in tests), those are used; otherwise one static ProgramEngines is used. Cloud transcribers
 * come from providers::make_transcriber with the model and key passed on unchanged. Local ones
 * wrap the App's model host and the catalogue entry's files.
 */
#include "orchestrator/engines.h"

#include "models/catalog.h"
#include "platform/services.h"
#include "providers/local.h"

namespace orchestrator {

namespace {

// The entry's files where they lie now, in the current data directory.
providers::local::ModelFiles files_of(const models::CatalogEntry& entry) {
  using providers::local::Engine;
  providers::local::ModelFiles out;
  out.id = std::string(entry.id);
  switch (entry.engine) {
    case models::ModelEngine::Whisper: out.engine = Engine::Whisper; break;
    case models::ModelEngine::Parakeet: out.engine = Engine::Parakeet; break;
    case models::ModelEngine::Formatter: out.engine = Engine::Formatter; break;
  }
  // Each file is given as its path in the current data directory plus its size, in the entry's
  // order.
  for (const auto& file : entry.files) out.files.push_back({models::path_for_file(file), file.size});
  return out;
}

class ProgramEngines final : public Engines {
 public:
  std::unique_ptr<providers::Transcriber> cloud(const AppHandle& handle, providers::CloudService service,
                                                std::string model, std::string api_key) override {
    return providers::make_transcriber(handle.runtime, service, std::move(model), std::move(api_key));
  }
  std::unique_ptr<providers::Transcriber> local(const AppHandle& handle, const models::CatalogEntry& entry) override {
    return std::make_unique<providers::local::LocalTranscriber>(handle.runtime, handle.app.model_host,
                                                                files_of(entry));
  }
};

}  // namespace

Engines& engines(const AppHandle& handle) {
  // Built on the first call and shared by every handle that has no engines of its own.
  static ProgramEngines program;
  return handle.services.engines ? *handle.services.engines : program;
}

}  // namespace orchestrator
