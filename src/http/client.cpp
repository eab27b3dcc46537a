/*
 * Runs one blocking libcurl transfer per call of post or get, and turns a body's charset into
 * UTF-8. Each call makes its own handle, and set_common points it at two locals: a Sink that
 * collects the body and a Watch that the progress callback reads. perform runs the transfer, and
 * on failure error_of picks the cause from the flags the callbacks left. Every local that libcurl
 * holds a pointer to (sink, watch, header list, mime, part readers) lives until curl_easy_perform
 * has returned. decode_text stands apart: charset_of finds the named charset and ICU converts.
 */
#include "http/client.h"

#include <curl/curl.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <new>
#include <string>

#include "http/easy.h"
#include "json/json.h"
#include "text.h"

namespace http {
namespace {

struct MimeDeleter {
  void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};
using Mime = std::unique_ptr<curl_mime, MimeDeleter>;

// Where the body lands. Nothing may throw through curl's C frames: a body past
// its bound, or one the memory cannot hold, ends the transfer (returning less
// than was handed in) and says why.
struct Sink {
  std::string* body;
  size_t max = 0;
  bool too_large = false;
  bool out_of_memory = false;
};

size_t append_body(char* data, size_t size, size_t count, void* arg) {
  auto* sink = static_cast<Sink*>(arg);
  const size_t n = size * count;
  // The room left is max minus what is held; the min keeps that from wrapping once the body is
  // full, and subtracting avoids overflowing n plus size. With max 100, 90 held and a chunk of 20,
  // the room is 10 and the chunk is refused.
  if (sink->max > 0 && n > sink->max - std::min(sink->max, sink->body->size())) {
    sink->too_large = true;
    // Returning less than n makes curl abort the transfer; the flag tells error_of why.
    return 0;
  }
  try {
    sink->body->append(data, n);
  } catch (const std::bad_alloc&) {
    sink->out_of_memory = true;
    return 0;
  }
  return n;
}

// What the progress callback watches: the caller's cancel flag, and how long
// the exchange has moved no byte.
struct Watch {
  std::shared_ptr<const std::atomic<bool>> cancel;
  std::chrono::milliseconds stall_timeout{0};
  curl_off_t moved = -1;
  std::chrono::steady_clock::time_point last_moved = std::chrono::steady_clock::now();
  bool stalled = false;
};

int watch_progress(void* arg, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto* watch = static_cast<Watch*>(arg);
  // Cancel is checked first and leaves stalled false, so a cancelled transfer is not reported as a
  // time-out.
  if (watch->cancel && watch->cancel->load()) return 1;
  if (watch->stall_timeout.count() == 0) return 0;
  const auto now = std::chrono::steady_clock::now();
  // moved starts at -1, so the first call always counts as movement. Bytes in either direction
  // count, so a slow upload is not a stall.
  if (down + up != watch->moved) {
    watch->moved = down + up;
    watch->last_moved = now;
  } else if (now - watch->last_moved >= watch->stall_timeout) {
    watch->stalled = true;
    return 1;
  }
  return 0;
}

// Streams a file part straight from its owner, so the bytes are not copied again.
struct PartReader {
  const std::string* data;
  size_t at = 0;
};
size_t read_part(char* buffer, size_t size, size_t count, void* arg) {
  auto* reader = static_cast<PartReader*>(arg);
  // at never passes the size (seek_part bounds it), so this cannot wrap; 0 at the end tells curl
  // the part is done.
  size_t n = std::min(size * count, reader->data->size() - reader->at);
  std::copy_n(reader->data->data() + reader->at, n, buffer);
  reader->at += n;
  return n;
}
int seek_part(void* arg, curl_off_t offset, int origin) {
  auto* reader = static_cast<PartReader*>(arg);
  // Only an absolute seek that stays inside the data is accepted, so at always stays within the
  // data.
  if (origin != SEEK_SET || offset < 0 || static_cast<size_t>(offset) > reader->data->size()) {
    return CURL_SEEKFUNC_CANTSEEK;
  }
  reader->at = static_cast<size_t>(offset);
  return CURL_SEEKFUNC_OK;
}

Error error_of(CURLcode code, const char* buffer, const Watch& watch, const Sink& sink) {
  // A stall and a cancel both end in CURLE_ABORTED_BY_CALLBACK; only the stalled flag tells them
  // apart. A short write from append_body is explained by its own flags before curl's text.
  if (code == CURLE_ABORTED_BY_CALLBACK && watch.stalled) {
    return Error{Error::Timeout, "no data received for " + std::to_string(watch.stall_timeout.count()) + " ms"};
  }
  // CURLE_FILESIZE_EXCEEDED comes from CURLOPT_MAXFILESIZE_LARGE when the announced length is
  // already past the bound.
  if (sink.too_large || code == CURLE_FILESIZE_EXCEEDED) {
    return Error{Error::TooLarge, "the answer is larger than " + std::to_string(sink.max) + " bytes"};
  }
  if (sink.out_of_memory) return Error{Error::Other, "out of memory for the answer"};
  Error error;
  // CURLE_OPERATION_TIMEDOUT is curl's own total time-out from CURLOPT_TIMEOUT_MS.
  error.kind = code == CURLE_OPERATION_TIMEDOUT ? Error::Timeout : Error::Other;
  error.message = failure_text(code, buffer);
  return error;
}

Error setup_error(CURLcode code) { return Error{Error::Other, curl_easy_strerror(code)}; }

// The options every request shares: where it goes, whom it trusts, its time
// limits, where the body lands and how it is cancelled. The first failing code.
CURLcode set_common(CURL* h, char* error_buffer, const std::string& url, const Options& options, Sink& sink,
                    Watch& watch) {
  CURLcode rc = CURLE_OK;
  // Keeps the first failure; later options are still set but cannot overwrite it.
  auto set = [&rc](CURLcode code) {
    if (rc == CURLE_OK) rc = code;
  };
  set(prepare(h, url, error_buffer, options.trusted_roots));
  set(curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout.count())));
  set(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, append_body));
  set(curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink));
  sink.max = options.max_body;
  // An announced length past the bound fails before any of the body comes.
  if (options.max_body > 0) {
    set(curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_body)));
  }
  watch.cancel = options.cancel;
  watch.stall_timeout = options.stall_timeout;
  // curl calls no progress function while CURLOPT_NOPROGRESS stays at 1, so it is switched on only
  // when there is a flag or a stall limit to watch.
  if (options.cancel || options.stall_timeout.count() > 0) {
    set(curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L));
    set(curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, watch_progress));
    set(curl_easy_setopt(h, CURLOPT_XFERINFODATA, &watch));
  }
  return rc;
}

// Runs the transfer into `response` (whose body the handle writes to) and
// fills in the status and content type.
std::expected<Response, Error> perform(CURL* h, const char* error_buffer, Watch& watch, const Sink& sink,
                                      Response& response) {
  // Restarts the stall clock here, so time spent building the request before the transfer is not
  // counted as silence.
  watch.last_moved = std::chrono::steady_clock::now();
  CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) return std::unexpected(error_of(rc, error_buffer, watch, sink));
  // The body is already in response.body through the sink; only status and content type are read
  // after success.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  const char* content_type = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &content_type) == CURLE_OK && content_type != nullptr) {
    response.content_type = content_type;
  }
  return std::move(response);
}

}  // namespace

std::expected<Response, Error> post(const Request& request, const Options& options) {
  Easy easy = new_easy();
  if (!easy) return std::unexpected(Error{Error::Other, "could not create an HTTP handle"});
  CURL* h = easy.get();
  char error_buffer[CURL_ERROR_SIZE] = {};
  Response response;

  List headers;
  auto add_header = [&headers](const std::string& line) {
    // curl_slist_append returns the grown list's head, or null with the old list untouched. The
    // old list is part of the grown one, so it is released, not freed, before the new head is
    // owned. On failure headers still owns the old list.
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (grown == nullptr) return false;
    (void)headers.release();
    headers.reset(grown);
    return true;
  };
  const auto* raw = std::get_if<RawBody>(&request.body);
  // Content-Type is added only for a raw body; for a form, the mime post sets it with its
  // boundary. Once an append fails, the short-circuit skips the rest.
  bool listed = raw == nullptr || add_header("Content-Type: " + raw->content_type);
  for (const std::string& header : request.headers) listed = listed && add_header(header);
  if (!listed) return std::unexpected(setup_error(CURLE_OUT_OF_MEMORY));

  Mime mime;
  // Each reader sits behind its own unique_ptr so its address survives the vector growing; curl
  // keeps the raw pointer.
  std::vector<std::unique_ptr<PartReader>> readers;
  CURLcode rc = CURLE_OK;
  auto set = [&rc](CURLcode code) {
    if (rc == CURLE_OK) rc = code;
  };
  Watch watch;
  Sink sink{&response.body};
  set(set_common(h, error_buffer, request.url, options, sink, watch));
  set(curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()));

  if (raw != nullptr) {
    set(curl_easy_setopt(h, CURLOPT_POST, 1L));
    set(curl_easy_setopt(h, CURLOPT_POSTFIELDS, raw->data.data()));
    set(curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(raw->data.size())));
  } else {
    mime.reset(curl_mime_init(h));
    if (!mime) return std::unexpected(setup_error(CURLE_OUT_OF_MEMORY));
    for (const FormPart& part : std::get<Form>(request.body)) {
      curl_mimepart* field = curl_mime_addpart(mime.get());
      if (field == nullptr) return std::unexpected(setup_error(CURLE_OUT_OF_MEMORY));
      set(curl_mime_name(field, part.name.c_str()));
      if (part.file_name) {
        // The reader points into the request's own part value, so the request must outlive this
        // call.
        auto& reader = readers.emplace_back(std::make_unique<PartReader>(PartReader{&part.value}));
        set(curl_mime_data_cb(field, static_cast<curl_off_t>(part.value.size()), read_part, seek_part, nullptr,
                              reader.get()));
        set(curl_mime_filename(field, part.file_name->c_str()));
      } else {
        set(curl_mime_data(field, part.value.data(), part.value.size()));
      }
      if (part.content_type) set(curl_mime_type(field, part.content_type->c_str()));
    }
    set(curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get()));
  }
  // Any refused option fails the request before anything is sent.
  if (rc != CURLE_OK) return std::unexpected(setup_error(rc));
  return perform(h, error_buffer, watch, sink, response);
}

std::expected<Response, Error> get(const std::string& url, const Options& options) {
  Easy easy = new_easy();
  if (!easy) return std::unexpected(Error{Error::Other, "could not create an HTTP handle"});
  CURL* h = easy.get();
  char error_buffer[CURL_ERROR_SIZE] = {};
  Response response;
  CURLcode rc = CURLE_OK;
  auto set = [&rc](CURLcode code) {
    if (rc == CURLE_OK) rc = code;
  };
  Watch watch;
  Sink sink{&response.body};
  set(set_common(h, error_buffer, url, options, sink, watch));
  set(follow_redirects(h));
  set(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https"));
  set(curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https"));
  if (rc != CURLE_OK) return std::unexpected(setup_error(rc));
  return perform(h, error_buffer, watch, sink, response);
}

namespace {

// The charset parameter of a Content-Type value, without quotes; empty if none.
std::string charset_of(std::string_view content_type) {
  // The position found in the lowercased copy is used in the original, so the value keeps its own
  // case; 8 is the length of "charset=". "text/plain; charset=\"ISO-8859-1\"" gives ISO-8859-1,
  // "text/html; charset=utf-8; x=y" gives utf-8; a quote that never closes runs to the end.
  const std::string lower = text::ascii_lower(content_type);
  size_t at = lower.find("charset=");
  if (at == std::string::npos) return {};
  std::string_view rest = std::string_view(content_type).substr(at + 8);
  if (!rest.empty() && rest.front() == '"') {
    rest.remove_prefix(1);
    return std::string(rest.substr(0, rest.find('"')));
  }
  return std::string(rest.substr(0, rest.find_first_of("; \t")));
}

bool names_utf8(std::string_view charset) {
  // Any other spelling, such as "Utf-8", goes through ICU.
  return charset.empty() || charset == "utf-8" || charset == "UTF-8" || charset == "utf8" || charset == "UTF8";
}

std::optional<std::string> convert(const std::string& body, const char* charset) {
  icu::UnicodeString text(body.data(), static_cast<int32_t>(body.size()), charset);
  // A bogus string means ICU could not convert with that charset name.
  if (text.isBogus()) return std::nullopt;
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace

std::string decode_text(std::string body, std::string_view content_type) {
  // ICU counts in 32-bit lengths; a body past that is handed on as received.
  if (body.size() > static_cast<size_t>(INT32_MAX)) return body;
  std::string charset = charset_of(content_type);
  if (!names_utf8(charset)) {
    // An unknown charset leaves the text bogus; it is then read as UTF-8.
    if (auto text = convert(body, charset.c_str())) return *text;
  }
  // Valid UTF-8 is returned as it came; otherwise ICU reads it as UTF-8, and its text is returned
  // (empty if it is bogus).
  if (json::is_valid_utf8(body)) return body;
  return convert(body, "UTF-8").value_or(std::string());
}

}  // namespace http
