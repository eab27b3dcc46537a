#include "inject.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "orchestrator/app.h"
#include "pasteboard.h"
#include "platform/services.h"

namespace inject {

namespace {

using namespace std::chrono_literals;

using Clock = platform::PasteWatch::Clock;

constexpr auto KEY_GAP = 30ms;  // after each half of the key stroke
constexpr auto SETTLE = 60ms;   // before the snapshot is left for restoring
// Where the system does not say who reads the pasteboard: the time the front
// application has to read it.
constexpr auto RESTORE_DELAY = 600ms;
// Where it does: how long from the stroke the front application may take to
// ask for the text (it asks only once it handles the stroke, which a busy
// machine or an autosave can hold up for seconds), and how long it has after
// a read to ask for another type of the same paste.
constexpr auto READ_BOUND = 5s;
constexpr auto READ_QUIET = 300ms;

// One selection that a paste writes: the clipboard always, and for a
// terminal's stroke the PRIMARY selection too. Each keeps the user's contents
// in a pending slot of its own and is restored on its own change count.
struct Board {
  platform::Pasteboard& board;
  orchestrator::Locked<std::shared_ptr<pasteboard::Snapshot>>& pending;
  std::shared_ptr<pasteboard::Snapshot> saved;
  int64_t written = 0;
};

// Counts the restore threads still running, so shutdown and tests can wait.
struct RestoreThreads {
  std::mutex mutex;
  std::condition_variable done;
  size_t running = 0;
};

RestoreThreads& restore_threads() {
  static RestoreThreads threads;
  return threads;
}

std::vector<Board> boards_for(const orchestrator::AppHandle& handle, platform::PasteChord chord) {
  std::vector<Board> boards;
  boards.push_back({*handle.services.pasteboard, handle.app.pending_snapshot, nullptr});
  if (chord == platform::PasteChord::ShiftInsert && handle.services.selection != nullptr) {
    boards.push_back({*handle.services.selection, handle.app.pending_selection, nullptr});
  }
  return boards;
}

void restore_unchanged(std::vector<Board>& boards) {
  for (auto& b : boards) {
    std::shared_ptr<pasteboard::Snapshot> saved = b.pending.take();
    if (!saved) continue;
    // Someone copied (or selected) something since our write: theirs stays.
    if (b.board.change_count() == b.written) pasteboard::restore(b.board, *saved);
  }
}

// Restores on a thread of its own once `wait` returns.
template <typename Wait>
void restore_later(std::vector<Board> boards, Wait wait) {
  {
    auto& threads = restore_threads();
    std::lock_guard lock(threads.mutex);
    ++threads.running;
  }
  std::thread([boards = std::move(boards), wait = std::move(wait)]() mutable {
    wait();
    restore_unchanged(boards);
    auto& threads = restore_threads();
    std::lock_guard lock(threads.mutex);
    --threads.running;
    threads.done.notify_all();
  }).detach();
}

}  // namespace

Result<InjectOutcome> paste_text(const orchestrator::AppHandle& handle, std::string text) {
  auto& keys = *handle.services.keys;
  const platform::PasteChord chord =
      handle.services.workspace != nullptr ? handle.services.workspace->front_paste_chord() : platform::PasteChord::CommandV;
  handle.app.paste_chord.store(chord);
  std::vector<Board> boards = boards_for(handle, chord);

  for (auto& b : boards) {
    // A snapshot still pending from a paste whose restore has not run holds
    // the user's contents, not the previous dictation's text, so it is
    // reused. A fresh one is read under the slot's lock so that two pastes
    // cannot both save what the other wrote.
    b.saved = b.pending.with([&](auto& slot) {
      auto taken = std::move(slot);
      slot = nullptr;
      if (!taken) taken = std::make_shared<pasteboard::Snapshot>(pasteboard::snapshot(b.board));
      return taken;
    });
  }

  for (size_t i = 0; i < boards.size(); ++i) {
    auto written = pasteboard::write_text(boards[i].board, text);
    if (!written) {
      // The write cleared the selection; the user's contents go back rather than being lost.
      for (size_t j = 0; j <= i; ++j) pasteboard::restore(boards[j].board, *boards[j].saved);
      for (size_t j = i + 1; j < boards.size(); ++j) boards[j].pending.set(std::move(boards[j].saved));
      return fail(written.error());
    }
    boards[i].written = *written;
  }

  if (keys.secure_input_enabled()) return InjectOutcome::not_pasted("secure input active");
  // Watched from before the stroke, so that no read is missed.
  auto watch = std::make_shared<platform::PasteWatch>();
  bool watched = true;
  for (auto& b : boards) watched = b.board.watch_front_read(watch) && watched;
  const auto stroke = Clock::now();
  if (auto posted = synthesize_paste(keys, chord); !posted) return InjectOutcome::not_pasted(posted.error());

  std::this_thread::sleep_for(SETTLE);
  std::vector<int64_t> written;
  for (auto& b : boards) {
    b.pending.set(std::move(b.saved));
    written.push_back(b.written);
  }
  handle.app.pending_written.set(std::move(written));

  if (!watched) {
    restore_later(std::move(boards), [] { std::this_thread::sleep_for(RESTORE_DELAY); });
    return InjectOutcome::pasted();
  }
  if (watch->wait_until(stroke + READ_BOUND) == platform::PasteWatch::State::Read) {
    restore_later(std::move(boards), [watch] { watch->wait_quiet(READ_QUIET, Clock::now() + READ_BOUND); });
    return InjectOutcome::pasted();
  }
  // The application has not asked in time, or a copy made meanwhile took the
  // pasteboard first (the application gets that, and it stays): the user's
  // contents go back where nothing replaced them, and the words wait in
  // "Copy last dictation".
  restore_unchanged(boards);
  return InjectOutcome::not_pasted(std::string(NOT_READ));
}

Status synthesize_cmd_v(platform::KeySynth& keys) { return synthesize_paste(keys, platform::PasteChord::CommandV); }

Status synthesize_paste(platform::KeySynth& keys, platform::PasteChord chord) {
  const bool shift_insert = chord == platform::PasteChord::ShiftInsert;
  const uint16_t key = shift_insert ? platform::VK_HELP : platform::VK_ANSI_V;
  const uint64_t flags = shift_insert ? platform::EVENT_FLAG_MASK_SHIFT : platform::EVENT_FLAG_MASK_COMMAND;
  auto source = keys.create_source();
  if (!source) return fail("failed to create CGEventSource");

  auto down = source->keyboard_event(key, true);
  if (!down) return fail("failed to create key-down event");
  // The chord's flag alone: a modifier the user still holds (the hotkey's
  // Option) would turn the stroke into another shortcut.
  down->flags = flags;
  keys.post(*down);
  std::this_thread::sleep_for(KEY_GAP);

  auto up = source->keyboard_event(key, false);
  if (!up) return fail("failed to create key-up event");
  up->flags = flags;
  keys.post(*up);
  std::this_thread::sleep_for(KEY_GAP);
  return {};
}

std::string_view paste_keys(platform::PasteChord chord) {
  return chord == platform::PasteChord::ShiftInsert ? "Shift+Insert" : "Ctrl+V";
}

std::optional<std::string> frontmost_app_name(platform::Workspace& workspace) {
  return workspace.frontmost_app_name();
}

void restore_now(const orchestrator::AppHandle& handle) {
  std::vector<Board> boards = boards_for(handle, handle.app.paste_chord.load());
  const std::vector<int64_t> written = handle.app.pending_written.get();
  if (written.size() != boards.size()) return;  // no paste yet
  for (size_t i = 0; i < boards.size(); ++i) boards[i].written = written[i];
  restore_unchanged(boards);
}

void wait_for_restores() {
  auto& threads = restore_threads();
  std::unique_lock lock(threads.mutex);
  threads.done.wait(lock, [&] { return threads.running == 0; });
}

}  // namespace inject
