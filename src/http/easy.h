#pragma once
// The libcurl pieces every transfer of the program shares: owned handles, the
// set-up each transfer starts from and the one rule of whom a connection trusts.

#include <curl/curl.h>

#include <memory>
#include <string>
#include <string_view>

namespace http {

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using List = std::unique_ptr<curl_slist, ListDeleter>;

// The most redirects a GET follows.
inline constexpr long kMaxRedirects = 10;

// Initialises libcurl once per process and makes a fresh handle; empty when
// libcurl cannot make one. Safe for concurrent use.
Easy new_easy();

// Makes `handle` trust exactly the PEM certificates in `roots` (copied), never
// the system's file or directory, with peer and host verification on. The
// first failing option's code, or CURLE_OK.
CURLcode trust_only(CURL* handle, std::string_view roots);

// What every transfer starts from: `handle` goes to `url`, writes libcurl's
// description of a failure into `error_buffer` (CURL_ERROR_SIZE bytes, which
// must outlive the transfer), raises no signal and trusts `roots` alone
// (trust_only). The first failing option's code, or CURLE_OK.
CURLcode prepare(CURL* handle, const std::string& url, char* error_buffer, std::string_view roots);

// Makes `handle` a GET that follows redirects, at most kMaxRedirects. The
// first failing option's code, or CURLE_OK.
CURLcode follow_redirects(CURL* handle);

// The text of a failed transfer: what libcurl wrote into `error_buffer`, or
// its general description of `code` when it wrote nothing.
std::string failure_text(CURLcode code, const char* error_buffer);

}  // namespace http
