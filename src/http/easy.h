#pragma once
// The libcurl pieces every transfer of the program shares: owned handles and
// the one rule of whom a connection trusts.

#include <curl/curl.h>

#include <memory>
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

// Initialises libcurl once per process and makes a fresh handle; empty when
// libcurl cannot make one. Safe for concurrent use.
Easy new_easy();

// Makes `handle` trust exactly the PEM certificates in `roots` (copied), never
// the system's file or directory, with peer and host verification on. The
// first failing option's code, or CURLE_OK.
CURLcode trust_only(CURL* handle, std::string_view roots);

}  // namespace http
