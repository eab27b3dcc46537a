// The transcription pipeline's task: the silence check, the transcriber, the hallucination
// filter, the dictionary, the formatter under its time limit, the paste and the history line.
#include "orchestrator/pipeline.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>

#include "artifacts.h"
#include "dictionary.h"
#include "formatter/host.h"
#include "formatter/rules.h"
#include "inject.h"
#include "keychain.h"
#include "logging.h"
#include "models/catalog.h"
#include "orchestrator/driver.h"
#include "orchestrator/engines.h"
#include "permissions.h"
#include "platform/services.h"
#include "platform/tray.h"
#include "providers/transcriber.h"
#include "providers/local.h"
#include "settings.h"
#include "text.h"

// GCC 12 takes the frame allocator that asio gives its coroutines (a class
// operator new with a matching sized delete) for a mismatched pair in long
// coroutines such as the pipeline's.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace orchestrator {

namespace {

using state_machine::DictEvent;
using state_machine::DictState;
using state_machine::Effect;

constexpr size_t SILENCE_WINDOW = 480;  // 30 ms at 16 kHz
constexpr double SILENT_DBFS = -60;     // nothing to transcribe below this
constexpr double QUIET_DBFS = -45;      // widens the hallucination filter
constexpr std::string_view FORMATTER_ENTRY = "s1-mini";

// The model setting that names the model for failures before the engine answers.
std::string model_setting(const settings::Settings& s) {
  switch (s.active_provider) {
    case settings::Provider::OpenAi: return s.openai_model;
    case settings::Provider::OpenRouter: return s.openrouter_model;
    case settings::Provider::Groq: return s.groq_model;
    case settings::Provider::Local: break;
  }
  return s.local_model;
}

providers::CloudService cloud_service(settings::Provider provider) {
  switch (provider) {
    case settings::Provider::OpenAi: return providers::CloudService::OpenAi;
    case settings::Provider::OpenRouter: return providers::CloudService::OpenRouter;
    default: return providers::CloudService::Groq;
  }
}

int64_t wall_clock_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool blank(std::string_view utf8) { return text::trim(utf8).empty(); }

// The notice, then idle. A pipeline runs while the state is "transcribing";
// should the user have cancelled and pressed again since the task's last
// check, the new recording stays and nothing is shown. Idle is stored with the
// notice under the presentation lock: the releasing thread announces its state
// after the pipeline has started, and between the two it would tell "idle"
// before the notice.
void heard_nothing(const AppHandle& handle) {
  App& app = handle.app;
  const uint16_t keycode = hotkey_keycode(app);
  const Notice notice = heard_nothing_notice(keycode, iso_key_symbol(handle, keycode));
  const bool stored = show_notice_if(handle, app, notice, [&app] {
    if (!replace_state(app, DictState::Transcribing{}, DictState::Idle{})) return false;
    if (app.heard_nothing_pause) app.heard_nothing_pause();
    return true;
  });
  if (stored) after_state_change(handle, app, DictState::Idle{}, {});
}

// The formatter's rewrite under its time limit, or none (with the reason on
// standard error) when it is not used.
runtime::Task<std::optional<std::string>> run_formatter(const AppHandle& handle, const std::string& text,
                                                        formatter::Style style) {
  const uint64_t limit_s = history::word_count(text) / 30 + 15;
  std::shared_ptr<formatter::FormatterHost> host = handle.app.formatter_host;
  const models::CatalogEntry* entry = models::entry(FORMATTER_ENTRY);
  if (!host || !entry) {
    logging::line("auto formatter skipped: {}", "formatter unavailable");
    co_return std::nullopt;
  }
  runtime::Task<std::optional<Result<std::string>>> limited =
      runtime::timeout(std::chrono::seconds(limit_s), host->format(handle.runtime, text, style, *entry));
  auto formatted = co_await std::move(limited);
  if (!formatted) {
    // The job on the blocking pool runs on; its answer is dropped.
    logging::line("auto formatter skipped: took longer than {}s", limit_s);
    co_return std::nullopt;
  }
  if (!*formatted) {
    logging::line("auto formatter skipped: {}", formatted->error());
    co_return std::nullopt;
  }
  co_return std::move(**formatted);
}

// What the paste job on the blocking pool hands back: the paste's own result,
// or the description of what escaped it.
struct PasteJob {
  Result<inject::InjectOutcome> outcome = inject::InjectOutcome::pasted();
  std::optional<std::string> crashed;
};

runtime::Task<Result<PasteJob>> paste_on_blocking_pool(const AppHandle& handle, std::string text) {
  return runtime::spawn_blocking(handle.runtime, [handle, text = std::move(text)]() mutable {
    PasteJob out;
    try {
      out.outcome = inject::paste_text(handle, std::move(text));
    } catch (...) {
      out.crashed = runtime::describe(std::current_exception());
    }
    return out;
  });
}

}  // namespace

double peak_level_dbfs(std::span<const float> samples) {
  float peak = 0.0f;
  for (size_t start = 0; start < samples.size(); start += SILENCE_WINDOW) {
    const auto window = samples.subspan(start, std::min(SILENCE_WINDOW, samples.size() - start));
    float sum = 0.0f;
    for (float x : window) sum += x * x;
    const float rms = std::sqrt(sum / static_cast<float>(window.size()));
    peak = std::max(peak, std::min(rms, 1.0f));
  }
  if (peak == 0.0f) return -std::numeric_limits<double>::infinity();
  return 20.0 * std::log10(static_cast<double>(peak));
}

runtime::Task<void> run_transcribe_pipeline(AppHandle handle, std::vector<uint8_t> wav, uint64_t duration_ms,
                                            uint64_t generation) {
  App& app = handle.app;
  auto stale = [&app, generation] { return app.pipeline_generation.load() != generation; };

  // 1. Near-silence never reaches an engine.
  bool quiet = false;
  if (auto samples = providers::local::decode_wav_16k_mono(wav)) {
    const double level = peak_level_dbfs(*samples);
    quiet = level <= QUIET_DBFS;
    if (level <= SILENT_DBFS) {
      if (!stale()) heard_nothing(handle);
      co_return;
    }
  }

  // 2, 3. Settings, dictionary, engine.
  const auto dir = settings::data_dir();
  const settings::Settings config = settings::load(dir);
  const std::vector<dictionary::DictEntry> entries = dictionary::load_entries(dir);
  std::optional<std::string> hints = dictionary::build_hints(entries);
  const std::string engine(settings::provider_text(config.active_provider));
  const std::string model = model_setting(config);

  // 4. The transcriber.
  std::unique_ptr<providers::Transcriber> transcriber;
  if (config.active_provider == settings::Provider::Local) {
    const models::CatalogEntry* entry = models::entry(config.local_model);
    if (!entry) {
      finish_failure(handle, std::string(UNKNOWN_LOCAL_MODEL), duration_ms, engine, model);
      co_return;
    }
    transcriber = engines(handle).local(handle, *entry);
  } else {
    auto key = keychain::get_key(*handle.services.credentials, config.active_provider);
    if (!key) {
      finish_failure(handle, std::string(NO_API_KEY), duration_ms, engine, model);
      co_return;
    }
    transcriber = engines(handle).cloud(handle, cloud_service(config.active_provider), model, std::move(*key));
  }

  // 5, 6. Transcription.
  const providers::TranscriptionRequest request{std::move(wav), std::move(hints), config.language_hint, duration_ms};
  runtime::Task<providers::TranscriptionOutcome> transcribing = transcriber->transcribe(request);
  providers::TranscriptionOutcome outcome = co_await std::move(transcribing);
  if (!outcome) {
    if (!stale()) finish_failure(handle, outcome.error().display_text(), duration_ms, engine, model);
    co_return;
  }
  const providers::TranscriptionResult& result = *outcome;

  // 7. Known hallucinations count as heard nothing.
  if (stale()) co_return;
  if (artifacts::is_artifact(result.text, quiet)) {
    if (!stale()) heard_nothing(handle);
    co_return;
  }

  // 8. The auto formatter, which never fails the dictation.
  std::string text = result.text;
  std::optional<std::string> raw_text;
  if (config.formatter_enabled && formatter::should_format(text)) {
    runtime::Task<std::optional<std::string>> formatting = run_formatter(handle, text, config.formatter_style);
    if (auto formatted = co_await std::move(formatting)) {
      if (*formatted != text) {
        raw_text = std::exchange(text, std::move(*formatted));
      }
    }
  }

  // 9. A formatter that left nothing of a real transcript.
  if (stale()) co_return;
  if (blank(text) && !blank(result.text)) {
    if (!stale()) heard_nothing(handle);
    co_return;
  }

  // 10, 11. Replacements, and what is left of the text.
  std::string final_text = dictionary::apply_replacements(std::move(text), entries);
  if (blank(final_text)) {
    if (quiet) {
      finish_silently(handle, generation);
    } else {
      finish_failure(handle, std::string(NO_WORDS), duration_ms, engine, result.model);
    }
    co_return;
  }

  // 12-14.
  app.last_result.set(LastResult{history::word_count(final_text), result.cost_usd});
  handle_dict_event(handle, DictEvent::Transcribed{});
  if (stale()) co_return;

  // 15, 16. The paste, on the blocking pool.
  // GCC 12 mishandles temporaries with destructors inside a co_await
  // expression, so each awaited task is made first and awaited by name.
  runtime::Task<Result<PasteJob>> paste = paste_on_blocking_pool(handle, final_text);
  Result<PasteJob> job = co_await std::move(paste);
  const std::optional<std::string> target = app.target_app.get();

  std::optional<std::string> message;
  // A refused write puts the user's own contents back (see inject::paste_text),
  // so the words are not on the clipboard and the hint must not say they are.
  bool write_refused = false;
  if (!job) {
    message = fmt::format("injection task failed: {}", job.error());
  } else if (job->crashed) {
    message = fmt::format("injection task failed: {}", *job->crashed);
  } else if (!job->outcome) {
    message = job->outcome.error();
    write_refused = true;
  } else if (job->outcome->kind == inject::InjectOutcome::Kind::NotPasted) {
    message = job->outcome->reason;
  }
  // Nor are they after a paste the application never took: the user's
  // contents came back, and the words are in "Copy last dictation" alone.
  const bool unread = message == inject::NOT_READ;
  DictState ended;
  if (message) {
    const bool accessibility = permissions::check(*handle.services.permissions).accessibility;
    set_failure(app, write_refused ? Failure::Pipeline : failure_for_blocked_injection(*message, accessibility));
    ended = handle_dict_event(handle, DictEvent::InjectFailed{*message});
  } else {
    ended = handle_dict_event(handle, DictEvent::Injected{});
  }

  // 17, 18. The history line; if it cannot be written the text stays on the
  // pasteboard, where the user can still get at it.
  history::HistoryEntry entry{
      .ts_ms = wall_clock_ms(),
      .text = final_text,
      .duration_ms = duration_ms,
      .provider = engine,
      .model = result.model,
      .cost_usd = result.cost_usd,
      .app = target,
      .ok = !message,
      .error = message,
      .raw_text = raw_text,
  };
  if (!append_history(handle, entry)) {
    app.pending_snapshot.take();
    app.pending_selection.take();
    // The error replaces only the done or error this dictation ended in; a
    // press since has started the next recording, which must keep going.
    (void)replace_state_and_emit(handle, app, ended, DictState::Error{std::string(HISTORY_NOT_SAVED)},
                                 {Effect::EmitState{}, Effect::ScheduleHide{state_machine::ERROR_DISPLAY_MS}},
                                 write_refused ? Failure::Pipeline
                                 : unread      ? Failure::PasteUnread
                                               : Failure::HistorySave);
  }
}

void finish_failure(const AppHandle& handle, std::string message, uint64_t duration_ms, std::string engine,
                    std::string model) {
  App& app = handle.app;
  set_failure(app, Failure::Pipeline);
  handle_dict_event(handle, DictEvent::TranscribeFailed{message});
  history::HistoryEntry entry{
      .ts_ms = wall_clock_ms(),
      .text = {},
      .duration_ms = duration_ms,
      .provider = std::move(engine),
      .model = std::move(model),
      .cost_usd = 0,
      .app = app.target_app.get(),
      .ok = false,
      .error = std::move(message),
      .raw_text = std::nullopt,
  };
  (void)append_history(handle, entry);
}

void finish_silently(const AppHandle& handle, uint64_t generation) {
  if (handle.app.pipeline_generation.load() == generation) heard_nothing(handle);
}

Status append_history(const AppHandle& handle, const history::HistoryEntry& entry) {
  App& app = handle.app;
  if (!entry.text.empty()) {
    app.last_copyable.set(entry.text);
    if (auto item = app.copy_item.get()) (void)(*item)->set_enabled(true);
  }
  Status appended = history::append(settings::data_dir(), entry);
  if (!appended) logging::line("failed to append history: {}", appended.error());
  emit(handle, "history-updated", json::Value::object());
  return appended;
}

Failure failure_for_blocked_injection(std::string_view reason, bool accessibility_granted) {
  if (reason.find("secure input") != std::string_view::npos) return Failure::SecureInput;
  if (reason == inject::NOT_READ) return Failure::PasteUnread;
  return accessibility_granted ? Failure::PasteFailed : Failure::PasteBlocked;
}

}  // namespace orchestrator
