#pragma once
// The program's pictures, compiled in (PNG bytes).

#include <string_view>

namespace pictures {

std::string_view tray_png();          // status-bar icon, 44 × 36, a template picture
std::string_view tray_warning_png();  // the same with a warning mark
std::string_view icon_dark_png();     // application icon, 512 × 512
std::string_view icon_light_png();

}  // namespace pictures
