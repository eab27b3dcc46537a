#pragma once
// A shell that records every call in order, for asserting exact sequences of
// events and window requests. run_on_main runs the function at once on the
// calling thread.

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/shell.h"

namespace platform::fake {

class FakeShell final : public Shell {
 public:
  struct Call {
    enum class Kind { Emit, Show, Hide };
    Kind kind;
    std::string name;     // event name or window label
    std::string payload;  // compact JSON for Emit

    bool operator==(const Call&) const = default;
  };

  // Windows that exist; others fail to show or hide. Both standard ones by default.
  explicit FakeShell(std::set<std::string> windows = {"hud", "main"});

  Status emit(std::string_view name, std::string_view payload) override;
  Status show_window(std::string_view label) override;
  Status hide_window(std::string_view label) override;
  void run_on_main(std::function<void()> fn) override;
  void run_on_main_sync(std::function<void()> fn) override;
  bool has_window(std::string_view label) override;
  Status set_window_position(std::string_view label, WindowPosition position) override;
  Result<std::optional<Monitor>> primary_monitor() override;

  std::vector<Call> calls() const;
  // Payloads of the events with this name, in order.
  std::vector<std::string> events(std::string_view name) const;
  void clear();
  bool window_visible(std::string_view label) const;
  // Where the window was last moved (moves are not among calls()).
  std::optional<WindowPosition> window_position(std::string_view label) const;
  void set_primary_monitor(Result<std::optional<Monitor>> monitor);
  void fail_moves(bool fail);
  // Runs `hook` after each emit is recorded, on the emitting thread and
  // outside the shell's lock, so a test can act at an exact point of a sequence.
  void on_emit(std::function<void(std::string_view name, std::string_view payload)> hook);

 private:
  mutable std::mutex mutex_;
  std::set<std::string> windows_;
  std::set<std::string> visible_;
  std::vector<Call> calls_;
  std::map<std::string, WindowPosition, std::less<>> positions_;
  Result<std::optional<Monitor>> monitor_ = std::optional<Monitor>();
  bool fail_moves_ = false;
  std::function<void(std::string_view, std::string_view)> on_emit_;
};

inline FakeShell::Call emitted(std::string name, std::string payload) {
  return {FakeShell::Call::Kind::Emit, std::move(name), std::move(payload)};
}
inline FakeShell::Call shown(std::string label) { return {FakeShell::Call::Kind::Show, std::move(label), {}}; }
inline FakeShell::Call hidden(std::string label) { return {FakeShell::Call::Kind::Hide, std::move(label), {}}; }

}  // namespace platform::fake
