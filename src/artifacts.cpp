/*
 * Decides whether a transcript is only a stock phrase that speech engines produce from silence.
 * normalize lowercases the text and keeps its runs of letters and digits, one space apart.
 * is_artifact then asks whether that form is nothing but one table phrase, said once or several
 * times. The filler table is consulted only when the caller reports a quiet recording.
 */
#include "artifacts.h"

#include <array>

#include "text.h"

namespace artifacts {
namespace {

constexpr std::array<std::string_view, 30> ALWAYS = {
    "субтитры создавал",
    "субтитры сделал",
    "продолжение следует",
    "подписывайтесь на канал",
    "подписывайся на канал",
    "спасибо за просмотр",
    "спасибо за внимание",
    "не забудьте подписаться",
    "всем пока",
    "thanks for watching",
    "thank you for watching",
    "thanks for watching and see you next time",
    "please subscribe to my channel",
    "don t forget to subscribe",
    "blank audio",
    "inaudible",
    "no audio",
    // Subtitle credits the engines learned from subtitled video, names and all.
    "субтитры создавал dimatorzok",
    "субтитры сделал dimatorzok",
    "субтитры делал dimatorzok",
    "субтитры создавал игорь негода",
    "субтитры делал игорь негода",
    "субтитры и перевод dimatorzok",
    "редактор субтитров а семкин корректор а егорова",
    "редактор субтитров а синецкая корректор а кулакова",
    "редактор субтитров а семкин",
    "корректор а егорова",
    "subtitles by the amara org",
    "subtitles by the amara org community",
    "transcription by castingwords",
};

constexpr std::array<std::string_view, 28> QUIET = {
    "you", "bye", "bye bye", "thank you", "thanks", "so", "okay", "ok", "hmm", "mm",
    "yeah", "uh", "um", "oh", "silence", "music", "applause", "laughter", "beep",
    "да", "нет", "и", "ну", "спасибо", "пока", "тишина", "музыка", "ага",
};

// Whether `normalized` is `phrase` one or more times, spaces between allowed.
bool repeats(std::string_view normalized, std::string_view phrase) {
  // An empty phrase would loop forever, since starts_with("") is always true and removing zero
  // characters never shortens `rest`.
  if (phrase.empty()) return false;
  std::string_view rest = normalized;
  // Strips one copy at a time: "thanks for watching thanks for watching" becomes " thanks for
  // watching", then "" after trimming, so true. "young" against "you" leaves "ng" and fails.
  while (rest.starts_with(phrase)) {
    rest.remove_prefix(phrase.size());
    rest = text::trim(rest);  // `rest` never has trailing space, so this drops only the leading one
    if (rest.empty()) return true;
  }
  return false;
}

bool any_repeats(std::string_view normalized, std::span<const std::string_view> phrases) {
  for (std::string_view phrase : phrases) {
    if (repeats(normalized, phrase)) return true;
  }
  return false;
}

}  // namespace

const std::span<const std::string_view> ALWAYS_PHRASES{ALWAYS};
const std::span<const std::string_view> QUIET_PHRASES{QUIET};

std::string normalize(std::string_view input) {
  std::string out;
  bool gap = false;
  for (char32_t c : text::code_points(text::to_lower(input))) {
    if (!text::is_alphanumeric(c)) {
      gap = true;
      continue;
    }
    // A space goes in only before a kept character and never at the start, so "...hi!!" gives "hi"
    // with no leading or trailing space, which `repeats` relies on.
    if (gap && !out.empty()) out.push_back(' ');
    gap = false;
    text::append_utf8(out, c);
  }
  return out;
}

bool is_artifact(std::string_view input, bool quiet) {
  std::string normalized = normalize(input);
  // A text of only punctuation or spaces normalises to empty and is never an artifact.
  if (normalized.empty()) return false;
  if (any_repeats(normalized, ALWAYS_PHRASES)) return true;
  // The filler table matches only when `quiet` is set, so a real "thank you" spoken over audible
  // sound survives.
  return quiet && any_repeats(normalized, QUIET_PHRASES);
}

}  // namespace artifacts
