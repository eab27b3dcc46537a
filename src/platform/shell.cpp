/*
 * Formats the shell's error texts, such as "command foo not found".
 */
#include "platform/shell.h"

#include <fmt/format.h>

namespace platform {

std::string unknown_command_error(std::string_view name) { return fmt::format("command {} not found", name); }

std::string argument_error(std::string_view command, std::string_view key, std::string_view detail) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail);
}

}  // namespace platform
