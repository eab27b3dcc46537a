#pragma once
// The auto formatter's model holder: loads the decoder on first use, keeps it while it is used
// and lets the idle sweeper drop it after ten idle minutes. Every job holds the host's one lock
// for its whole run (loading included), so jobs run strictly one after another.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "formatter/engine.h"
#include "formatter/style.h"
#include "result.h"
#include "runtime/runtime.h"

namespace models {
struct CatalogEntry;
}

namespace formatter {

inline constexpr std::chrono::seconds kSweepInterval{60};
inline constexpr std::chrono::seconds kIdleLimit{600};

using Clock = std::function<std::chrono::steady_clock::time_point()>;

// The loaded engine and when it was last used.
struct Loaded {
  std::unique_ptr<Engine> engine;
  std::chrono::steady_clock::time_point last_used;
};

class FormatterHost;

// The host's lock and the slot it guards. A guard left by an exception (a fault inside a
// library while the lock was held) marks the host damaged: every later guard first drops
// whatever model is loaded, so each later job loads it afresh.
class Guard {
 public:
  Guard(Guard&&) = default;
  ~Guard();
  std::optional<Loaded>& slot() { return *slot_; }
  std::chrono::steady_clock::time_point now() const;

 private:
  friend class FormatterHost;
  Guard(FormatterHost& host);
  FormatterHost* host_;
  std::unique_lock<std::mutex> lock_;
  std::optional<Loaded>* slot_;
  int exceptions_at_start_;
};

// Loads the entry's model into `guard`'s slot if it is empty: the files' presence and sizes
// first, then the engine and its warm-up run on "hello". Fails with the user-facing message
// and leaves the slot empty.
Status ensure_loaded(Guard& guard, const models::CatalogEntry& entry);

class FormatterHost : public std::enable_shared_from_this<FormatterHost> {
 public:
  explicit FormatterHost(Clock clock = std::chrono::steady_clock::now);
  FormatterHost(const FormatterHost&) = delete;
  FormatterHost& operator=(const FormatterHost&) = delete;
  virtual ~FormatterHost();

  // The rewritten text, or an error text; the work runs on `rt`'s formatter thread. An abandoned
  // await leaves the job running there to its end, holding the host's lock.
  virtual runtime::Task<Result<std::string>> format(runtime::Runtime& rt, std::string text, Style style,
                                                    const models::CatalogEntry& entry);

  // Loads the entry's model if none is loaded, on `rt`'s formatter thread.
  virtual runtime::Task<Status> warm(runtime::Runtime& rt, const models::CatalogEntry& entry);

  // Drops the loaded model, if any; waits for a running job. Blocking.
  virtual void unload();

  // Whole seconds since the model was last used; none when nothing is loaded. Waits for a
  // running job.
  std::optional<uint64_t> idle_secs();

  // Takes the host's lock (waiting for a running job).
  Guard guard();

  // The blocking parts of `format` and `warm`, run on the calling thread.
  Result<std::string> format_now(const std::string& text, Style style, const models::CatalogEntry& entry);
  Status warm_now(const models::CatalogEntry& entry);

  // True once a job has ended abnormally while holding the lock.
  bool damaged() const;

 private:
  friend class Guard;
  Clock clock_;
  std::mutex mu_;
  std::optional<Loaded> slot_;
  std::atomic<bool> damaged_{false};
};

// Starts the task that every `interval` unloads a model idle for `limit` or longer; returns at
// once and never stops. The unload runs on the blocking pool.
void spawn_idle_sweeper(runtime::Runtime& rt, std::shared_ptr<FormatterHost> host,
                        std::chrono::steady_clock::duration interval = kSweepInterval,
                        std::chrono::seconds limit = kIdleLimit);

}  // namespace formatter
