/*
 * Keeps secrets in a map keyed by service and account, guarded by one mutex, and lets a test
 * script failures before the stored items are touched. Each interface call first asks failure()
 * whether an error is scripted, and only when none is does it read or change items_. peek and put
 * reach the same map without failure checks or counting, so tests can arrange and inspect state
 * without changing calls().
 */
#include "platform/fake/credential_store.h"

namespace platform::fake {

// A failure set for every operation on the pair wins over one set for this single operation, and
// null means go ahead. The returned pointer points into a map, so callers use it while still
// holding the mutex.
const std::string* FakeCredentialStore::failure(Op op, const std::string& service, const std::string& account) const {
  if (auto it = failures_.find({service, account}); it != failures_.end()) return &it->second;
  if (auto it = op_failures_.find({op, {service, account}}); it != op_failures_.end()) return &it->second;
  return nullptr;
}

Status FakeCredentialStore::check_entry(const std::string& service, const std::string& account) {
  std::lock_guard lock(mutex_);
  if (auto* error = failure(Op::CheckEntry, service, account)) return fail(*error);
  return {};
}

ReadOutcome FakeCredentialStore::read(const std::string& service, const std::string& account) {
  std::lock_guard lock(mutex_);
  // Counted before the failure check, so a scripted failure still counts as a call; check_entry is
  // never counted.
  ++calls_;
  if (auto* error = failure(Op::Read, service, account)) return ReadOutcome::failed(*error);
  auto it = items_.find({service, account});
  return it == items_.end() ? ReadOutcome::missing() : ReadOutcome::found(it->second);
}

Status FakeCredentialStore::write(const std::string& service, const std::string& account, const std::string& secret) {
  std::lock_guard lock(mutex_);
  ++calls_;
  if (auto* error = failure(Op::Write, service, account)) return fail(*error);
  items_[{service, account}] = secret;
  return {};
}

DeleteOutcome FakeCredentialStore::remove(const std::string& service, const std::string& account) {
  std::lock_guard lock(mutex_);
  ++calls_;
  if (auto* error = failure(Op::Remove, service, account)) return {DeleteOutcome::Kind::Failed, *error};
  // erase on a map removes 0 or 1 keys, and that count tells Deleted from Missing.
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

void FakeCredentialStore::fail_on(Op op, const std::string& service, const std::string& account, std::string error) {
  std::lock_guard lock(mutex_);
  op_failures_[{op, {service, account}}] = std::move(error);
}

size_t FakeCredentialStore::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

}  // namespace platform::fake
