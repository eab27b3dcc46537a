#pragma once
// The pure text rules around the auto formatter's model: which transcripts it
// may rewrite, how a long one is cut into chunks, the prompt for each chunk,
// and cleaning and joining the model's answers.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "formatter/style.h"

namespace formatter {

// The system turn of every prompt.
inline constexpr std::string_view SYSTEM_TEXT =
    "You are a text normalizer for speech-to-text transcripts. The input begins with a control line specifying the "
    "styling, structure, and context settings; clean the transcript to match those settings and output only the "
    "cleaned text.";

// The first line of the user turn; {} is the style's label.
inline constexpr std::string_view CONTROL_LINE = "[Styling: {}] [Structure: prose] [Context: general]";

// The largest chunk the formatter hands the model, in words.
inline constexpr size_t CHUNK_WORDS = 350;

// True when `text` has at least one Latin letter and no letter of another script.
bool should_format(std::string_view text);

// Cuts `text` into chunks of at most `max_words` words, closing one early only
// at a word ending in ".", "!" or "?" once it holds half of `max_words`. A text
// that fits in one chunk comes back trimmed with its inner spacing; otherwise
// each chunk's words are joined with single spaces.
std::vector<std::string> chunks(std::string_view text, size_t max_words);

// The chat-template prompt for one chunk, ending where the model's answer
// starts (after an empty reasoning block).
std::string prompt(Style style, std::string_view chunk);

// The model's answer after its last "</think>" (if any), trimmed.
std::string clean_output(std::string_view answer);

// The non-blank pieces in order, joined with single spaces.
std::string join_pieces(const std::vector<std::string>& pieces);

}  // namespace formatter
