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

// The bus's own words for a missing keyring name a D-Bus service file, which
// tells the user nothing about what to start.
std::string take_error(GError* error) {
  std::string text;
  if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER)) {
    text = "no keyring is running: nothing on the session bus offers the Secret Service, as gnome-keyring or "
           "KeePassXC do";
  } else {
    text = error->message != nullptr ? error->message : "unknown Secret Service error";
  }
  g_error_free(error);
  return text;
}

// Whether the Secret Service holds a matching item in a locked collection:
// its SearchItems answers the unlocked and the locked items apart, and asks
// for nothing to be unlocked. (The attributes are those libsecret matches
// for the schema, its name included.)
Result<bool> locked_item_exists(const std::string& service, const std::string& account) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (error != nullptr) return fail(take_error(error));
  GVariantBuilder attributes;
  g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
  g_variant_builder_add(&attributes, "{ss}", "xdg:schema", schema()->name);
  g_variant_builder_add(&attributes, "{ss}", "service", service.c_str());
  g_variant_builder_add(&attributes, "{ss}", "account", account.c_str());
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "SearchItems",
      g_variant_new("(a{ss})", &attributes), G_VARIANT_TYPE("(aoao)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  g_object_unref(bus);
  if (error != nullptr) return fail(take_error(error));
  GVariant* locked = g_variant_get_child_value(reply, 1);
  const bool any = g_variant_n_children(locked) > 0;
  g_variant_unref(locked);
  g_variant_unref(reply);
  return any;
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
      auto locked = locked_item_exists(service, account);
      if (!locked) return ReadOutcome::failed(locked.error());
      if (*locked) return ReadOutcome::failed("the keyring that holds the item is locked");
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
