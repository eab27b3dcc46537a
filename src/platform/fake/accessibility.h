#pragma once
// A focused text element whose answers a test scripts: each step of the
// caret query can give nothing, and every query and time-out is recorded.

#include <mutex>
#include <optional>
#include <vector>

#include "platform/accessibility.h"

namespace platform::fake {

class FakeAccessibility final : public Accessibility {
 public:
  std::unique_ptr<AxElement> system_wide() override;

  // Scripting; each none makes that step fail. All present by default except the bounds.
  void set_system_wide(bool available);
  void set_focused(bool present);
  void set_selected_range(std::optional<CharRange> range);
  void set_bounds(std::optional<Rect> bounds);

  // The ranges asked for with AXBoundsForRange, and the time-outs set.
  std::vector<CharRange> bounds_queries() const;
  std::vector<double> timeouts() const;

 private:
  friend class FakeElement;
  mutable std::mutex mutex_;
  bool system_wide_ = true;
  bool focused_ = true;
  std::optional<CharRange> range_ = CharRange{0, 0};
  std::optional<Rect> bounds_;
  std::vector<CharRange> bounds_queries_;
  std::vector<double> timeouts_;
};

}  // namespace platform::fake
