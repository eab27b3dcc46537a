// One history line on arbitrary text: no crash, hang or leak; the fast line
// reader accepts exactly what the general strict reader accepts, with the same
// entry; and an accepted entry writes and reads back as the same entry.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "history.h"
#include "history_read.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto entry = history::parse_line(text);
  history::HistoryEntry reference;
  auto value = json::parse(text);
  bool reference_ok = value && history::from_json(*value, reference);
  if (entry.has_value() != reference_ok) __builtin_trap();
  if (!entry) return 0;
  if (!(*entry == reference)) __builtin_trap();
  (void)history::word_count(entry->text);
  // A number too large for a double reads as infinity, which JSON cannot write back.
  if (!std::isfinite(entry->cost_usd)) return 0;
  auto line = json::compact(history::to_json(*entry));
  if (!line) __builtin_trap();
  auto again = history::parse_line(*line);
  if (!again || !(*again == *entry)) __builtin_trap();
  return 0;
}
