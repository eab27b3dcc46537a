#include "platform/linux/services.h"

#include <unistd.h>

#include <system_error>

#include "platform/linux/backends.h"

namespace platform::linux_backend {

struct Backends::Parts {
  std::unique_ptr<CredentialStore> credentials;
  std::unique_ptr<LoginItem> login_item;
};

namespace {

std::filesystem::path running_program() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : path;
}

}  // namespace

Backends::Backends(const Options& options) : parts_(std::make_unique<Parts>()) {
  parts_->credentials = make_system_credential_store();
  parts_->login_item = make_autostart_login_item(options.program.empty() ? running_program() : options.program);
}

Backends::~Backends() = default;

void Backends::fill(Services& services) const {
  services.credentials = parts_->credentials.get();
  services.login_item = parts_->login_item.get();
}

std::unique_ptr<Backends> make_services(const Options& options) { return std::make_unique<Backends>(options); }

}  // namespace platform::linux_backend
