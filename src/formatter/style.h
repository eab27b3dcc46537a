#pragma once
// The register the auto formatter writes in, stored in the settings by its
// JSON string.

#include <optional>
#include <string_view>

namespace formatter {

enum class Style { Casual, SemiCasual, SemiFormal, Formal };

// The JSON string of `style`, also its label in the prompt.
inline constexpr std::string_view style_text(Style style) {
  switch (style) {
    case Style::Casual:
      return "casual";
    case Style::SemiCasual:
      return "semi-casual";
    case Style::SemiFormal:
      return "semi-formal";
    case Style::Formal:
      return "formal";
  }
  return "semi-formal";
}

// The style named exactly `text`, or none.
inline constexpr std::optional<Style> style_from_text(std::string_view text) {
  for (Style style : {Style::Casual, Style::SemiCasual, Style::SemiFormal, Style::Formal}) {
    if (style_text(style) == text) return style;
  }
  return std::nullopt;
}

}  // namespace formatter
