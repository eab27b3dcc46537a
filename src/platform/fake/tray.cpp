/*
 * Test doubles for a menu item, a menu and a tray icon, each guarding its state with its own mutex
 * so tests may drive and read them from different threads. Each setter can be made to fail through
 * a flag, and a failed call leaves the recorded state as it was. The menu keeps its items in order
 * and logs every insert and remove attempt, naming items through id_of.
 */
#include "platform/fake/tray.h"

#include <algorithm>

namespace platform::fake {

namespace {
// Items that are not FakeMenuItem appear as "?" in ids() and log(), so two such items cannot be
// told apart there.
std::string id_of(const MenuItem& item) {
  const auto* fake = dynamic_cast<const FakeMenuItem*>(&item);
  return fake ? fake->id() : "?";
}
}  // namespace

FakeMenuItem::FakeMenuItem(std::string id, std::string caption, bool enabled)
    : id_(std::move(id)), caption_(std::move(caption)), enabled_(enabled) {}

Status FakeMenuItem::set_text(std::string_view caption) {
  std::lock_guard lock(mutex_);
  // On failure the caption stays as it was, so caption() still returns the old text.
  if (fail_text_) return fail("menu item gone");
  caption_ = caption;
  return {};
}

Status FakeMenuItem::set_enabled(bool enabled) {
  std::lock_guard lock(mutex_);
  if (fail_enabled_) return fail("menu item gone");
  enabled_ = enabled;
  return {};
}

std::string FakeMenuItem::caption() const {
  std::lock_guard lock(mutex_);
  return caption_;
}

bool FakeMenuItem::enabled() const {
  std::lock_guard lock(mutex_);
  return enabled_;
}

void FakeMenuItem::fail_set_text(bool fail) {
  std::lock_guard lock(mutex_);
  fail_text_ = fail;
}

void FakeMenuItem::fail_set_enabled(bool fail) {
  std::lock_guard lock(mutex_);
  fail_enabled_ = fail;
}

Status FakeMenu::insert(std::shared_ptr<MenuItem> item, size_t position) {
  std::lock_guard lock(mutex_);
  // The attempt is logged before the failure check, so failed inserts appear in log() too. A
  // position equal to the size appends: with 2 items, position 2 puts the item last, and position
  // 3 fails.
  log_.push_back("insert " + id_of(*item) + " at " + std::to_string(position));
  if (fail_insert_ || position > items_.size()) return fail("cannot insert");
  items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(position), std::move(item));
  return {};
}

Status FakeMenu::remove(const MenuItem& item) {
  std::lock_guard lock(mutex_);
  log_.push_back("remove " + id_of(item));
  // Items are matched by address, not id: a different item with the same id is not found and the
  // call fails.
  auto it = std::find_if(items_.begin(), items_.end(), [&](const auto& p) { return p.get() == &item; });
  if (it == items_.end()) return fail("not in the menu");
  items_.erase(it);
  return {};
}

std::vector<std::string> FakeMenu::ids() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& item : items_) out.push_back(id_of(*item));
  return out;
}

std::vector<std::string> FakeMenu::log() const {
  std::lock_guard lock(mutex_);
  return log_;
}

void FakeMenu::fail_insert(bool fail) {
  std::lock_guard lock(mutex_);
  fail_insert_ = fail;
}

Status FakeTrayIcon::set_tooltip(std::string_view text) {
  std::lock_guard lock(mutex_);
  // The one fail_ flag blocks both setters, and tooltip() and picture() keep their last values, or
  // none if never set.
  if (fail_) return fail("tray gone");
  tooltip_ = std::string(text);
  return {};
}

Status FakeTrayIcon::set_picture(TrayPicture picture) {
  std::lock_guard lock(mutex_);
  if (fail_) return fail("tray gone");
  picture_ = picture;
  return {};
}

std::optional<std::string> FakeTrayIcon::tooltip() const {
  std::lock_guard lock(mutex_);
  return tooltip_;
}

std::optional<TrayPicture> FakeTrayIcon::picture() const {
  std::lock_guard lock(mutex_);
  return picture_;
}

void FakeTrayIcon::fail_all(bool fail) {
  std::lock_guard lock(mutex_);
  fail_ = fail;
}

}  // namespace platform::fake
