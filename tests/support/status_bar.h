#pragma once
// The program's status-bar icon as a panel sees it: registered with the test
// desktop's StatusNotifier watcher, its menu exported over D-Bus.

#include <optional>
#include <string>
#include <vector>

#include "result.h"

namespace testing_support {

struct TrayItem {
  std::string bus, path, menu;
};

// The first registered item, with its menu's object path; none yet.
std::optional<TrayItem> tray_item();

struct MenuEntry {
  int id = 0;
  std::string label;  // "-" for a separator
  bool enabled = true;
};

// The visible entries of the item's menu, in order.
std::vector<MenuEntry> menu_entries(const TrayItem& item);

// Clicks the entry with this label as a panel does; fails when there is none.
// No answer is awaited ("Quit" ends the program before it would answer).
Status click(const TrayItem& item, const std::string& label);

}  // namespace testing_support
