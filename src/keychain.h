#pragma once
// The API keys of the cloud engines, kept as generic-password items of the
// credential store under the service "Ostrel Voice", one account per
// provider. Keys are never cached: every call talks to `store` on the
// caller's thread. The functions keep no state; safe for concurrent use.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/credential_store.h"
#include "result.h"
#include "settings.h"

namespace keychain {

inline constexpr const char* kService = "Ostrel Voice";
inline constexpr const char* kLegacyService = "ostrel-voice";

// The item's account for `provider` ("openai_api_key", ...).
std::string account_for(settings::Provider provider);

// The stored key, or none: always none for the on-device engine, and none
// (with a line on stderr) when the store fails. Never fails.
std::optional<std::string> get_key(platform::CredentialStore& store, settings::Provider provider);

// Whether `key` can go into an HTTP header as it stands: a line break, NUL or
// any other control character (a stray line feed from pasting, or an attempt
// to add headers) fails with a text that says so.
Status check_key(std::string_view key);

// Creates the provider's item or replaces its secret with `key` exactly.
// Fails with check_key's text (nothing is stored then) or the store's error text.
Status set_key(platform::CredentialStore& store, settings::Provider provider, const std::string& key);

// Deletes the provider's item; a missing item counts as deleted. Fails with the store's error text.
Status delete_key(platform::CredentialStore& store, settings::Provider provider);

// Moves the item of `account` from `source_service` to `destination_service`
// unless the destination already has one. True when moved. Fails with the
// store's error text; the source item then stays.
Result<bool> move_account_between(platform::CredentialStore& store, const std::string& destination_service,
                                  const std::string& source_service, const std::string& account);

// Once per data directory: moves every key from the legacy service to the
// current one and, when no move failed, leaves a marker file in `data_dir`
// that ends later calls at once. Returns the number of keys moved. Never fails.
unsigned migrate_service(platform::CredentialStore& store, const std::filesystem::path& data_dir);

}  // namespace keychain
