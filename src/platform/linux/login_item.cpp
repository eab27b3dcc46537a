// The login item as an XDG autostart entry: desktop sessions start every
// $XDG_CONFIG_HOME/autostart/*.desktop entry that is not hidden at login.
#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "files.h"
#include "json/json.h"
#include "platform/linux/backends.h"

namespace platform::linux_backend {
namespace {

constexpr const char* ENTRY_NAME = "ostrel-voice.desktop";

std::filesystem::path autostart_dir() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && config[0] == '/') return std::filesystem::path(config) / "autostart";
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home != nullptr ? home : "") / ".config" / "autostart";
}

// The program as one quoted argument of the Exec key: inside the quotes ",
// `, $ and \ take a backslash, and the value as a whole is a string, whose own
// backslashes double. A path no launcher could start from the entry is
// refused: one with a control character, one that is not UTF-8 (the entry's
// values must be), and one with a % (the field-code sign, which GLib's
// launchers refuse even doubled).
Result<std::string> exec_value(const std::string& program) {
  auto refused = [](std::string_view why) {
    return fail("the program's path " + std::string(why) + " and cannot be started at login");
  };
  if (!json::is_valid_utf8(program)) return refused("is not valid UTF-8");
  std::string quoted = "\"";
  for (const char c : program) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return refused("holds a control character");
    if (c == '%') return refused("holds a %");
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string out;
  for (const char c : quoted) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

class AutostartLoginItem final : public LoginItem {
 public:
  explicit AutostartLoginItem(std::filesystem::path program) : program_(std::move(program)) {}

  Status enable() override {
    if (program_.empty()) return fail("the running program's path is unknown");
    auto exec = exec_value(program_.string());
    if (!exec) return fail(exec.error());
    const auto dir = autostart_dir();
    if (auto made = files::create_dirs(dir); !made) return made;
    const std::string entry =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Ostrel Voice\n"
        "Exec=" + *exec + "\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n";
    return files::replace_contents(dir / ENTRY_NAME, entry);
  }

  Status disable() override {
    const auto path = autostart_dir() / ENTRY_NAME;
    std::error_code error;
    std::filesystem::remove(path, error);
    if (error) return fail(files::error_text(error.value()));
    return {};
  }

  Result<bool> is_enabled() override {
    const auto path = autostart_dir() / ENTRY_NAME;
    if (!files::entry_exists(path)) return false;
    auto text = files::read_all(path);
    if (!text) return fail(text.error());
    // An entry the user switched off in the session's settings stays on disk, hidden.
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
      if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
    }
    return true;
  }

 private:
  std::filesystem::path program_;
};

}  // namespace

std::unique_ptr<LoginItem> make_autostart_login_item(std::filesystem::path program) {
  return std::make_unique<AutostartLoginItem>(std::move(program));
}

}  // namespace platform::linux_backend
