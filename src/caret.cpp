#include "caret.h"

namespace caret {

std::optional<platform::Rect> caret_bounds(platform::Accessibility& accessibility) {
  auto system = accessibility.system_wide();
  if (!system) return std::nullopt;
  system->set_messaging_timeout(MESSAGING_TIMEOUT_S);
  auto focused = system->focused_element();
  if (!focused) return std::nullopt;
  auto selection = focused->selected_text_range();
  if (!selection) return std::nullopt;
  auto bounds = focused->bounds_for_range(platform::CharRange{selection->location, 0});
  if (!bounds || *bounds == platform::Rect{}) return std::nullopt;
  return bounds;
}

std::optional<Anchor> anchor_point(platform::Accessibility& accessibility, platform::Screens& screens) {
  if (auto bounds = caret_bounds(accessibility)) {
    return Anchor{{bounds->x, bounds->y + bounds->height}, AnchorSource::Caret};
  }
  if (auto pointer = screens.pointer_location()) return Anchor{*pointer, AnchorSource::Mouse};
  return std::nullopt;
}

std::optional<platform::Rect> work_area_containing(platform::Shell& shell, platform::Screens& screens,
                                                   std::optional<platform::Point> point) {
  std::optional<platform::Rect> area;
  shell.run_on_main_sync([&] {
    auto all = screens.screens();
    if (all.empty()) return;
    if (point) {
      for (const auto& screen : all) {
        const auto& f = screen.frame;
        // The system tests containment in its bottom-up coordinates, where a
        // frame is closed at its bottom edge and open at its top; seen
        // top-down that is open at the top edge and closed at the bottom.
        if (f.x <= point->x && point->x < f.x + f.width && f.y < point->y && point->y <= f.y + f.height) {
          area = screen.visible_frame;
          return;
        }
      }
    }
    if (auto main = screens.main_screen()) area = main->visible_frame;
  });
  return area;
}

}  // namespace caret
