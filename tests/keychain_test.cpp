/*
 * Tests the keychain functions that store, read, delete and migrate provider API keys. Most run
 * against the session's real Secret Service through the system credential store, the rest against
 * a fake store that fails on chosen operations. The `RealKeychain` fixture empties every account
 * under both the current and the legacy service before each test. `peek` then reads raw items,
 * bypassing keychain's own rules. Migration moves legacy accounts into the current service and
 * writes a marker file in the data directory once nothing is left to defer. `LockedKeyring` locks
 * and unlocks the login collection over D-Bus, to show that a locked keyring defers the migration.
 */
#include "keychain.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdlib>

#include "logging.h"
#include "platform/fake/credential_store.h"
#include "support/temp_dir.h"

namespace {

using settings::Provider;
using testing_support::TempDir;

// One account per provider. `SetUp` clears each of them under both services, so no test sees
// another's items.
const char* const kAccounts[] = {"openai_api_key", "openrouter_api_key", "groq_api_key", "local_api_key"};
// `migrate_service` writes this file into the data directory when a run completes. Only its
// existence is checked, never its content.
const char* const kMarker = ".keychain-service-migrated";

// The real Secret Service, from the gnome-keyring daemon scripts/test-env starts.
class RealKeychain : public ::testing::Test {
 protected:
  void SetUp() override {
    // The system store needs a session bus, so without one every later step would fail for an
    // unrelated reason.
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run the tests under scripts/test-env";
    for (const char* service : {keychain::kService, keychain::kLegacyService}) {
      for (const char* account : kAccounts) {
        // Any outcome except Failed passes, so removing an item that is not there is fine.
        ASSERT_NE(store_->remove(service, account).kind, platform::DeleteOutcome::Kind::Failed);
      }
    }
  }
  // Reads by raw service and account name, so it also sees items that `get_key` hides, such as the
  // Local one. A Failed read is flagged as a test failure and returns nullopt; `read.value` then
  // carries the error text.
  std::optional<std::string> peek(const std::string& service, const std::string& account) {
    auto read = store_->read(service, account);
    EXPECT_NE(read.kind, platform::ReadOutcome::Kind::Failed) << read.value;
    if (read.kind != platform::ReadOutcome::Kind::Found) return std::nullopt;
    return read.value;
  }

  // Each `TEST_F` builds a fresh fixture, so every test gets its own store and an empty temporary
  // directory.
  std::unique_ptr<platform::CredentialStore> store_ = platform::make_system_credential_store();
  TempDir data_;
};

TEST_F(RealKeychain, KeysAreStoredReplacedAndDeleted) {
  logging::Capture capture;
  EXPECT_EQ(keychain::get_key(*store_, Provider::Groq), std::nullopt);
  // The surrounding spaces are kept on the way in and on the way out: `set_key` does not trim.
  ASSERT_TRUE(keychain::set_key(*store_, Provider::Groq, "  gsk-first  "));
  EXPECT_EQ(keychain::get_key(*store_, Provider::Groq), "  gsk-first  ");
  ASSERT_TRUE(keychain::set_key(*store_, Provider::Groq, "gsk-second"));
  EXPECT_EQ(keychain::get_key(*store_, Provider::Groq), "gsk-second");
  EXPECT_EQ(peek("Ostrel Voice", "groq_api_key"), "gsk-second");
  EXPECT_EQ(keychain::get_key(*store_, Provider::OpenAi), std::nullopt);

  ASSERT_TRUE(keychain::delete_key(*store_, Provider::Groq));
  EXPECT_EQ(keychain::get_key(*store_, Provider::Groq), std::nullopt);
  EXPECT_TRUE(keychain::delete_key(*store_, Provider::Groq));  // nothing left to delete
  // None of these successful calls, including the repeated delete, writes a log line.
  EXPECT_TRUE(capture.lines().empty());
}

TEST_F(RealKeychain, KeysWithControlCharactersAreRefused) {
  ASSERT_TRUE(keychain::set_key(*store_, Provider::OpenAi, "sk-good"));
  using namespace std::string_literals;
  // The `s` suffix keeps the embedded `\0`, which a plain C string would cut off. Each key holds
  // one control character: CR/LF, LF, NUL, tab or DEL.
  for (std::string key : {"sk-abc\r\nX-Injected: 1"s, "sk-pasted\n"s, "sk-\0tail"s, "sk-\ttab"s, "sk-\x7f"s}) {
    auto stored = keychain::set_key(*store_, Provider::OpenAi, key);
    ASSERT_FALSE(stored);
    EXPECT_NE(stored.error().find("control character"), std::string::npos) << stored.error();
  }
  // Each refused write left the stored key untouched.
  EXPECT_EQ(keychain::get_key(*store_, Provider::OpenAi), "sk-good");
  // Letters of any script are fine.
  EXPECT_TRUE(keychain::set_key(*store_, Provider::OpenAi, "sk-\u00e9\u65e5 x"));
}

// `set_key` and `delete_key` still act on the Local account, but `get_key` reports nothing for it
// even while an item exists.
TEST_F(RealKeychain, OnDeviceEngineNeverHasAKey) {
  ASSERT_TRUE(keychain::set_key(*store_, Provider::Local, "local-secret"));
  EXPECT_EQ(peek("Ostrel Voice", "local_api_key"), "local-secret");
  EXPECT_EQ(keychain::get_key(*store_, Provider::Local), std::nullopt);
  ASSERT_TRUE(keychain::delete_key(*store_, Provider::Local));
  EXPECT_EQ(peek("Ostrel Voice", "local_api_key"), std::nullopt);
}

TEST_F(RealKeychain, MigrationMovesLegacyKeysOnce) {
  ASSERT_TRUE(store_->write("ostrel-voice", "openai_api_key", "sk-legacy"));
  ASSERT_TRUE(store_->write("ostrel-voice", "groq_api_key", "gsk-legacy"));
  // The groq account exists under both services, to show what happens on a conflict.
  ASSERT_TRUE(store_->write("Ostrel Voice", "groq_api_key", "gsk-current"));

  std::filesystem::path dir = data_.path() / "not-yet";
  // Returns the number of accounts moved: only openai here, because groq already has a current
  // item. The directory does not exist yet, so `migrate_service` must create it before writing the
  // marker.
  EXPECT_EQ(keychain::migrate_service(*store_, dir), 1u);
  EXPECT_EQ(peek("Ostrel Voice", "openai_api_key"), "sk-legacy");
  EXPECT_EQ(peek("ostrel-voice", "openai_api_key"), std::nullopt);
  // The current service wins; the legacy item stays where it is.
  EXPECT_EQ(peek("Ostrel Voice", "groq_api_key"), "gsk-current");
  EXPECT_EQ(peek("ostrel-voice", "groq_api_key"), "gsk-legacy");
  EXPECT_TRUE(std::filesystem::exists(dir / kMarker));
  EXPECT_EQ(std::filesystem::file_size(dir / kMarker), 0u);

  // Done once per data directory.
  ASSERT_TRUE(store_->write("ostrel-voice", "openrouter_api_key", "or-legacy"));
  // The marker stops this run even though a new legacy item has appeared.
  EXPECT_EQ(keychain::migrate_service(*store_, dir), 0u);
  EXPECT_EQ(peek("ostrel-voice", "openrouter_api_key"), "or-legacy");
  // The marker belongs to the directory, not to the keyring. A directory without one migrates
  // again and picks up the new item.
  EXPECT_EQ(keychain::migrate_service(*store_, data_.path()), 1u);
  EXPECT_EQ(peek("Ostrel Voice", "openrouter_api_key"), "or-legacy");
}

// Locks the daemon's default keyring, and unlocks it again with the password
// scripts/test-env gave it, the way the login does.
class LockedKeyring {
 public:
  // `locked_` only records that the Lock call returned without error; the reply's content is not
  // checked.
  LockedKeyring() {
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    locked_ = call("org.freedesktop.Secret.Service", "Lock",
                   g_variant_new_parsed("([@o '/org/freedesktop/secrets/collection/login'],)"));
  }
  // Unlocks again so the next test's `SetUp` can clear the items, then drops the bus reference.
  ~LockedKeyring() {
    if (locked_ && !unlock()) ADD_FAILURE() << "the keyring stays locked";
    g_object_unref(bus_);
  }
  bool locked() const { return locked_; }

  // Opens a "plain" Secret Service session to get a session path. It then builds a Secret struct
  // (session, empty parameters, password bytes, content type) and hands it to gnome-keyring's
  // internal unlock call for the login collection.
  bool unlock() {
    GVariant* opened = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "OpenSession",
        g_variant_new("(sv)", "plain", g_variant_new_string("")), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        nullptr);
    if (!opened) return false;
    const gchar* session = nullptr;
    // `&o` borrows the path string from `opened`, so `opened` is only released after `session` has
    // gone into the call.
    g_variant_get(opened, "(v&o)", nullptr, &session);
    const std::string password = "test";
    GVariant* secret = g_variant_new(
        "(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password.data(), password.size(), 1), "text/plain");
    const bool ok = call("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
                         g_variant_new("(o@(oayays))", "/org/freedesktop/secrets/collection/login", secret));
    g_variant_unref(opened);
    // Updated so the destructor does not try again after a successful unlock.
    locked_ = !ok;
    return ok;
  }

 private:
  // Makes a blocking call with a 5 s timeout. Any D-Bus error becomes a non-fatal test failure and
  // returns false; a reply is dropped unread.
  bool call(const char* interface, const char* method, GVariant* args) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus_, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                                  interface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                                                  nullptr, &error);
    if (error) {
      ADD_FAILURE() << method << ": " << error->message;
      g_error_free(error);
      return false;
    }
    g_variant_unref(reply);
    return true;
  }

  GDBusConnection* bus_ = nullptr;
  bool locked_ = false;
};

// An item in a locked keyring is a failure to read, not a missing key: the
// migration is put off until the keyring opens.
TEST_F(RealKeychain, ALockedKeyringIsAFailureNotAMissingKey) {
  ASSERT_TRUE(store_->write("ostrel-voice", "openai_api_key", "sk-legacy"));
  ASSERT_TRUE(store_->write("Ostrel Voice", "groq_api_key", "gsk-current"));
  LockedKeyring keyring;
  ASSERT_TRUE(keyring.locked());

  // A locked keyring turns this read into Failed, with the reason carried in `value`.
  auto read = store_->read("Ostrel Voice", "groq_api_key");
  EXPECT_EQ(read.kind, platform::ReadOutcome::Kind::Failed);
  EXPECT_EQ(read.value, "the keyring that holds the item is locked");
  // An absent item still reads as Missing, so only existing items are affected by the lock.
  EXPECT_EQ(store_->read("Ostrel Voice", "openrouter_api_key").kind, platform::ReadOutcome::Kind::Missing);
  {
    logging::Capture capture;
    EXPECT_EQ(keychain::get_key(*store_, Provider::Groq), std::nullopt);
    // The migration counts a failed read as a reason to wait, so it moves nothing and writes no
    // marker.
    EXPECT_EQ(keychain::migrate_service(*store_, data_.path()), 0u);
    EXPECT_FALSE(std::filesystem::exists(data_.path() / kMarker));
    const auto lines = capture.lines();
    // `any_of` because `get_key` and the migration may log more than this one line.
    EXPECT_TRUE(std::ranges::any_of(lines, [](const std::string& l) {
      return l.starts_with("Failed to get key from keyring: ");
    })) << testing::PrintToString(lines);
  }

  ASSERT_TRUE(keyring.unlock());
  // The same directory migrates once the keyring is open, since no marker was written.
  EXPECT_EQ(keychain::migrate_service(*store_, data_.path()), 1u);
  EXPECT_EQ(peek("Ostrel Voice", "openai_api_key"), "sk-legacy");
}

TEST_F(RealKeychain, MigrationWithoutItemsWritesTheMarker) {
  // With nothing to move, the marker is still written.
  EXPECT_EQ(keychain::migrate_service(*store_, data_.path()), 0u);
  EXPECT_TRUE(std::filesystem::exists(data_.path() / kMarker));
}

TEST(FakeKeychain, MarkerEndsTheMigrationWithoutTouchingTheStore) {
  platform::fake::FakeCredentialStore store;
  TempDir data;
  testing_support::write_file(data.path() / kMarker, "content is never read");
  store.put("ostrel-voice", "openai_api_key", "sk");
  EXPECT_EQ(keychain::migrate_service(store, data.path()), 0u);
  // A call count of 0 shows that the marker is checked before the store is touched at all.
  EXPECT_EQ(store.calls(), 0u);
}

TEST(FakeKeychain, StoreFailuresAreLoggedOrReturned) {
  platform::fake::FakeCredentialStore store;
  // Without an `Op`, every operation on this item fails.
  store.fail_on("Ostrel Voice", "openai_api_key", "access denied");
  logging::Capture capture;
  EXPECT_EQ(keychain::get_key(store, Provider::OpenAi), std::nullopt);
  // `set_key` and `delete_key` return the error to the caller; `get_key` only logs it and reports
  // absent.
  EXPECT_EQ(keychain::set_key(store, Provider::OpenAi, "k"), fail("access denied"));
  EXPECT_EQ(keychain::delete_key(store, Provider::OpenAi), fail("access denied"));
  // The fake refuses the handle first, so the read never happens.
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{"Failed to create keyring entry for openai_api_key"}));
}

// A failing read is logged by `get_key`. `move_account_between` takes the destination service,
// then the source, and returns the destination's read failure instead of logging it.
TEST(FakeKeychain, ReadFailuresAreLoggedAndReadAsAbsent) {
  using Op = platform::fake::FakeCredentialStore::Op;
  platform::fake::FakeCredentialStore store;
  const std::string error = "the stored secret is not valid UTF-8";
  store.fail_on(Op::Read, "Ostrel Voice", "openrouter_api_key", error);
  store.fail_on(Op::Read, "Ostrel Voice", "groq_api_key", error);
  logging::Capture capture;
  EXPECT_EQ(keychain::get_key(store, Provider::OpenRouter), std::nullopt);
  EXPECT_EQ(capture.lines(),
            (std::vector<std::string>{"Failed to get key from keyring: the stored secret is not valid UTF-8"}));
  EXPECT_EQ(keychain::move_account_between(store, "Ostrel Voice", "ostrel-voice", "groq_api_key"),
            fail(error));
}

TEST(FakeKeychain, FailedStoreDuringAMoveKeepsTheSource) {
  using Op = platform::fake::FakeCredentialStore::Op;
  platform::fake::FakeCredentialStore store;
  store.put("ostrel-voice", "groq_api_key", "gsk");
  store.fail_on(Op::Write, "Ostrel Voice", "groq_api_key", "disk full");
  // The copy into the destination fails, so the source is not removed.
  EXPECT_EQ(keychain::move_account_between(store, "Ostrel Voice", "ostrel-voice", "groq_api_key"), fail("disk full"));
  EXPECT_EQ(store.peek("ostrel-voice", "groq_api_key"), "gsk");

  // A source that cannot be deleted after the copy still counts as moved.
  platform::fake::FakeCredentialStore sticky;
  sticky.put("ostrel-voice", "groq_api_key", "gsk");
  sticky.fail_on(Op::Remove, "ostrel-voice", "groq_api_key", "read-only");
  // Counts as moved: the value now sits in the destination, and the legacy copy merely lingers.
  EXPECT_EQ(keychain::move_account_between(sticky, "Ostrel Voice", "ostrel-voice", "groq_api_key"), true);
  EXPECT_EQ(sticky.peek("Ostrel Voice", "groq_api_key"), "gsk");
}

TEST(FakeKeychain, FailedMoveDefersTheMigration) {
  platform::fake::FakeCredentialStore store;
  TempDir data;
  store.put("ostrel-voice", "openai_api_key", "sk");
  store.put("ostrel-voice", "openrouter_api_key", "or");
  store.put("ostrel-voice", "local_api_key", "lk");
  store.fail_on("Ostrel Voice", "openrouter_api_key", "store is locked");
  logging::Capture capture;
  // 2 counts openai and local; openrouter's failure is logged and deferred. The Local account is
  // migrated like any other.
  EXPECT_EQ(keychain::migrate_service(store, data.path()), 2u);
  EXPECT_EQ(capture.lines(),
            (std::vector<std::string>{"Keyring migration deferred for openrouter_api_key: store is locked"}));
  EXPECT_FALSE(std::filesystem::exists(data.path() / kMarker));
  EXPECT_EQ(store.peek("Ostrel Voice", "openai_api_key"), "sk");
  EXPECT_EQ(store.peek("Ostrel Voice", "local_api_key"), "lk");
  EXPECT_EQ(store.peek("ostrel-voice", "openrouter_api_key"), "or");  // the source stays

  // The next start tries again; the moved accounts are left alone.
  platform::fake::FakeCredentialStore healthy;
  healthy.put("Ostrel Voice", "openai_api_key", "sk");
  healthy.put("ostrel-voice", "openrouter_api_key", "or");
  // Openai already sits in the current service with no legacy copy, so only openrouter moves, and
  // with nothing deferred the marker is written.
  EXPECT_EQ(keychain::migrate_service(healthy, data.path()), 1u);
  EXPECT_TRUE(std::filesystem::exists(data.path() / kMarker));
}

}  // namespace
