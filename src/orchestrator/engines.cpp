#include "orchestrator/engines.h"

#include "models/catalog.h"
#include "platform/services.h"

namespace orchestrator {

namespace {

// Stands in for the on-device engine until its model host is part of the
// program: every request fails with a plain message.
class NoLocalEngine final : public providers::Transcriber {
 public:
  explicit NoLocalEngine(std::string model) : model_(std::move(model)) {}
  runtime::Task<providers::TranscriptionOutcome> transcribe(const providers::TranscriptionRequest&) override {
    co_return std::unexpected(providers::ProviderError::other("on-device engine unavailable"));
  }
  std::string model() const override { return model_; }

 private:
  std::string model_;
};

class ProgramEngines final : public Engines {
 public:
  std::unique_ptr<providers::Transcriber> cloud(const AppHandle& handle, providers::CloudService service,
                                                std::string model, std::string api_key) override {
    return providers::make_transcriber(handle.runtime, service, std::move(model), std::move(api_key));
  }
  std::unique_ptr<providers::Transcriber> local(const AppHandle&, const models::CatalogEntry& entry) override {
    return std::make_unique<NoLocalEngine>(std::string(entry.id));
  }
};

}  // namespace

Engines& engines(const AppHandle& handle) {
  static ProgramEngines program;
  return handle.services.engines ? *handle.services.engines : program;
}

}  // namespace orchestrator
