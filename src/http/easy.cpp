#include "http/easy.h"

#include <mutex>

namespace http {

Easy new_easy() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  return Easy(curl_easy_init());
}

CURLcode trust_only(CURL* handle, std::string_view roots) {
  curl_blob blob{const_cast<char*>(roots.data()), roots.size(), CURL_BLOB_COPY};
  for (CURLcode code : {curl_easy_setopt(handle, CURLOPT_CAINFO, nullptr),
                        curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr),
                        curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &blob),
                        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L),
                        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L)}) {
    if (code != CURLE_OK) return code;
  }
  return CURLE_OK;
}

}  // namespace http
