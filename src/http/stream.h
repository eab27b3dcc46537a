#pragma once
// The streamed GET: a body too large to hold in memory, handed on chunk by
// chunk as it arrives, and resumed from an offset with a range request.
//
// Redirects are followed (at most ten); the connection is verified against the
// trusted roots; waiting is bounded by a connect time-out and by a read
// time-out on the gap between data, never by the length of the whole
// transfer. Blocks the calling thread, so it belongs on the blocking pool.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "http/root_certificates.h"
#include "result.h"

namespace http {

inline constexpr std::chrono::seconds kStreamConnectTimeout{15};
inline constexpr std::chrono::seconds kStreamReadTimeout{30};

struct StreamOptions {
  // The certificates an HTTPS server's chain must end in (PEM); peer and host
  // are always verified.
  std::string_view trusted_roots = builtin_root_certificates();
  // Above zero, the request asks for the resource from this byte on
  // ("Range: bytes=START-").
  uint64_t start = 0;
  // The most bytes the resource may hold: a chunk that would take the body
  // past it, counted from Answer::offset, stops the transfer. None: no bound.
  std::optional<uint64_t> max_size;
  std::chrono::milliseconds connect_timeout{kStreamConnectTimeout};
  // The longest wait for the next data once connected.
  std::chrono::milliseconds read_timeout{kStreamReadTimeout};
  // Read before each chunk is handed on; once true, the transfer stops.
  const std::atomic<bool>* cancel = nullptr;
};

// The head of the final answer, past redirects and interim answers.
struct Answer {
  long status = 0;
  // Where the body begins in the resource: StreamOptions::start when a range
  // was asked for and the answer is 206 Partial Content, else 0.
  uint64_t offset = 0;
};

// Where the answer goes. A callback's failure text stops the transfer, which
// then fails with that text; so does an exception (its what()), caught before
// it reaches libcurl.
struct StreamSink {
  // Called once, before any of the body (also for an answer without one).
  std::function<Status(const Answer&)> on_answer;
  // Each piece of the body, in order; called only after on_answer succeeded.
  std::function<Status(std::string_view chunk)> on_chunk;
};

struct StreamError {
  enum Kind {
    Setup,      // no handle, or an option libcurl refused: its text
    Refused,    // a callback of the sink failed: its text
    Cancelled,  // the cancel flag was seen: "cancelled"
    TooLarge,   // the body would have passed max_size
    Timeout,    // the read time-out passed: "no data received for N ms"
    Transfer,   // connecting, TLS or the exchange failed: libcurl's text
  };
  Kind kind = Transfer;
  std::string message;
  // Whether the final answer had come (on_answer was called) by then.
  bool answered = false;
};

// Fetches `url` with a GET into `sink`. Succeeds once the whole body has been
// handed on, whatever the answer's status (on_answer judges it).
std::expected<void, StreamError> stream_get(const std::string& url, const StreamOptions& options,
                                            const StreamSink& sink);

}  // namespace http
