#include "platform/fake/credential_store.h"

namespace platform::fake {

Status FakeCredentialStore::check_entry(const std::string& service, const std::string& account) {
  std::lock_guard lock(mutex_);
  if (auto it = failures_.find({service, account}); it != failures_.end()) return fail(it->second);
  return {};
}

ReadOutcome FakeCredentialStore::read(const std::string& service, const std::string& account) {
  std::lock_guard lock(mutex_);
  ++calls_;
  if (auto it = failures_.find({service, account}); it != failures_.end()) return ReadOutcome::failed(it->second);
  auto it = items_.find({service, account});
  return it == items_.end() ? ReadOutcome::missing() : ReadOutcome::found(it->second);
}

Status FakeCredentialStore::write(const std::string& service, const std::string& account, const std::string& secret) {
  std::lock_guard lock(mutex_);
  ++calls_;
  if (auto it = failures_.find({service, account}); it != failures_.end()) return fail(it->second);
  items_[{service, account}] = secret;
  return {};
}

DeleteOutcome FakeCredentialStore::remove(const std::string& service, const std::string& account) {
  std::lock_guard lock(mutex_);
  ++calls_;
  if (auto it = failures_.find({service, account}); it != failures_.end()) {
    return {DeleteOutcome::Kind::Failed, it->second};
  }
  return {items_.erase({service, account}) > 0 ? DeleteOutcome::Kind::Deleted : DeleteOutcome::Kind::Missing, {}};
}

std::optional<std::string> FakeCredentialStore::peek(const std::string& service, const std::string& account) const {
  std::lock_guard lock(mutex_);
  auto it = items_.find({service, account});
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

void FakeCredentialStore::put(const std::string& service, const std::string& account, const std::string& secret) {
  std::lock_guard lock(mutex_);
  items_[{service, account}] = secret;
}

void FakeCredentialStore::fail_on(const std::string& service, const std::string& account, std::string error) {
  std::lock_guard lock(mutex_);
  failures_[{service, account}] = std::move(error);
}

size_t FakeCredentialStore::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

}  // namespace platform::fake
