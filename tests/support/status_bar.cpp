/*
 * Inspects the program's tray icon the way a panel would, by running gdbus against the session bus
 * and pulling fields out of its printed output with regular expressions. `tray_item` asks the
 * StatusNotifier watcher for the registered items, then asks the first one for its menu path.
 * `menu_entries` reads the whole menu layout. `click` looks up an entry by label through
 * `menu_entries` and sends it a clicked event. A failed command or an unmatched pattern gives an
 * empty result rather than an error.
 */
#include "support/status_bar.h"

#include <regex>

#include "support/desktop.h"

namespace testing_support {

std::optional<TrayItem> tray_item() {
  auto items = run({"gdbus", "call", "--session", "-d", "org.kde.StatusNotifierWatcher", "-o", "/StatusNotifierWatcher",
                    "-m", "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierWatcher",
                    "RegisteredStatusNotifierItems"});
  if (!items) return std::nullopt;
  std::smatch m;
  // Only the first quoted entry is used: group 1 is the bus name starting with ':', and group 2 is
  // the object path from the first '/' up to the closing quote.
  if (!std::regex_search(*items, m, std::regex(R"('(:[0-9.]+)(/[^']*)')"))) return std::nullopt;
  TrayItem item{m[1], m[2], {}};
  auto menu = run({"gdbus", "call", "--session", "-d", item.bus, "-o", item.path, "-m",
                   "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", "Menu"});
  if (!menu || !std::regex_search(*menu, m, std::regex(R"('(/[^']*)')"))) return std::nullopt;
  item.menu = m[1];
  return item;
}

std::vector<MenuEntry> menu_entries(const TrayItem& item) {
  std::vector<MenuEntry> out;
  auto layout = run({"gdbus", "call", "--session", "-d", item.bus, "-o", item.menu, "-m",
                     "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "[]"});
  if (!layout) return out;
  // The pattern needs the '<' that gdbus prints before each child variant, so it matches items at
  // every depth but never the root itself. Each item's properties are taken up to the first
  // closing brace.
  const std::regex child(R"(<\((\d+), \{([^}]*)\})");
  for (auto it = std::sregex_iterator(layout->begin(), layout->end(), child); it != std::sregex_iterator(); ++it) {
    const std::string props = (*it)[2];
    // Hidden entries are left out, so ids in the result can have gaps.
    if (props.find("'visible': <false>") != std::string::npos) continue;
    MenuEntry e;
    e.id = std::stoi((*it)[1]);
    std::smatch m;
    if (props.find("'type': <'separator'>") != std::string::npos) {
      e.label.assign(1, '-');
    } else if (std::regex_search(props, m, std::regex(R"lbl('label': <(?:'([^']*)'|"([^"]*)")>)lbl"))) {
      // GVariant text quotes with ' unless the text holds one.
      e.label = (m[1].matched ? m[1] : m[2]).str();
    }
    // An entry without an enabled property counts as enabled. Only an explicit false disables it.
    e.enabled = props.find("'enabled': <false>") == std::string::npos;
    out.push_back(e);
  }
  return out;
}

Status click(const TrayItem& item, const std::string& label) {
  for (const auto& e : menu_entries(item)) {
    // Only the first entry whose label matches exactly is clicked; any later entry with the same
    // label is never reached.
    if (e.label != label) continue;
    (void)run({"gdbus", "call", "--session", "-d", item.bus, "-o", item.menu, "-m", "com.canonical.dbusmenu.Event",
               "--", std::to_string(e.id), "clicked", "<0>", "0"});
    return {};
  }
  return fail("no menu entry " + label);
}

}  // namespace testing_support
