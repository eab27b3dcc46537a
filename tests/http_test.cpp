// Status texts, body decoding and the built-in roots of the HTTP client.

#include "http/client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "http/status.h"
#include "support/https_server.h"

namespace {

// Each expected text is the code, a space, then the standard reason phrase, or "<unknown status
// code>" when the code has none: 306 and 509 fall inside known ranges, and 999 lies outside them.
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

// The charset parameter is matched regardless of the letter case of its name and with or without
// quotes, and an alias such as latin1 is accepted. Bodies in such a charset come back converted to
// UTF-8.
TEST(HttpDecode, ByTheDeclaredCharsetElseUtf8) {
  struct Case {
    std::string body, content_type, text;
  };
  // An empty content type, a type with no charset and an unknown charset all fall back to UTF-8.
  // Under that fallback a byte that is not valid UTF-8 is replaced rather than kept or dropped,
  // and an empty body stays empty whatever the charset.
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
  // The content type is printed with a failure because it is what most sets the cases apart.
  for (const Case& c : cases) EXPECT_EQ(http::decode_text(c.body, c.content_type), c.text) << c.content_type;
}

// The bundle is PEM text built into the binary, so counting every BEGIN marker tallies its
// certificates.
TEST(HttpRoots, BuiltInBundleIsCompiledIn) {
  std::string_view roots = http::builtin_root_certificates();
  EXPECT_TRUE(roots.starts_with("-----BEGIN CERTIFICATE-----"));
  // Mozilla's programme holds well over a hundred roots.
  size_t count = 0;
  // Each search restarts one past the last hit, so every marker is counted once and the loop ends
  // at npos.
  for (size_t at = roots.find("BEGIN CERTIFICATE"); at != std::string_view::npos;
       at = roots.find("BEGIN CERTIFICATE", at + 1)) {
    ++count;
  }
  EXPECT_GT(count, 100u);
  // The view must hold no NUL byte anywhere, so its length and its text read as a C string agree.
  EXPECT_EQ(roots.find('\0'), std::string_view::npos);
}

}  // namespace

// A stall limit bounds the wait for the next byte, not the whole exchange: a
// body that keeps coming may take longer than the limit; one that stops fails
// as a time-out about when the limit passes.
TEST(HttpStall, LimitsTheWaitForTheNextByteNotTheWholeExchange) {
  using namespace std::chrono_literals;
  // Each route has its own counter, read after its request to see how many pieces the server
  // wrote.
  std::atomic<int> steady_sent{0};
  std::atomic<int> stops_sent{0};
  test_support::HttpsServer server;
  // Each piece follows a pause; `sent` counts the pieces written.
  auto trickle = [&server](std::chrono::milliseconds pause, int pieces, std::atomic<int>& sent) {
    // The handler copies the pause and the piece count but holds the server and the counter by
    // reference, so both must outlive the requests.
    return [&server, pause, pieces, &sent](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream", [&server, pause, pieces, &sent](
                                                                       size_t offset, httplib::DataSink& sink) {
        // The offset counts bytes sent so far and each piece is one byte, so it equals the pieces
        // written: with 8 pieces, offset 8 ends the body.
        if (offset >= static_cast<size_t>(pieces)) {
          sink.done();
          return true;
        }
        // Waiting on the server's stop instead of sleeping lets shutdown cut a long pause short;
        // returning false then ends the stream without writing.
        if (server.wait_for_stop(pause)) return false;
        sink.write("x", 1);
        ++sent;
        return true;
      });
    };
  };
  // Eight pieces 300 ms apart take about 2400 ms in all, longer than the 1500 ms limit, yet no
  // single gap comes near it.
  server.routes().Get("/steady", trickle(300ms, 8, steady_sent));
  // A 30 s pause before the only byte is far past the limit, so the client gives up first.
  server.routes().Get("/stops", trickle(30s, 1, stops_sent));
  server.start();
  http::Options options;
  // The test server's CA is passed as the trusted roots so its certificate verifies.
  options.trusted_roots = *server.ca_pem();
  options.stall_timeout = 1500ms;

  const auto start = std::chrono::steady_clock::now();
  auto steady = http::get(server.base_url() + "/steady", options);
  ASSERT_TRUE(steady) << steady.error().message;
  EXPECT_EQ(steady->body, "xxxxxxxx");
  // More than 2000 ms passing shows the whole exchange outlived the stall limit without failing.
  EXPECT_GT(std::chrono::steady_clock::now() - start, 2000ms);

  auto stopped = http::get(server.base_url() + "/stops", options);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind, http::Error::Timeout);
  EXPECT_EQ(stopped.error().message, "no data received for 1500 ms");
  EXPECT_EQ(stops_sent.load(), 0) << "the client gave up while the server still held its byte";
}


// A body bound ends an answer that would pass it, whether it streams without
// end or announces its length, before the bytes pile up in memory.
TEST(HttpBound, AnAnswerPastTheBodyBoundFails) {
  test_support::HttpsServer server;
  // This body never finishes on its own: it writes 16 KiB blocks until the server stops or a write
  // fails, so only the client's bound can end it.
  server.routes().Get("/endless", [&server](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [&server](size_t, httplib::DataSink& sink) {
      static const std::string block(16 * 1024, ' ');
      return !server.wait_for_stop(std::chrono::milliseconds(0)) && sink.write(block.data(), block.size());
    });
  });
  // A fixed 200000-byte body is sent with its length known in advance, twice the bound.
  server.routes().Get("/announced", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(200'000, 'x'), "text/plain");
  });
  // Exactly 100000 bytes must still pass, so the bound includes its own value.
  server.routes().Get("/within", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(100'000, 'x'), "text/plain");
  });
  server.start();
  http::Options options;
  options.trusted_roots = *server.ca_pem();
  options.max_body = 100'000;
  // Both oversized routes must fail the same way, with the bound written into the message.
  for (const char* path : {"/endless", "/announced"}) {
    auto answer = http::get(server.base_url() + path, options);
    ASSERT_FALSE(answer) << path;
    EXPECT_EQ(answer.error().kind, http::Error::TooLarge) << path;
    EXPECT_EQ(answer.error().message, "the answer is larger than 100000 bytes") << path;
  }
  auto within = http::get(server.base_url() + "/within", options);
  ASSERT_TRUE(within) << within.error().message;
  EXPECT_EQ(within->body.size(), 100'000u);
}
