#pragma once
// A status-bar menu, items and icon that record their state and can be made
// to fail operation by operation.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/tray.h"

namespace platform::fake {

class FakeMenuItem final : public MenuItem {
 public:
  explicit FakeMenuItem(std::string id, std::string caption = {}, bool enabled = true);
  Status set_text(std::string_view caption) override;
  Status set_enabled(bool enabled) override;

  const std::string& id() const { return id_; }
  std::string caption() const;
  bool enabled() const;
  void fail_set_text(bool fail);
  void fail_set_enabled(bool fail);

 private:
  const std::string id_;
  mutable std::mutex mutex_;
  std::string caption_;
  bool enabled_;
  bool fail_text_ = false, fail_enabled_ = false;
};

class FakeMenu final : public Menu {
 public:
  Status insert(std::shared_ptr<MenuItem> item, size_t position) override;
  Status remove(const MenuItem& item) override;

  // Ids of the items in menu order.
  std::vector<std::string> ids() const;
  // "insert ID at N", "remove ID" (also for failed ones), in order.
  std::vector<std::string> log() const;
  void fail_insert(bool fail);

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<MenuItem>> items_;
  std::vector<std::string> log_;
  bool fail_insert_ = false;
};

class FakeTrayIcon final : public TrayIcon {
 public:
  Status set_tooltip(std::string_view text) override;
  Status set_picture(TrayPicture picture) override;

  std::optional<std::string> tooltip() const;
  std::optional<TrayPicture> picture() const;
  void fail_all(bool fail);

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> tooltip_;
  std::optional<TrayPicture> picture_;
  bool fail_ = false;
};

}  // namespace platform::fake
