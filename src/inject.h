#pragma once
// Placing text at the caret of the front application through the general
// pasteboard: save it, write the text, post the paste key stroke, and put
// the saved contents back a moment later unless someone changed them.

#include <optional>
#include <string>
#include <string_view>

#include "app_handle.h"
#include "platform/key_synth.h"
#include "platform/workspace.h"
#include "result.h"

namespace inject {

// The outcome of a paste attempt that got as far as writing the text.
struct InjectOutcome {
  enum class Kind { Pasted, NotPasted };
  Kind kind = Kind::Pasted;
  std::string reason;  // NotPasted: why the key stroke was not posted

  static InjectOutcome pasted() { return {Kind::Pasted, {}}; }
  static InjectOutcome not_pasted(std::string reason) { return {Kind::NotPasted, std::move(reason)}; }
  bool operator==(const InjectOutcome&) const = default;
};

// Why a paste whose stroke was posted did not happen: the front application
// did not ask for the text while the pasteboard held it.
inline constexpr std::string_view NOT_READ = "the application did not take the paste";

// Writes `text` to the pasteboard and posts the stroke that pastes in the
// front application (Cmd+V; for a terminal Shift+Insert, with the text in the
// PRIMARY selection too), then gives the user's previous contents of each
// back, unless someone has changed them since.
// Where the pasteboard shows who reads it (X), the text stays until the front
// application has read it, and this returns then; the contents go back once
// it has stopped asking. When it does not ask within 5 s of the stroke, or
// someone else's copy takes the pasteboard first, the outcome is NotPasted
// (NOT_READ). Elsewhere the contents go back 600 ms after the stroke.
// Blocks for at least 120 ms: call it off the main thread. Fails only when
// the write itself fails; the user's contents are then put back at once.
Result<InjectOutcome> paste_text(const orchestrator::AppHandle& handle, std::string text);

// Posts key-down and key-up of V with the Command flag alone, 30 ms apart.
Status synthesize_cmd_v(platform::KeySynth& keys);
// The same for `chord`: Command+V, or Shift+Insert (Insert is the key in the
// place of Help) with the Shift flag alone.
Status synthesize_paste(platform::KeySynth& keys, platform::PasteChord chord);

// The keys of `chord` as the user's keyboard labels them, for the texts that
// tell the user to paste by hand.
std::string_view paste_keys(platform::PasteChord chord);

// The front application's localized name; none when there is none.
std::optional<std::string> frontmost_app_name(platform::Workspace& workspace);

// As the program ends: puts back at once what the latest paste saved, if
// its delayed restore has not run yet, as that restore would have.
void restore_now(const orchestrator::AppHandle& handle);

// Waits until every delayed restore started so far has run (for shutdown and tests).
void wait_for_restores();

}  // namespace inject
