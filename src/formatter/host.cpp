/*
 * Keeps at most one loaded formatter engine in a slot behind one mutex and lends it out through
 * Guard, which holds that lock for as long as it lives. format_now and warm_now take a guard and
 * call ensure_loaded, which checks the catalog files and fills the slot if it is empty; format_now
 * then runs each chunk through the engine. format and warm run those calls on the runtime's
 * formatter lane, each job keeping a shared owner of the host. A guard destroyed during stack
 * unwinding sets damaged_, and while it is set each new guard empties the slot, so the next job
 * loads afresh.
 */
#include "formatter/host.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <exception>

#include "formatter/rules.h"
#include "models/catalog.h"
#include "runtime/idle_sweeper.h"

namespace formatter {
namespace {

constexpr std::string_view kMissing = "auto formatter model missing, download it in Settings";
constexpr std::string_view kWarmUpText = "hello";

// The size test comes first so substr never gets a position past the end; "ab" against ".gguf" is
// simply false.
bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// The first match in catalog order wins; the pointer points into `entry.files` and lasts only as
// long as `entry`.
const models::ModelFile* first_file_ending(const models::CatalogEntry& entry, std::string_view tail) {
  for (const auto& file : entry.files) {
    if (ends_with(file.rel_path, tail)) return &file;
  }
  return nullptr;
}

}  // namespace

// The lock is taken in the initializer list, before the damaged check, so the slot is emptied
// under the lock; the exception count at construction lets the destructor tell whether it runs
// during unwinding.
Guard::Guard(FormatterHost& host)
    : host_(&host), lock_(host.mu_), slot_(&host.slot_), exceptions_at_start_(std::uncaught_exceptions()) {
  if (host.damaged_.load()) host.slot_.reset();
}

Guard::~Guard() {
  // A moved-from guard's unique_lock owns nothing, so only the guard still holding the lock can
  // mark damage; comparing with the count at construction means a guard made inside a catch
  // handler and ended normally marks nothing.
  if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_start_) host_->damaged_ = true;
}

std::chrono::steady_clock::time_point Guard::now() const { return host_->clock_(); }

Status ensure_loaded(Guard& guard, const models::CatalogEntry& entry) {
  std::optional<Loaded>& slot = guard.slot();
  // A filled slot is kept as it is, whichever entry is passed.
  if (slot) return {};
  for (const auto& file : entry.files) {
    struct stat st {};
    // Any failing stat on any listed file gives the missing-model message.
    if (::stat(models::path_for_file(file).c_str(), &st) != 0) return fail(std::string(kMissing));
    const auto length = static_cast<uint64_t>(st.st_size);
    // The size on disk must equal the catalog size exactly: a partial download of 1000 bytes
    // against 4000 fails with "size 1000 is not 4000".
    if (length != file.size) {
      return fail(fmt::format("auto formatter model damaged, download it again in Settings (size {} is not {})",
                              length, file.size));
    }
  }
  const models::ModelFile* model = first_file_ending(entry, ".gguf");
  if (model == nullptr) return fail("formatter catalog entry has no .gguf");
  const models::ModelFile* tokenizer = first_file_ending(entry, "tokenizer.json");
  if (tokenizer == nullptr) return fail("formatter catalog entry has no tokenizer.json");

  auto engine = Engine::load(models::path_for_file(*model), models::path_for_file(*tokenizer));
  if (!engine) return fail(engine.error());
  // The warm-up: the whole decoder runs once before the first transcript; its answer is not used.
  (void)(*engine)->run(Style::SemiFormal, kWarmUpText);
  // last_used starts at load time, so idle time counts from the load until the first format.
  slot = Loaded{std::move(*engine), guard.now()};
  return {};
}

FormatterHost::FormatterHost(Clock clock) : clock_(std::move(clock)) {}
FormatterHost::~FormatterHost() = default;

Guard FormatterHost::guard() { return Guard(*this); }

bool FormatterHost::damaged() const { return damaged_.load(); }

Result<std::string> FormatterHost::format_now(const std::string& text, Style style,
                                              const models::CatalogEntry& entry) {
  Guard held = guard();
  if (auto loaded = ensure_loaded(held, entry); !loaded) return fail(loaded.error());
  Loaded& loaded = *held.slot();
  std::vector<std::string> pieces;
  // Chunks run one after another under the same lock; the first failing chunk fails the whole text
  // and drops the pieces already made.
  for (const std::string& chunk : chunks(text, CHUNK_WORDS)) {
    auto piece = loaded.engine->run(style, chunk);
    if (!piece) return fail(piece.error());
    pieces.push_back(std::move(*piece));
  }
  // Only a fully successful format refreshes last_used.
  loaded.last_used = held.now();
  return join_pieces(pieces);
}

Status FormatterHost::warm_now(const models::CatalogEntry& entry) {
  Guard held = guard();
  return ensure_loaded(held, entry);
}

runtime::Task<Result<std::string>> FormatterHost::format(runtime::Runtime& rt, std::string text, Style style,
                                                         const models::CatalogEntry& entry) {
  // The job owns what it reads: an abandoned wait leaves it running to its end.
  auto job = [host = shared_from_this(), text = std::move(text), style, entry]() -> Result<std::string> {
    // Exceptions become error results here; the Guard inside format_now has already marked the
    // host damaged while unwinding.
    try {
      return host->format_now(text, style, entry);
    } catch (...) {
      return fail("formatter task failed: " + runtime::describe(std::current_exception()));
    }
  };
  // The outer result is the lane's own failure to run the job, the inner one the job's answer.
  Result<Result<std::string>> outcome = co_await runtime::spawn_on_lane(rt, runtime::Lane::Formatter, job);
  if (!outcome) co_return fail("formatter task failed: " + outcome.error());
  co_return std::move(*outcome);
}

runtime::Task<Status> FormatterHost::warm(runtime::Runtime& rt, const models::CatalogEntry& entry) {
  auto job = [host = shared_from_this(), entry]() -> Status {
    try {
      return host->warm_now(entry);
    } catch (...) {
      return fail("formatter warm task failed: " + runtime::describe(std::current_exception()));
    }
  };
  Result<Status> outcome = co_await runtime::spawn_on_lane(rt, runtime::Lane::Formatter, job);
  if (!outcome) co_return fail("formatter warm task failed: " + outcome.error());
  co_return std::move(*outcome);
}

void FormatterHost::unload() {
  Guard held = guard();
  held.slot().reset();
}

std::optional<uint64_t> FormatterHost::idle_secs() {
  Guard held = guard();
  if (!held.slot()) return std::nullopt;
  // The clock is the injected one; truncation to whole seconds turns 1.9 s into 1, and a last_used
  // later than now gives a negative count clamped to zero below.
  const auto idle = std::chrono::duration_cast<std::chrono::seconds>(held.now() - held.slot()->last_used).count();
  return static_cast<uint64_t>(std::max<int64_t>(idle, 0));
}

void spawn_idle_sweeper(runtime::Runtime& rt, std::shared_ptr<FormatterHost> host,
                        std::chrono::steady_clock::duration interval, std::chrono::seconds limit) {
  runtime::spawn_idle_sweeper(rt, std::move(host), interval, limit);
}

}  // namespace formatter
