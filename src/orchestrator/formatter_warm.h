#pragma once
// Loading the auto formatter's model ahead of its first use.

namespace orchestrator {

struct AppHandle;

// Starts loading the auto formatter's model ("s1-mini") into the App's formatter host on the
// blocking pool and returns at once. A failure is one line on standard error
// ("auto formatter not warmed: ..."); success prints nothing.
void spawn_formatter_warm(const AppHandle& handle);

}  // namespace orchestrator
