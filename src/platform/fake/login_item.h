#pragma once
// A login item held in memory; each call can be made to fail.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/login_item.h"

namespace platform::fake {

class FakeLoginItem final : public LoginItem {
 public:
  Status enable() override;
  Status disable() override;
  Result<bool> is_enabled() override;

  void set_enabled(bool on);
  void fail_query(std::optional<std::string> error);
  void fail_changes(std::optional<std::string> error);
  // "enable" and "disable" calls in order.
  std::vector<std::string> calls() const;

 private:
  mutable std::mutex mutex_;
  bool enabled_ = false;
  std::optional<std::string> query_error_, change_error_;
  std::vector<std::string> calls_;
};

}  // namespace platform::fake
