#pragma once
// The exchange the cloud transcribers share: one HTTPS POST per request with
// bearer authentication, one time-out on the whole exchange, and the status
// rules and wording of their errors.

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "http/client.h"
#include "json/json.h"
#include "providers/transcriber.h"
#include "runtime/runtime.h"

namespace providers::cloud {

// Where a service is reached and whom its certificate must chain to.
struct Connection {
  // Scheme and authority, without a trailing slash: "https://api.openai.com".
  std::string base_url;
  // PEM roots the server's certificate must chain to; none means the
  // built-in public roots, as in production.
  std::shared_ptr<const std::string> trusted_roots;
  std::chrono::milliseconds timeout = std::chrono::seconds(30);
};

// The production connection to `host` over HTTPS; after
// `reach_every_service_at`, that connection instead.
Connection public_host(std::string_view host);

// For a test build of the whole program: from this call on, every cloud
// service is reached at `connection` (a loopback server trusted through its
// own roots) whatever its host. Call it once, before anything transcribes;
// the program itself never calls it. Safe for concurrent use with
// `public_host`.
void reach_every_service_at(Connection connection);

struct Reply {
  long status = 0;
  // Decoded by the response's charset.
  std::string body;
};

// The most an answer of a cloud service may bring. A transcript or a chat
// completion is kilobytes, an error page little more; an answer that goes on
// past this is no answer, and reading it on would only take memory.
inline constexpr size_t kMaxAnswerBytes = size_t{8} << 20;

// One POST of `body` to `path` under the connection's base URL with the key as
// bearer token, run on the blocking pool of `rt`. The arguments need only live
// until the task is first awaited: the transfer copies what it needs, so an
// abandoned await leaves nothing dangling, and the transfer then stops within
// a second. An answer past kMaxAnswerBytes is refused while it comes, as
// "{service} answer too large"; any other failure to send or to read the
// answer is `map_http_err`.
runtime::Task<std::expected<Reply, ProviderError>> post(runtime::Runtime& rt, const Connection& connection,
                                                        std::string_view service, std::string_view path,
                                                        std::string_view api_key, http::Body body);

// The status rules: 401 is `InvalidApiKey` whatever the body; any other status
// outside 2xx is `Other` with "{service} {status}: {snippet}"; a 2xx gives the
// body. The error is scrubbed: a service that echoes `api_key` has it masked.
std::expected<std::string, ProviderError> accept(std::string_view service, Reply reply, std::string_view api_key);

// `text` with every occurrence of `api_key` replaced by "***", spelled as it
// is or with any of its characters written as a JSON escape.
std::string masked(std::string text, std::string_view api_key);

// An error text made from a service's answer, fit to be shown and stored:
// every occurrence of `api_key` masked as "***", and valid UTF-8.
ProviderError scrubbed(ProviderError error, std::string_view api_key);

// What a transcriber makes of a reply: `accept`, then `parse` of a 2xx body;
// every error, the parser's included, scrubbed of the key.
template <typename Parse>
auto read_reply(std::string_view service, Reply reply, std::string_view api_key, Parse parse)
    -> decltype(parse(std::string_view())) {
  auto accepted = accept(service, std::move(reply), api_key);
  if (!accepted) return std::unexpected(std::move(accepted.error()));
  auto parsed = parse(std::string_view(*accepted));
  if (!parsed) return std::unexpected(scrubbed(std::move(parsed.error()), api_key));
  return parsed;
}

// Fails, naming the line and column where the value starts, unless the parsed
// `answer` of `body` is a JSON object.
Status require_object(std::string_view body, const json::Value& answer);

// `what`, then where the value at `path` of the answer `body` begins:
// "{what} at line L, column C". A path that leaves the answer early names the
// last value it reached (the object that lacks a key, for instance).
std::string located(std::string_view what, std::string_view body, std::initializer_list<json::PathStep> path);

// The first 200 Unicode scalar values of `body` (all of it when shorter).
std::string_view snippet(std::string_view body);

// What the three cloud transcribers hold: their two texts, fixed when built,
// and where their exchanges go. Immutable, so concurrent `transcribe` calls
// share it safely.
class CloudTranscriber : public Transcriber {
 public:
  std::string model() const override { return model_; }

 protected:
  CloudTranscriber(runtime::Runtime& rt, std::string api_key, std::string model, Connection connection)
      : rt_(rt), api_key_(std::move(api_key)), model_(std::move(model)), connection_(std::move(connection)) {}

  runtime::Runtime& rt_;
  const std::string api_key_;
  const std::string model_;
  const Connection connection_;
};

}  // namespace providers::cloud
