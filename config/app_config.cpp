/*
 * Assembles the program's self-description from compile-time constants and three required build
 * settings; the #error checks stop any build that lacks one of them. build_config validates
 * PACKAGE_VERSION through parse_semver, fills in the fixed names, windows, permission list, icons,
 * update endpoint and key, and hashes the inline script. permitted then answers permission
 * questions against the finished AppConfig.
 */
#include "app_config.h"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <charconv>

#include "config/assets.h"

#ifndef OSTREL_UPDATE_ENDPOINT
#error "OSTREL_UPDATE_ENDPOINT is a build setting"
#endif
#ifndef OSTREL_UPDATE_PUBLIC_KEY
#error "OSTREL_UPDATE_PUBLIC_KEY is a build setting"
#endif
#ifndef OSTREL_BUNDLE_IDENTIFIER
#error "OSTREL_BUNDLE_IDENTIFIER is a build setting"
#endif

namespace config {
namespace {

// The shell's default set of each of nine areas, plus the window operations
// the pages need beyond the window defaults. The shell's facilities
// (autostart, global shortcuts, the updater) are deliberately absent.
const char* const kPagePermissions[] = {
    // application information
    "app:bundle_type", "app:identifier", "app:name", "app:version", "app:shell_version",
    "app:supports_multiple_windows", "app:register_listener", "app:remove_listener",
    // events
    "event:emit", "event:emit_to", "event:listen", "event:unlisten",
    // images
    "image:new", "image:from_bytes", "image:from_path", "image:rgba", "image:size",
    // menus
    "menu:new", "menu:create_default", "menu:append", "menu:prepend", "menu:insert", "menu:remove", "menu:remove_at",
    "menu:items", "menu:get", "menu:popup", "menu:text", "menu:set_text", "menu:is_enabled", "menu:set_enabled",
    "menu:is_checked", "menu:set_checked", "menu:set_accelerator", "menu:set_icon", "menu:set_as_app_menu",
    "menu:set_as_window_menu", "menu:set_as_windows_menu", "menu:set_as_help_menu",
    // paths
    "path:resolve_directory", "path:resolve", "path:normalize", "path:join", "path:dirname", "path:extname",
    "path:basename", "path:is_absolute",
    // resources
    "resources:close",
    // status-bar icon
    "tray:new", "tray:get_by_id", "tray:remove_by_id", "tray:set_icon", "tray:set_icon_as_template",
    "tray:set_icon_with_as_template", "tray:set_menu", "tray:set_show_menu_on_left_click", "tray:set_tooltip",
    "tray:set_title", "tray:set_visible", "tray:set_temp_dir_path",
    // web views
    "webview:get_all_webviews", "webview:webview_position", "webview:webview_size", "webview:toggle_devtools",
    // windows: the read-only defaults and toggle maximised ...
    "window:get_all_windows", "window:get_focused_window", "window:available_monitors", "window:current_monitor",
    "window:primary_monitor", "window:monitor_from_point", "window:cursor_position", "window:inner_position",
    "window:outer_position", "window:inner_size", "window:outer_size", "window:scale_factor", "window:title",
    "window:theme", "window:is_focused", "window:is_visible", "window:is_enabled", "window:is_decorated",
    "window:is_resizable", "window:is_closable", "window:is_minimizable", "window:is_maximizable",
    "window:is_minimized", "window:is_maximized", "window:is_fullscreen", "window:is_always_on_top",
    "window:is_visible_on_all_workspaces", "window:toggle_maximize",
    // ... and beyond them
    "window:close", "window:hide", "window:show", "window:set_position", "window:start_dragging",
};

// Accepts only a whole run of decimal digits with no leading zero: "0" and "42" pass, while "007",
// "", "+1" and "4x" fail. A value above 2^64−1 fails because from_chars reports
// result_out_of_range.
bool parse_number(std::string_view text, uint64_t& out) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// Returns the script's SHA-256 digest as the quoted 'sha256-<Base64>' token that a
// Content-Security-Policy hash source uses.
std::string sha256_source(std::string_view script) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(script.data()), script.size(), digest);
  // EVP_EncodeBlock writes 4 characters for every 3 bytes, plus a NUL. The 32-byte digest takes 11
  // groups, which is 44 characters ending in one '=', so the buffer holds 45 bytes.
  unsigned char b64[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
  EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
  return fmt::format("'sha256-{}'", reinterpret_cast<const char*>(b64));
}

}  // namespace

// Cuts the suffixes off first: the build after the first '+', then the pre-release after the first
// '-' of what is left. For example, "1.2.3-rc.1+b-7" gives build "b-7", pre_release "rc.1", and 1,
// 2, 3.
Result<SemVer> parse_semver(std::string_view text) {
  auto bad = [&] { return fail(fmt::format("\"{}\" is not a semantic version", text)); };
  SemVer out;
  std::string_view core = text;
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    out.build = std::string(core.substr(plus + 1));
    core = core.substr(0, plus);
    // A '+' or '-' with nothing after it is rejected, so "1.2.3+" fails instead of looking like a
    // version with no build.
    if (out.build.empty()) return bad();
  }
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    out.pre_release = std::string(core.substr(dash + 1));
    core = core.substr(0, dash);
    if (out.pre_release.empty()) return bad();
  }
  uint64_t* parts[] = {&out.major, &out.minor, &out.patch};
  for (size_t i = 0; i < 3; ++i) {
    size_t dot = core.find('.');
    std::string_view piece = i < 2 ? core.substr(0, dot) : core;
    if ((i < 2 && dot == std::string_view::npos) || !parse_number(piece, *parts[i])) return bad();
    if (i < 2) core = core.substr(dot + 1);
  }
  return out;
}

// The only step that can fail is parsing PACKAGE_VERSION, and its error text names the version.
Result<AppConfig> build_config() {
  AppConfig config;
  config.product_name = std::string(PRODUCT_NAME);
  config.version_text = std::string(PACKAGE_VERSION);
  auto version = parse_semver(config.version_text);
  if (!version) return fail(version.error());
  config.version = *version;
  config.identifier = OSTREL_BUNDLE_IDENTIFIER;
  config.package_name = "ostrel-voice";
  config.permission_windows = {"main", "hud"};
  config.page_permissions.assign(std::begin(kPagePermissions), std::end(kPagePermissions));
  config.bundle_icons = {"icons/icon.icns", "icons/icon.png"};
  config.update_endpoints = {OSTREL_UPDATE_ENDPOINT};
  config.update_public_key = OSTREL_UPDATE_PUBLIC_KEY;
  config.inline_script_hash = sha256_source(assets::inline_script());
  return config;
}

// Both tests are exact, case-sensitive scans, and one list is shared by every listed window.
// "window:close" passes from "main" or "hud" and fails from any other label.
bool permitted(const AppConfig& config, std::string_view label, std::string_view op) {
  if (std::ranges::find(config.permission_windows, label) == config.permission_windows.end()) return false;
  return std::ranges::find(config.page_permissions, op) != config.page_permissions.end();
}

}  // namespace config
