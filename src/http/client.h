#pragma once
// The HTTP client: one libcurl easy handle per request, verified TLS only.
//
// Every request builds its own handle and connection and tears both down when
// it ends; nothing is cached between requests. Calls block the calling thread,
// so they belong on the runtime's blocking pool.

#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "http/root_certificates.h"

namespace http {

// One part of a multipart/form-data body; a file part has a file name.
struct FormPart {
  std::string name;
  std::string value;
  std::optional<std::string> file_name;
  std::optional<std::string> content_type;
};

// A body sent as it stands, with its content type.
struct RawBody {
  std::string content_type;
  std::string data;
};

// The parts go out in list order; curl chooses the boundary.
using Form = std::vector<FormPart>;

using Body = std::variant<RawBody, Form>;

struct Request {
  std::string url;
  // Extra request headers, each "Name: value".
  std::vector<std::string> headers;
  Body body;
};

struct Options {
  // The certificates the server's chain must end in (PEM). The built-in roots
  // unless a caller (a test) brings its own; peer and host are always verified.
  std::string_view trusted_roots = builtin_root_certificates();
  // One limit on the whole exchange, from connecting to the last body byte.
  // Zero means none.
  std::chrono::milliseconds total_timeout{0};
  // A limit on waiting: the exchange fails when this long passes without a
  // byte sent or received, connecting included (checked about once a
  // second). Zero means none.
  std::chrono::milliseconds stall_timeout{0};
  // When it turns true, the transfer stops at its next progress check
  // (at least once a second) and fails.
  std::shared_ptr<const std::atomic<bool>> cancel;
  // The most bytes the body may hold; the exchange fails as soon as the
  // answer announces or brings more. Zero means none.
  size_t max_body = 0;
};

struct Response {
  long status = 0;
  // The Content-Type header, empty when the server sent none.
  std::string content_type;
  std::string body;
};

// A failed exchange: no response, or a body that could not be read to its end.
struct Error {
  // TooLarge: the body would have passed Options::max_body.
  enum Kind { Timeout, TooLarge, Other };
  Kind kind = Other;
  // libcurl's own description of what went wrong, or ours for a time-out or
  // a body past its bound.
  std::string message;
};

// Sends `request` as a POST and reads the whole answer, whatever its status.
// Safe for concurrent use; blocks until the exchange ends.
std::expected<Response, Error> post(const Request& request, const Options& options);

// Fetches `url` with a GET and reads the whole answer, whatever its status.
// Only HTTPS is spoken, redirects included (at most ten are followed). Safe
// for concurrent use; blocks until the exchange ends.
std::expected<Response, Error> get(const std::string& url, const Options& options);

// The body as UTF-8 text, decoded by the charset of `content_type` (UTF-8 when
// none is named or the name is unknown); malformed input becomes U+FFFD.
std::string decode_text(std::string body, std::string_view content_type);

}  // namespace http
