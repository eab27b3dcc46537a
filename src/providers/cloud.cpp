#include "providers/cloud.h"

#include <fmt/format.h>

#include <atomic>
#include <memory>

#include "http/status.h"

namespace providers::cloud {
namespace {

constexpr size_t kSnippetScalars = 200;

// Tells the transfer to stop when the awaiting coroutine goes away, whether
// it completed or was abandoned part-way.
struct StopOnExit {
  std::shared_ptr<std::atomic<bool>> flag;
  ~StopOnExit() { flag->store(true); }
};

}  // namespace

Connection public_host(std::string_view host) {
  Connection connection;
  connection.base_url = fmt::format("https://{}", host);
  return connection;
}

runtime::Task<std::expected<Reply, ProviderError>> post(runtime::Runtime& rt, const Connection& connection,
                                                        std::string_view path, std::string_view api_key,
                                                        http::Body body) {
  http::Request request;
  request.url = connection.base_url + std::string(path);
  request.headers.push_back(fmt::format("Authorization: Bearer {}", api_key));
  request.body = std::move(body);
  http::Options options;
  // The job may outlive this frame, so it keeps the roots it points into.
  std::shared_ptr<const std::string> roots = connection.trusted_roots;
  if (roots) options.trusted_roots = *roots;
  options.total_timeout = connection.timeout;
  StopOnExit stop{std::make_shared<std::atomic<bool>>(false)};
  options.cancel = stop.flag;

  auto outcome = co_await runtime::spawn_blocking(
      rt, [request = std::move(request), options = std::move(options), roots = std::move(roots)]() -> std::expected<Reply, ProviderError> {
        auto response = http::post(request, options);
        if (!response) return std::unexpected(map_http_err(response.error()));
        return Reply{response->status, http::decode_text(std::move(response->body), response->content_type)};
      });
  if (!outcome) co_return std::unexpected(ProviderError::other(std::move(outcome.error())));
  co_return std::move(*outcome);
}

std::expected<std::string, ProviderError> accept(std::string_view service, Reply reply) {
  if (reply.status == 401) return std::unexpected(ProviderError::invalid_api_key());
  if (reply.status < 200 || reply.status > 299) {
    return std::unexpected(ProviderError::other(
        fmt::format("{} {}: {}", service, http::status_text(reply.status), snippet(reply.body))));
  }
  return std::move(reply.body);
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
