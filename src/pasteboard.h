#pragma once
// Saving, writing and restoring the general pasteboard around a paste.

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/pasteboard.h"
#include "result.h"

namespace pasteboard {

// The saved contents: items in the pasteboard's order, each with the (type,
// data) pairs it yielded, in the order of its types. An item that yielded no
// data stays in the list (and is skipped on restore).
struct Snapshot {
  std::vector<platform::PasteboardItem> items;
};

// Reads every item and every type's data; empty when the pasteboard has no items.
Snapshot snapshot(platform::Pasteboard& board);

// Replaces the contents with `text`; gives the change count after the write,
// or "the pasteboard rejected the write" (the pasteboard is then empty).
Result<int64_t> write_text(platform::Pasteboard& board, std::string_view text);

// Empties the pasteboard and writes back the items of `snapshot` that have
// data. The result of the final write is ignored.
void restore(platform::Pasteboard& board, const Snapshot& snapshot);

}  // namespace pasteboard
