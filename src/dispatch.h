#pragma once
// The pages' named commands: each name mapped to one back-end operation, its
// JSON arguments decoded and its result or error text answered.

#include <functional>
#include <span>
#include <string_view>

#include "json/json.h"
#include "orchestrator/app.h"
#include "result.h"

namespace dispatch {

// The result as compact JSON text (as json::compact writes it), or the error text.
using Reply = std::function<void(Result<std::string>)>;

// The 28 command names, in the order of the one table that also holds their
// handlers, so that a name is a command exactly when it is listed here.
std::span<const std::string_view> command_names();

// Runs the command `name` (exact, case-sensitive) with the argument object
// `args` and answers through `reply`: the result as compact JSON text ("null"
// for none) or the error text. A missing or mistyped argument is answered with the
// shell's argument error before the back end runs. False when `name` is not
// a command (`reply` is then not called). Main thread; every command but
// check_for_update answers before this returns.
bool dispatch_command(const orchestrator::AppHandle& handle, std::string_view name, const json::Value& args,
                      const Reply& reply);

}  // namespace dispatch
