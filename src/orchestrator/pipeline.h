#pragma once
// The transcription pipeline: one task per finished recording, from WAV bytes
// to pasted text and a history line, reporting each outcome to the state
// machine. A task whose dictation was cancelled (its generation is no longer
// current) stops silently at its next check.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "history.h"
#include "orchestrator/app.h"
#include "runtime/runtime.h"

namespace orchestrator {

// Errors the pipeline shows and records.
inline constexpr std::string_view NO_API_KEY = "no API key, open Settings";
inline constexpr std::string_view UNKNOWN_LOCAL_MODEL = "unknown local model, open Settings";
inline constexpr std::string_view NO_WORDS = "No words came back.";
inline constexpr std::string_view HISTORY_NOT_SAVED = "couldn't save to history";

// Runs on the task runtime; nobody waits for it. `wav` is 16 kHz mono 16-bit
// PCM; `generation` is `pipeline_generation` when the task was started.
runtime::Task<void> run_transcribe_pipeline(AppHandle handle, std::vector<uint8_t> wav, uint64_t duration_ms,
                                            uint64_t generation);

// The error state for a failure before anything was pasted, and its history
// entry with no text. A failed append is only printed.
void finish_failure(const AppHandle& handle, std::string message, uint64_t duration_ms, std::string engine,
                    std::string model);

// The heard-nothing notice and idle, unless the task is stale.
void finish_silently(const AppHandle& handle, uint64_t generation);

// Keeps a non-empty text for "Copy last dictation", appends the entry and
// emits "history-updated" either way. Gives the append's result.
Status append_history(const AppHandle& handle, const history::HistoryEntry& entry);

// The failure kind of a paste that did not happen.
Failure failure_for_blocked_injection(std::string_view reason, bool accessibility_granted);

// The peak level over 30 ms windows in dBFS (minus infinity for silence or no samples).
double peak_level_dbfs(std::span<const float> samples);

}  // namespace orchestrator
