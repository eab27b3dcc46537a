#include "inject.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "pasteboard.h"
#include "platform/services.h"

namespace inject {

namespace {

using namespace std::chrono_literals;

constexpr auto KEY_GAP = 30ms;         // after each half of the key stroke
constexpr auto SETTLE = 60ms;          // before the snapshot is left for restoring
constexpr auto RESTORE_DELAY = 600ms;  // time the front application has to read the pasteboard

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

void delayed_restore(const orchestrator::AppHandle& handle, int64_t written_change_count) {
  std::this_thread::sleep_for(RESTORE_DELAY);
  std::shared_ptr<pasteboard::Snapshot> saved = handle.app.pending_snapshot.take();
  if (!saved) return;
  auto& board = *handle.services.pasteboard;
  // Someone copied something since our write: theirs stays.
  if (board.change_count() == written_change_count) pasteboard::restore(board, *saved);
}

}  // namespace

Result<InjectOutcome> paste_text(const orchestrator::AppHandle& handle, std::string text) {
  auto& board = *handle.services.pasteboard;
  auto& keys = *handle.services.keys;

  // A snapshot still pending from a paste whose restore has not run holds the
  // user's contents, not the previous dictation's text, so it is reused. A
  // fresh one is read under the slot's lock so that two pastes cannot both
  // save what the other wrote.
  std::shared_ptr<pasteboard::Snapshot> saved = handle.app.pending_snapshot.with([&](auto& slot) {
    auto taken = std::move(slot);
    slot = nullptr;
    if (!taken) taken = std::make_shared<pasteboard::Snapshot>(pasteboard::snapshot(board));
    return taken;
  });

  auto written = pasteboard::write_text(board, text);
  if (!written) {
    // The write cleared the pasteboard; the user's contents go back rather than being lost.
    pasteboard::restore(board, *saved);
    return fail(written.error());
  }

  if (keys.secure_input_enabled()) return InjectOutcome::not_pasted("secure input active");
  if (auto posted = synthesize_cmd_v(keys); !posted) return InjectOutcome::not_pasted(posted.error());

  std::this_thread::sleep_for(SETTLE);
  handle.app.pending_snapshot.set(std::move(saved));

  {
    std::lock_guard lock(restore_threads().mutex);
    ++restore_threads().running;
  }
  std::thread([handle, count = *written] {
    delayed_restore(handle, count);
    auto& threads = restore_threads();
    std::lock_guard lock(threads.mutex);
    --threads.running;
    threads.done.notify_all();
  }).detach();
  return InjectOutcome::pasted();
}

Status synthesize_cmd_v(platform::KeySynth& keys) {
  auto source = keys.create_source();
  if (!source) return fail("failed to create CGEventSource");

  auto down = source->keyboard_event(platform::VK_ANSI_V, true);
  if (!down) return fail("failed to create key-down event");
  // The Command flag alone: a modifier the user still holds (the hotkey's
  // Option) would turn the stroke into another shortcut.
  down->flags = platform::EVENT_FLAG_MASK_COMMAND;
  keys.post(*down);
  std::this_thread::sleep_for(KEY_GAP);

  auto up = source->keyboard_event(platform::VK_ANSI_V, false);
  if (!up) return fail("failed to create key-up event");
  up->flags = platform::EVENT_FLAG_MASK_COMMAND;
  keys.post(*up);
  std::this_thread::sleep_for(KEY_GAP);
  return {};
}

std::optional<std::string> frontmost_app_name(platform::Workspace& workspace) {
  return workspace.frontmost_app_name();
}

void wait_for_restores() {
  auto& threads = restore_threads();
  std::unique_lock lock(threads.mutex);
  threads.done.wait(lock, [&] { return threads.running == 0; });
}

}  // namespace inject
