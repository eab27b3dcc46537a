// Linux asks the user for none of these permissions: any client of the
// display may listen to the keyboard and send keys, and any process may open
// the microphone. What stands in for each is whether the facility behind it
// is there: XInput2 on the display for Input Monitoring, an answering
// accessibility bus for Accessibility, a microphone (a source that is no
// output's monitor) for the microphone.
// The requests have nothing to ask and do nothing.

#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

#include "platform/linux/backends.h"
#include "platform/linux/x11.h"

namespace platform::linux_backend {
namespace {

class LinuxPermissions final : public Permissions {
 public:
  explicit LinuxPermissions(AudioInput& audio) : audio_(audio) {}

  bool accessibility_trusted() override { return accessibility_bus_answers(); }
  void prompt_accessibility() override {}

  // A display server does not lose an extension while it runs, so once
  // found on a display it is not asked for again there.
  bool input_monitoring_granted() override {
    const char* name = std::getenv("DISPLAY");
    const std::string display_name = name != nullptr ? name : "";
    {
      std::lock_guard lock(mutex_);
      if (xinput2_display_ && *xinput2_display_ == display_name) return true;
    }
    auto display = x11::open_display();
    if (!display) return false;
    int opcode = 0, event = 0, error = 0;
    if (!XQueryExtension(display.get(), "XInputExtension", &opcode, &event, &error)) return false;
    int major = 2, minor = 2;
    if (XIQueryVersion(display.get(), &major, &minor) != Success) return false;
    std::lock_guard lock(mutex_);
    xinput2_display_ = display_name;
    return true;
  }
  void request_input_monitoring() override {}

  MicrophoneAuthorization microphone_authorization() override {
    return audio_.default_input_device() != nullptr ? MicrophoneAuthorization::Authorized
                                                    : MicrophoneAuthorization::Denied;
  }
  void request_microphone() override {}

 private:
  AudioInput& audio_;
  std::mutex mutex_;
  std::optional<std::string> xinput2_display_;  // guarded by mutex_
};

}  // namespace

std::unique_ptr<Permissions> make_linux_permissions(AudioInput& audio) {
  return std::make_unique<LinuxPermissions>(audio);
}

}  // namespace platform::linux_backend
