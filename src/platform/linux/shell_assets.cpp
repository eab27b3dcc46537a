// The program's pages: the compiled-in asset table served under the
// "ostrel" scheme, which WebKit treats as a secure origin of its own, in the
// one web context of every window, whose own data lives in a folder of the
// program's data directory.

#include <webkit2/webkit2.h>

#include <optional>
#include <string>

#include "platform/linux/shell_impl.h"
#include "settings.h"

namespace platform::linux_desktop {
namespace {

// WebKit's own stores (local storage, caches, HSTS), named so that nobody
// takes them for the program's.
constexpr const char* kWebDataDir = "WebKit";

// The second wall after the navigation policy: the served pages load scripts
// only from the program's own assets (and the one inline script the build
// hashed), hold no frames, and connect nowhere outside.
std::string content_security_policy(const config::AppConfig& config) {
  return "default-src 'self'; script-src 'self' " + config.inline_script_hash +
         "; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; font-src 'self' data:; "
         "connect-src 'self'; frame-src 'none'; child-src 'none'; worker-src 'none'; object-src 'none'; "
         "frame-ancestors 'none'; base-uri 'none'; form-action 'none'";
}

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
  soup_message_headers_append(headers, "Content-Security-Policy", content_security_policy(impl->config).c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

// Made with the first window rather than with the shell: the data directory
// is settled (a legacy one moved into place) by then.
WebKitWebContext* DesktopShell::Impl::web_context() {
  if (context) return context;
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::absolute(settings::data_dir(), ec);
  if (ec) dir = settings::data_dir();
  dir /= kWebDataDir;
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", (dir / "data").c_str(), "base-cache-directory", (dir / "cache").c_str(), nullptr);
  context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_register_uri_scheme(context, kScheme, serve_asset, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  return context;
}

}  // namespace platform::linux_desktop
