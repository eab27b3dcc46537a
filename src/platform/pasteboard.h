#pragma once
// The general pasteboard, in the vocabulary of the program: items, each
// offering data under one or more type identifiers, and a change count that
// the system raises on every change of the contents.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

using Bytes = std::vector<uint8_t>;

// The type under which plain text is written (UTF-8).
inline constexpr std::string_view PLAIN_TEXT_TYPE = "public.utf8-plain-text";

// One item to write: (type, data) pairs in the order the item offers them.
using PasteboardItem = std::vector<std::pair<std::string, Bytes>>;

// Safe for use from any thread but the main one (a back end may need the
// main thread and waits for it).
class Pasteboard {
 public:
  Pasteboard() = default;
  Pasteboard(const Pasteboard&) = delete;
  Pasteboard& operator=(const Pasteboard&) = delete;
  virtual ~Pasteboard() = default;

  // The types each item offers, items and types in the pasteboard's order;
  // none when the pasteboard cannot list its items.
  virtual std::optional<std::vector<std::vector<std::string>>> item_types() = 0;
  // The data item number `item` holds for `type`; none when it yields none.
  virtual std::optional<Bytes> data(size_t item, const std::string& type) = 0;
  // Empties the pasteboard and takes ownership of it; gives the new change count.
  virtual int64_t clear_contents() = 0;
  // Puts `text` on the pasteboard as PLAIN_TEXT_TYPE; false when rejected.
  virtual bool set_string(std::string_view text) = 0;
  // Adds these items, in order; false when the write fails.
  virtual bool write_items(const std::vector<PasteboardItem>& items) = 0;
  virtual int64_t change_count() = 0;
  // Called as the program ends: where the system would drop the contents
  // with the program that wrote them, hands them to whoever keeps them.
  virtual void keep_after_exit() {}
};

}  // namespace platform
