// The program's pages: the compiled-in asset table served under the
// "ostrel" scheme, which WebKit treats as a secure origin of its own.

#include <webkit2/webkit2.h>

#include <optional>
#include <string>

#include "platform/linux/shell_impl.h"

namespace platform::linux_desktop {
namespace {

void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<DesktopShell::Impl*>(data);
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  std::string path = raw_path ? raw_path : "";
  std::optional<std::string> body;
  if (uri.starts_with(kOrigin) || uri == "ostrel://localhost") {
    auto loaded = assets::load(impl->assets, path);
    if (loaded) body = std::move(*loaded);
  }
  const bool found = body.has_value();
  std::string text = found ? std::move(*body) : std::string("not found");
  GBytes* bytes = g_bytes_new(text.data(), text.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(text.size()));
  webkit_uri_scheme_response_set_status(response, found ? 200 : 404, found ? "OK" : "Not Found");
  const std::string type = found ? std::string(assets::content_type(path)) : "text/plain";
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  // Also as a header, which is what the page's fetch() sees.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

void register_asset_scheme(DesktopShell::Impl* impl) {
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, kScheme, serve_asset, impl, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
}

}  // namespace platform::linux_desktop
