// Status texts, body decoding and the built-in roots of the HTTP client.

#include "http/client.h"

#include <gtest/gtest.h>

#include "http/status.h"

namespace {

TEST(HttpStatus, CodeAndStandardReasonPhrase) {
  const std::pair<long, const char*> cases[] = {
      {200, "200 OK"},
      {203, "203 Non-Authoritative Information"},
      {302, "302 Found"},
      {400, "400 Bad Request"},
      {401, "401 Unauthorized"},
      {418, "418 I'm a teapot"},
      {429, "429 Too Many Requests"},
      {500, "500 Internal Server Error"},
      {503, "503 Service Unavailable"},
      {511, "511 Network Authentication Required"},
      {100, "100 Continue"},
      {599, "599 <unknown status code>"},
      {306, "306 <unknown status code>"},
      {509, "509 <unknown status code>"},
      {999, "999 <unknown status code>"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(http::status_text(code), text);
}

TEST(HttpDecode, ByTheDeclaredCharsetElseUtf8) {
  struct Case {
    std::string body, content_type, text;
  };
  const Case cases[] = {
      {"h\xC3\xA9", "application/json", "h\xC3\xA9"},
      {"h\xC3\xA9", "", "h\xC3\xA9"},
      {"h\xE9", "text/plain; charset=ISO-8859-1", "h\xC3\xA9"},
      {"h\xE9", "text/plain; Charset=\"latin1\"", "h\xC3\xA9"},
      {"h\xC3\xA9", "text/plain; charset=utf-8", "h\xC3\xA9"},
      {"h\xE9!", "application/json", "h\xEF\xBF\xBD!"},
      {"h\xC3\xA9", "text/plain; charset=no-such-charset", "h\xC3\xA9"},
      {"", "text/plain; charset=windows-1252", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(http::decode_text(c.body, c.content_type), c.text) << c.content_type;
}

TEST(HttpRoots, BuiltInBundleIsCompiledIn) {
  std::string_view roots = http::builtin_root_certificates();
  EXPECT_TRUE(roots.starts_with("-----BEGIN CERTIFICATE-----"));
  // Mozilla's programme holds well over a hundred roots.
  size_t count = 0;
  for (size_t at = roots.find("BEGIN CERTIFICATE"); at != std::string_view::npos;
       at = roots.find("BEGIN CERTIFICATE", at + 1)) {
    ++count;
  }
  EXPECT_GT(count, 100u);
  EXPECT_EQ(roots.find('\0'), std::string_view::npos);
}

}  // namespace
