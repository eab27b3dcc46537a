// Pasting into another X client through the real CLIPBOARD selection and
// XTest, and putting the user's clipboard back.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "files.h"
#include "inject.h"
#include "orchestrator/copy_last.h"
#include "pasteboard.h"
#include "platform/linux/backends.h"
#include "support/desktop.h"
#include "support/eventually.h"
#include "support/fake_app.h"
#include "support/temp_dir.h"

namespace inject {
void PrintTo(const InjectOutcome& outcome, std::ostream* out) {
  *out << (outcome.kind == InjectOutcome::Kind::Pasted ? "Pasted" : "NotPasted(" + outcome.reason + ")");
}
}  // namespace inject

namespace {

using namespace std::chrono_literals;
using testing_support::run;

std::string clipboard(const std::string& target) {
  auto out = run({"xclip", "-selection", "clipboard", "-o", "-t", target});
  return out ? *out : "<unreadable>";
}

std::string primary() {
  auto out = run({"xclip", "-selection", "primary", "-o", "-t", "UTF8_STRING"});
  return out ? *out : "<unreadable>";
}

// Puts `text` in a selection ("primary", "clipboard") as another client holds it there.
void hold_elsewhere(const std::string& selection, const std::string& text) {
  // xclip stays behind to serve the selection; its output goes nowhere, so
  // that the pipe this waits on closes. It takes the selection only once it
  // has gone to the background.
  ASSERT_TRUE(run({"sh", "-c", "printf %s \"$0\" | xclip -selection \"$1\" >/dev/null 2>&1", text, selection}));
  std::string held;
  EXPECT_TRUE(testing_support::eventually(
      [&] { return (held = run({"xclip", "-selection", selection, "-o", "-t", "UTF8_STRING"}).value_or("")) == text; },
      10s))
      << held;
}

void select_elsewhere(const std::string& text) { hold_elsewhere("primary", text); }

// Holds a process stopped, as a loaded machine or an autosave holds an
// application, and lets it go on after `pause` (or at resume()).
class Stopped {
 public:
  Stopped(pid_t pid, std::chrono::milliseconds pause) : pid_(pid) {
    kill(pid_, SIGSTOP);
    resume_ = std::thread([this, pause] {
      std::unique_lock lock(mutex_);
      cancelled_.wait_for(lock, pause, [this] { return cancel_; });
      kill(pid_, SIGCONT);
    });
  }
  void resume() {
    {
      std::lock_guard lock(mutex_);
      cancel_ = true;
    }
    cancelled_.notify_all();
  }
  ~Stopped() {
    resume();
    resume_.join();
  }

 private:
  pid_t pid_;
  std::mutex mutex_;
  std::condition_variable cancelled_;
  bool cancel_ = false;
  std::thread resume_;
};

// Another client that reads both selections every 100 ms, as clipboard
// managers and pollers do, and keeps what it read.
struct Poller {
  explicit Poller(const std::filesystem::path& log)
      : log(log),
        program({"sh", "-c",
                 "while :; do for s in clipboard primary; do xclip -o -selection $s -t UTF8_STRING 2>/dev/null; "
                 "echo; done; sleep 0.1; done >> \"$0\"",
                 log.string()}) {}
  bool read(const std::string& text) const {
    auto got = files::read_all(log);
    return got && got->find(text) != std::string::npos;
  }
  std::filesystem::path log;
  testing_support::Program program;
};

// An application of the desktop with its document in a file: what it was
// given arrives there (a terminal's cat, an editor's saved buffer).
struct Application {
  std::string name;                 // its desktop entry's
  std::vector<std::string> argv;    // "{}" stands for the document
  std::vector<std::string> commit;  // the keys that bring the document to the file
  // Whether they are pressed until the document is there: the application
  // may still be waiting for the paste's data when it saves.
  bool again = false;
};

// The terminal's line discipline is raw: what it is handed reaches the file as it comes, where a
// Return pressed after the paste could overtake the paste's data on a busy machine.
const Application XTERM{"XTerm", {"xterm", "-e", "sh", "-c", "stty raw -echo; cat > \"$0\"", "{}"}, {}};
const Application MOUSEPAD{"Mousepad", {"mousepad", "--disable-server", "{}"}, {"ctrl+s"}, true};

class Running {
 public:
  Running(const Application& app, const std::filesystem::path& document, platform::Workspace& workspace)
      : app_(app), document_(document), emptied_(files::replace_contents(document, "")), program_(args(app, document)) {
    ready_ = emptied_ && program_.started() &&
             testing_support::eventually([&] { return inject::frontmost_app_name(workspace) == app.name; }, 20s);
  }
  bool ready() const { return ready_; }
  pid_t pid() const { return program_.pid(); }
  // Gives what the document holds once it holds `want`, or after a while.
  std::string document(const std::string& want) {
    testing_support::XKeys keys;
    const auto commit = [&] {
      for (const auto& key : app_.commit) {
        if (key == "ctrl+s") {
          keys.down("Control_L");
          keys.tap("s");
          keys.up("Control_L");
        } else {
          keys.tap(key);
        }
      }
    };
    commit();
    auto committed = std::chrono::steady_clock::now();
    std::string got;
    testing_support::eventually(
        [&] {
          if (app_.again && std::chrono::steady_clock::now() - committed > 250ms) {
            commit();
            committed = std::chrono::steady_clock::now();
          }
          got = files::read_all(document_).value_or("");
          while (!got.empty() && got.back() == '\n') got.pop_back();  // the line's end, or the editor's
          return got == want;
        },
        10s);
    return got;
  }

 private:
  static std::vector<std::string> args(const Application& app, const std::filesystem::path& document) {
    std::vector<std::string> out = app.argv;
    for (auto& arg : out) {
      if (arg == "{}") arg = document.string();
    }
    return out;
  }
  Application app_;
  std::filesystem::path document_;
  Status emptied_;  // before the program opens the document
  testing_support::Program program_;
  bool ready_ = false;
};

struct XPaste : ::testing::Test {
  testing_support::FakeApp fake;
  std::unique_ptr<platform::Pasteboard> board = platform::linux_backend::make_gtk_pasteboard();
  std::unique_ptr<platform::Pasteboard> selection = platform::linux_backend::make_gtk_primary_selection();
  std::unique_ptr<platform::KeySynth> keys = platform::linux_backend::make_xtest_key_synth();
  std::unique_ptr<platform::Workspace> workspace = platform::linux_backend::make_x_workspace();
  std::optional<testing_support::TextField> field;

  void SetUp() override {
    REQUIRE_DESKTOP();
    fake.services.pasteboard = board.get();
    fake.services.selection = selection.get();
    fake.services.keys = keys.get();
    fake.services.workspace = workspace.get();
    field.emplace();
    ASSERT_TRUE(field->ready());
  }
  void TearDown() override { inject::wait_for_restores(); }
};

TEST_F(XPaste, PastesWithTheHotkeyStillHeldAndRestoresEveryTypeOfTheUsersClip) {
  ASSERT_EQ(field->command("copy-several"), "copied");
  const pasteboard::Snapshot before = pasteboard::snapshot(*board);
  ASSERT_EQ(before.items.size(), 1u);
  std::vector<std::string> types;
  for (const auto& [type, bytes] : before.items[0]) types.push_back(type);
  EXPECT_EQ(types, (std::vector<std::string>{"text/plain;charset=utf-8", "text/html", "image/png"}));
  const std::string png = clipboard("image/png");
  ASSERT_EQ(png.substr(1, 3), "PNG");

  testing_support::XKeys user;
  user.down("Alt_R");  // the dictation key, not yet let go
  auto outcome = inject::paste_text(fake.handle(), "dictated words");
  user.up("Alt_R");
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_TRUE((outcome->kind == inject::InjectOutcome::Kind::Pasted));
  EXPECT_EQ(field->wait_for_text("dictated words"), "dictated words");
  EXPECT_EQ(inject::frontmost_app_name(*workspace), "OstrelTestField");
  EXPECT_EQ(workspace->front_paste_chord(), platform::PasteChord::CommandV);

  inject::wait_for_restores();
  EXPECT_EQ(clipboard("image/png"), png);
  EXPECT_EQ(clipboard("text/html"), "<b>the user's clip</b>");
  EXPECT_EQ(clipboard("text/plain;charset=utf-8"), "the user's clip");
}

TEST_F(XPaste, ACopyByAnotherClientWithinTheDelayStaysOnTheClipboard) {
  ASSERT_EQ(field->command("copy-several"), "copied");
  auto outcome = inject::paste_text(fake.handle(), "dictated words");
  ASSERT_TRUE(outcome && (outcome->kind == inject::InjectOutcome::Kind::Pasted));
  ASSERT_EQ(field->command("copy newer clip"), "copied");
  inject::wait_for_restores();
  EXPECT_EQ(clipboard("UTF8_STRING"), "newer clip");
}

// The program may quit within the restore's delay: the user's clip goes
// back at once then, and the delayed restore finds nothing left to do.
TEST_F(XPaste, QuittingRightAfterAPastePutsTheUsersClipBackAtOnce) {
  ASSERT_EQ(field->command("copy-several"), "copied");
  auto outcome = inject::paste_text(fake.handle(), "dictated words");
  ASSERT_TRUE(outcome && outcome->kind == inject::InjectOutcome::Kind::Pasted);
  inject::restore_now(fake.handle());
  EXPECT_EQ(clipboard("text/html"), "<b>the user's clip</b>");
  EXPECT_EQ(field->wait_for_text("dictated words"), "dictated words");
  ASSERT_EQ(field->command("copy newer clip"), "copied");
  inject::wait_for_restores();
  EXPECT_EQ(clipboard("UTF8_STRING"), "newer clip");
}

TEST_F(XPaste, AnEmptyClipboardIsEmptyAgainAfterThePaste) {
  board->clear_contents();
  EXPECT_EQ(board->item_types(), (std::vector<std::vector<std::string>>{}));
  auto outcome = inject::paste_text(fake.handle(), "dictated words");
  ASSERT_TRUE(outcome && outcome->kind == inject::InjectOutcome::Kind::Pasted);
  EXPECT_EQ(field->wait_for_text("dictated words"), "dictated words");
  inject::wait_for_restores();
  EXPECT_EQ(board->item_types(), (std::vector<std::vector<std::string>>{}));
  EXPECT_FALSE(run({"xclip", "-selection", "clipboard", "-o", "-t", "UTF8_STRING"}));
}

// The user's clipboard is held by a program that has stopped answering (hung,
// or stopped as here): what it holds cannot be read, and the paste goes on
// without it rather than waiting out GTK's 30 s for each reading.
TEST_F(XPaste, AClipboardOwnerThatNeverAnswersDoesNotHoldUpThePaste) {
  testing_support::TempDir dir;
  ASSERT_TRUE(files::replace_contents(dir.path() / "clip", "the user's clip"));
  // In the foreground, so that the process stopped is the one that holds the selection.
  testing_support::Program owner({"xclip", "-quiet", "-selection", "clipboard", "-i", (dir.path() / "clip").string()});
  ASSERT_TRUE(owner.started());
  ASSERT_TRUE(testing_support::eventually([] { return clipboard("UTF8_STRING") == "the user's clip"; }, 10s));
  Stopped hung(owner.pid(), 120s);

  const auto start = std::chrono::steady_clock::now();
  auto outcome = inject::paste_text(fake.handle(), "dictated words");
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(*outcome, inject::InjectOutcome::pasted());
  EXPECT_EQ(field->wait_for_text("dictated words"), "dictated words");
  EXPECT_LT(waited, 15s) << "the reading of the user's clipboard waited for its owner";
}

TEST_F(XPaste, TextWrittenAloneIsWhatOthersPaste) {
  auto count = pasteboard::write_text(*board, "héllo wörld");
  ASSERT_TRUE(count);
  EXPECT_EQ(board->change_count(), *count) << "our own write is not counted twice";
  EXPECT_EQ(clipboard("UTF8_STRING"), "héllo wörld");
  EXPECT_EQ(board->change_count(), *count);
  ASSERT_EQ(field->command("copy theirs"), "copied");
  // The other client's take may still be on its way to this process as events.
  EXPECT_TRUE(testing_support::eventually([&] { return board->change_count() > *count; },
                                          std::chrono::seconds(10)));
}

// Terminals take Control+V as a byte for the program they run: the words go
// in with Shift+Insert, from both selections, which get the user's contents
// back afterwards.
TEST_F(XPaste, TerminalsGetTheWordsThroughShiftInsertAndBothSelectionsComeBack) {
  testing_support::TempDir dir;
  struct Terminal {
    std::string name;  // its desktop entry's
    std::vector<std::string> argv;
  };
  const auto typed = dir.path() / "typed";
  // Raw, as XTERM's: the words reach the file as they come, with no Return that could overtake them.
  const std::string cat = "stty raw -echo; cat > " + typed.string();
  const Terminal terminals[] = {
      {"XTerm", {"xterm", "-e", "sh", "-c", cat}},
      {"Sakura", {"sakura", "-x", "sh -c '" + cat + "'"}},  // VTE
  };
  for (const auto& terminal : terminals) {
    SCOPED_TRACE(terminal.name);
    std::filesystem::remove(typed);
    ASSERT_EQ(field->command("copy-several"), "copied");
    select_elsewhere("the user's selection");

    testing_support::Program program(terminal.argv);
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(testing_support::eventually(
        [&] {
          return std::filesystem::exists(typed) && workspace->front_paste_chord() == platform::PasteChord::ShiftInsert;
        },
        10s));
    EXPECT_EQ(inject::frontmost_app_name(*workspace), terminal.name);

    auto outcome = inject::paste_text(fake.handle(), "dictated words");
    ASSERT_TRUE(outcome && outcome->kind == inject::InjectOutcome::Kind::Pasted);
    std::string got;
    EXPECT_TRUE(testing_support::eventually(
        [&] {
          auto text = files::read_all(typed);
          got = text ? *text : "";
          return got == "dictated words";
        },
        10s))
        << got;

    inject::wait_for_restores();
    EXPECT_EQ(clipboard("text/plain;charset=utf-8"), "the user's clip");
    EXPECT_EQ(clipboard("text/html"), "<b>the user's clip</b>");
    EXPECT_EQ(primary(), "the user's selection");
  }
}

// "Copy last dictation" after a paste a terminal did not take: the keys the
// hint names there, Shift+Insert, paste the PRIMARY selection, which has the
// words too. In front of any other window the user's selection stays.
TEST_F(XPaste, WhatCopyLastDictationCopiesIsWhatATerminalsShiftInsertPastes) {
  testing_support::TempDir dir;
  fake.app.last_copyable.set("the last words");
  select_elsewhere("the user's selection");
  orchestrator::copy_last(fake.handle());  // the text field in front
  EXPECT_EQ(clipboard("UTF8_STRING"), "the last words");
  EXPECT_EQ(primary(), "the user's selection");

  Running running(XTERM, dir.path() / "document", *workspace);
  ASSERT_TRUE(running.ready());
  orchestrator::copy_last(fake.handle());
  testing_support::XKeys keys;
  keys.down("Shift_L");
  keys.tap("Insert");
  keys.up("Shift_L");
  EXPECT_EQ(running.document("the last words"), "the last words");
  EXPECT_EQ(clipboard("UTF8_STRING"), "the last words");
}

// An application asks for the paste only when it handles the stroke, which
// a busy machine can hold up: the words stay until the front application has
// read them, whoever else reads them meanwhile, and the user's contents come
// back afterwards.
TEST_F(XPaste, AnApplicationHeldUpPastesTheWordsAndBothSelectionsComeBack) {
  testing_support::TempDir dir;
  for (const Application* app : {&XTERM, &MOUSEPAD}) {
    for (const bool polled : {false, true}) {
      SCOPED_TRACE(app->name + (polled ? " with a poller" : ""));
      hold_elsewhere("clipboard", "the user's clip");
      select_elsewhere("the user's selection");
      std::optional<Poller> poller;
      if (polled) poller.emplace(dir.path() / "polled");
      Running running(*app, dir.path() / "document", *workspace);
      ASSERT_TRUE(running.ready());

      Stopped stopped(running.pid(), 1500ms);
      auto outcome = inject::paste_text(fake.handle(), "dictated words");
      ASSERT_TRUE(outcome) << outcome.error();
      EXPECT_EQ(*outcome, inject::InjectOutcome::pasted());
      EXPECT_EQ(running.document("dictated words"), "dictated words");
      if (poller) {
        EXPECT_TRUE(poller->read("dictated words")) << "the poller read while the paste waited";
      }
      inject::wait_for_restores();
      EXPECT_EQ(clipboard("UTF8_STRING"), "the user's clip");
      EXPECT_EQ(primary(), "the user's selection");
    }
  }
}

// A window that ignores the stroke never asks: after the bound the user's
// contents come back, and the paste is reported as not made.
TEST_F(XPaste, AnApplicationThatNeverAsksGetsNothingAndTheUserTheirClipAfterTheBound) {
  testing_support::TempDir dir;
  hold_elsewhere("clipboard", "the user's clip");
  Poller poller(dir.path() / "polled");
  testing_support::Program ignoring({"xmessage", "ignores the paste"});
  ASSERT_TRUE(ignoring.started());
  ASSERT_TRUE(testing_support::eventually([&] { return inject::frontmost_app_name(*workspace) == "Xmessage"; }, 20s))
      << inject::frontmost_app_name(*workspace).value_or("none");

  const auto start = std::chrono::steady_clock::now();
  auto outcome = inject::paste_text(fake.handle(), "dictated words");
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(*outcome, inject::InjectOutcome::not_pasted(std::string(inject::NOT_READ)));
  EXPECT_GE(waited, 5s);
  EXPECT_TRUE(poller.read("dictated words")) << "the words stayed for other readers, which did not count";
  EXPECT_EQ(clipboard("UTF8_STRING"), "the user's clip");
}

// What the user copies while the application is held up is what it pastes,
// and it stays; the dictation did not reach the application. Quitting then
// puts the user's contents back at once.
TEST_F(XPaste, WhileTheApplicationIsHeldUpACopyWinsAndQuittingRestores) {
  testing_support::TempDir dir;
  for (const bool copy : {true, false}) {
    SCOPED_TRACE(copy ? "a copy meanwhile" : "quitting meanwhile");
    hold_elsewhere("clipboard", "the user's clip");
    Running running(MOUSEPAD, dir.path() / "document", *workspace);
    ASSERT_TRUE(running.ready());
    Stopped stopped(running.pid(), 60s);
    auto outcome = std::async(std::launch::async, [&] { return inject::paste_text(fake.handle(), "dictated words"); });
    // Once the stroke has gone and the user's contents wait for their restore.
    ASSERT_TRUE(testing_support::eventually([&] { return fake.app.pending_snapshot.get() != nullptr; }, 10s));
    ASSERT_EQ(clipboard("UTF8_STRING"), "dictated words");
    if (copy) {
      hold_elsewhere("clipboard", "newer clip");
    } else {
      inject::restore_now(fake.handle());
      EXPECT_EQ(clipboard("UTF8_STRING"), "the user's clip");
    }
    auto result = outcome.get();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, inject::InjectOutcome::not_pasted(std::string(inject::NOT_READ)));
    stopped.resume();
    const std::string expected = copy ? "newer clip" : "the user's clip";
    EXPECT_EQ(running.document(expected), expected);
    inject::wait_for_restores();
    EXPECT_EQ(clipboard("UTF8_STRING"), expected);
  }
}

// The history names the front application as the desktop does: by the
// desktop entry whose StartupWMClass is the window's class (of several, the
// one that starts the window's program), else by the one that starts the
// window's program, else by the class.
TEST_F(XPaste, TheFrontApplicationIsNamedByItsDesktopEntry) {
  const char* data_home = std::getenv("XDG_DATA_HOME");
  ASSERT_NE(data_home, nullptr);
  const auto apps = std::filesystem::path(data_home) / "applications";
  std::filesystem::create_directories(apps);
  const auto by_class = apps / "ostrel-notes-by-class.desktop";
  const auto by_program = apps / "ostrel-notes-by-program.desktop";
  ASSERT_TRUE(files::replace_contents(by_program, "[Desktop Entry]\nType=Application\nName=Field By Program\n"
                                                  "Exec=" OSTREL_TEXT_FIELD_CLIENT " --unused\n"));
  ASSERT_TRUE(files::replace_contents(by_class, "[Desktop Entry]\nType=Application\nName=Field Notes\n"
                                                "Exec=true\nStartupWMClass=OstrelTestField\n"));
  // The desktop's entries are read again once their folder has changed, which a file monitor
  // tells, seconds late on a busy machine.
  EXPECT_TRUE(testing_support::eventually([&] { return inject::frontmost_app_name(*workspace) == "Field Notes"; }, 30s))
      << inject::frontmost_app_name(*workspace).value_or("none");
  // Of two with the class, the one that starts the window's program, though it takes options.
  const auto by_class_own = apps / "ostrel-notes-by-class-own.desktop";
  ASSERT_TRUE(files::replace_contents(by_class_own, "[Desktop Entry]\nType=Application\nName=Field Itself\n"
                                                    "Exec=" OSTREL_TEXT_FIELD_CLIENT " --unused\n"
                                                    "StartupWMClass=OstrelTestField\n"));
  EXPECT_TRUE(testing_support::eventually([&] { return inject::frontmost_app_name(*workspace) == "Field Itself"; }, 30s))
      << inject::frontmost_app_name(*workspace).value_or("none");
  std::filesystem::remove(by_class_own);
  std::filesystem::remove(by_class);
  EXPECT_TRUE(testing_support::eventually(
      [&] { return inject::frontmost_app_name(*workspace) == "Field By Program"; }, 30s))
      << inject::frontmost_app_name(*workspace).value_or("none");
  std::filesystem::remove(by_program);
  EXPECT_TRUE(testing_support::eventually(
      [&] { return inject::frontmost_app_name(*workspace) == "OstrelTestField"; }, 30s));
}

// Debian's own entries of programs that ship several: the application's
// entry names it, not its settings dialog's ("mousepad --preferences"), nor,
// of two with the window's class, the one whose command is another program's
// (Emacs's client, through "sh -c"; the editor's own starts /usr/bin/emacs,
// which the alternatives lead to the emacs-gtk the window runs).
TEST_F(XPaste, AProgramWithSeveralEntriesIsNamedByTheApplicationsOwn) {
  const std::pair<std::vector<std::string>, std::string> programs[] = {
      {{"mousepad", "--disable-server"}, "Mousepad"},
      {{"xfce4-terminal", "--disable-server"}, "Xfce Terminal"},
      {{"emacs", "-Q"}, "Emacs (GUI)"},
  };
  for (const auto& [argv, name] : programs) {
    SCOPED_TRACE(name);
    testing_support::Program program(argv);
    ASSERT_TRUE(program.started());
    EXPECT_TRUE(testing_support::eventually([&] { return inject::frontmost_app_name(*workspace) == name; }, 20s))
        << inject::frontmost_app_name(*workspace).value_or("none");
  }
}

// X drops a selection with the program that owns it; a clipboard manager
// that speaks the CLIPBOARD_MANAGER protocol keeps it when the owner hands it
// over on quitting.
TEST(XClipboardManager, WhatTheProgramHeldSurvivesItsQuitWhereAManagerRuns) {
  REQUIRE_DESKTOP();
  // Without a manager the hand-over returns at once and the clipboard goes.
  EXPECT_EQ(run({OSTREL_CLIPBOARD_OWNER_CLIENT, "gone with the program"}).value_or("failed"), "exiting\n");
  EXPECT_FALSE(run({"xclip", "-selection", "clipboard", "-o", "-t", "UTF8_STRING"}));

  auto manager = testing_support::start_clipboard_manager();
  ASSERT_TRUE(manager) << manager.error();
  EXPECT_EQ(run({OSTREL_CLIPBOARD_OWNER_CLIENT, "kept after quitting"}).value_or("failed"), "exiting\n");
  EXPECT_TRUE(testing_support::eventually([] { return clipboard("UTF8_STRING") == "kept after quitting"; }, 5s))
      << clipboard("UTF8_STRING");
}

}  // namespace
