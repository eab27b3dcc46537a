/*
 * Models the pasteboard as a list of items, each a list of type and optional data pairs, behind
 * one mutex with a change counter. Reads walk the entries in order and take the first match.
 * clear_contents, accepted set_string calls, write_items and put each raise the counter by one.
 */
#include "platform/fake/pasteboard.h"

namespace platform::fake {

std::optional<std::vector<std::vector<std::string>>> FakePasteboard::item_types() {
  std::lock_guard lock(mutex_);
  if (unlistable_) return std::nullopt;
  std::vector<std::vector<std::string>> out;
  for (const auto& item : items_) {
    auto& types = out.emplace_back();
    for (const auto& entry : item) types.push_back(entry.first);
  }
  return out;
}

std::optional<Bytes> FakePasteboard::data(size_t item, const std::string& type) {
  std::lock_guard lock(mutex_);
  if (item >= items_.size()) return std::nullopt;
  for (const auto& entry : items_[item]) {
    // The first entry with this type decides, and one listed without data yields no bytes, the
    // same as a missing type.
    if (entry.first == type) return entry.second;
  }
  return std::nullopt;
}

int64_t FakePasteboard::clear_contents() {
  std::lock_guard lock(mutex_);
  items_.clear();
  return ++change_count_;
}

bool FakePasteboard::set_string(std::string_view text) {
  std::lock_guard lock(mutex_);
  // A rejected string write leaves items and the change count untouched, while write_items ignores
  // reject_writes.
  if (reject_) return false;
  // Appends rather than replaces, so a caller must clear first to end up with a single item.
  items_.push_back({{std::string(PLAIN_TEXT_TYPE), Bytes(text.begin(), text.end())}});
  ++change_count_;
  return true;
}

bool FakePasteboard::write_items(const std::vector<PasteboardItem>& items) {
  std::lock_guard lock(mutex_);
  for (const auto& item : items) {
    auto& entries = items_.emplace_back();
    for (const auto& [type, bytes] : item) entries.emplace_back(type, bytes);
  }
  ++change_count_;
  return true;
}

int64_t FakePasteboard::change_count() {
  std::lock_guard lock(mutex_);
  return change_count_;
}

void FakePasteboard::put(std::vector<std::vector<Entry>> items) {
  std::lock_guard lock(mutex_);
  items_ = std::move(items);
  ++change_count_;
}

void FakePasteboard::put_text(std::string_view text) {
  put({{{std::string(PLAIN_TEXT_TYPE), Bytes(text.begin(), text.end())}}});
}

void FakePasteboard::reject_writes(bool reject) {
  std::lock_guard lock(mutex_);
  reject_ = reject;
}

void FakePasteboard::unlistable(bool on) {
  std::lock_guard lock(mutex_);
  unlistable_ = on;
}

std::vector<std::vector<FakePasteboard::Entry>> FakePasteboard::items() const {
  std::lock_guard lock(mutex_);
  return items_;
}

std::optional<std::string> FakePasteboard::text() const {
  std::lock_guard lock(mutex_);
  for (const auto& item : items_) {
    for (const auto& [type, bytes] : item) {
      // Plain text entries without data are skipped, so a later item's text can still be found.
      if (type == PLAIN_TEXT_TYPE && bytes) return std::string(bytes->begin(), bytes->end());
    }
  }
  return std::nullopt;
}

}  // namespace platform::fake
