/*
 * Fake elements answer from the FakeAccessibility that made them, reading its scripted values
 * under its mutex at query time, so a test can change the script between steps. The system-wide
 * element gives a focused element but no range or bounds. The focused element gives the range and
 * bounds but no further focus.
 */
#include "platform/fake/accessibility.h"

namespace platform::fake {

// Holds a reference to its owner, so the owner must outlive every element it hands out.
class FakeElement final : public AxElement {
 public:
  FakeElement(FakeAccessibility& owner, bool system_wide) : owner_(owner), system_wide_(system_wide) {}
  void set_messaging_timeout(double seconds) override {
    std::lock_guard lock(owner_.mutex_);
    owner_.timeouts_.push_back(seconds);
  }
  std::unique_ptr<AxElement> focused_element() override {
    std::lock_guard lock(owner_.mutex_);
    if (!system_wide_ || !owner_.focused_) return nullptr;
    return std::make_unique<FakeElement>(owner_, false);
  }
  std::optional<CharRange> selected_text_range() override {
    std::lock_guard lock(owner_.mutex_);
    if (system_wide_) return std::nullopt;
    return owner_.range_;
  }
  // The query is recorded before the system-wide check, so even a call that gets nothing shows up
  // in bounds_queries.
  std::optional<Rect> bounds_for_range(CharRange range) override {
    std::lock_guard lock(owner_.mutex_);
    owner_.bounds_queries_.push_back(range);
    if (system_wide_) return std::nullopt;
    return owner_.bounds_;
  }

 private:
  FakeAccessibility& owner_;
  bool system_wide_;
};

std::unique_ptr<AxElement> FakeAccessibility::system_wide() {
  std::lock_guard lock(mutex_);
  if (!system_wide_) return nullptr;
  return std::make_unique<FakeElement>(*this, true);
}

void FakeAccessibility::set_system_wide(bool available) {
  std::lock_guard lock(mutex_);
  system_wide_ = available;
}

void FakeAccessibility::set_focused(bool present) {
  std::lock_guard lock(mutex_);
  focused_ = present;
}

void FakeAccessibility::set_selected_range(std::optional<CharRange> range) {
  std::lock_guard lock(mutex_);
  range_ = range;
}

void FakeAccessibility::set_bounds(std::optional<Rect> bounds) {
  std::lock_guard lock(mutex_);
  bounds_ = bounds;
}

std::vector<CharRange> FakeAccessibility::bounds_queries() const {
  std::lock_guard lock(mutex_);
  return bounds_queries_;
}

std::vector<double> FakeAccessibility::timeouts() const {
  std::lock_guard lock(mutex_);
  return timeouts_;
}

}  // namespace platform::fake
