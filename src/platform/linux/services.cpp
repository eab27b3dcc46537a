/*
 * Builds the Linux back ends and keeps them alive. The constructor creates one instance of each
 * through its factory and stores it in a private Parts struct. fill() then hands out non-owning
 * pointers to those instances, so the Backends object must outlive every Services that was filled
 * from it. make_services only wraps the constructor.
 */
#include "platform/linux/services.h"

#include <unistd.h>

#include <system_error>

#include "platform/linux/backends.h"

namespace platform::linux_backend {

struct Backends::Parts {
  std::unique_ptr<CredentialStore> credentials;
  std::unique_ptr<AudioInput> audio;
  std::unique_ptr<Pasteboard> pasteboard;
  std::unique_ptr<Pasteboard> selection;
  std::unique_ptr<KeySynth> keys;
  std::unique_ptr<Workspace> workspace;
  std::unique_ptr<Permissions> permissions;
  std::unique_ptr<Accessibility> accessibility;
  std::unique_ptr<Screens> screens;
  std::unique_ptr<Keyboard> keyboard;
  std::unique_ptr<LoginItem> login_item;
};

namespace {

// Gives an empty path when /proc/self/exe cannot be read, rather than failing.
std::filesystem::path running_program() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : path;
}

}  // namespace

Backends::Backends(const Options& options) : parts_(std::make_unique<Parts>()) {
  parts_->credentials = make_system_credential_store();
  parts_->audio = make_pulse_input();
  parts_->pasteboard = make_gtk_pasteboard();
  parts_->selection = make_gtk_primary_selection();
  parts_->keys = make_xtest_key_synth();
  parts_->workspace = make_x_workspace();
  // Built after audio on purpose, because it dereferences the audio instance, which must already
  // exist.
  parts_->permissions = make_linux_permissions(*parts_->audio);
  parts_->accessibility = make_atspi_accessibility();
  parts_->screens = make_gdk_screens();
  parts_->keyboard = make_x_keyboard();
  parts_->login_item = make_autostart_login_item(options.program.empty() ? running_program() : options.program);
}

// Defined here, where Parts is a complete type, as unique_ptr<Parts> requires for its destruction.
Backends::~Backends() = default;

// Copies raw pointers only; ownership stays in parts_.
void Backends::fill(Services& services) const {
  services.credentials = parts_->credentials.get();
  services.audio = parts_->audio.get();
  services.pasteboard = parts_->pasteboard.get();
  services.selection = parts_->selection.get();
  services.keys = parts_->keys.get();
  services.workspace = parts_->workspace.get();
  services.permissions = parts_->permissions.get();
  services.accessibility = parts_->accessibility.get();
  services.screens = parts_->screens.get();
  services.keyboard = parts_->keyboard.get();
  services.login_item = parts_->login_item.get();
}

std::unique_ptr<Backends> make_services(const Options& options) { return std::make_unique<Backends>(options); }

}  // namespace platform::linux_backend
