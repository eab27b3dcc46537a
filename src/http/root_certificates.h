#pragma once
// The public root certificates (PEM) that every HTTPS connection of the program
// is verified against: compiled in at build time, never read from the machine.

#include <string_view>

namespace http {

// Every certificate of the built-in bundle, concatenated PEM. Never empty.
std::string_view builtin_root_certificates();

}  // namespace http
