#include "orchestrator/hud.h"

#include <cmath>
#include <cstdint>

#include "caret.h"
#include "platform/services.h"
#include "platform/shell.h"

namespace orchestrator {

namespace {

constexpr std::string_view HUD_WINDOW = "hud";
constexpr double WINDOW_WIDTH = 412;
constexpr double WINDOW_HEIGHT = 116;
constexpr double PILL_INSET = 32;       // window edge to pill edge
constexpr double ANCHOR_GAP = 46;       // anchor to the nearer pill edge
constexpr double MARGIN = 12;           // window to every edge of the work area
constexpr double BOTTOM_GAP = 42;       // work area bottom to pill bottom, without an anchor
constexpr double MONITOR_BOTTOM_GAP = 26;  // monitor bottom to window bottom, last fallback

// Lower bound first, then upper; an upper bound under the lower one yields the lower.
double clamp_low_first(double value, double low, double high) {
  if (value < low) value = low;
  if (value > high) value = high;
  return high < low ? low : value;
}

int64_t round_away(double value) { return std::lround(value); }

}  // namespace

std::optional<platform::WindowPosition> hud_position(std::optional<platform::Point> anchor,
                                                     std::optional<platform::Rect> area) {
  using Unit = platform::WindowPosition::Unit;
  if (!area) return std::nullopt;
  const auto [x0, y0, w, h] = *area;
  if (!anchor) {
    return platform::WindowPosition{Unit::Logical, x0 + (w - WINDOW_WIDTH) / 2,
                                    (y0 + h - BOTTOM_GAP) + PILL_INSET - WINDOW_HEIGHT};
  }
  double x = anchor->x - WINDOW_WIDTH / 2;
  double y = anchor->y + ANCHOR_GAP - PILL_INSET;
  if (y + WINDOW_HEIGHT > y0 + h - MARGIN) y = anchor->y - ANCHOR_GAP + PILL_INSET - WINDOW_HEIGHT;
  x = clamp_low_first(x, x0 + MARGIN, x0 + w - WINDOW_WIDTH - MARGIN);
  y = clamp_low_first(y, y0 + MARGIN, y0 + h - WINDOW_HEIGHT - MARGIN);
  return platform::WindowPosition{Unit::Logical, x, y};
}

platform::WindowPosition hud_position_on_monitor(const platform::Monitor& monitor) {
  const int64_t width = round_away(WINDOW_WIDTH * monitor.scale);
  const int64_t height = round_away(WINDOW_HEIGHT * monitor.scale);
  const int64_t gap = round_away(MONITOR_BOTTOM_GAP * monitor.scale);
  const int64_t x = monitor.x + (int64_t{monitor.width} - width) / 2;
  const int64_t y = monitor.y + int64_t{monitor.height} - height - gap;
  return {platform::WindowPosition::Unit::Physical, static_cast<double>(x), static_cast<double>(y)};
}

void position_hud(const AppHandle& handle) {
  auto& shell = handle.shell();
  if (!shell.has_window(HUD_WINDOW)) return;
  auto* accessibility = handle.services.accessibility;
  auto* screens = handle.services.screens;

  std::optional<caret::Anchor> anchor;
  std::optional<platform::Rect> area;
  if (screens) {
    if (accessibility) {
      anchor = caret::anchor_point(*accessibility, *screens);
    } else if (auto pointer = screens->pointer_location()) {
      anchor = caret::Anchor{*pointer, caret::AnchorSource::Mouse};
    }
    area = caret::work_area_containing(shell, *screens,
                                       anchor ? std::optional(anchor->point) : std::nullopt);
  }

  std::optional<platform::WindowPosition> position =
      hud_position(anchor ? std::optional(anchor->point) : std::nullopt, area);
  if (!position) {
    auto monitor = shell.primary_monitor();
    if (!monitor || !*monitor) return;  // the window stays where it is
    position = hud_position_on_monitor(**monitor);
  }
  (void)shell.set_window_position(HUD_WINDOW, *position);
}

}  // namespace orchestrator
