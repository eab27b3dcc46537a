#pragma once
// Starting the program when the user logs in: one login item for the current
// user, with no extra launch arguments.

#include "result.h"

namespace platform {

// Safe from any thread; each call reads or writes the system's record at once.
class LoginItem {
 public:
  LoginItem() = default;
  LoginItem(const LoginItem&) = delete;
  LoginItem& operator=(const LoginItem&) = delete;
  virtual ~LoginItem() = default;

  virtual Status enable() = 0;
  virtual Status disable() = 0;
  // Whether the login item is on now; fails when the system cannot tell.
  virtual Result<bool> is_enabled() = 0;
};

}  // namespace platform
