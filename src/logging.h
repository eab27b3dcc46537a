#pragma once
// The one place that writes to standard error. Every failure the user need not
// see becomes one line: a short phrase, a colon and the detail.
//
// (The module is called `logging` rather than `log` because a namespace named
// `log` collides with the C library's log() in the global namespace.)

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <vector>

namespace logging {

// Writes `text` and a line feed to standard error in one write, so lines from
// different threads never interleave. Safe for concurrent use.
void write_line(std::string_view text);

template <typename... Args>
void line(fmt::format_string<Args...> format, Args&&... args) {
  write_line(fmt::format(format, std::forward<Args>(args)...));
}

// Test hook: while a capture is installed, lines go to it instead of stderr.
// REQUIRES: not called concurrently with itself.
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  // Every line written since the capture began, each without its line feed.
  std::vector<std::string> lines() const;
};

}  // namespace logging
