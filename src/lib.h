#pragma once
// The program as the desktop meets it: start-up, the application menu, the
// status-bar icon and menu, and the handlers of windows and the
// application's lifecycle.

#include <string>
#include <string_view>
#include <vector>

#include "orchestrator/app.h"
#include "platform/shell.h"
#include "result.h"

namespace lib {

// Builds the application, runs its event loop on the calling (main) thread
// and returns the process's exit status once the program quits.
int run();

// Everything start-up does once the event loop exists, in order: accessory
// policy, application menu, store migration, the two windows, the icon
// thread, the first window, the status-bar icon and menu, the model
// sweepers, the copy-last shortcut, the hotkey, launch at login and the
// microphone prompt. Fails with the shell's error when a window, a menu or
// the status-bar icon cannot be made. Main thread.
Status setup_app(const orchestrator::AppHandle& handle);

// The address of a window's page: its window name and what the page learns
// of the program there (platform, support address, web domain).
std::string page_address(std::string_view window);

// The two windows' options and the application menu.
platform::WindowOptions hud_window_options();
platform::WindowOptions main_window_options();
std::vector<platform::AppSubmenu> app_menu();

// The status-bar menu and icon, handed to the App's slots; the history seeds
// the copy-last text. Stops the program when the icon picture is malformed.
Status build_tray(const orchestrator::AppHandle& handle);

// Whether `png` is a PNG picture of exactly `width` × `height` pixels.
bool png_has_size(std::string_view png, uint32_t width, uint32_t height);

void handle_tray_menu(const orchestrator::AppHandle& handle, std::string_view id);
void handle_tray_click(const orchestrator::AppHandle& handle, const platform::TrayClick& click);
void handle_app_menu(const orchestrator::AppHandle& handle, std::string_view id);
// A close request of the main window: hides it; answers true (the close is prevented).
bool handle_main_window_close(const orchestrator::AppHandle& handle);
// Answers true when an exit request is to be prevented.
bool handle_run_event(const orchestrator::AppHandle& handle, const platform::RunEvent& event);

// The handlers above, bundled for the shell, with the command dispatcher.
platform::ShellHandlers shell_handlers(const orchestrator::AppHandle& handle);

}  // namespace lib
