/*
 * Pure text rules around the formatter model: should_format accepts only all-Latin letter text,
 * chunks cuts long input at word limits and sentence ends, prompt wraps one chunk in the chat
 * template, and clean_output with join_pieces turns the answers back into one text.
 */
#include "formatter/rules.h"

#include <fmt/format.h>

#include "text.h"

namespace formatter {
namespace {

// ASCII letters, U+00C0 to U+024F and U+1E00 to U+1EFF count as Latin.
bool is_latin_letter(char32_t c) {
  return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || (c >= 0x00C0 && c <= 0x024F) ||
         (c >= 0x1E00 && c <= 0x1EFF);
}

bool ends_sentence(std::string_view word) {
  return word.ends_with('.') || word.ends_with('!') || word.ends_with('?');
}

std::string join(const std::vector<std::string_view>& words) {
  std::string out;
  for (std::string_view word : words) {
    if (!out.empty()) out.push_back(' ');
    out.append(word);
  }
  return out;
}

}  // namespace

// Digits, punctuation and spaces are skipped, so "123 !" gives false (no letter) and one letter of
// another script anywhere gives false.
bool should_format(std::string_view input) {
  bool latin = false;
  for (char32_t c : text::code_points(input)) {
    if (!text::is_alphabetic(c)) continue;
    // U+00D7 and U+00F7 lie inside the Latin-1 range but are not letters, so
    // they never reach this test.
    if (!is_latin_letter(c)) return false;
    latin = true;
  }
  return latin;
}

std::vector<std::string> chunks(std::string_view input, size_t max_words) {
  std::vector<std::string_view> words = text::split_white_space(input);
  if (words.empty()) return {};
  if (words.size() <= max_words) return {std::string(text::trim(input))};

  // With 350 words, half is 175: a word ending in "." at word 200 closes the chunk there, one at
  // word 100 does not, and word 350 always does.
  const size_t half = max_words / 2;
  std::vector<std::string> out;
  std::vector<std::string_view> current;
  for (std::string_view word : words) {
    current.push_back(word);
    if (current.size() >= max_words || (ends_sentence(word) && current.size() >= half)) {
      out.push_back(join(current));
      current.clear();
    }
  }
  if (!current.empty()) out.push_back(join(current));
  return out;
}

std::string prompt(Style style, std::string_view chunk) {
  std::string out = "<|im_start|>system\n";
  out += SYSTEM_TEXT;
  out += "<|im_end|>\n<|im_start|>user\n";
  out += fmt::format(fmt::runtime(CONTROL_LINE), style_text(style));
  out += '\n';
  out += chunk;
  out += "<|im_end|>\n<|im_start|>assistant\n";
  out += "<think>\n\n</think>\n\n";
  return out;
}

std::string clean_output(std::string_view answer) {
  constexpr std::string_view end_of_thinking = "</think>";
  // rfind takes the last marker, so reasoning the model writes before its answer is cut; without a
  // marker the whole answer is kept.
  if (size_t at = answer.rfind(end_of_thinking); at != std::string_view::npos) {
    answer.remove_prefix(at + end_of_thinking.size());
  }
  return std::string(text::trim(answer));
}

std::string join_pieces(const std::vector<std::string>& pieces) {
  std::vector<std::string_view> kept;
  for (const std::string& piece : pieces) {
    // Blank pieces are dropped so the join never leaves doubled spaces.
    if (!text::trim(piece).empty()) kept.push_back(piece);
  }
  return join(kept);
}

}  // namespace formatter
