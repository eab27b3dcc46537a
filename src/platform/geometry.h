#pragma once
// Screen geometry: points in global screen coordinates, origin at the
// top-left corner of the primary screen, y growing downwards.

namespace platform {

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const Rect&) const = default;
};

}  // namespace platform
