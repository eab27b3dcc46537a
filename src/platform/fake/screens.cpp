/*
 * Returns scripted screens and the pointer location, each read under one mutex.
 */
#include "platform/fake/screens.h"

namespace platform::fake {

std::vector<Screen> FakeScreens::screens() {
  std::lock_guard lock(mutex_);
  return screens_;
}

std::optional<Screen> FakeScreens::main_screen() {
  std::lock_guard lock(mutex_);
  // An absent or out-of-range main index gives no main screen rather than failing: main index 2
  // with two screens gives none.
  if (!main_ || *main_ >= screens_.size()) return std::nullopt;
  return screens_[*main_];
}

std::optional<Point> FakeScreens::pointer_location() {
  std::lock_guard lock(mutex_);
  return pointer_;
}

void FakeScreens::set_screens(std::vector<Screen> screens, std::optional<size_t> main_index) {
  std::lock_guard lock(mutex_);
  screens_ = std::move(screens);
  main_ = main_index;
}

void FakeScreens::set_pointer(std::optional<Point> pointer) {
  std::lock_guard lock(mutex_);
  pointer_ = pointer;
}

}  // namespace platform::fake
