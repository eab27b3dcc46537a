#pragma once
// The pages, compiled into the program: each built file Brotli-compressed,
// keyed by the path it is served under ("/index.html", "/assets/…").

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "result.h"

namespace assets {

struct Asset {
  std::string_view path;
  std::string_view compressed;  // Brotli
};

// The whole table, in path order.
std::span<const Asset> table();

// The text of the pages' one inline script (empty when the markup has none).
std::string_view inline_script();

// The served bytes of `path` (Brotli-decompressed), or none when the table has no such path.
// Fails only when the stored bytes do not decompress.
Result<std::optional<std::string>> load(std::span<const Asset> table, std::string_view path);

// The content type a path is served with, by its extension.
std::string_view content_type(std::string_view path);

}  // namespace assets
