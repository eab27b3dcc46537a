#pragma once
// The system's privacy permissions that dictation needs: Accessibility,
// Input Monitoring (listening to keyboard events) and the microphone.

namespace platform {

enum class MicrophoneAuthorization { NotDetermined, Authorized, Denied, Restricted };

// Cheap; safe from any thread. Requests do not wait for the user's answer.
class Permissions {
 public:
  Permissions() = default;
  Permissions(const Permissions&) = delete;
  Permissions& operator=(const Permissions&) = delete;
  virtual ~Permissions() = default;

  virtual bool accessibility_trusted() = 0;
  // Asks with the system's prompt; the answer comes on a later check.
  virtual void prompt_accessibility() = 0;
  virtual bool input_monitoring_granted() = 0;
  virtual void request_input_monitoring() = 0;
  virtual MicrophoneAuthorization microphone_authorization() = 0;
  virtual void request_microphone() = 0;
};

}  // namespace platform
