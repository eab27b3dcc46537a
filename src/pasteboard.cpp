/*
 * Saves and puts back the pasteboard around a paste. snapshot copies each item's data by type,
 * write_text replaces the contents with one string, and restore writes back the saved items that
 * have data.
 */
#include "pasteboard.h"

#include <algorithm>

namespace pasteboard {

Snapshot snapshot(platform::Pasteboard& board) {
  Snapshot out;
  auto items = board.item_types();
  // When the item types cannot be read, the snapshot is empty, so restore then only clears the
  // pasteboard.
  if (!items) return out;
  for (size_t i = 0; i < items->size(); ++i) {
    auto& saved = out.items.emplace_back();
    for (const auto& type : (*items)[i]) {
      if (auto bytes = board.data(i, type)) saved.emplace_back(type, std::move(*bytes));
    }
  }
  return out;
}

Result<int64_t> write_text(platform::Pasteboard& board, std::string_view text) {
  board.clear_contents();
  if (!board.set_string(text)) return fail("the pasteboard rejected the write");
  return board.change_count();
}

void restore(platform::Pasteboard& board, const Snapshot& snapshot) {
  board.clear_contents();
  std::vector<platform::PasteboardItem> items;
  std::copy_if(snapshot.items.begin(), snapshot.items.end(), std::back_inserter(items),
               [](const platform::PasteboardItem& item) { return !item.empty(); });
  if (items.empty()) return;
  (void)board.write_items(items);
}

}  // namespace pasteboard
