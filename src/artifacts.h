#pragma once
// Recognising transcripts that are nothing but a stock phrase speech engines
// produce from silence or noise (subtitle credits, "thanks for watching",
// "you"), repeated or not, so they are treated as "heard nothing".

#include <span>
#include <string>
#include <string_view>

namespace artifacts {

// Phrases consulted for every transcript, already normalised.
extern const std::span<const std::string_view> ALWAYS_PHRASES;
// Short fillers, consulted only when the recording was quiet; normalised.
extern const std::span<const std::string_view> QUIET_PHRASES;

// Lower case (full Unicode mapping), keeping only runs of letters and digits,
// separated by single spaces: "THANKS, for watching..." → "thanks for watching".
std::string normalize(std::string_view text);

// True when the normalised transcript is one phrase of the tables, repeated one
// or more times and nothing else. `quiet` adds the filler table. An empty or
// punctuation-only transcript is not an artifact.
bool is_artifact(std::string_view text, bool quiet);

}  // namespace artifacts
