#pragma once
// In-memory credential store for tests, with scriptable failures.

#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/credential_store.h"

namespace platform::fake {

class FakeCredentialStore final : public CredentialStore {
 public:
  Status check_entry(const std::string& service, const std::string& account) override;
  ReadOutcome read(const std::string& service, const std::string& account) override;
  Status write(const std::string& service, const std::string& account, const std::string& secret) override;
  DeleteOutcome remove(const std::string& service, const std::string& account) override;

  // Direct access for tests.
  std::optional<std::string> peek(const std::string& service, const std::string& account) const;
  void put(const std::string& service, const std::string& account, const std::string& secret);
  // While set, every operation on this service/account fails with `error`.
  void fail_on(const std::string& service, const std::string& account, std::string error);
  // While set, only that one operation on this service/account fails with `error`.
  enum class Op { CheckEntry, Read, Write, Remove };
  void fail_on(Op op, const std::string& service, const std::string& account, std::string error);
  // Number of read/write/remove calls so far.
  size_t calls() const;

 private:
  using Key = std::pair<std::string, std::string>;
  mutable std::mutex mutex_;
  std::map<Key, std::string> items_;
  std::map<Key, std::string> failures_;
  std::map<std::pair<Op, Key>, std::string> op_failures_;
  const std::string* failure(Op op, const std::string& service, const std::string& account) const;
  size_t calls_ = 0;
};

}  // namespace platform::fake
