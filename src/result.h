#pragma once
// The error convention of the whole program: an operation that can fail returns
// Result<T>, whose error is the human-readable text that is shown or logged.

#include <expected>
#include <string>

template <typename T>
using Result = std::expected<T, std::string>;

// For operations that produce nothing on success.
using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}
