/*
 * Sends each line either to a test capture or to standard error. A Capture puts a heap vector
 * behind a global pointer under a mutex, and write_line checks that pointer under the same mutex,
 * appending to the vector instead of writing. Once the Capture is destroyed, lines go to standard
 * error again.
 */
#include "logging.h"

#include <unistd.h>

#include <mutex>

namespace logging {
namespace {

std::mutex g_capture_mutex;
std::vector<std::string>* g_captured = nullptr;

}  // namespace

void write_line(std::string_view text) {
  {
    std::lock_guard lock(g_capture_mutex);
    if (g_captured != nullptr) {
      g_captured->emplace_back(text);
      return;
    }
  }
  std::string buffer;
  buffer.reserve(text.size() + 1);
  buffer.append(text);
  buffer.push_back('\n');
  const char* data = buffer.data();
  size_t left = buffer.size();
  // Loops because write may accept only part of the buffer. An interrupted call is retried, and
  // any other failure drops the rest of the line.
  while (left > 0) {
    ssize_t written = ::write(STDERR_FILENO, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report to
    }
    data += written;
    left -= static_cast<size_t>(written);
  }
}

Capture::Capture() {
  std::lock_guard lock(g_capture_mutex);
  g_captured = new std::vector<std::string>();
}

Capture::~Capture() {
  std::lock_guard lock(g_capture_mutex);
  delete g_captured;
  g_captured = nullptr;
}

std::vector<std::string> Capture::lines() const {
  std::lock_guard lock(g_capture_mutex);
  return g_captured != nullptr ? *g_captured : std::vector<std::string>{};
}

}  // namespace logging
