#include "platform/linux/gtk_main.h"

#include <X11/Xlib.h>
#include <gtk/gtk.h>
#include <pthread.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

namespace platform::linux_backend::gtk_main {
namespace {

struct LoopState {
  std::mutex mutex;
  std::optional<std::thread::id> main_thread;
  std::optional<bool> usable;  // known once a thread has initialized GTK
};

LoopState& state() {
  static LoopState s;
  return s;
}

gboolean run_idle(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void free_fn(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// An idle source on the default context, rather than g_main_context_invoke:
// invoke runs the function on the calling thread whenever that thread can
// acquire the context, which it can before the loop has started.
void post(std::function<void()> fn) {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_idle, new std::function<void()>(std::move(fn)), free_fn);
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

}  // namespace

bool init() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    // Before any other Xlib call: the listener, the key synthesis and the
    // workspace open connections of their own on other threads.
    XInitThreads();
    ok = gtk_init_check(nullptr, nullptr) != FALSE;
  });
  return ok;
}

bool adopt_current_thread() {
  const bool ok = init();
  std::lock_guard lock(state().mutex);
  state().main_thread = std::this_thread::get_id();
  state().usable = ok;
  return ok;
}

bool available() {
  auto& s = state();
  {
    std::lock_guard lock(s.mutex);
    if (s.usable) return *s.usable;
  }
  static std::once_flag once;
  std::call_once(once, [&] {
    std::promise<bool> started;
    auto ready = started.get_future();
    std::thread([&started] {
      pthread_setname_np(pthread_self(), "gtk-main");
      const bool ok = init();
      bool mine = false;
      {
        std::lock_guard lock(state().mutex);
        // A shell that adopted its thread meanwhile keeps the loop.
        if (!state().usable) {
          state().main_thread = std::this_thread::get_id();
          state().usable = ok;
          mine = true;
        }
      }
      started.set_value(ok);
      if (ok && mine) ::gtk_main();
    }).detach();
    ready.wait();
  });
  std::lock_guard lock(s.mutex);
  return s.usable.value_or(false);
}

bool is_main_thread() {
  std::lock_guard lock(state().mutex);
  return state().main_thread == std::this_thread::get_id();
}

void run_on_main(std::function<void()> fn) {
  if (!available()) return;
  post(std::move(fn));
}

void run_on_main_sync(const std::function<void()>& fn) {
  if (!available() || is_main_thread()) {
    fn();
    return;
  }
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  post([&] {
    fn();
    std::lock_guard lock(mutex);
    done = true;
    finished.notify_all();
  });
  std::unique_lock lock(mutex);
  finished.wait(lock, [&] { return done; });
}

}  // namespace platform::linux_backend::gtk_main
