#pragma once
// Generic-password items addressed by service and account (the keychain on
// macOS, the Secret Service on Linux).

#include <memory>
#include <string>
#include <variant>

#include "result.h"

namespace platform {

// Outcome of a read: the secret, no such item, or another failure with the
// store's own text.
struct ReadOutcome {
  enum class Kind { Found, Missing, Failed };
  Kind kind;
  std::string value;  // the secret when Found, the error text when Failed

  static ReadOutcome found(std::string secret) { return {Kind::Found, std::move(secret)}; }
  static ReadOutcome missing() { return {Kind::Missing, {}}; }
  static ReadOutcome failed(std::string error) { return {Kind::Failed, std::move(error)}; }
};

// Outcome of a delete: deleted, there was nothing to delete, or a failure.
struct DeleteOutcome {
  enum class Kind { Deleted, Missing, Failed };
  Kind kind;
  std::string error;
};

// Safe for concurrent use by multiple threads. Every call talks to the store
// on the caller's thread and may block.
class CredentialStore {
 public:
  CredentialStore() = default;
  CredentialStore(const CredentialStore&) = delete;
  CredentialStore& operator=(const CredentialStore&) = delete;
  virtual ~CredentialStore() = default;

  // Checks that an item can be addressed by this service and account (for
  // instance that neither is empty). Fails with the store's text.
  virtual Status check_entry(const std::string& service, const std::string& account) = 0;
  // Reads the secret. A secret that is not valid UTF-8 is a failure.
  virtual ReadOutcome read(const std::string& service, const std::string& account) = 0;
  // Creates the item or replaces its secret.
  virtual Status write(const std::string& service, const std::string& account, const std::string& secret) = 0;
  virtual DeleteOutcome remove(const std::string& service, const std::string& account) = 0;
};

// The store of this desktop (libsecret on Linux).
std::unique_ptr<CredentialStore> make_system_credential_store();

}  // namespace platform
