#pragma once
// An in-memory general pasteboard. Items may list types without data (as a
// lazily provided type whose provider fails). Every clear, string write and
// items write raises the change count by one.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/pasteboard.h"

namespace platform::fake {

class FakePasteboard final : public Pasteboard {
 public:
  using Entry = std::pair<std::string, std::optional<Bytes>>;

  std::optional<std::vector<std::vector<std::string>>> item_types() override;
  std::optional<Bytes> data(size_t item, const std::string& type) override;
  int64_t clear_contents() override;
  bool set_string(std::string_view text) override;
  bool write_items(const std::vector<PasteboardItem>& items) override;
  int64_t change_count() override;

  // Scripting: replace the contents (as another application's copy does,
  // raising the change count), refuse string writes, or fail to list items.
  void put(std::vector<std::vector<Entry>> items);
  void put_text(std::string_view text);
  void reject_writes(bool reject);
  void unlistable(bool on);

  std::vector<std::vector<Entry>> items() const;
  // The plain text of the first item that has one.
  std::optional<std::string> text() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::vector<Entry>> items_;
  int64_t change_count_ = 0;
  bool reject_ = false;
  bool unlistable_ = false;
};

}  // namespace platform::fake
