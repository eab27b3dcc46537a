#include "providers/cloud.h"

#include <fmt/format.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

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
                                                        std::string_view path, std::string_view api_key,
                                                        http::Body body) {
  // The job may outlive this frame (an abandoned await), so it owns all it
  // reads, the roots included.
  struct Transfer {
    http::Request request;
    http::Options options;
    std::shared_ptr<const std::string> roots;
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
  StopOnExit stop{std::make_shared<std::atomic<bool>>(false)};
  transfer->options.cancel = stop.flag;

  auto job = [transfer]() -> std::expected<Reply, ProviderError> {
    auto response = http::post(transfer->request, transfer->options);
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

std::string masked(std::string text, std::string_view api_key) {
  for (size_t at = api_key.empty() ? std::string::npos : text.find(api_key); at != std::string::npos;
       at = text.find(api_key, at + 3)) {
    text.replace(at, api_key.size(), "***");
  }
  return text;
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
