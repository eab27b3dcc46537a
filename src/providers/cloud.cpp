#include "providers/cloud.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "http/status.h"
#include "keychain.h"
#include "text.h"

namespace providers::cloud {
namespace {

constexpr size_t kSnippetScalars = 200;

// Tells the transfer to stop when the awaiting coroutine goes away, whether
// it completed or was abandoned part-way.
struct StopOnExit {
  std::shared_ptr<std::atomic<bool>> flag;
  ~StopOnExit() { flag->store(true); }
};

struct Redirect {
  std::mutex mutex;
  std::optional<Connection> connection;
};

Redirect& redirect() {
  static Redirect instance;
  return instance;
}

}  // namespace

Connection public_host(std::string_view host) {
  {
    Redirect& r = redirect();
    std::lock_guard lock(r.mutex);
    if (r.connection) return *r.connection;
  }
  Connection connection;
  connection.base_url = fmt::format("https://{}", host);
  return connection;
}

void reach_every_service_at(Connection connection) {
  Redirect& r = redirect();
  std::lock_guard lock(r.mutex);
  r.connection = std::move(connection);
}

runtime::Task<std::expected<Reply, ProviderError>> post(runtime::Runtime& rt, const Connection& connection,
                                                        std::string_view service, std::string_view path,
                                                        std::string_view api_key, http::Body body) {
  // The job may outlive this frame (an abandoned await), so it owns all it
  // reads, the roots included.
  struct Transfer {
    http::Request request;
    http::Options options;
    std::shared_ptr<const std::string> roots;
    std::string too_large;
  };
  // A key stored before keys were checked, or handed in directly, must not
  // smuggle a line into the request's headers.
  if (auto usable = keychain::check_key(api_key); !usable) {
    co_return std::unexpected(ProviderError::other(std::move(usable.error())));
  }
  auto transfer = std::make_shared<Transfer>();
  transfer->request.url = connection.base_url + std::string(path);
  transfer->request.headers.push_back(fmt::format("Authorization: Bearer {}", api_key));
  transfer->request.body = std::move(body);
  transfer->roots = connection.trusted_roots;
  if (transfer->roots) transfer->options.trusted_roots = *transfer->roots;
  transfer->options.total_timeout = connection.timeout;
  transfer->options.max_body = kMaxAnswerBytes;
  transfer->too_large = fmt::format("{} answer too large", service);
  StopOnExit stop{std::make_shared<std::atomic<bool>>(false)};
  transfer->options.cancel = stop.flag;

  auto job = [transfer]() -> std::expected<Reply, ProviderError> {
    auto response = http::post(transfer->request, transfer->options);
    if (!response && response.error().kind == http::Error::TooLarge) {
      return std::unexpected(ProviderError::other(transfer->too_large));
    }
    if (!response) return std::unexpected(map_http_err(response.error()));
    return Reply{response->status, http::decode_text(std::move(response->body), response->content_type)};
  };
  auto outcome = co_await runtime::spawn_blocking(rt, job);
  if (!outcome) co_return std::unexpected(ProviderError::other(std::move(outcome.error())));
  co_return std::move(*outcome);
}

std::expected<std::string, ProviderError> accept(std::string_view service, Reply reply, std::string_view api_key) {
  if (reply.status == 401) return std::unexpected(ProviderError::invalid_api_key());
  if (reply.status < 200 || reply.status > 299) {
    // The key is taken out of the whole body first: one that straddles the
    // snippet's end would leave its first part behind.
    const std::string body = masked(std::move(reply.body), api_key);
    return std::unexpected(scrubbed(
        ProviderError::other(fmt::format("{} {}: {}", service, http::status_text(reply.status), snippet(body))),
        api_key));
  }
  return std::move(reply.body);
}

namespace {

// One character of a key: its bytes, and the code point they spell (none for
// a byte that is not part of valid UTF-8, which only stands for itself).
struct KeyChar {
  std::string_view bytes;
  std::optional<char32_t> code_point;
};

std::vector<KeyChar> key_chars(std::string_view key) {
  std::vector<KeyChar> out;
  for (size_t at = 0; at < key.size();) {
    const auto lead = static_cast<unsigned char>(key[at]);
    const size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    const std::string_view bytes = key.substr(at, length);
    if (length == 1 || (bytes.size() == length && json::is_valid_utf8(bytes))) {
      char32_t c = length == 1 ? lead : lead & (0x7F >> length);
      for (size_t i = 1; i < length; ++i) c = (c << 6) | (static_cast<unsigned char>(bytes[i]) & 0x3F);
      out.push_back({bytes, c});
      at += length;
    } else {
      out.push_back({key.substr(at, 1), std::nullopt});
      ++at;
    }
  }
  return out;
}

// The value of the four hex digits at `at`, if there are four.
std::optional<char32_t> hex4(std::string_view text, size_t at) {
  if (at + 4 > text.size()) return std::nullopt;
  char32_t value = 0;
  for (size_t i = at; i < at + 4; ++i) {
    const char c = text[i];
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<char32_t>(digit);
  }
  return value;
}

// Adds to `ends` where each spelling of `c` that starts at `at` in `text` ends:
// the character itself, or a JSON escape of it (\uXXXX in either case, a
// surrogate pair past U+FFFF, and \" \\ \/ for the three it may stand for).
void spellings(std::string_view text, size_t at, const KeyChar& c, std::vector<size_t>& ends) {
  if (text.substr(at).starts_with(c.bytes)) ends.push_back(at + c.bytes.size());
  if (!c.code_point || at + 1 >= text.size() || text[at] != '\\') return;
  const char32_t want = *c.code_point;
  const char escaped = text[at + 1];
  if ((escaped == '"' || escaped == '\\' || escaped == '/') && want == static_cast<char32_t>(escaped)) {
    ends.push_back(at + 2);
    return;
  }
  if (escaped != 'u') return;
  auto unit = hex4(text, at + 2);
  if (!unit) return;
  if (want < 0x10000) {
    if (*unit == want) ends.push_back(at + 6);
    return;
  }
  const char32_t high = 0xD800 + ((want - 0x10000) >> 10), low = 0xDC00 + ((want - 0x10000) & 0x3FF);
  if (*unit == high && text.substr(at + 6).starts_with("\\u") && hex4(text, at + 8) == low) ends.push_back(at + 12);
}

// The end of the longest spelling of the key that starts at `at`, if any.
// A key character can be spelled in ways of different lengths (a backslash
// as itself or escaped), so every way is followed, each place once.
std::optional<size_t> spelled_key_end(std::string_view text, size_t at, const std::vector<KeyChar>& key) {
  std::vector<size_t> here{at}, next;
  for (const KeyChar& c : key) {
    next.clear();
    for (size_t from : here) spellings(text, from, c, next);
    if (next.empty()) return std::nullopt;
    std::sort(next.begin(), next.end());
    next.erase(std::unique(next.begin(), next.end()), next.end());
    std::swap(here, next);
  }
  return here.back();
}

}  // namespace

std::string masked(std::string text, std::string_view api_key) {
  if (api_key.empty()) return text;
  // A service may echo the key in its JSON answer with any of its characters
  // escaped; each such spelling is the key all the same.
  const std::vector<KeyChar> key = key_chars(api_key);
  std::string out;
  size_t copied = 0;
  for (size_t at = 0; at < text.size();) {
    auto end = text[at] == api_key[0] || text[at] == '\\' ? spelled_key_end(text, at, key) : std::nullopt;
    if (!end) {
      ++at;
      continue;
    }
    out.append(text, copied, at - copied).append("***");
    copied = at = *end;
  }
  if (copied == 0) return text;
  out.append(text, copied);
  return out;
}

ProviderError scrubbed(ProviderError error, std::string_view api_key) {
  // Error texts are shown and stored in the history, where the key must never land.
  error.message = text::to_valid_utf8(masked(std::move(error.message), api_key));
  return error;
}

Status require_object(std::string_view body, const json::Value& answer) {
  if (answer.is_object()) return {};
  size_t start = body.find_first_not_of(" \t\r\n");
  json::Position at = json::position_of(body, start == std::string_view::npos ? 0 : start);
  return fail(
      fmt::format("expected an object, found {} at line {}, column {}", answer.type_name(), at.line, at.column));
}

std::string located(std::string_view what, std::string_view body, std::initializer_list<json::PathStep> path) {
  json::Position at = json::position_of_value(body, path);
  return fmt::format("{} at line {}, column {}", what, at.line, at.column);
}

std::string_view snippet(std::string_view body) {
  // The body is valid UTF-8 (decoded), so counting lead bytes counts scalars.
  size_t scalars = 0;
  for (size_t i = 0; i < body.size(); ++i) {
    if ((static_cast<unsigned char>(body[i]) & 0xC0) != 0x80 && scalars++ == kSnippetScalars) {
      return body.substr(0, i);
    }
  }
  return body;
}

}  // namespace providers::cloud
