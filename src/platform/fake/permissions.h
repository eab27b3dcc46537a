#pragma once
// Scripted permission answers; requests are recorded, never answered.

#include <mutex>
#include <string>
#include <vector>

#include "platform/permissions.h"

namespace platform::fake {

class FakePermissions final : public Permissions {
 public:
  bool accessibility_trusted() override;
  void prompt_accessibility() override;
  bool input_monitoring_granted() override;
  void request_input_monitoring() override;
  MicrophoneAuthorization microphone_authorization() override;
  void request_microphone() override;

  void set(bool accessibility, bool input_monitoring, MicrophoneAuthorization microphone);
  // "accessibility", "input_monitoring", "microphone" for each request, in order.
  std::vector<std::string> requests() const;
  // Number of reads of each of the three, summed.
  size_t checks() const;

 private:
  mutable std::mutex mutex_;
  bool accessibility_ = true;
  bool input_monitoring_ = true;
  MicrophoneAuthorization microphone_ = MicrophoneAuthorization::Authorized;
  std::vector<std::string> requests_;
  size_t checks_ = 0;
};

}  // namespace platform::fake
