#include "http/stream.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <exception>

#include "http/easy.h"

namespace http {
namespace {

// Bigger than curl's 16 KiB default so a fast link costs fewer receive calls;
// still a fixed amount, whatever the body's size.
constexpr long kReceiveBuffer = 256 * 1024;

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

// The state of one transfer, shared with curl's callbacks.
struct Transfer {
  Transfer(CURL* handle, const StreamOptions& how, const StreamSink& to) : curl(handle), options(how), sink(to) {}

  CURL* curl;
  const StreamOptions& options;
  const StreamSink& sink;
  // The final answer's headers have been seen and handed to the sink.
  bool answered = false;
  // The header block being read carries a Location (curl follows it).
  bool redirecting = false;
  // Where the next chunk lands in the resource.
  uint64_t reached = 0;
  // Set by a callback that stopped the transfer; wins over curl's own error.
  std::optional<StreamError> failure;
  // When data last came.
  std::chrono::steady_clock::time_point last_data = std::chrono::steady_clock::now();
  bool read_timed_out = false;

  void stop(StreamError::Kind kind, std::string message) { failure = StreamError{kind, std::move(message), answered}; }

  // Runs a callback of the sink; nothing may throw through curl's C frames.
  template <typename Call>
  bool hand_on(Call&& call) {
    Status done;
    try {
      done = call();
    } catch (const std::exception& e) {
      done = fail(e.what());
    } catch (...) {
      done = fail("unexpected failure");
    }
    if (!done) stop(StreamError::Refused, std::move(done.error()));
    return done.has_value();
  }

  // Hands the final answer's head on.
  bool answer() {
    answered = true;
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    Answer head{code, code == 206 && options.start > 0 ? options.start : 0};
    reached = head.offset;
    return hand_on([&] { return sink.on_answer(head); });
  }
};

size_t on_header(char* data, size_t size, size_t count, void* arg) {
  auto* t = static_cast<Transfer*>(arg);
  t->last_data = std::chrono::steady_clock::now();
  std::string_view line(data, size * count);
  if (starts_with_nocase(line, "http/")) {
    t->redirecting = false;
  } else if (starts_with_nocase(line, "location:")) {
    t->redirecting = true;
  } else if ((line == "\r\n" || line == "\n") && !t->answered) {
    // End of a header block: an interim answer or a followed redirect is
    // not the answer whose body is wanted.
    long code = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &code);
    bool interim = code >= 100 && code <= 199;
    bool followed = code >= 300 && code <= 399 && t->redirecting;
    if (!interim && !followed && !t->answer()) return 0;
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* arg) {
  auto* t = static_cast<Transfer*>(arg);
  size_t n = size * count;
  t->last_data = std::chrono::steady_clock::now();
  if (!t->answered && !t->answer()) return 0;
  if (t->options.cancel && t->options.cancel->load()) {
    t->stop(StreamError::Cancelled, "cancelled");
    return 0;
  }
  if (const auto& max = t->options.max_size; max && n > *max - std::min(t->reached, *max)) {
    t->stop(StreamError::TooLarge, fmt::format("the answer is larger than {} bytes", *max));
    return 0;
  }
  if (!t->hand_on([&] { return t->sink.on_chunk(std::string_view(data, n)); })) return 0;
  // Waiting for the sink (the disk, say) is not the server's silence.
  t->last_data = std::chrono::steady_clock::now();
  t->reached += n;
  return n;
}

// Called by curl at least once a second: ends the transfer once the server
// has sent nothing for the read time-out. Until the connection stands, the
// connect time-out is the one that counts.
int on_progress(void* arg, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(arg);
  auto now = std::chrono::steady_clock::now();
  curl_off_t connected = 0;
  if (curl_easy_getinfo(t->curl, CURLINFO_CONNECT_TIME_T, &connected) != CURLE_OK || connected == 0) {
    t->last_data = now;
    return 0;
  }
  if (now - t->last_data < t->options.read_timeout) return 0;
  t->read_timed_out = true;
  return 1;
}

}  // namespace

std::expected<void, StreamError> stream_get(const std::string& url, const StreamOptions& options,
                                            const StreamSink& sink) {
  Easy easy = new_easy();
  if (!easy) return std::unexpected(StreamError{StreamError::Setup, "could not create an HTTP handle"});
  CURL* h = easy.get();
  auto setup_error = [](CURLcode code) {
    return std::unexpected(StreamError{StreamError::Setup, curl_easy_strerror(code)});
  };

  Transfer transfer(h, options, sink);
  List headers;
  if (options.start > 0) {
    headers.reset(curl_slist_append(nullptr, fmt::format("Range: bytes={}-", options.start).c_str()));
    if (!headers) return setup_error(CURLE_OUT_OF_MEMORY);
  }

  char error_buffer[CURL_ERROR_SIZE] = {};
  CURLcode rc = CURLE_OK;
  auto set = [&rc](CURLcode code) {
    if (rc == CURLE_OK) rc = code;
  };
  set(prepare(h, url, error_buffer, options.trusted_roots));
  set(follow_redirects(h));
  set(curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()));
  set(curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count())));
  // The read time-out is the longest wait for the next data (on_progress).
  set(curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L));
  set(curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress));
  set(curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer));
  set(curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kReceiveBuffer));
  set(curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));
  set(curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header));
  set(curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer));
  set(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body));
  set(curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer));
  if (rc != CURLE_OK) return setup_error(rc);

  rc = curl_easy_perform(h);
  // An answer that brought no body still has its head handed on.
  if (rc == CURLE_OK && !transfer.answered) transfer.answer();
  if (transfer.failure) return std::unexpected(std::move(*transfer.failure));
  if (rc == CURLE_OK) return {};
  if (transfer.read_timed_out) {
    return std::unexpected(StreamError{StreamError::Timeout,
                                       fmt::format("no data received for {} ms", options.read_timeout.count()),
                                       transfer.answered});
  }
  return std::unexpected(StreamError{StreamError::Transfer, failure_text(rc, error_buffer), transfer.answered});
}

}  // namespace http
