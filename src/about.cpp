/*
 * Supplies the About panel's version, notice and credits, taking the version from the same
 * PACKAGE_VERSION constant that the configuration parses.
 */
#include "about.h"

#include "config/app_config.h"

namespace about {

platform::AboutMetadata metadata() {
  return {
      .version = std::string(config::PACKAGE_VERSION),
      .notice = "© Ostrel Voice makers",
      .credits = "Local engines: whisper.cpp (MIT) with ggml models, sherpa-onnx (Apache-2.0) with NVIDIA Parakeet "
                 "TDT 0.6B v3 (CC-BY-4.0). Auto formatter: S1-mini (Apache-2.0).",
  };
}

}  // namespace about
