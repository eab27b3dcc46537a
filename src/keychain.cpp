/*
 * Reads, writes, deletes and migrates the providers' API keys in a platform credential store, one
 * account per provider under kService. Each operation first asks the store to check the entry and
 * returns or logs its failure before reading, writing or removing. Read outcomes map Found to a
 * value, Missing to none and Failed to an error text. Migration walks kProviders, moving each
 * account from kLegacyService to kService, and a marker file in the data directory ends later
 * runs.
 */
#include "keychain.h"

#include "files.h"
#include "logging.h"
#include "platform_texts.h"

namespace keychain {
namespace {

// Only the file's presence is tested; its contents are never read.
constexpr const char* kMarkerName = ".keychain-service-migrated";
// Local is listed, so its account is migrated too, although get_key never reads it.
constexpr settings::Provider kProviders[] = {settings::Provider::OpenAi, settings::Provider::OpenRouter,
                                             settings::Provider::Groq, settings::Provider::Local};

// Reads an item, with a missing one as an empty optional and every other failure as the store's text.
Result<std::optional<std::string>> read_item(platform::CredentialStore& store, const std::string& service,
                                             const std::string& account) {
  if (auto entry = store.check_entry(service, account); !entry) return fail(entry.error());
  platform::ReadOutcome outcome = store.read(service, account);
  switch (outcome.kind) {
    case platform::ReadOutcome::Kind::Found:
      return std::optional<std::string>(std::move(outcome.value));
    case platform::ReadOutcome::Kind::Missing:
      return std::optional<std::string>();
    case platform::ReadOutcome::Kind::Failed:
      break;
  }
  // On Failed, outcome.value carries the store's error text, not a secret.
  return fail(std::move(outcome.value));
}

}  // namespace

std::string account_for(settings::Provider provider) {
  switch (provider) {
    case settings::Provider::OpenAi:
      return "openai_api_key";
    case settings::Provider::OpenRouter:
      return "openrouter_api_key";
    case settings::Provider::Groq:
      return "groq_api_key";
    case settings::Provider::Local:
      break;
  }
  // Local falls out of the switch to this return, as does any value outside the listed
  // enumerators.
  return "local_api_key";
}

std::optional<std::string> get_key(platform::CredentialStore& store, settings::Provider provider) {
  if (provider == settings::Provider::Local) return std::nullopt;
  std::string account = account_for(provider);
  // A failed entry check is logged and reported as no key, so callers never see an error.
  if (!store.check_entry(kService, account)) {
    logging::line("Failed to create keyring entry for {}", account);
    return std::nullopt;
  }
  platform::ReadOutcome outcome = store.read(kService, account);
  if (outcome.kind == platform::ReadOutcome::Kind::Found) return std::move(outcome.value);
  if (outcome.kind == platform::ReadOutcome::Kind::Failed) {
    logging::line("Failed to get key from keyring: {}", outcome.value);
  }
  // Missing returns none without a log line; only Failed logs.
  return std::nullopt;
}

Status check_key(std::string_view key) {
  for (unsigned char c : key) {
    // Bytes 0x80 and above pass, so UTF-8 text is accepted; "sk-abc\n" fails at the line feed.
    if (c < 0x20 || c == 0x7F) {
      return fail("the API key contains a line break or another control character; paste the key again without it");
    }
  }
  return {};
}

Status set_key(platform::CredentialStore& store, settings::Provider provider, const std::string& key) {
  // The key is checked before the store is touched, so an unusable key stores nothing.
  if (auto usable = check_key(key); !usable) return usable;
  std::string account = account_for(provider);
  if (auto entry = store.check_entry(kService, account); !entry) return entry;
  return store.write(kService, account, key);
}

Status delete_key(platform::CredentialStore& store, settings::Provider provider) {
  std::string account = account_for(provider);
  if (auto entry = store.check_entry(kService, account); !entry) return entry;
  platform::DeleteOutcome outcome = store.remove(kService, account);
  // A missing item counts as deleted; only Failed is an error.
  if (outcome.kind == platform::DeleteOutcome::Kind::Failed) return fail(std::move(outcome.error));
  return {};
}

Result<bool> move_account_between(platform::CredentialStore& store, const std::string& destination_service,
                                  const std::string& source_service, const std::string& account) {
  auto existing = read_item(store, destination_service, account);
  if (!existing) return fail(existing.error());
  // An item already at the destination wins: the source is left as it is and nothing counts as
  // moved.
  if (*existing) return false;
  auto source = read_item(store, source_service, account);
  if (!source) return fail(source.error());
  if (!*source) return false;
  // The write must succeed before the source is removed, so a failed write keeps the only copy.
  if (auto stored = store.write(destination_service, account, **source); !stored) return fail(stored.error());
  // The key is safe at its new place; a stale legacy copy harms nothing.
  (void)store.remove(source_service, account);
  return true;
}

unsigned migrate_service(platform::CredentialStore& store, const std::filesystem::path& data_dir) {
  std::filesystem::path marker = data_dir / kMarkerName;
  if (files::entry_exists(marker)) return 0;
  unsigned moved = 0;
  bool all_done = true;
  for (settings::Provider provider : kProviders) {
    std::string account = account_for(provider);
    auto result = move_account_between(store, kService, kLegacyService, account);
    if (!result) {
      logging::line("{} migration deferred for {}: {}", platform_texts::secret_store(), account, result.error());
      all_done = false;
    } else if (*result) {
      ++moved;
    }
  }
  // Without the marker the migration simply runs again at the next start.
  if (all_done && files::create_dirs(data_dir)) (void)files::touch(marker);
  // Counts only actual moves: with two keys moved and two already present, this returns 2 and
  // writes the marker.
  return moved;
}

}  // namespace keychain
