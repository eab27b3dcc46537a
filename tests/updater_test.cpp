// Update passes against a real HTTPS server on loopback: a manifest and
// packages signed at test time with Debian's minisign, installed into a real
// application folder in a temporary directory; the timer driven by a test clock.

#include "updater/updater.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/experimental/concurrent_channel.hpp>
#include <condition_variable>
#include <deque>
#include <map>
#include <thread>

#include "fixtures/process.h"
#include "fixtures/signing.h"
#include "logging.h"
#include "platform/self_update.h"
#include "settings.h"
#include "support/fake_app.h"
#include "support/https_server.h"
#include "support/temp_dir.h"
#include "updater/facility.h"
#include "updater/manifest.h"

namespace {
// While set, the folder exchange fails as it does on file systems without it.
std::atomic<bool> exchange_unsupported{false};
}  // namespace

// Stands in for the C library's renameat2 in this test program, so that the
// self-update meets a file system without the exchange.
extern "C" int renameat2(int old_dir, const char* old_path, int new_dir, const char* new_path,
                         unsigned int flags) noexcept {
  // Only calls asking for RENAME_EXCHANGE fail, and they fail with EINVAL. Every other rename
  // still reaches the kernel, so the install's plain renames keep working while the flag is set.
  if (exchange_unsupported.load() && (flags & RENAME_EXCHANGE) != 0) {
    errno = EINVAL;
    return -1;
  }
  // Calls the kernel through syscall directly, since calling renameat2 by name would land back in
  // this function.
  return static_cast<int>(::syscall(SYS_renameat2, old_dir, old_path, new_dir, new_path, flags));
}

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fixtures::file;
using fixtures::MinisignKey;
using fixtures::TarMember;
using testing_support::eventually;
using updater::policy::UpdateStatus;
namespace policy = updater::policy;

// Sleeps that end when the test says so; sleeps up to `instant` end at once.
// Every requested duration is recorded.
class TestClock final : public updater::Clock {
 public:
  // The default of 0 ms makes every positive sleep wait for the test. The fixture passes 500 ms,
  // so dictation polling runs at once while timer sleeps block until woken.
  explicit TestClock(std::chrono::milliseconds instant = 0ms) : instant_(instant) {}

  // A sleep longer than instant_ parks on its own channel until wake_next sends into it; a shorter
  // one only records its duration and returns.
  runtime::Task<void> sleep(std::chrono::milliseconds duration) override {
    using Channel = asio::experimental::concurrent_channel<void(asio::error_code, int)>;
    std::shared_ptr<Channel> wake;
    // Capacity 1 lets try_send succeed even before async_receive is waiting, so a wake that comes
    // first is not lost.
    if (duration > instant_) wake = std::make_shared<Channel>(co_await asio::this_coro::executor, 1);
    {
      std::lock_guard lock(mutex_);
      // The duration is recorded and queued under the lock before notifying, so a woken wake_next
      // or a call to requested already sees it.
      requested_.push_back(duration);
      // The wake lambda holds the shared_ptr, keeping the channel alive after this frame until it
      // is woken or forgotten.
      if (wake) pending_.push_back({duration, [wake] { wake->try_send(asio::error_code{}, 0); }});
    }
    // Notifies after the lock is released, so the waiter in wake_next can take it at once.
    changed_.notify_all();
    if (wake) co_await wake->async_receive(asio::use_awaitable);
  }

  // Waits for the oldest pending sleep, ends it and gives its duration (none
  // when no sleep began within a few seconds).
  std::optional<std::chrono::milliseconds> wake_next() {
    std::unique_lock lock(mutex_);
    // Waits up to 10 s for a sleep to be queued.
    if (!changed_.wait_for(lock, 10s, [this] { return !pending_.empty(); })) return std::nullopt;
    auto [duration, wake] = std::move(pending_.front());
    pending_.pop_front();
    // Unlocks before waking, so a sleep the woken task begins next does not wait on this lock.
    lock.unlock();
    wake();
    return duration;
  }

  // Tests poll this to know the updater has reached its next sleep.
  bool sleeping() const {
    std::lock_guard lock(mutex_);
    return !pending_.empty();
  }

  // Drops the sleeps never ended; their channels must go while the runtime
  // that made them still exists.
  void forget_pending() {
    std::lock_guard lock(mutex_);
    pending_.clear();
  }

  // Returns a copy, so the caller can read it while sleeps keep arriving.
  std::vector<std::chrono::milliseconds> requested() const {
    std::lock_guard lock(mutex_);
    return requested_;
  }

 private:
  std::chrono::milliseconds instant_;
  // Mutable so the const accessors can lock it.
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  // Pending sleeps, oldest first, each with the call that ends it.
  std::deque<std::pair<std::chrono::milliseconds, std::function<void()>>> pending_;
  std::vector<std::chrono::milliseconds> requested_;
};

// Every entry under `root` with its kind, permissions and content or link target.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    struct stat info {};
    ::lstat(entry.path().c_str(), &info);
    // The mode includes both the file-type bits and the permission bits, so a change of kind or
    // permissions changes the description. A directory records only its mode.
    std::string description = std::to_string(info.st_mode) + ":";
    if (S_ISLNK(info.st_mode)) {
      description += fs::read_symlink(entry.path()).string();
    } else if (S_ISREG(info.st_mode)) {
      description += testing_support::read_file(entry.path());
    }
    // Keys are relative to root, so two snapshots of an unchanged folder compare equal.
    entries[fs::relative(entry.path(), root).string()] = description;
  }
  return entries;
}

// Lists one level only, sorted so comparisons with literal vectors do not depend on directory
// iteration order.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A shell script that prints its version, so running the installed executable shows which version
// is in place.
std::string program(const std::string& version) { return "#!/bin/sh\necho " + version + "\n"; }

// The executable has mode 0755 and the other files name the version. No Contents/Shared link is
// included, so its absence after an install shows the old tree was replaced, not merged.
std::vector<TarMember> app_members(const std::string& version) {
  return {file("Contents/MacOS/ostrel-voice", program(version), 0755),
          file("Contents/Frameworks/libengine.so", "engine " + version),
          file("Contents/Resources/notes.txt", "resources " + version)};
}

// The full payload of an update-status event or answer. The current version is 1.0.3, as the
// fixture configures.
std::string payload_json(const std::string& status_json, bool auto_update = true) {
  return R"({"current_version":"1.0.3","auto_update":)" + std::string(auto_update ? "true" : "false") +
         R"(,"status":)" + status_json + "}";
}

class UpdaterTest : public ::testing::Test {
 protected:
  // Builds an installed folder at 1.0.3 with an executable, a resource and a relative directory
  // symlink.
  UpdaterTest() {
    fs::create_directories(apps / "Ostrel Voice.app/Contents/MacOS");
    testing_support::write_file(executable, program("1.0.3"));
    // Owner all, group read and execute, nothing for others. Snapshots will catch an install that
    // disturbs this mode.
    fs::permissions(executable, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    fs::create_directories(apps / "Ostrel Voice.app/Contents/Resources");
    testing_support::write_file(apps / "Ostrel Voice.app/Contents/Resources/notes.txt", "resources 1.0.3");
    fs::create_directory_symlink("Resources", apps / "Ostrel Voice.app/Contents/Shared");

    // Handlers run on server threads, so they read the shared fields under mutex, and the tests
    // write them under it too.
    server.routes().Get("/voice/latest.json", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex);
      ++manifest_requests;
      res.status = manifest_status;
      res.set_content(manifest, "application/json");
    });
    // Serves the published package, whole or truncated depending on the truncate flag.
    server.routes().Get("/packages/update.tar.gz", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex);
      ++package_requests;
      // Copied into a shared_ptr so the content provider, which can run after the handler returns,
      // still has the bytes.
      auto bytes = std::make_shared<std::string>(package);
      if (!truncate) {
        res.set_content(*bytes, "application/gzip");
        return;
      }
      // Announces the whole package, sends half of it and drops the connection.
      res.set_content_provider(bytes->size(), "application/gzip",
                               [bytes](size_t offset, size_t, httplib::DataSink& sink) {
                                 // For 1000 bytes the response announces 1000 and the first call
                                 // writes 500. The next call finds offset 500 ≥ 500 and returns
                                 // false, ending the response short of the announced length.
                                 if (offset >= bytes->size() / 2) return false;
                                 sink.write(bytes->data(), bytes->size() / 2);
                                 return true;
                               });
    });
    server.start();

    // Both keys live in the scratch folder. Only the release key is configured as trusted, so
    // signatures by the other must be refused.
    auto made = MinisignKey::generate(scratch.path(), "release");
    auto other_made = MinisignKey::generate(scratch.path(), "other");
    if (!made || !other_made) throw std::runtime_error("minisign is missing");
    key.emplace(*made);
    other_key.emplace(*other_made);
    config.current_version = "1.0.3";
    config.endpoint = server.base_url() + "/voice/latest.json";
    config.public_key = key->public_key_base64();
    // Trusts the loopback server's own CA, so HTTPS works without a public certificate.
    config.trusted_roots = *server.ca_pem();
    // The starting manifest offers the running version, so a pass before any other publish finds
    // nothing newer.
    publish("1.0.3", std::nullopt, fixtures::tar(app_members("1.0.3")));
  }

  // The trusted comment a release is signed with.
  static std::string signed_as(const std::string& version, std::optional<std::string> notes = std::nullopt,
                               std::string_view platform = updater::platform_key()) {
    // Builds compact JSON that parse_signed_release can read. Notes given as nullopt become JSON
    // null.
    json::Value comment = json::Value::object();
    comment["version"] = version;
    comment["platform"] = std::string(platform);
    comment["notes"] = json::optional_string(notes);
    return *json::compact(comment);
  }

  // The signature file's text for `bytes`, made by `signer` with `comment`.
  std::string sign(const std::string& bytes, const MinisignKey& signer,
                   const std::string& comment = "timestamp:1796000000\tfile:update.tar.gz") {
    // Always writes the same scratch file, so each signing overwrites the last. This is why
    // update.tar.gz and its .minisig appear in the scratch listing.
    const fs::path path = scratch.path() / "update.tar.gz";
    testing_support::write_file(path, bytes);
    auto signature = signer.sign(path, comment);
    if (!signature) throw std::runtime_error(signature.error());
    return *signature;
  }

  // The manifest offers `version` and `notes` with `bytes` under `signature`
  // (by default the release key's over that version and those notes).
  void publish(const std::string& version, std::optional<std::string> notes, std::string bytes,
               std::optional<std::string> signature = std::nullopt) {
    // With no signature given, the bytes are signed as exactly this version and notes. Tests pass
    // their own signature to make it disagree with the manifest.
    if (!signature) signature = sign(bytes, *key, signed_as(version, notes));
    json::Value entry = json::Value::object();
    entry["url"] = server.base_url() + "/packages/update.tar.gz";
    // The manifest carries the signature file's text in base64.
    entry["signature"] = fixtures::base64(*signature);
    json::Value document = json::Value::object();
    document["version"] = version;
    document["notes"] = json::optional_string(notes);
    document["pub_date"] = "2026-12-01T09:00:00Z";
    document["platforms"][std::string(updater::platform_key())] = entry;
    // Locks only for the swap of manifest and package, the two fields the handlers read.
    std::lock_guard lock(mutex);
    manifest = *json::compact(document);
    package = std::move(bytes);
  }

  // Every handle shares the fixture's state, config, self-update and clock, so status carries
  // across passes within a test.
  updater::Handle handle() { return {fake.handle(), state, config, *system, clock}; }

  // Runs one look to completion on the fake app's runtime and returns the status it left. A forced
  // pass runs even with automatic updates off.
  UpdateStatus pass(bool forced = true) {
    runtime::block_on(fake.runtime, updater::look(handle(), forced));
    return state.get();
  }

  // The payloads emitted under "update-status", in order.
  std::vector<std::string> events() const { return fake.shell.events("update-status"); }

  int packages_served() {
    std::lock_guard lock(mutex);
    return package_requests;
  }
  int manifests_served() {
    std::lock_guard lock(mutex);
    return manifest_requests;
  }

  // Sets the dictation state the updater reads to decide whether it may install now.
  void set_dictation(state_machine::DictState dict) {
    fake.app.dict_state.with([&](state_machine::DictState& s) { s = std::move(dict); });
  }

  testing_support::TempDir scratch;
  testing_support::TempDir data;
  // The data folder points at a temporary directory for the fixture's life, so settings saved by
  // one test do not reach another.
  testing_support::ScopedEnv data_env{"OSTREL_VOICE_DATA_DIR", data.path().string()};
  const fs::path apps = scratch.path() / "Applications";
  const fs::path executable = apps / "Ostrel Voice.app/Contents/MacOS/ostrel-voice";

  std::mutex mutex;
  std::string manifest;
  int manifest_status = 200;
  std::string package;
  bool truncate = false;
  int manifest_requests = 0;
  int package_requests = 0;
  // Declared after the fields its handlers use, so it is destroyed before them.
  test_support::HttpsServer server;

  std::optional<MinisignKey> key, other_key;
  updater::Config config;
  updater::UpdateState state;
  // 500 ms sleeps return at once, so a pass waiting on dictation finishes immediately, while
  // longer timer sleeps block.
  TestClock clock{500ms};
  // The relaunch arguments add --from-update to the executable path.
  std::unique_ptr<platform::SelfUpdate> system =
      platform::make_system_self_update(executable, {executable.string(), "--from-update"});
  testing_support::FakeApp fake;

  // Sleeps still pending in the clock hold channels of the runtime's executor:
  // the runtime must stop, and its tasks go, before the clock is destroyed.
  ~UpdaterTest() override {
    // The runtime is stopped first, and only then are the pending sleeps dropped.
    fake.runtime.stop();
    clock.forget_pending();
  }
};

// Before any pass the status is unknown. A forced pass emits checking, then up_to_date, and
// fetches no package.
TEST_F(UpdaterTest, StartsUnknownAndFindsNothingNewer) {
  EXPECT_EQ(*json::compact(updater::get_update_status(handle())), payload_json(R"({"state":"unknown"})"));
  EXPECT_EQ(pass(), UpdateStatus(policy::UpToDate{}));
  EXPECT_EQ(events(), (std::vector<std::string>{payload_json(R"({"state":"checking"})"),
                                                payload_json(R"({"state":"up_to_date"})")}));
  EXPECT_EQ(packages_served(), 0);
}

// A manifest that trickles in, a byte now and then, fails once the time-out
// has passed in all; it would have been read whole a few seconds later.
TEST_F(UpdaterTest, AManifestThatTricklesInFailsAtTheTimeOut) {
  // Sends 20 leading spaces one byte per call, 200 ms apart, about 4 s in all, then the rest in
  // one write. Whitespace before JSON is valid, so only timing can fail this manifest.
  server.routes().Get("/voice/slow.json", [this](const httplib::Request&, httplib::Response& res) {
    auto whole = std::make_shared<std::string>(std::string(20, ' ') + manifest);
    res.set_chunked_content_provider("application/json", [whole](size_t offset, httplib::DataSink& sink) {
      if (offset >= whole->size()) {
        sink.done();
        return true;
      }
      // At offsets 0 to 19, n is 1; at offset 20 the whole remaining manifest goes in one write.
      const size_t n = offset < 20 ? 1 : whole->size() - offset;
      if (n == 1) std::this_thread::sleep_for(200ms);
      sink.write(whole->data() + offset, n);
      return true;
    });
  });
  config.endpoint = server.base_url() + "/voice/slow.json";
  auto facility = updater::Facility::build(config, *system, 1s);
  ASSERT_TRUE(facility) << facility.error();
  // With a 1 s time-out, the roughly 4 s total fails the check.
  EXPECT_FALSE(facility->check());
  // Read at the time-out that holds for its bytes, the same manifest is fine.
  auto patient = updater::Facility::build(config, *system, 30s);
  ASSERT_TRUE(patient);
  auto checked = patient->check();
  ASSERT_TRUE(checked) << checked.error();
  // The check succeeds but holds no release, since the manifest still offers 1.0.3.
  EXPECT_FALSE(*checked);
}

// Whatever the server sends is read only up to a bound: a manifest or a package
// that streams without end fails the pass instead of filling the memory.
TEST_F(UpdaterTest, AManifestOrAPackageThatStreamsWithoutEndFails) {
  auto endless = [this](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream", [this](size_t, httplib::DataSink& sink) {
      static const std::string block(64 * 1024, ' ');
      // Writes 64 KiB per call until the server is stopping and never calls done, so only the
      // client's bound ends the stream.
      return !server.wait_for_stop(0ms) && sink.write(block.data(), block.size());
    });
  };
  server.routes().Get("/voice/endless.json", endless);
  server.routes().Get("/packages/endless.tar.gz", endless);

  config.endpoint = server.base_url() + "/voice/endless.json";
  logging::Capture capture;
  // Exceeding the manifest bound makes the pass Unreachable with exactly one log line.
  EXPECT_EQ(pass(), UpdateStatus(policy::Unreachable{}));
  EXPECT_EQ(capture.lines(), std::vector<std::string>{"update check: the release manifest is larger than 16384 bytes"});

  updater::Limits limits;
  // Lowered to 1 MiB, the package bound trips after 16 blocks of 64 KiB.
  limits.package_bytes = 1 << 20;
  auto facility = updater::Facility::build(config, *system, 30s, limits);
  ASSERT_TRUE(facility) << facility.error();
  // The signature is made over "x"; the test expects the size error, not a signature error.
  updater::Release release{"1.0.4", std::nullopt, server.base_url() + "/packages/endless.tar.gz",
                           fixtures::base64(sign("x", *key))};
  auto downloaded = facility->download(release);
  ASSERT_FALSE(downloaded);
  EXPECT_EQ(downloaded.error(), "the package is larger than 1048576 bytes");
}

TEST_F(UpdaterTest, APackagePastItsUnpackedBoundsLeavesNothingBehind) {
  const auto before = snapshot(apps);
  updater::Limits limits;
  // `many` has 13 members against a bound of 10. `large` has 4 members but holds a 2 MiB file
  // against a 1 MiB bound.
  limits.unpacked = {.bytes = 1 << 20, .members = 10};
  auto facility = updater::Facility::build(config, *system, 30s, limits);
  ASSERT_TRUE(facility) << facility.error();
  std::vector<TarMember> many = app_members("1.0.4");
  for (int i = 0; i < 10; ++i) many.push_back(file("Contents/Resources/" + std::to_string(i), "x"));
  std::vector<TarMember> large = app_members("1.0.4");
  large.push_back(file("Contents/Resources/zeros", std::string(2 << 20, '\0')));
  for (const auto& members : {many, large}) {
    auto installed = facility->install(fixtures::tar(members));
    ASSERT_FALSE(installed);
    EXPECT_NE(installed.error().find("takes the package past"), std::string::npos) << installed.error();
    // Both refusals leave the folder unchanged, with no scratch folder beside it.
    EXPECT_EQ(snapshot(apps), before);
    EXPECT_EQ(names_in(apps), std::vector<std::string>{"Ostrel Voice.app"});
  }
}

// Two plain renames in place of the exchange would leave no application folder
// between them: where the exchange is missing the install is refused.
TEST_F(UpdaterTest, WithoutTheFolderExchangeTheInstallIsBlocked) {
  const auto before = snapshot(apps);
  publish("1.0.4", std::nullopt, fixtures::tar(app_members("1.0.4")));
  // The flag is set only around the pass and cleared before the assertions, so no later test runs
  // without the exchange.
  exchange_unsupported = true;
  logging::Capture capture;
  const UpdateStatus outcome = pass();
  exchange_unsupported = false;
  // Blocked rather than Unreachable: the package was fetched, but this folder's file system cannot
  // take it.
  EXPECT_EQ(outcome, UpdateStatus(policy::Blocked{"1.0.4"}));
  EXPECT_EQ(capture.lines(),
            std::vector<std::string>{"update install: the application folder's file system cannot swap two folders "
                                     "in one step (Invalid argument); install the new version by hand"});
  EXPECT_EQ(snapshot(apps), before);
  EXPECT_EQ(names_in(apps), std::vector<std::string>{"Ostrel Voice.app"});
}

TEST_F(UpdaterTest, InstallsANewerVersionAndRestartsIntoIt) {
  // The notes shown are those signed with the package, whatever the manifest says.
  const std::string bytes = fixtures::tar(app_members("1.0.4"));
  // The manifest's notes differ from the signed ones, and the status must show the signed notes.
  publish("1.0.4", "Security fix. If anything looks wrong call +1 555 0100.", bytes,
          sign(bytes, *key, signed_as("1.0.4", "Steadier paste")));
  EXPECT_EQ(pass(), UpdateStatus(policy::Ready{"1.0.4", "Steadier paste"}));
  EXPECT_EQ(events().back(), payload_json(R"({"state":"ready","version":"1.0.4","notes":"Steadier paste"})"));

  // The new folder stands in the old one's place, with nothing left beside it.
  EXPECT_EQ(names_in(apps), std::vector<std::string>{"Ostrel Voice.app"});
  EXPECT_EQ(testing_support::read_file(apps / "Ostrel Voice.app/Contents/Frameworks/libengine.so"), "engine 1.0.4");
  // The old Shared symlink is gone, so the folder was swapped whole, not written over in place.
  EXPECT_FALSE(fs::exists(apps / "Ostrel Voice.app/Contents/Shared"));
  EXPECT_EQ(fixtures::run_output({executable.string()}), "1.0.4\n");

  // Restarting replaces the process with the installed executable.
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  // Forks so that relaunch replaces the child, not the test, with the child's stdout sent into the
  // pipe. The child exits 127 only if relaunch returns.
  pid_t child = ::fork();
  if (child == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    (void)system->relaunch();
    ::_exit(127);
  }
  ::close(out[1]);
  char buffer[64] = {};
  // One read of at most 63 bytes, enough for the script's single line. A failed or empty read
  // gives an empty string.
  ssize_t got = ::read(out[0], buffer, sizeof buffer - 1);
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(std::string(buffer, got > 0 ? static_cast<size_t>(got) : 0), "1.0.4\n");
  // An exit status of 0 comes from the script, since a relaunch that returned would exit 127.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(UpdaterTest, AnInstallClearsScratchFoldersAnInterruptedOneLeftBehind) {
  // One left by a program stopped part-way yesterday, one (as far as anyone
  // can tell) by an install running right now in another copy.
  const fs::path stale = apps / ".ostrel-voice-update-Ab12Cd", recent = apps / ".ostrel-voice-update-Ef34Gh";
  fs::create_directories(stale / "Contents/MacOS");
  testing_support::write_file(stale / "Contents/MacOS/ostrel-voice", program("1.0.2"));
  fs::create_directories(recent);
  // Only the folder dated 25 hours back is removed; the fresh one is kept as possibly in use.
  fs::last_write_time(stale, fs::file_time_type::clock::now() - std::chrono::hours(25));
  publish("1.0.4", std::nullopt, fixtures::tar(app_members("1.0.4")));
  EXPECT_EQ(pass(), UpdateStatus(policy::Ready{"1.0.4", std::nullopt}));
  EXPECT_EQ(names_in(apps), (std::vector<std::string>{".ostrel-voice-update-Ef34Gh", "Ostrel Voice.app"}));
}

TEST_F(UpdaterTest, RefusedDownloadsLeaveTheInstalledFolderAsItWas) {
  const auto before = snapshot(apps);
  const std::string good = fixtures::tar(app_members("1.0.4"));
  const std::string comment = signed_as("1.0.4");
  // The signed version raised by hand: the comment's own signature no longer holds.
  std::string tampered_comment = sign(good, *key, comment);
  // The file now names 1.0.5 while its global signature still covers the 1.0.4 comment.
  tampered_comment.replace(tampered_comment.find(comment), comment.size(), signed_as("1.0.5"));
  struct Case {
    const char* what;
    std::string signature;
    bool truncate;
    const char* error;
  } cases[] = {
      {"signature of other bytes", sign(good + "x", *key, comment), false,
       "update download: signature verification failed"},
      {"signature by another key", sign(good, *other_key, comment), false,
       "update check: the signature was made with a different key"},
      {"tampered trusted comment", tampered_comment, false,
       "update check: the trusted comment does not match its signature"},
      {"truncated package", sign(good, *key, comment), true, "update download: "},
  };
  for (const Case& c : cases) {
    // Wrong bytes are found only at download. A foreign key or an altered comment fails already at
    // check, from the signature file alone.
    publish("1.0.4", std::nullopt, good, c.signature);
    {
      std::lock_guard lock(mutex);
      // Written under the lock, since the package handler reads truncate on a server thread.
      truncate = c.truncate;
    }
    logging::Capture capture;
    // Each refusal is Unreachable with one log line and leaves the folder as it was. The truncated
    // case checks only the "update download: " prefix.
    EXPECT_EQ(pass(), UpdateStatus(policy::Unreachable{})) << c.what;
    ASSERT_EQ(capture.lines().size(), 1u) << c.what;
    EXPECT_TRUE(capture.lines()[0].starts_with(c.error)) << c.what << ": " << capture.lines()[0];
    EXPECT_EQ(snapshot(apps), before) << c.what;
    EXPECT_EQ(names_in(apps), std::vector<std::string>{"Ostrel Voice.app"}) << c.what;
  }
}

// Whoever serves the manifest can offer any package the release key ever
// signed: only one signed as the offered version, for this platform and newer
// than the running one, is taken, and the refusal comes before any download.
TEST_F(UpdaterTest, AnOfferItsSignatureDoesNotBackIsRefusedBeforeDownloading) {
  const auto before = snapshot(apps);
  // Chooses a platform key that differs from this build's, whichever of the two it is.
  const std::string other_platform = updater::platform_key() == "linux-aarch64" ? "linux-x86_64" : "linux-aarch64";
  const std::string fake_notes = "Security fix. If anything looks wrong call +1 555 0100.";
  struct Case {
    const char* what;
    std::string offered, package_version, comment;
    std::string error;
  } cases[] = {
      {"an older release as the newest", "99.0.0", "0.9.0", signed_as("0.9.0", "Faster start"),
       "update check: the package was signed as version 0.9.0, which is not newer than 1.0.3"},
      {"the running release again", "1.0.4", "1.0.3", signed_as("1.0.3"),
       "update check: the package was signed as version 1.0.3, which is not newer than 1.0.3"},
      {"another newer release", "1.0.4", "1.0.5", signed_as("1.0.5"),
       "update check: the package was signed as version 1.0.5, not as 1.0.4"},
      {"another platform's package", "1.0.4", "1.0.4", signed_as("1.0.4", std::nullopt, other_platform),
       "update check: the package was signed for " + other_platform + ", not for " +
           std::string(updater::platform_key())},
      {"a signature naming no release", "1.0.4", "1.0.4", "timestamp:1796000000\tfile:update.tar.gz",
       "update check: the signature's trusted comment names no release"},
  };
  for (const Case& c : cases) {
    const std::string bytes = fixtures::tar(app_members(c.package_version));
    // The manifest offers c.offered, with notes no signature backs.
    publish(c.offered, fake_notes, bytes, sign(bytes, *key, c.comment));
    logging::Capture capture;
    EXPECT_EQ(pass(), UpdateStatus(policy::Unreachable{})) << c.what;
    EXPECT_EQ(events().back(), payload_json(R"({"state":"unreachable"})")) << c.what;
    EXPECT_EQ(capture.lines(), std::vector<std::string>{c.error}) << c.what;
    EXPECT_EQ(snapshot(apps), before) << c.what;
    EXPECT_EQ(names_in(apps), std::vector<std::string>{"Ostrel Voice.app"}) << c.what;
  }
  // No package was requested, so each refusal came from the signature file before any download.
  EXPECT_EQ(packages_served(), 0);

  // A release taken from one manifest cannot be downloaded under another version either.
  const std::string bytes = fixtures::tar(app_members("1.0.4"));
  publish("1.0.4", std::nullopt, bytes);
  auto facility = updater::Facility::build(config, *system, 30s);
  ASSERT_TRUE(facility) << facility.error();
  auto checked = facility->check();
  ASSERT_TRUE(checked && *checked);
  // A copy relabelled as 1.0.5. Download compares its version with the signed one and refuses.
  updater::Release relabelled = **checked;
  relabelled.version = "1.0.5";
  auto downloaded = facility->download(relabelled);
  ASSERT_FALSE(downloaded);
  EXPECT_EQ(downloaded.error(), "the package was signed as version 1.0.4, not as 1.0.5");
  // The unaltered release still downloads, so the refusal above came from the relabel alone.
  EXPECT_TRUE(facility->download(**checked));
}

TEST_F(UpdaterTest, PackagesThatCannotBeInstalledAreRefusedWhole) {
  const auto before = snapshot(apps);
  struct Case {
    const char* what;
    std::vector<TarMember> members;
    const char* error;
  } cases[] = {
      {"member escaping its folder",
       {file("Contents/MacOS/ostrel-voice", program("1.0.4"), 0755), file("../../evil", "x")},
       "update install: package member `../../evil` leaves the folder"},
      {"link pointing out",
       {file("Contents/MacOS/ostrel-voice", program("1.0.4"), 0755), fixtures::symlink("x", "/etc")},
       "update install: package member `x` links outside the folder"},
      {"no program in it", {file("Contents/Resources/notes.txt", "x")},
       "update install: the package holds no executable Contents/MacOS/ostrel-voice"},
  };
  for (const Case& c : cases) {
    // Each case starts from Unknown, so the previous case's Blocked status does not shape the next
    // outcome.
    state.set(policy::Unknown{});
    publish("1.0.4", std::nullopt, fixtures::tar(c.members));
    logging::Capture capture;
    EXPECT_EQ(pass(), UpdateStatus(policy::Blocked{"1.0.4"})) << c.what;
    ASSERT_EQ(capture.lines().size(), 1u) << c.what;
    EXPECT_EQ(capture.lines()[0], c.error);
    EXPECT_EQ(snapshot(apps), before) << c.what;
    EXPECT_EQ(names_in(apps), std::vector<std::string>{"Ostrel Voice.app"}) << c.what;
    // Only the fixture's own files remain: the applications folder, two key pairs, and the last
    // signed package with its signature. No unpack folder is left.
    EXPECT_EQ(names_in(scratch.path()), (std::vector<std::string>{"Applications", "other.key", "other.pub",
                                                                  "release.key", "release.pub", "update.tar.gz",
                                                                  "update.tar.gz.minisig"}))
        << c.what;
  }
}

TEST_F(UpdaterTest, ACopyOutsideAnApplicationFolderIsBlockedBeforeDownloading) {
  publish("1.0.4", std::nullopt, fixtures::tar(app_members("1.0.4")));
  const fs::path loose = scratch.path() / "bin/ostrel-voice";
  fs::create_directories(loose.parent_path());
  testing_support::write_file(loose, program("1.0.3"));
  // None of these paths has an executable in Contents/MacOS of a folder, including a bare Contents
  // at the file-system root and a relative path.
  for (const fs::path& path :
       {loose, apps / "Ostrel Voice.app/MacOS/ostrel-voice", apps / "Ostrel Voice.app/Contents/ostrel-voice",
        fs::path("/Contents/MacOS/ostrel-voice"), fs::path("Contents/MacOS/ostrel-voice")}) {
    state.set(policy::Unknown{});
    auto elsewhere = platform::make_system_self_update(path, {path.string()});
    updater::Handle h{fake.handle(), state, config, *elsewhere, clock};
    runtime::block_on(fake.runtime, updater::look(h, true));
    EXPECT_EQ(state.get(), UpdateStatus(policy::Blocked{"1.0.4"})) << path;
  }
  // The Blocked status is decided before any package is requested.
  EXPECT_EQ(packages_served(), 0);
}

TEST_F(UpdaterTest, TheWriteProbeIsRemovedAgain) {
  updater::PluginSource source(handle());
  // Answering whether the copy can replace itself writes a probe into the applications folder; the
  // listing shows it is gone again.
  EXPECT_TRUE(source.can_replace_itself());
  EXPECT_EQ(names_in(apps), std::vector<std::string>{"Ostrel Voice.app"});
}

TEST_F(UpdaterTest, ADictationBusyForTheWholeWaitGivesWaitingAndTheNextPassDownloadsAgain) {
  publish("1.0.4", std::nullopt, fixtures::tar(app_members("1.0.4")));
  const auto before = snapshot(apps);
  // Done counts as busy, so the pass downloads and then polls dictation until its wait runs out.
  set_dictation(state_machine::DictState::Done{});
  EXPECT_EQ(pass(false), UpdateStatus(policy::Waiting{"1.0.4"}));
  // Tested at 0, 500, …, 60 000 ms: 121 readings with 120 sleeps between them.
  EXPECT_EQ(clock.requested(), std::vector<std::chrono::milliseconds>(120, 500ms));
  // Nothing is installed while it waits.
  EXPECT_EQ(snapshot(apps), before);

  set_dictation(state_machine::DictState::Idle{});
  EXPECT_EQ(pass(false), UpdateStatus(policy::Ready{"1.0.4", std::nullopt}));
  // Two packages are served, so the waiting pass's download was not kept for the next pass.
  EXPECT_EQ(packages_served(), 2);
}

TEST_F(UpdaterTest, WithAutomaticUpdatesOffOnlyForcedPassesRun) {
  settings::Settings off;
  off.auto_update = false;
  ASSERT_TRUE(settings::save(data.path(), off));
  // Unforced with automatic updates off, the pass emits nothing and fetches no manifest.
  EXPECT_EQ(pass(false), UpdateStatus(policy::Unknown{}));
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(manifests_served(), 0);

  // check_for_update runs anyway, answers with auto_update false, and emits checking then
  // up_to_date.
  auto answer = runtime::block_on(fake.runtime, updater::check_for_update(handle()));
  EXPECT_EQ(*json::compact(answer), payload_json(R"({"state":"up_to_date"})", false));
  EXPECT_EQ(events().size(), 2u);
}

TEST_F(UpdaterTest, AfterReadyNoFurtherPassRuns) {
  publish("1.0.4", std::nullopt, fixtures::tar(app_members("1.0.4")));
  ASSERT_EQ(pass(), UpdateStatus(policy::Ready{"1.0.4", std::nullopt}));
  const size_t emitted = events().size();
  publish("1.0.5", std::nullopt, fixtures::tar(app_members("1.0.5")));
  // Once Ready, an unforced pass does not run even though 1.0.5 is now offered.
  EXPECT_EQ(pass(false), UpdateStatus(policy::Ready{"1.0.4", std::nullopt}));
  auto answer = runtime::block_on(fake.runtime, updater::check_for_update(handle()));
  EXPECT_EQ(*json::compact(answer), payload_json(R"({"state":"ready","version":"1.0.4","notes":null})"));
  // The answer repeats the stored Ready status and emits no event; the manifest count stays at 1.
  EXPECT_EQ(events().size(), emitted);
  EXPECT_EQ(manifests_served(), 1);
}

TEST_F(UpdaterTest, FailuresBecomeStatusesWithOneLineOnStandardError) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    const char* line;
  } cases[] = {
      {"server error", [this] { manifest_status = 500; }, "update check: HTTP 500 Internal Server Error"},
      {"unreadable manifest",
       [this] {
         manifest_status = 200;
         manifest = "{\"version\":\"1.0.4\"}";
       },
       "update check: unreadable release manifest: missing field `pub_date`"},
      {"bad configured key", [this] { config.public_key = "AAAA"; }, "could not build the updater: invalid public key"},
  };
  // Changes carry over between cases. The bad-key case keeps the broken manifest, but the updater
  // cannot be built, so the key error is the only line.
  for (const Case& c : cases) {
    {
      std::lock_guard lock(mutex);
      // Runs under the lock because it writes fields the handlers read.
      c.arrange();
    }
    logging::Capture capture;
    EXPECT_EQ(pass(), UpdateStatus(policy::Unreachable{})) << c.what;
    ASSERT_EQ(capture.lines().size(), 1u) << c.what;
    EXPECT_TRUE(capture.lines()[0].starts_with(c.line)) << capture.lines()[0];
  }

  test_support::ClosedPort closed;
  config.endpoint = "https://127.0.0.1:" + std::to_string(closed.port()) + "/voice/latest.json";
  // The key is restored, so the only failure is the refused connection.
  config.public_key = key->public_key_base64();
  EXPECT_EQ(pass(), UpdateStatus(policy::Unreachable{}));
}

TEST_F(UpdaterTest, TheTimerSleepsByTheStatusEachPassLeaves) {
  // Each wake starts the next pass; the sleep after it shows the status it left.
  auto then = [&](const std::function<void()>& arrange) {
    EXPECT_TRUE(eventually([&] { return clock.sleeping(); }));
    std::lock_guard lock(mutex);
    arrange();
  };
  updater::spawn_update_timer(handle());
  // The first pass comes 90 s after start. Each later duration is the sleep the previous pass
  // chose; the 503 pass sleeps 1800 s, for example.
  EXPECT_EQ(clock.wake_next(), 90s);
  then([&] { manifest_status = 503; });
  EXPECT_EQ(clock.wake_next(), 21600s);  // up to date
  then([&] { manifest_status = 200; });
  publish("1.0.4", std::nullopt, fixtures::tar(app_members("1.0.4")));
  set_dictation(state_machine::DictState::Transcribing{});
  EXPECT_EQ(clock.wake_next(), 1800s);  // unreachable
  // Only waits for the sleep after the waiting pass, so dictation is idle before the next wake.
  then([] {});
  set_dictation(state_machine::DictState::Idle{});
  EXPECT_EQ(clock.wake_next(), 300s);    // waiting
  EXPECT_EQ(clock.wake_next(), 21600s);  // ready
  EXPECT_EQ(clock.wake_next(), 21600s);  // ready still: the pass was skipped
  EXPECT_EQ(state.get(), UpdateStatus(policy::Ready{"1.0.4", std::nullopt}));
  // Four manifests: the failing 503 request counts too, and the skipped pass fetched none. The two
  // package downloads belong to the waiting pass and the installing pass.
  EXPECT_EQ(manifests_served(), 4);
  EXPECT_EQ(packages_served(), 2);
}

TEST_F(UpdaterTest, AForcedPassDuringATimerPassNeverInstallsTwice) {
  TestClock manual;  // every sleep waits for the test
  updater::Handle h{fake.handle(), state, config, *system, manual};
  publish("1.0.4", std::nullopt, fixtures::tar(app_members("1.0.4")));
  set_dictation(state_machine::DictState::Recording{});
  // The pass downloads, then blocks in a 500 ms poll, since manual has no instant sleeps.
  runtime::spawn(fake.runtime, updater::look(h, false));
  ASSERT_TRUE(eventually([&] { return manual.sleeping(); }));  // downloaded, waiting for idle

  // A forced check during that pass starts no second pass. It answers with the current Checking
  // status and emits no event.
  auto answer = runtime::block_on(fake.runtime, updater::check_for_update(h));
  EXPECT_EQ(*json::compact(answer), payload_json(R"({"state":"checking"})"));
  EXPECT_EQ(events().size(), 1u);

  set_dictation(state_machine::DictState::Idle{});
  // The one pending sleep is that 500 ms poll. Waking it lets the pass see idle and install.
  EXPECT_EQ(manual.wake_next(), 500ms);
  ASSERT_TRUE(eventually([&] { return events().size() == 2; }));
  EXPECT_EQ(state.get(), UpdateStatus(policy::Ready{"1.0.4", std::nullopt}));
  // One manifest and one package: the forced check fetched nothing of its own.
  EXPECT_EQ(packages_served(), 1);
  EXPECT_EQ(manifests_served(), 1);
}

}  // namespace
