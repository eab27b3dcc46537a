// The settings reader on arbitrary text: no crash, hang or leak, and whatever
// it accepts writes and reads back as the same record.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parsed = settings::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!parsed) return 0;
  auto text = json::pretty(settings::to_json(*parsed));
  if (!text) __builtin_trap();
  auto again = settings::parse(*text);
  if (!again || !(*again == *parsed)) __builtin_trap();
  return 0;
}
