// One history line on arbitrary text: no crash, hang or leak, and an entry it
// accepts writes and reads back as the same entry.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "history.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto entry = history::parse_line(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!entry) return 0;
  (void)history::word_count(entry->text);
  // A number too large for a double reads as infinity, which JSON cannot write back.
  if (!std::isfinite(entry->cost_usd)) return 0;
  auto line = json::compact(history::to_json(*entry));
  if (!line) __builtin_trap();
  auto again = history::parse_line(*line);
  if (!again || !(*again == *entry)) __builtin_trap();
  return 0;
}
