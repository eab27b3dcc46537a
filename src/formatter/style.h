#pragma once
// The register the auto formatter writes in, stored in the settings by its
// JSON string.

#include <array>
#include <optional>
#include <string_view>

#include "json/enum_strings.h"

namespace formatter {

enum class Style { Casual, SemiCasual, SemiFormal, Formal };

inline constexpr std::array<json::EnumString<Style>, 4> kStyleStrings{{
    {Style::Casual, "casual"},
    {Style::SemiCasual, "semi-casual"},
    {Style::SemiFormal, "semi-formal"},
    {Style::Formal, "formal"},
}};

inline constexpr std::string_view style_text(Style style) { return json::enum_text(kStyleStrings, style); }

// The style named exactly `text`, or none.
inline constexpr std::optional<Style> style_from_text(std::string_view text) {
  return json::enum_from_text(kStyleStrings, text);
}

}  // namespace formatter
