#pragma once
// Where the pipeline gets the speech engine for one dictation. The program's
// own engines reach the public cloud services and the App's on-device model
// host; tests substitute engines that reach loopback services or doubles.

#include <memory>
#include <string>

#include "orchestrator/app.h"
#include "providers/transcriber.h"

namespace models {
struct CatalogEntry;
}

namespace orchestrator {

class Engines {
 public:
  Engines() = default;
  Engines(const Engines&) = delete;
  Engines& operator=(const Engines&) = delete;
  virtual ~Engines() = default;

  // The transcriber of a cloud service, with the model name and key taken unchanged.
  virtual std::unique_ptr<providers::Transcriber> cloud(const AppHandle& handle, providers::CloudService service,
                                                        std::string model, std::string api_key) = 0;
  // The on-device transcriber of the catalogue entry, over the App's model host.
  virtual std::unique_ptr<providers::Transcriber> local(const AppHandle& handle,
                                                        const models::CatalogEntry& entry) = 0;
};

// The engines of `handle`'s services, or the program's own when none are set.
Engines& engines(const AppHandle& handle);

}  // namespace orchestrator
