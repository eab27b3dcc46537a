#pragma once
// The GTK main thread. GTK (and with it the CLIPBOARD selection and the
// monitors) may only be used on the thread that runs the default main
// context's loop. Everything of this back end that touches GTK goes through
// here. When the shell runs the loop on the process's main thread it calls
// adopt_current_thread() before gtk_main(); when no one has adopted a thread
// by the first call that needs the loop, a thread of its own ("gtk-main")
// initializes GTK and runs it.

#include <functional>

namespace platform::linux_backend::gtk_main {

// Initializes Xlib's thread support and GTK once per process, on the calling
// thread; later calls give the first call's answer. False when no display can
// be opened: GTK is then unusable and callers skip what needed it.
bool init();

// Declares that the calling thread runs the main loop from now on, and
// initializes GTK on it. Call once, before anything goes through run_on_main,
// and then run the loop (gtk_main()). Gives init()'s answer.
bool adopt_current_thread();

// Makes sure that some thread runs the main loop (starting "gtk-main" when no
// thread was adopted) and gives whether GTK is usable.
bool available();

// True on the thread that runs (or has adopted) the main loop.
bool is_main_thread();

// Runs `fn` on the main thread later. Safe from any thread; never inline.
// Dropped when GTK is unusable.
void run_on_main(std::function<void()> fn);

// Runs `fn` on the main thread and waits for it; inline when called there, or
// when GTK is unusable (then `fn` must not touch GTK).
void run_on_main_sync(const std::function<void()>& fn);

}  // namespace platform::linux_backend::gtk_main
