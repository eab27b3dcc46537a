#pragma once
// The general pasteboard, in the vocabulary of the program: items, each
// offering data under one or more type identifiers, and a change count that
// the system raises on every change of the contents.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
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

// What became of a paste's contents while the program waits for the
// application in front to read them, as a back end that sees every request
// reports it. One watch may cover several selections (a terminal's paste
// writes two): a read of any of them is the application's read.
class PasteWatch {
 public:
  enum class State {
    Waiting,
    Read,      // the application in front has read them
    Replaced,  // each watched selection now holds something else
  };
  using Clock = std::chrono::steady_clock;

  // A back end has started watching one more selection.
  void watching();
  // The application in front has read (again) what a watched selection holds.
  void read();
  // A watched selection no longer holds the paste's contents.
  void replaced();

  // Waits until the state leaves Waiting, or `deadline`; gives the state then.
  State wait_until(Clock::time_point deadline);
  // After a read: waits until `quiet` has passed without another one (an
  // application may ask for a second type of the same paste), or `deadline`.
  void wait_quiet(Clock::duration quiet, Clock::time_point deadline);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  State state_ = State::Waiting;
  int watched_ = 0;
  int replaced_ = 0;
  Clock::time_point last_read_{};
};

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
  // Where the system shows who reads the contents (an X selection's owner
  // serves each request itself), reports to `watch` how the application in
  // front now reads what was written last, requests of other programs (a
  // clipboard manager, a poller) not counting, and gives true. False where
  // the system does not tell; the caller then allows a fixed time.
  virtual bool watch_front_read(const std::shared_ptr<PasteWatch>& watch) {
    (void)watch;
    return false;
  }
  // Called as the program ends: where the system would drop the contents
  // with the program that wrote them, hands them to whoever keeps them.
  virtual void keep_after_exit() {}
};

}  // namespace platform
