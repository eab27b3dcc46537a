#pragma once
// The status-bar icon and its menu, as start-up creates them. Every
// operation is safe from any thread (the shell carries it to the main thread).

#include <memory>
#include <string_view>

#include "result.h"

namespace platform {

// A menu entry (or separator) that can be put into and taken out of a menu.
class MenuItem {
 public:
  MenuItem() = default;
  MenuItem(const MenuItem&) = delete;
  MenuItem& operator=(const MenuItem&) = delete;
  virtual ~MenuItem() = default;

  virtual Status set_text(std::string_view caption) = 0;
  virtual Status set_enabled(bool enabled) = 0;
};

class Menu {
 public:
  Menu() = default;
  Menu(const Menu&) = delete;
  Menu& operator=(const Menu&) = delete;
  virtual ~Menu() = default;

  // Puts `item` at `position` (0 is the top).
  virtual Status insert(std::shared_ptr<MenuItem> item, size_t position) = 0;
  // Takes `item` out; fails when it is not in the menu.
  virtual Status remove(const MenuItem& item) = 0;
};

// The pictures of the status-bar icon. Both are compiled into the program
// and decoded once when the icon is created, so callers only choose one.
enum class TrayPicture { Normal, Warning };

class TrayIcon {
 public:
  TrayIcon() = default;
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;
  virtual ~TrayIcon() = default;

  virtual Status set_tooltip(std::string_view text) = 0;
  virtual Status set_picture(TrayPicture picture) = 0;
};

}  // namespace platform
