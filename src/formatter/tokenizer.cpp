/*
 * Wraps the tokenizer library's C functions: the handle is owned by a unique_ptr whose deleter
 * calls the library's free, error texts come back as library-owned strings that take_message
 * copies and releases, and encode and decode follow a grow-and-retry protocol where a count above
 * the buffer's capacity is the size needed.
 */
#include "formatter/tokenizer.h"

#include <limits>

extern "C" {
OstrelTokenizer* ostrel_tok_load(const char* path, char** error);
int64_t ostrel_tok_encode(const OstrelTokenizer* tok, const uint8_t* text, size_t len, uint32_t* out, size_t cap,
                          char** error);
int64_t ostrel_tok_decode(const OstrelTokenizer* tok, const uint32_t* ids, size_t n, uint8_t* out, size_t cap,
                          char** error);
int64_t ostrel_tok_token_to_id(const OstrelTokenizer* tok, const char* token, char** error);
void ostrel_tok_free(OstrelTokenizer* tok);
void ostrel_tok_free_error(char* error);
}

namespace formatter {
namespace {

// Takes ownership of the library's message.
std::string take_message(char* error) {
  // A failure with no message still gives a readable error.
  if (error == nullptr) return "unknown tokenizer error";
  std::string message(error);
  ostrel_tok_free_error(error);
  return message;
}

}  // namespace

void Tokenizer::Free::operator()(OstrelTokenizer* t) const { ostrel_tok_free(t); }

Result<Tokenizer> Tokenizer::load(const std::filesystem::path& path) {
  char* error = nullptr;
  OstrelTokenizer* tok = ostrel_tok_load(path.c_str(), &error);
  if (tok == nullptr) return fail(take_message(error));
  return Tokenizer(tok);
}

Result<std::vector<uint32_t>> Tokenizer::encode(std::string_view text) const {
  // A first guess of one id per two bytes; the library reports the full count when short.
  std::vector<uint32_t> ids(text.size() / 2 + 8);
  for (;;) {
    char* error = nullptr;
    const int64_t n = ostrel_tok_encode(tok_.get(), reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                                        ids.data(), ids.size(), &error);
    if (n < 0) return fail(take_message(error));
    // A count within capacity means the output fits; otherwise the buffer grows to the reported
    // count and the call repeats, normally twice at most.
    if (static_cast<uint64_t>(n) <= ids.size()) {
      ids.resize(static_cast<size_t>(n));
      return ids;
    }
    ids.resize(static_cast<size_t>(n));
  }
}

Result<std::string> Tokenizer::decode(std::span<const uint32_t> ids) const {
  // Four bytes per id plus 16: ten ids start with 56 bytes, grown like encode when short.
  std::string out(ids.size() * 4 + 16, '\0');
  for (;;) {
    char* error = nullptr;
    const int64_t n = ostrel_tok_decode(tok_.get(), ids.data(), ids.size(), reinterpret_cast<uint8_t*>(out.data()),
                                        out.size(), &error);
    if (n < 0) return fail(take_message(error));
    if (static_cast<uint64_t>(n) <= out.size()) {
      out.resize(static_cast<size_t>(n));
      return out;
    }
    out.resize(static_cast<size_t>(n));
  }
}

std::optional<uint32_t> Tokenizer::token_to_id(std::string_view token) const {
  const std::string text(token);
  char* error = nullptr;
  const int64_t id = ostrel_tok_token_to_id(tok_.get(), text.c_str(), &error);
  // The library's message is released and dropped; a negative id or one past the uint32_t range
  // gives none.
  if (error != nullptr) ostrel_tok_free_error(error);
  if (id < 0 || id > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  return static_cast<uint32_t>(id);
}

}  // namespace formatter
