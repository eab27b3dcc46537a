/*
 * Tests for the settings store and the data folder it lives in. Saves are compared byte for byte
 * with a fixed JSON layout. Loads are checked to fill in missing keys with defaults and to fall
 * back to all defaults on any rejected file. Failed saves are checked to leave the previous file
 * and no temporaries behind. The data folder is resolved from an override variable, XDG_DATA_HOME
 * or HOME, with a legacy folder used or moved into place. Each test works in its own TempDir, and
 * the DataDirTest fixture points XDG_DATA_HOME at one and unsets the override.
 */
#include "settings.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>

#include "logging.h"
#include "support/temp_dir.h"

namespace {

using testing_support::ScopedEnv;
using testing_support::TempDir;

// The exact bytes a save of default Settings produces: two-space indent, keys in this order, null
// for unset optional strings and no trailing newline. Tests compare files against it with plain
// string equality, so any change to the writer's layout or key order must be mirrored here.
const char* const kDefaultFile = R"({
  "active_provider": "local",
  "openai_model": "gpt-transcribe",
  "openrouter_model": "google/gemini-2.5-flash",
  "groq_model": "whisper-large-v3-turbo",
  "local_model": "large-v3-turbo-q5_0",
  "hotkey_keycode": 61,
  "copy_last_shortcut": "alt+shift+cmd+KeyC",
  "mic_device": null,
  "language_hint": null,
  "launch_at_login": false,
  "onboarding_completed": false,
  "appearance": {
    "mode": "dark",
    "dark_theme_id": "new-moon",
    "light_theme_id": "full-moon",
    "pill_size": "normal",
    "icon": "appearance"
  },
  "auto_update": true,
  "formatter_enabled": false,
  "formatter_style": "semi-formal"
})";

// Every call overwrites the same settings.json in `dir`, so a test can feed several texts in turn
// through one folder.
settings::Settings load_text(const TempDir& dir, const std::string& text) {
  testing_support::write_file(dir.path() / "settings.json", text);
  return settings::load(dir.path());
}

TEST(SettingsFile, DefaultsAreWrittenExactly) {
  TempDir dir;
  ASSERT_TRUE(settings::save(dir.path(), settings::Settings{}));
  EXPECT_EQ(testing_support::read_file(dir.path() / "settings.json"), kDefaultFile);
}

TEST(SettingsFile, EveryValueSurvivesASaveAndLoad) {
  TempDir dir;
  settings::Settings s;
  s.active_provider = settings::Provider::OpenRouter;
  s.openai_model = "m1";
  // 65535 is the highest keycode that loads; 65536 and -1 appear among the rejected files below.
  s.hotkey_keycode = 65535;
  // A quote, a non-ASCII letter and a newline exercise escaping; the find below expects the quote
  // and newline escaped and the letter written as is.
  s.mic_device = "USB Mikrofon \"Röde\"\n";
  // An empty hint must stay distinct from the default null through the round trip.
  s.language_hint = "";
  s.launch_at_login = true;
  s.appearance = {settings::AppearanceMode::System, "a", "b", settings::PillSize::Compact, settings::IconMode::NoMoon};
  s.auto_update = false;
  s.formatter_enabled = true;
  s.formatter_style = formatter::Style::SemiCasual;
  ASSERT_TRUE(settings::save(dir.path(), s));
  EXPECT_EQ(settings::load(dir.path()), s);
  std::string text = testing_support::read_file(dir.path() / "settings.json");
  EXPECT_NE(text.find("\"mic_device\": \"USB Mikrofon \\\"Röde\\\"\\n\""), std::string::npos) << text;
}

TEST(SettingsFile, EnumerationStrings) {
  using settings::IconMode;
  using settings::Provider;
  EXPECT_EQ(settings::provider_text(Provider::OpenAi), "openai");
  EXPECT_EQ(settings::provider_text(Provider::OpenRouter), "openrouter");
  EXPECT_EQ(settings::provider_text(Provider::Groq), "groq");
  EXPECT_EQ(settings::provider_text(Provider::Local), "local");
  EXPECT_EQ(json::enum_text(settings::kIconModeStrings, IconMode::Moon), "moon");
  EXPECT_EQ(json::enum_text(settings::kIconModeStrings, IconMode::FullMoon), "fullmoon");
  EXPECT_EQ(json::enum_text(settings::kAppearanceModeStrings, settings::AppearanceMode::Light), "light");
  EXPECT_EQ(formatter::style_text(formatter::Style::Casual), "casual");
  EXPECT_EQ(formatter::style_text(formatter::Style::Formal), "formal");
  EXPECT_EQ(formatter::style_from_text("semi-casual"), formatter::Style::SemiCasual);
  // Parsing is case sensitive, so the capitalised name yields nothing.
  EXPECT_EQ(formatter::style_from_text("Formal"), std::nullopt);
  // The text the Settings page shows for a style it may not send.
  auto refused = settings::parse(R"({"formatter_style": "Formal"})");
  ASSERT_FALSE(refused);
  // The error names the rejected text and the key, then lists the accepted spellings in enum
  // order.
  EXPECT_EQ(refused.error(),
            "unknown variant `Formal` for `formatter_style`, expected one of `casual`, `semi-casual`, "
            "`semi-formal`, `formal`");
}

TEST(SettingsFile, PartialFilesKeepTheirValuesAndTakeDefaultsForTheRest) {
  TempDir dir;
  settings::Settings expected;
  expected.onboarding_completed = true;
  EXPECT_EQ(load_text(dir, R"({"onboarding_completed": true})"), expected);

  // Resets to defaults so each case below starts from a clean expectation.
  expected = {};
  expected.appearance.mode = settings::AppearanceMode::Light;
  // A partial nested object changes only the given appearance field; an unknown top-level key
  // holding any JSON value is skipped rather than rejected.
  EXPECT_EQ(load_text(dir, R"({"appearance": {"mode": "light"}, "from_a_later_version": [1, {"x": null}]})"),
            expected);

  expected = {};
  expected.mic_device = "";
  expected.hotkey_keycode = 0;
  // An explicit null equals the default, while an empty string and keycode 0 are real values kept
  // as given.
  EXPECT_EQ(load_text(dir, R"({"hotkey_keycode": 0, "language_hint": null, "mic_device": ""})"), expected);

  // The unknown key is gone after the next save, and all 15 keys are there.
  load_text(dir, R"({"zzz": 1})");
  // Loading and saving again rewrites the file from the Settings struct alone, so only known keys
  // come back out.
  ASSERT_TRUE(settings::save(dir.path(), settings::load(dir.path())));
  EXPECT_EQ(testing_support::read_file(dir.path() / "settings.json"), kDefaultFile);
}

TEST(SettingsFile, AnyBadValueRevertsEverySetting) {
  // Each text also sets onboarding_completed, so a load that kept any part would differ from
  // defaults. The list covers out-of-range and fractional keycodes, wrong case, null for
  // non-optional keys, wrong types, duplicate keys at either level, trailing data, truncation, a
  // non-object root, bad bytes and an empty file.
  const std::string bad[] = {
      R"({"onboarding_completed": true, "hotkey_keycode": 65536})",
      R"({"onboarding_completed": true, "hotkey_keycode": -1})",
      R"({"onboarding_completed": true, "hotkey_keycode": 61.0})",
      R"({"onboarding_completed": true, "active_provider": "Local"})",
      R"({"onboarding_completed": true, "launch_at_login": null})",
      R"({"onboarding_completed": true, "openai_model": null})",
      R"({"onboarding_completed": true, "mic_device": 3})",
      R"({"onboarding_completed": true, "appearance": null})",
      R"({"onboarding_completed": true, "appearance": {"icon": "Moon"}})",
      R"({"onboarding_completed": true, "appearance": {"mode": "dark", "mode": "dark"}})",
      R"({"onboarding_completed": true, "formatter_style": "semi_formal"})",
      R"({"onboarding_completed": true, "onboarding_completed": true})",
      R"({"onboarding_completed": true} {})",
      R"({"onboarding_completed": true)",
      R"([{"onboarding_completed": true}])",
      "{\"onboarding_completed\": true, \"groq_model\": \"\xff\"}",
      "",
  };
  TempDir dir;
  logging::Capture capture;
  for (const auto& text : bad) {
    EXPECT_EQ(load_text(dir, text), settings::Settings{}) << text;
  }
  // Reverting on a bad file writes no log line; a line appears only once a save moves such a file
  // aside.
  EXPECT_TRUE(capture.lines().empty());
}

TEST(SettingsFile, ASaveOverAnUnreadableFileKeepsWhatItHeldBesideIt) {
  TempDir dir;
  // The trailing comma makes this otherwise plausible hand edit unreadable.
  const std::string edited = R"({"onboarding_completed": true, "hotkey_keycode": 61, "language_hint": "de",})";
  logging::Capture capture;
  ASSERT_EQ(load_text(dir, edited), settings::Settings{});
  settings::Settings changed;
  changed.launch_at_login = true;
  ASSERT_TRUE(settings::save(dir.path(), changed));
  // The save first moves the unreadable text aside unchanged, then writes the new settings in its
  // place.
  EXPECT_EQ(testing_support::read_file(dir.path() / "settings.json.unreadable"), edited);
  EXPECT_EQ(settings::load(dir.path()), changed);
  EXPECT_EQ(capture.lines(),
            std::vector<std::string>{"settings.json could not be read; what it held is kept in settings.json.unreadable"});
}

TEST(SettingsFile, MissingDirectoryReadsDefaultsAndIsCreatedBySave) {
  TempDir dir;
  std::filesystem::path nested = dir.path() / "a" / "b";
  EXPECT_EQ(settings::load(nested), settings::Settings{});
  settings::Settings s;
  s.groq_model = "x";
  ASSERT_TRUE(settings::save(nested, s));
  EXPECT_EQ(settings::load(nested), s);
}

// An empty data path makes settings.json relative to the working directory.
TEST(SettingsFile, EmptyDataDirectoryIsTheWorkingDirectory) {
  TempDir dir;
  auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  settings::Settings s;
  s.local_model = "base-q5_1";
  auto saved = settings::save("", s);
  auto loaded = settings::load("");
  // The working directory is restored before any assertion, so a failing ASSERT cannot leave the
  // process inside a folder TempDir later deletes.
  std::filesystem::current_path(previous);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(loaded, s);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "settings.json"));
}

TEST(SettingsFile, FailedSavesReportTheSystemTextAndKeepTheOldFile) {
  TempDir dir;
  settings::Settings old;
  old.groq_model = "old";
  ASSERT_TRUE(settings::save(dir.path(), old));
  const std::string before = testing_support::read_file(dir.path() / "settings.json");
  settings::Settings next;
  next.groq_model = "a much longer model name than the old one, so that it cannot fit";

  // The disk refuses the write part-way (a file size limit stands in for a full disk).
  auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
  // With the soft file-size limit at 100 bytes, writing a full settings file fails part-way with
  // EFBIG. SIGXFSZ is ignored above so the process is not killed and the write returns an error
  // instead.
  struct rlimit old_limit;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  struct rlimit small = old_limit;
  small.rlim_cur = 100;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  auto saved = settings::save(dir.path(), next);
  // Limits are restored before asserting, so a failure here does not leave later tests unable to
  // write files.
  setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, previous_handler);
  ASSERT_FALSE(saved);
  // The error is the system's text for EFBIG, passed through unchanged.
  EXPECT_EQ(saved.error(), "File too large");
  EXPECT_EQ(testing_support::read_file(dir.path() / "settings.json"), before);

  // Text the JSON writer cannot produce.
  next.groq_model = "\xc3";
  saved = settings::save(dir.path(), next);
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().find("UTF-8"), std::string::npos) << saved.error();
  EXPECT_EQ(testing_support::read_file(dir.path() / "settings.json"), before);

  // No temporary file is left behind.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  // Only settings.json is left, so neither failed save left its temporary file in the folder.
  EXPECT_EQ(entries, 1u);

  // The data directory cannot be created below a regular file.
  saved = settings::save(dir.path() / "settings.json" / "sub", next);
  // Creating a folder below a regular file fails with ENOTDIR, and its system text is returned.
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "Not a directory");
}

// Runs `step` as an ordinary user (root may write any file) and gives back
// the text it returns. The folder must already be that user's.
constexpr uid_t kNobody = 65534;
// As root, forks a child that drops to uid/gid 65534 and sends the step's text back through a
// pipe. Otherwise the step just runs in this process. The group is dropped first because after
// setuid the process may no longer change it.
std::string as_ordinary_user(const std::function<std::string()>& step) {
  if (::geteuid() != 0) return step();
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    // The child ends with _exit, so gtest's exit handlers and buffered output are not run twice.
    std::string out = ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0 ? step() : "could not drop privileges";
    (void)!::write(fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buffer[256];
  // Reads until EOF, which comes only because the parent closed its own write end first; otherwise
  // this loop would never end.
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
  ::close(fds[0]);
  ::waitpid(child, nullptr, 0);
  return out;
}

TEST(SettingsFile, ReadOnlyFileIsNotReplaced) {
  TempDir dir;
  settings::Settings old;
  old.groq_model = "old";
  ASSERT_TRUE(settings::save(dir.path(), old));
  const auto file = dir.path() / "settings.json";
  const std::string before = testing_support::read_file(file);
  // The file is read-only for everyone, while its folder stays writable, so a save that renamed
  // over it could still succeed; the test expects EACCES instead.
  ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
  if (::geteuid() == 0) {
    // As root, both are given to the dropped-privilege user so the child meets the same owner
    // rules an ordinary user would.
    ASSERT_EQ(::chown(dir.path().c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chown(file.c_str(), kNobody, kNobody), 0);
  }
  std::string outcome = as_ordinary_user([&] {
    auto saved = settings::save(dir.path(), settings::Settings{});
    return saved ? std::string("saved") : saved.error();
  });
  EXPECT_EQ(outcome, "Permission denied");
  EXPECT_EQ(testing_support::read_file(file), before);
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The save must not have changed the file's mode bits either.
  EXPECT_EQ(st.st_mode & 07777, 0444u);
}

TEST(SettingsFile, SymbolicLinkIsFollowedAndKept) {
  TempDir dir;
  const auto data = dir.path() / "data";
  std::filesystem::create_directories(data);
  std::filesystem::create_directories(dir.path() / "dotfiles");
  testing_support::write_file(dir.path() / "dotfiles" / "settings.json", "{}");
  // A relative link, as a dotfile manager makes them; and one to the first.
  std::filesystem::create_symlink("../dotfiles/settings.json", data / "first.json");
  // A two-link chain: settings.json points at first.json, which points relatively into dotfiles;
  // the save must reach the last target.
  std::filesystem::create_symlink("first.json", data / "settings.json");
  settings::Settings s;
  s.groq_model = "through the link";
  auto saved = settings::save(data, s);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_TRUE(std::filesystem::is_symlink(data / "settings.json"));
  EXPECT_TRUE(std::filesystem::is_symlink(data / "first.json"));
  EXPECT_EQ(settings::load(data).groq_model, "through the link");
  EXPECT_EQ(settings::parse(testing_support::read_file(dir.path() / "dotfiles" / "settings.json"))->groq_model,
            "through the link");
  // No temporary stays in either folder.
  for (const auto& folder : {data, dir.path() / "dotfiles"}) {
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
      // Temporaries carry ".tmp-" in their name; none may remain beside the link or beside its
      // target.
      EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
    }
  }
}

TEST(SettingsFile, TemporariesOfDeadSavesAreRemoved) {
  TempDir dir;
  // A child that exits at once and is reaped leaves a process id that is known to be dead.
  pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ::waitpid(dead, nullptr, 0);
  const std::string ours = std::to_string(::getpid());
  const std::vector<std::string> stale = {
      ".settings.json.tmp-" + std::to_string(dead) + "-0",
      // Our own id, yet not a save of this process: one before it had the same id.
      ".settings.json.tmp-" + ours + "-77"};
  const std::vector<std::string> kept = {
      ".settings.json.tmp-1-0",        // a process still running may still rename it
      ".settings.json.tmp-x-1",        // not a name of ours
      ".dictionary.json.tmp-1-0",      // another store's
      "settings.json.tmp-" + ours + "-1"};
  auto lay_out = [&] {
    for (const auto& name : stale) testing_support::write_file(dir.path() / name, "{");
    for (const auto& name : kept) testing_support::write_file(dir.path() / name, "{");
  };
  auto check = [&](const char* after) {
    for (const auto& name : stale) EXPECT_FALSE(std::filesystem::exists(dir.path() / name)) << name << after;
    for (const auto& name : kept) EXPECT_TRUE(std::filesystem::exists(dir.path() / name)) << name << after;
  };
  // Files are laid out again before the save, because the load has already removed the stale ones.
  lay_out();
  (void)settings::load(dir.path());
  check(" after a load");
  lay_out();
  ASSERT_TRUE(settings::save(dir.path(), settings::Settings{}));
  check(" after a save");
}

class DataDirTest : public ::testing::Test {
 protected:
  TempDir xdg_;
  // Members are built in declaration order, so xdg_ exists before its path is put into the
  // environment.
  ScopedEnv xdg_env_{"XDG_DATA_HOME", xdg_.path().string()};
  // nullopt unsets the override for the fixture's lifetime, so the XDG rules apply unless a test
  // sets it.
  ScopedEnv override_env_{"OSTREL_VOICE_DATA_DIR", std::nullopt};
  std::filesystem::path current() const { return xdg_.path() / "Ostrel Voice"; }
  std::filesystem::path legacy() const { return xdg_.path() / "ostrel-voice"; }
};

TEST_F(DataDirTest, EnvironmentOverrideIsTakenAsItStands) {
  {
    // Taken verbatim: the tilde is not expanded and the folder need not exist.
    ScopedEnv env("OSTREL_VOICE_DATA_DIR", "~/not/there/yet");
    EXPECT_EQ(settings::data_dir(), std::filesystem::path("~/not/there/yet"));
  }
  {
    // The empty path: the stores live in the current working directory.
    ScopedEnv env("OSTREL_VOICE_DATA_DIR", "");
    EXPECT_EQ(settings::data_dir(), std::filesystem::path());
    EXPECT_EQ(settings::data_dir() / "settings.json", std::filesystem::path("settings.json"));
  }
  {
    // This override value is not accepted, and the default XDG folder is returned instead.
    ScopedEnv env("OSTREL_VOICE_DATA_DIR", "/tmp/\xff");
    EXPECT_EQ(settings::data_dir(), current());
  }
}

TEST_F(DataDirTest, UsesTheXdgDataHomeOrTheHomeFolder) {
  EXPECT_EQ(settings::data_dir(), current());
  EXPECT_FALSE(std::filesystem::exists(current()));  // nothing is created
  TempDir home;
  ScopedEnv home_env("HOME", home.path().string());
  // An empty or relative XDG_DATA_HOME is ignored in favour of HOME/.local/share.
  for (const char* ignored : {"", "relative/path"}) {
    ScopedEnv env("XDG_DATA_HOME", std::string(ignored));
    EXPECT_EQ(settings::data_dir(), home.path() / ".local/share/Ostrel Voice");
  }
}

TEST_F(DataDirTest, LegacyFolderIsUsedAloneAndMovedIntoPlace) {
  std::filesystem::create_directory(legacy());
  testing_support::write_file(legacy() / "history.jsonl", "line\n");
  // With only the legacy folder present and holding a store file, it is used where it is.
  EXPECT_EQ(settings::data_dir(), legacy());
  {
    // An override leaves the folders alone.
    ScopedEnv env("OSTREL_VOICE_DATA_DIR", "\xff");
    settings::migrate_data_dir();
    EXPECT_TRUE(std::filesystem::exists(legacy()));
  }
  logging::Capture capture;
  // Without an override the legacy folder is moved to the current name, with its contents and
  // without logging.
  settings::migrate_data_dir();
  EXPECT_FALSE(std::filesystem::exists(legacy()));
  EXPECT_EQ(testing_support::read_file(current() / "history.jsonl"), "line\n");
  EXPECT_EQ(settings::data_dir(), current());
  EXPECT_TRUE(capture.lines().empty());
}

// The web views' own files once landed in a folder of the legacy name; such a
// folder is neither used nor moved into place, while any one store makes it data.
TEST_F(DataDirTest, ALegacyFolderOfWebViewFilesAloneIsNoDataFolder) {
  std::filesystem::create_directories(legacy() / "localstorage");
  testing_support::write_file(legacy() / "hsts-storage.sqlite", "web view");
  // Web-view leftovers alone do not make the legacy folder a data folder.
  EXPECT_EQ(settings::data_dir(), current());
  settings::migrate_data_dir();
  EXPECT_FALSE(std::filesystem::exists(current()));
  EXPECT_TRUE(std::filesystem::exists(legacy() / "hsts-storage.sqlite"));

  // A models directory counts as a store, which turns the legacy folder into data.
  std::filesystem::create_directory(legacy() / "models");
  EXPECT_EQ(settings::data_dir(), legacy());
  settings::migrate_data_dir();
  EXPECT_TRUE(std::filesystem::exists(current() / "models"));
}

TEST_F(DataDirTest, CurrentFolderWinsOverTheLegacyOne) {
  std::filesystem::create_directory(legacy());
  // Any entry under the current name, even a plain file, takes precedence and blocks the move.
  testing_support::write_file(current(), "any kind of entry counts");
  EXPECT_EQ(settings::data_dir(), current());
  settings::migrate_data_dir();
  EXPECT_TRUE(std::filesystem::exists(legacy()));
  EXPECT_EQ(testing_support::read_file(current()), "any kind of entry counts");
}

}  // namespace
