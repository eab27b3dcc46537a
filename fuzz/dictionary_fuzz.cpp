// The dictionary reader on arbitrary text: no crash, hang or leak; what it
// accepts writes and reads back the same, and its rules apply to a text
// without harm whatever their originals hold.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "dictionary.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto entries = dictionary::parse_entries(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!entries) return 0;
  json::Value array = json::Value::array();
  for (const auto& e : *entries) array.push_back(dictionary::to_json(e));
  auto text = json::pretty(array);
  if (!text) __builtin_trap();
  auto again = dictionary::parse_entries(*text);
  if (!again || *again != *entries) __builtin_trap();
  (void)dictionary::build_hints(*entries);
  (void)dictionary::apply_replacements("I don\u2019t use chat gpt, said “Ms. Ölz” (10% off) ~ $5 _x_", *entries);
  return 0;
}
