#pragma once
// The auto formatter's tokenizer: a HuggingFace tokenizer.json, read by the `tokenizers` library
// (native/tokenizer, a Rust static library with a C face).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

struct OstrelTokenizer;

namespace formatter {

class Tokenizer {
 public:
  // The tokenizer in the file at `path`; the library's description when it cannot be read.
  static Result<Tokenizer> load(const std::filesystem::path& path);

  // The ids of `text` (UTF-8), no special tokens added; special tokens written in the text
  // (chat markers) are recognised as such.
  Result<std::vector<uint32_t>> encode(std::string_view text) const;
  // The text of `ids`, special tokens left out.
  Result<std::string> decode(std::span<const uint32_t> ids) const;
  // The id of the token whose text is `token`, added tokens included; none when it has none.
  std::optional<uint32_t> token_to_id(std::string_view token) const;

 private:
  struct Free {
    void operator()(OstrelTokenizer* t) const;
  };
  explicit Tokenizer(OstrelTokenizer* t) : tok_(t) {}
  std::unique_ptr<OstrelTokenizer, Free> tok_;
};

}  // namespace formatter
