// Another program that quits as the program does: it puts its first argument
// on the clipboard through the program's own pasteboard, hands it over as the
// program does once its main loop has ended, and exits at once.
#include <unistd.h>

#include <glib.h>

#include <cstdio>

#include "pasteboard.h"
#include "platform/linux/backends.h"
#include "platform/linux/gtk_main.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  if (!platform::linux_backend::gtk_main::adopt_current_thread()) return 1;
  auto board = platform::linux_backend::make_gtk_pasteboard();
  if (!pasteboard::write_text(*board, argv[1])) return 1;
  // The program runs its loop for a while after a write: others read the clipboard meanwhile.
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_timeout_add(
      500,
      [](gpointer data) {
        g_main_loop_quit(static_cast<GMainLoop*>(data));
        return G_SOURCE_REMOVE;
      },
      loop);
  g_main_loop_run(loop);
  board->keep_after_exit();
  std::puts("exiting");
  std::fflush(stdout);
  _exit(0);
}
