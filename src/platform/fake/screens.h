#pragma once
// Scripted screens and pointer.

#include <mutex>
#include <optional>
#include <vector>

#include "platform/screens.h"

namespace platform::fake {

class FakeScreens final : public Screens {
 public:
  std::vector<Screen> screens() override;
  std::optional<Screen> main_screen() override;
  std::optional<Point> pointer_location() override;

  // `main_index` picks the main screen among `screens`.
  void set_screens(std::vector<Screen> screens, std::optional<size_t> main_index = 0);
  void set_pointer(std::optional<Point> pointer);

 private:
  mutable std::mutex mutex_;
  std::vector<Screen> screens_;
  std::optional<size_t> main_;
  std::optional<Point> pointer_;
};

}  // namespace platform::fake
