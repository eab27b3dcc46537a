#pragma once
// A shell that records every call in order, for asserting exact sequences of
// events and window requests. run_on_main runs the function at once on the
// calling thread.

#include <mutex>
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

  std::vector<Call> calls() const;
  // Payloads of the events with this name, in order.
  std::vector<std::string> events(std::string_view name) const;
  void clear();
  bool window_visible(std::string_view label) const;

 private:
  mutable std::mutex mutex_;
  std::set<std::string> windows_;
  std::set<std::string> visible_;
  std::vector<Call> calls_;
};

inline FakeShell::Call emitted(std::string name, std::string payload) {
  return {FakeShell::Call::Kind::Emit, std::move(name), std::move(payload)};
}
inline FakeShell::Call shown(std::string label) { return {FakeShell::Call::Kind::Show, std::move(label), {}}; }
inline FakeShell::Call hidden(std::string label) { return {FakeShell::Call::Kind::Hide, std::move(label), {}}; }

}  // namespace platform::fake
