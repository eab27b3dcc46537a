/*
 * Sets up libcurl easy handles: a one-time global init, the option bundles every transfer applies
 * (prepare, trust_only, follow_redirects) and the text for a failed transfer. Each bundle reports
 * its first failing code through first_failure.
 */
#include "http/easy.h"

#include <initializer_list>
#include <mutex>

namespace http {
namespace {

// The first of `codes` that is not CURLE_OK, or CURLE_OK. Every option is set
// before the list is looked at, as the caller wrote them.
CURLcode first_failure(std::initializer_list<CURLcode> codes) {
  // The list's arguments are evaluated before the loop runs, so an early failure skips no option.
  for (CURLcode code : codes) {
    if (code != CURLE_OK) return code;
  }
  return CURLE_OK;
}

}  // namespace

Easy new_easy() {
  static std::once_flag once;
  // call_once runs the global init once, even when several threads make their first handle at the
  // same time.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  return Easy(curl_easy_init());
}

CURLcode trust_only(CURL* handle, std::string_view roots) {
  // CURL_BLOB_COPY makes curl copy the bytes, so roots need not outlive the call.
  curl_blob blob{const_cast<char*>(roots.data()), roots.size(), CURL_BLOB_COPY};
  // CAINFO and CAPATH are cleared so the blob is the only trust source.
  return first_failure({curl_easy_setopt(handle, CURLOPT_CAINFO, nullptr),
                        curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr),
                        curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &blob),
                        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L),
                        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L)});
}

CURLcode prepare(CURL* handle, const std::string& url, char* error_buffer, std::string_view roots) {
  // NOSIGNAL keeps curl from using signals, which are process-wide and unfit for transfers on
  // several threads.
  return first_failure({curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer),
                        curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L),
                        curl_easy_setopt(handle, CURLOPT_URL, url.c_str()), trust_only(handle, roots)});
}

CURLcode follow_redirects(CURL* handle) {
  return first_failure({curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L),
                        curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L),
                        curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects)});
}

std::string failure_text(CURLcode code, const char* error_buffer) {
  // Callers zero the buffer, so a leading NUL means curl wrote nothing.
  return error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);
}

}  // namespace http
