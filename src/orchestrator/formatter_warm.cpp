/*
 * Loads the auto formatter's model into the App's formatter host on a spawned task, so start-up
 * does not wait for it.
 */
#include "orchestrator/formatter_warm.h"

#include <memory>

#include "formatter/host.h"
#include "logging.h"
#include "models/catalog.h"
#include "orchestrator/app.h"
#include "runtime/runtime.h"

namespace orchestrator {
namespace {

constexpr std::string_view kFormatterEntry = "s1-mini";

runtime::Task<void> warm(runtime::Runtime& rt, std::shared_ptr<formatter::FormatterHost> host) {
  const models::CatalogEntry* entry = models::entry(kFormatterEntry);
  // With no host or no catalogue entry, the warm-up ends without a word.
  if (!host || !entry) co_return;
  // Named, not a temporary inside the co_await (g++ 12 destroys those twice).
  runtime::Task<Status> warming = host->warm(rt, *entry);
  Status warmed = co_await std::move(warming);
  // A failed warm-up only logs.
  if (!warmed) logging::line("auto formatter not warmed: {}", warmed.error());
}

}  // namespace

void spawn_formatter_warm(const AppHandle& handle) {
  runtime::spawn(handle.runtime, warm(handle.runtime, handle.app.formatter_host));
}

}  // namespace orchestrator
