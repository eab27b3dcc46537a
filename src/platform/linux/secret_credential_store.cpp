// Secret Service items through libsecret, one schema with the string
// attributes "service" and "account".
#include <libsecret/secret.h>

#include "json/json.h"
#include "platform/credential_store.h"

namespace platform {
namespace {

const SecretSchema* schema() {
  static const SecretSchema kSchema = {
      "org.ostrel.Voice.GenericPassword",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &kSchema;
}

std::string take_error(GError* error) {
  std::string text = error->message != nullptr ? error->message : "unknown Secret Service error";
  g_error_free(error);
  return text;
}

class SecretCredentialStore final : public CredentialStore {
 public:
  Status check_entry(const std::string& service, const std::string& account) override {
    if (service.empty() || account.empty()) return fail("service and account must not be empty");
    if (!json::is_valid_utf8(service) || !json::is_valid_utf8(account)) {
      return fail("service and account must be UTF-8");
    }
    return {};
  }

  ReadOutcome read(const std::string& service, const std::string& account) override {
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "service", service.c_str(),
                                                "account", account.c_str(), nullptr);
    if (error != nullptr) return ReadOutcome::failed(take_error(error));
    if (secret == nullptr) {
      // An item in a locked keyring that was not unlocked (the prompt
      // dismissed, or none could be shown) reads as nothing; a search that
      // does not unlock tells it from an item that is not there.
      GList* items = secret_password_search_sync(schema(), SECRET_SEARCH_ALL, nullptr, &error, "service",
                                                 service.c_str(), "account", account.c_str(), nullptr);
      if (error != nullptr) return ReadOutcome::failed(take_error(error));
      const bool present = items != nullptr;
      g_list_free_full(items, g_object_unref);
      if (present) return ReadOutcome::failed("the keyring that holds the item is locked");
      return ReadOutcome::missing();
    }
    std::string value = secret;
    secret_password_free(secret);
    if (!json::is_valid_utf8(value)) return ReadOutcome::failed("the stored secret is not valid UTF-8");
    return ReadOutcome::found(std::move(value));
  }

  Status write(const std::string& service, const std::string& account, const std::string& secret) override {
    GError* error = nullptr;
    std::string label = service + " " + account;
    gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(),
                                             nullptr, &error, "service", service.c_str(), "account",
                                             account.c_str(), nullptr);
    if (error != nullptr) return fail(take_error(error));
    if (!ok) return fail("the Secret Service refused to store the item");
    return {};
  }

  DeleteOutcome remove(const std::string& service, const std::string& account) override {
    GError* error = nullptr;
    gboolean removed = secret_password_clear_sync(schema(), nullptr, &error, "service", service.c_str(), "account",
                                                  account.c_str(), nullptr);
    if (error != nullptr) return {DeleteOutcome::Kind::Failed, take_error(error)};
    return {removed ? DeleteOutcome::Kind::Deleted : DeleteOutcome::Kind::Missing, {}};
  }
};

}  // namespace

std::unique_ptr<CredentialStore> make_system_credential_store() {
  return std::make_unique<SecretCredentialStore>();
}

}  // namespace platform
