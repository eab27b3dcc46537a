#pragma once
// The desktop web-view shell over GTK 3 and WebKitGTK: windows by label
// whose pages come from the compiled-in assets under the "ostrel" scheme,
// commands from the pages through a script message handler with a reply,
// events to the pages, the application menu's accelerators, the status-bar
// icon over libayatana-appindicator, and the main loop on the main thread.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "config/app_config.h"
#include "config/assets.h"
#include "platform/shell.h"

namespace platform::linux_desktop {

class DesktopShell final : public Shell {
 public:
  // Takes the calling thread as the main thread; GTK must be initialised on
  // it first (init_gtk). `config` and `assets` outlive the shell.
  DesktopShell(const config::AppConfig& config, std::span<const assets::Asset> assets);
  ~DesktopShell() override;

  // Initialises GTK on the calling thread; fails without a display.
  static Status init_gtk();

  void set_handlers(ShellHandlers handlers);
  // One copy of the program per session: registers `id` on the session bus.
  // False when another copy holds it; that copy has then been told to
  // reopen (its handlers see RunEvent::Reopen). Without a session bus every
  // copy runs on its own.
  bool claim_single_instance(const std::string& id);
  // Runs the main loop until exit(); gives the exit code. The Exit event has
  // been handled when it returns.
  int run_loop();
  // Whether restart() asked for a fresh start after the loop.
  bool restart_requested() const { return restart_.load(); }

  Status emit(std::string_view name, std::string_view payload) override;
  Status show_window(std::string_view label) override;
  Status hide_window(std::string_view label) override;
  void run_on_main(std::function<void()> fn) override;
  void run_on_main_sync(std::function<void()> fn) override;
  bool has_window(std::string_view label) override;
  Status set_window_position(std::string_view label, WindowPosition position) override;
  Result<std::optional<Monitor>> primary_monitor() override;

  bool on_main_thread() override;
  Status create_window(const WindowOptions& options) override;
  Status set_ignore_cursor_events(std::string_view label, bool ignore) override;
  Status focus_window(std::string_view label) override;
  Status set_activation_policy(ActivationPolicy policy) override;
  Status set_app_menu(const std::vector<AppSubmenu>& menu) override;
  Status set_app_icon(std::string_view png) override;
  Result<std::shared_ptr<MenuItem>> create_menu_item(std::string_view id, std::string_view caption,
                                                     bool enabled) override;
  Result<std::shared_ptr<MenuItem>> create_separator() override;
  Result<std::shared_ptr<MenuItem>> create_about_item(std::string_view caption, const AboutMetadata& about) override;
  Result<std::shared_ptr<Menu>> create_menu(const std::vector<std::shared_ptr<MenuItem>>& items) override;
  Result<std::shared_ptr<TrayIcon>> create_tray_icon(const TrayIconOptions& options,
                                                     std::shared_ptr<Menu> menu) override;
  void exit(int code) override;
  void restart() override;

  // For tests: the page of `label` runs `script` (main thread).
  Status evaluate(std::string_view label, std::string_view script);
  // For tests: whether the window is mapped, and its event listeners.
  bool window_visible(std::string_view label);
  size_t listener_count(std::string_view label);
  // Navigates the window to `url` (relative to the assets, as in WindowOptions).
  Status load(std::string_view label, std::string_view url);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  std::atomic<bool> restart_{false};
};

}  // namespace platform::linux_desktop
