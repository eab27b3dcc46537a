#include "lib.h"

#include <cctype>
#include <cstdlib>

#include "about.h"
#include "app_icon.h"
#include "dispatch.h"
#include "formatter/host.h"
#include "hotkey_supervisor.h"
#include "keychain.h"
#include "logging.h"
#include "model_commands.h"
#include "orchestrator/commands.h"
#include "orchestrator/copy_last.h"
#include "orchestrator/driver.h"
#include "orchestrator/formatter_warm.h"
#include "orchestrator/launch_at_login.h"
#include "permissions.h"
#include "pictures.h"
#include "platform_texts.h"
#include "platform/global_shortcut.h"
#include "platform/services.h"
#include "providers/local.h"
#include "runtime/runtime.h"
#include "settings.h"
#include "support.h"
#include "updater/updater.h"

namespace lib {
namespace {

using orchestrator::AppHandle;
using Kind = platform::AppMenuItem::Kind;
using Std = platform::AppMenuItem::Standard;

platform::AppMenuItem standard(Std which) { return {.kind = Kind::Standard, .standard = which}; }
platform::AppMenuItem separator() { return {.kind = Kind::Separator}; }

// Reads a big-endian 32-bit value.
uint32_t be32(std::string_view bytes, size_t at) {
  auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])); };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

// `text` as a URL query value: everything but the unreserved characters percent-encoded.
std::string query_value(std::string_view text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 15];
    }
  }
  return out;
}

}  // namespace

std::string page_address(std::string_view window) {
  return "index.html?window=" + query_value(window) + "&platform=" + std::string(platform_texts::name()) +
         "&support_email=" + query_value(support::email()) + "&web_domain=" + query_value(support::web_domain());
}

platform::WindowOptions hud_window_options() {
  return {
      .label = "hud",
      .url = page_address("hud"),
      .title = "Ostrel Voice",
      .width = 412,
      .height = 116,
      .visible = false,
      .decorations = false,
      .transparent = true,
      .always_on_top = true,
      .focusable = false,
      .all_workspaces = true,
      .shadow = false,
  };
}

platform::WindowOptions main_window_options() {
  return {
      .label = "main",
      .url = page_address("main"),
      .title = "Ostrel Voice",
      .width = 920,
      .height = 720,
      .min_size = std::pair{640.0, 480.0},
      .visible = false,
      .decorations = true,
      .title_bar_overlay = true,
      .background = platform::Rgba{10, 10, 10, 255},
      .traffic_lights = std::pair{14.0, 20.0},
  };
}

std::vector<platform::AppSubmenu> app_menu() {
  platform::AppMenuItem about_item{.kind = Kind::About, .caption = "About Ostrel Voice", .about = about::metadata()};
  platform::AppMenuItem close_q{.kind = Kind::Custom, .id = "close_window_q", .caption = "Close Window",
                                .accelerator = "CmdOrCtrl+Q", .enabled = true};
  return {
      {"Ostrel Voice",
       {about_item, separator(), standard(Std::Services), separator(), standard(Std::Hide),
        standard(Std::HideOthers), standard(Std::ShowAll), separator(), close_q}},
      {"Edit",
       {standard(Std::Undo), standard(Std::Redo), separator(), standard(Std::Cut), standard(Std::Copy),
        standard(Std::Paste), standard(Std::SelectAll)}},
      {"Window", {standard(Std::Minimize), standard(Std::CloseWindow)}},
  };
}

bool png_has_size(std::string_view png, uint32_t width, uint32_t height) {
  static constexpr std::string_view kSignature = "\x89PNG\r\n\x1a\n";
  if (png.size() < 33 || png.substr(0, 8) != kSignature || png.substr(12, 4) != "IHDR") return false;
  return be32(png, 16) == width && be32(png, 20) == height;
}

Status build_tray(const AppHandle& handle) {
  auto& shell = handle.shell();
  auto& app = handle.app;
  auto perm = shell.create_menu_item("perm", "A permission needs attention", true);
  if (!perm) return fail(perm.error());
  auto open = shell.create_menu_item("open", "Open Ostrel Voice", true);
  if (!open) return fail(open.error());
  auto retry = shell.create_menu_item("retry", "Retry last dictation", false);
  if (!retry) return fail(retry.error());
  const bool copy_enabled = orchestrator::seed_last_copyable(app, orchestrator::last_text_in_history());
  auto copy = shell.create_menu_item("copy_last", "Copy last dictation", copy_enabled);
  if (!copy) return fail(copy.error());
  auto help = shell.create_menu_item("help", "Help", true);
  if (!help) return fail(help.error());
  auto quit = shell.create_menu_item("quit", "Quit", true);
  if (!quit) return fail(quit.error());
  auto separator_one = shell.create_separator();
  if (!separator_one) return fail(separator_one.error());
  auto separator_two = shell.create_separator();
  if (!separator_two) return fail(separator_two.error());
  auto about_item = shell.create_about_item("About Ostrel Voice", about::metadata());
  if (!about_item) return fail(about_item.error());

  auto menu = shell.create_menu({*open, *retry, *copy, *separator_one, *help, *about_item, *quit});
  if (!menu) return fail(menu.error());
  app.retry_item.set(*retry);
  app.copy_item.set(*copy);

  if (!png_has_size(pictures::tray_png(), 44, 36)) {
    logging::write_line("tray icon asset is malformed");
    std::exit(EXIT_FAILURE);
  }
  platform::TrayIconOptions options{.id = "ov-tray",
                                    .png = pictures::tray_png(),
                                    .warning_png = pictures::tray_warning_png(),
                                    .template_image = true,
                                    .tooltip = "Ostrel Voice"};
  auto icon = shell.create_tray_icon(options, *menu);
  if (!icon) return fail(icon.error());
  app.status_bar_icon.set(*icon);
  app.tray_menu.set(*menu);
  app.permission_item.set(*perm);
  app.permission_separator.set(*separator_two);
  return {};
}

Status setup_app(const AppHandle& handle) {
  auto& shell = handle.shell();
  auto& services = handle.services;
  // 1-2: a status-bar program with its application menu.
  (void)shell.set_activation_policy(platform::ActivationPolicy::Accessory);
  if (auto menu = shell.set_app_menu(app_menu()); !menu) return menu;

  // 3: stores left behind by earlier versions.
  settings::migrate_data_dir();
  keychain::migrate_service(*services.credentials, settings::data_dir());

  // 4-5: the two windows, both hidden.
  const settings::Settings first = settings::load(settings::data_dir());
  auto hud_options = hud_window_options();
  // A first run's "Try it once" is the HUD's first show: there the HUD is drawn from the start, so that
  // the graphics driver compiles its shaders while the user reads the first page rather than at that
  // show, and keeps them in its cache for every later start.
  hud_options.draw_before_first_show = !first.onboarding_completed;
  if (auto hud = shell.create_window(hud_options); !hud) return hud;
  if (shell.has_window("hud")) (void)shell.set_ignore_cursor_events("hud", true);
  // A main window the user may not open all day would hold its page in the web
  // process all the while: it is loaded at the first show instead, which costs
  // that show about what a first run's start costs, and loses nothing, as the
  // page reads the program's state when it boots.
  auto main_options = main_window_options();
  main_options.load_on_first_show = true;
  if (auto main = shell.create_window(main_options); !main) return main;

  // 6-10
  app_icon::start(handle, first.appearance);
  if (const auto* updates = handle.app.self_update) updater::spawn_update_timer(*updates);
  // The main window's close requests reach handle_main_window_close through
  // the shell's handlers from here on.
  if (!first.onboarding_completed) orchestrator::show_main(handle);

  // 11
  if (auto tray = build_tray(handle); !tray) return tray;

  // 12-13
  providers::local::spawn_idle_sweeper(handle.runtime, handle.app.model_host);
  if (auto host = handle.app.formatter_host) formatter::spawn_idle_sweeper(handle.runtime, host);
  if (first.formatter_enabled) orchestrator::spawn_formatter_warm(handle);

  // 14-15: the second load, so that changes made meanwhile count.
  const settings::Settings second = settings::load(settings::data_dir());
  orchestrator::register_copy_last_shortcut(handle, second.copy_last_shortcut);
  hotkey_supervisor::start(handle, second.hotkey_keycode);

  // 16-17. Asking the system for the permissions' states blocks (the
  // accessibility bus, the display, the sound devices), so it is done off the
  // main thread, which is about to paint the first window.
  orchestrator::reconcile_launch_at_login(handle);
  platform::Permissions* permissions = services.permissions;
  runtime::detach_blocking(handle.runtime, [permissions] {
    const auto status = permissions::check(*permissions);
    if (!status.microphone.has_value()) permissions::request_microphone(*permissions);
  });
  return {};
}

void handle_tray_menu(const AppHandle& handle, std::string_view id) {
  if (id == "retry") {
    orchestrator::retry_last(handle);
  } else if (id == "open" || id == "perm") {
    orchestrator::show_main(handle);
  } else if (id == "help") {
    orchestrator::show_help(handle);
  } else if (id == "quit") {
    handle.shell().exit(0);
  } else if (id == "copy_last") {
    orchestrator::copy_last(handle);
  }
}

void handle_tray_click(const AppHandle& handle, const platform::TrayClick& click) {
  if (click.kind == platform::TrayClick::Kind::Click && click.button == platform::TrayClick::Button::Left) {
    orchestrator::show_main(handle);
  }
}

void handle_app_menu(const AppHandle& handle, std::string_view id) {
  if (id == "close_window_q") orchestrator::hide_main(handle);
}

bool handle_main_window_close(const AppHandle& handle) {
  orchestrator::hide_main(handle);
  return true;
}

bool handle_run_event(const AppHandle& handle, const platform::RunEvent& event) {
  using K = platform::RunEvent::Kind;
  switch (event.kind) {
    case K::Exit:
      // A download still running would go on writing while the process ends.
      models::cancel_download(handle.app);
      handle.app.model_host->unload();
      if (auto host = handle.app.formatter_host) host->unload();
      return false;
    case K::ExitRequested:
      if (event.exit_code) return false;
      orchestrator::hide_main(handle);
      return true;
    case K::Reopen:
      orchestrator::show_main(handle);
      return false;
  }
  return false;
}

platform::ShellHandlers shell_handlers(const AppHandle& handle) {
  platform::ShellHandlers handlers;
  handlers.command = [handle](std::string_view name, const json::Value& args, platform::CommandReply reply) {
    return dispatch::dispatch_command(handle, name, args, reply);
  };
  handlers.app_menu = [handle](std::string_view id) { handle_app_menu(handle, id); };
  handlers.tray_menu = [handle](std::string_view id) { handle_tray_menu(handle, id); };
  handlers.tray_click = [handle](const platform::TrayClick& click) { handle_tray_click(handle, click); };
  handlers.close_requested = [handle](std::string_view label) {
    return label == "main" ? handle_main_window_close(handle) : false;
  };
  handlers.run_event = [handle](const platform::RunEvent& event) { return handle_run_event(handle, event); };
  return handlers;
}

}  // namespace lib
