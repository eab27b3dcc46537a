// The exchange the cloud transcribers share, against real HTTPS on loopback.

#include "providers/cloud.h"

#include <gtest/gtest.h>

#include "settings.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "logging.h"
#include "providers/groq.h"
#include "providers/openai.h"
#include "providers/openrouter.h"
#include "support/https_server.h"

namespace {

using namespace std::chrono_literals;
using providers::ProviderError;
using providers::TranscriptionOutcome;
using providers::TranscriptionRequest;

constexpr const char* kKey = "sk-test-secret-0123456789";

// Each test gets its own loopback HTTPS server and runtime. Routes are added before server.start()
// in every test, and the transcribers are built from connection() so that they trust that server's
// test authority.
class CloudTest : public ::testing::Test {
 protected:
  // The 30 s default is long enough for the web handlers here; BodyStalledAfterHeadersTimesOut
  // passes 700 ms to make a stall fail quickly.
  providers::cloud::Connection connection(std::chrono::milliseconds timeout = 30s) const {
    providers::cloud::Connection c;
    c.base_url = server.base_url();
    c.trusted_roots = server.ca_pem();
    c.timeout = timeout;
    return c;
  }
  TranscriptionOutcome run(providers::Transcriber& transcriber, const TranscriptionRequest& request = {}) {
    // Blocks the test thread on rt until the transcription's outcome is ready, so each call
    // returns either a transcript or a ProviderError.
    return runtime::block_on(rt, transcriber.transcribe(request));
  }
  // Answers every transcription with `status` and `body`.
  void answer(int status, std::string body) {
    auto handler = [status, body](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, "application/json");
    };
    // The same handler serves both paths, so one call covers the OpenAI and Groq transcribers
    // alike.
    server.routes().Post(providers::openai::kPath.data(), handler);
    server.routes().Post(providers::groq::kPath.data(), handler);
  }

  runtime::Runtime rt{2, 2};
  test_support::HttpsServer server;
};

// A text of `n` characters of one, two, three and four bytes in turn.
std::string multibyte(size_t n) {
  // Each cycle of 4 characters is 1+2+3+4 = 10 bytes, so character counts and byte counts differ:
  // multibyte(200) is 500 bytes.
  const char* cycle[] = {"a", "\xC3\xA9", "\xE6\x97\xA5", "\xF0\x9F\x8E\x99"};
  std::string out;
  for (size_t i = 0; i < n; ++i) out += cycle[i % 4];
  return out;
}

// Any status outside 2xx except 401 is expected to be an Other error reading "<service> <code>
// <reason>: <body snippet>". The empty body keeps its trailing ": ", padding in a body is kept as
// sent, 302 counts as a failure, 201 counts as a success, and a 300-character body is cut to 200
// characters.
TEST_F(CloudTest, StatusRules) {
  struct Case {
    bool groq;
    int status;
    std::string body;
    std::string message;  // empty: success
  };
  std::string long_body = multibyte(300);
  const Case cases[] = {
      {false, 503, "", "openai 503 Service Unavailable: "},
      {true, 599, "odd", "groq 599 <unknown status code>: odd"},
      {false, 404, "{\"error\":\"no such model\"}", "openai 404 Not Found: {\"error\":\"no such model\"}"},
      {true, 302, "moved", "groq 302 Found: moved"},
      {false, 429, "  slow down  ", "openai 429 Too Many Requests:   slow down  "},
      {false, 500, long_body, "openai 500 Internal Server Error: " + multibyte(200)},
      {true, 400, multibyte(200), "groq 400 Bad Request: " + multibyte(200)},
      {false, 200, "{\"text\":\"  hello world \\n\"}", ""},
      {true, 201, "{\"text\":\"created\"}", ""},
  };
  // The handler runs on the server's thread, so the mutex guards current while the loop below
  // points it at each case before that case's request.
  std::mutex mutex;
  const Case* current = nullptr;
  auto handler = [&](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mutex);
    res.status = current->status;
    res.set_content(current->body, "application/json");
  };
  server.routes().Post(providers::openai::kPath.data(), handler);
  server.routes().Post(providers::groq::kPath.data(), handler);
  server.start();
  providers::openai::OpenAiTranscriber openai(rt, kKey, "gpt-transcribe", connection());
  providers::groq::GroqTranscriber groq(rt, kKey, "whisper-large-v3-turbo", connection());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    {
      std::lock_guard lock(mutex);
      current = &c;
    }
    // Only one request is in flight at a time, so the handler always sees the case that was just
    // set.
    auto outcome = c.groq ? run(groq) : run(openai);
    if (c.message.empty()) {
      ASSERT_TRUE(outcome.has_value()) << outcome.error().display_text();
    } else {
      ASSERT_FALSE(outcome.has_value());
      // Errors built from an answer are all of kind Other; a 401 is the exception, tested
      // separately.
      EXPECT_EQ(outcome.error().kind, ProviderError::Other);
      EXPECT_EQ(outcome.error().display_text(), c.message);
    }
  }
}

TEST_F(CloudTest, SuccessIsTrimmedWithModelAndCost) {
  // The body's "duration" of 3 differs from the request's 30000 ms, and the text has a no-break
  // space in front and a newline behind; the text is expected to come out fully trimmed.
  answer(200, "{\"text\":\"\\u00a0 hello world \\n\",\"duration\":3}");
  server.start();
  providers::openai::OpenAiTranscriber openai(rt, kKey, "gpt-transcribe", connection());
  TranscriptionRequest request;
  request.duration_ms = 30000;
  auto outcome = run(openai, request);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().display_text();
  EXPECT_EQ(outcome->text, "hello world");
  EXPECT_EQ(outcome->model, "gpt-transcribe");
  // 0.00225 over the request's 30 s of audio is 0.0045 per minute.
  EXPECT_DOUBLE_EQ(outcome->cost_usd, 0.00225);
}

TEST_F(CloudTest, WhiteSpaceOnlyTranscriptIsAnEmptySuccess) {
  // Spaces, a newline, a tab and an ideographic space are all white space, so trimming leaves an
  // empty text, and that still counts as a success.
  answer(200, "{\"text\":\" \\n\\t \\u3000\"}");
  server.start();
  providers::groq::GroqTranscriber groq(rt, kKey, "whisper-large-v3", connection());
  auto outcome = run(groq);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->text, "");
}

TEST_F(CloudTest, Unauthorized401IsInvalidKeyWhateverTheBody) {
  // The bodies include a well-formed transcript, an empty body and 400 multibyte characters; the
  // fixed message must not depend on any of them.
  for (std::string body : {std::string("{\"text\":\"a valid transcript\"}"), std::string(), multibyte(400)}) {
    // Each body needs its own handler, so each iteration starts its own server and a Connection
    // pointing at it, with the default timeout.
    test_support::HttpsServer one;
    auto handler = [body](const httplib::Request&, httplib::Response& res) {
      res.status = 401;
      res.set_content(body, "application/json");
    };
    one.routes().Post(providers::openai::kPath.data(), handler);
    one.start();
    providers::cloud::Connection to;
    to.base_url = one.base_url();
    to.trusted_roots = one.ca_pem();
    providers::openai::OpenAiTranscriber openai(rt, kKey, "m", to);
    auto outcome = run(openai);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().kind, ProviderError::InvalidApiKey);
    EXPECT_EQ(outcome.error().display_text(), "invalid API key");
  }
}

TEST_F(CloudTest, SendsTheKeyAsBearerAndNeverShowsIt) {
  std::string seen;
  server.routes().Post(providers::openai::kPath.data(), [&](const httplib::Request& req, httplib::Response& res) {
    seen = req.get_header_value("Authorization");
    // A service that echoes the credential back in its error.
    res.status = 400;
    // The body echoes the Authorization header, so the key arrives inside the answer that the
    // error text is built from.
    res.set_content("bad request from " + seen, "text/plain");
  });
  server.start();
  logging::Capture capture;
  providers::openai::OpenAiTranscriber openai(rt, kKey, "m", connection());
  auto outcome = run(openai);
  EXPECT_EQ(seen, std::string("Bearer ") + kKey);
  ASSERT_FALSE(outcome.has_value());
  // Only the key is masked; the "Bearer " before it stays, which shows the masking matches the key
  // itself rather than the header.
  EXPECT_EQ(outcome.error().display_text(), "openai 400 Bad Request: bad request from Bearer ***");
  // The capture is created before the transcriber and expects no log lines at all, so nothing the
  // exchange logs can carry the key.
  EXPECT_TRUE(capture.lines().empty());
}

// Whatever a service answers, the error texts it leads to are valid UTF-8
// and never hold the key, 2xx answers included.
TEST_F(CloudTest, AnswerErrorsAreValidUtf8AndNeverHoldTheKey) {
  struct Case {
    int status;
    std::string body;
    std::string start;  // how the message begins
  };
  const std::string key = kKey;
  const Case cases[] = {
      {200, "\xC3\xA9", "openai: unparsable response: "},                    // é, not JSON
      {200, "{\"text\": \"\xE6\x97\xA5\xE6", "openai: unparsable response: "},  // cut inside a character
      {200, "{\"error\": \"bad key " + key + "\"", "openai: unparsable response: "},  // truncated echo
      {200, "{\"text\": 1, \"key\": \"" + key, "openai: unparsable response: "},
      {500, "key " + key + " \xC3\xA9", "openai 500 Internal Server Error: key *** "},
      // A key across the snippet's 200th character.
      {500, std::string(190, '.') + key, "openai 500 Internal Server Error: " + std::string(190, '.') + "***"},
  };
  // As in StatusRules, the mutex hands the current case to the server thread; both routes answer
  // the same way, so OpenAI and OpenRouter see the same bodies.
  std::mutex mutex;
  const Case* current = nullptr;
  server.routes().Post(providers::openai::kPath.data(), [&](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mutex);
    res.status = current->status;
    res.set_content(current->body, "application/json");
  });
  server.routes().Post(providers::openrouter::kChatPath.data(), [&](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mutex);
    res.status = current->status;
    res.set_content(current->body, "application/json");
  });
  server.start();
  providers::openai::OpenAiTranscriber openai(rt, key, "m", connection());
  providers::openrouter::OpenRouterTranscriber openrouter(rt, key, "google/gemini", connection());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    {
      std::lock_guard lock(mutex);
      current = &c;
    }
    // Every case must fail for both services, including the 200 answers that carry no usable
    // transcript.
    for (providers::Transcriber* transcriber : {static_cast<providers::Transcriber*>(&openai),
                                                static_cast<providers::Transcriber*>(&openrouter)}) {
      auto outcome = run(*transcriber);
      ASSERT_FALSE(outcome.has_value());
      const std::string text = outcome.error().display_text();
      EXPECT_TRUE(json::is_valid_utf8(text)) << text;
      // Looking for the first 8 characters also catches a key that is only partly masked, or cut
      // short by the 200-character limit.
      EXPECT_EQ(text.find(key.substr(0, 8)), std::string::npos) << text;
      // The OpenRouter answers go through its chat path and come back with their own prefix, so
      // only the OpenAI text has its start checked.
      if (transcriber == &openai) {
        EXPECT_TRUE(text.starts_with(c.start)) << text;
      }
    }
  }
}

// A service may echo the key in JSON with any of its characters escaped:
// each spelling is masked, and nothing around it.
TEST_F(CloudTest, KeyEchoedWithJsonEscapesIsMasked) {
  struct Case {
    std::string key;
    std::string spelled;  // as the answer's JSON text holds it
  };
  const Case cases[] = {
      {kKey, R"(sk\u002dtest-secret-0123456789)"},
      {kKey, R"(\u0073\u006B\u002D\u0074est\u002dsecret\u002d0123456789)"},
      {"sk-or/v1/0123456789", R"(sk-or\/v1\u002f0123456789)"},
      {"pass\\word\"quote-123", R"(pass\\word\"quote-123)"},
      {"pass\\word\"quote-123", R"(pass\u005Cword\u0022quote-123)"},
      {"cl\u00e9-\U0001F511-0123", R"(cl\u00E9-\ud83d\udd11-0123)"},
      {"cl\u00e9-\U0001F511-0123", "cl\u00e9-\U0001F511-0123"},
  };
  std::mutex mutex;
  const Case* current = nullptr;
  server.routes().Post(providers::openai::kPath.data(), [&](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(mutex);
    res.status = 400;
    // The trailing "not one" part is an unfinished escape followed by an escape of a different
    // character; neither spells the key, so both must survive unmasked.
    res.set_content(R"({"error":"bad key )" + current->spelled + R"(; not one: sk\u002 sk\u002e"})",
                    "application/json");
  });
  server.start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spelled);
    {
      std::lock_guard lock(mutex);
      current = &c;
    }
    // The key differs between cases, so a new transcriber is built for each.
    providers::openai::OpenAiTranscriber openai(rt, c.key, "m", connection());
    auto outcome = run(openai);
    ASSERT_FALSE(outcome.has_value());
    // The rest of the JSON stays exactly as sent, escapes undecoded; only the key's span becomes
    // ***.
    EXPECT_EQ(outcome.error().display_text(),
              R"(openai 400 Bad Request: {"error":"bad key ***; not one: sk\u002 sk\u002e"})");
  }
}

TEST_F(CloudTest, KeyWithALineBreakIsNeverSent) {
  // Atomic because the handler counts on the server's thread while the test reads the count on its
  // own.
  std::atomic<int> requests{0};
  server.routes().Post(providers::openai::kPath.data(), [&](const httplib::Request&, httplib::Response& res) {
    ++requests;
    res.set_content("{\"text\":\"sent\"}", "application/json");
  });
  server.start();
  // A CR LF could add a header of its own, and a trailing newline is how a pasted key often ends;
  // both are expected to be refused with a "control character" error.
  for (std::string key : {std::string("sk-a\r\nX-Injected: 1"), std::string("sk-pasted\n")}) {
    providers::openai::OpenAiTranscriber openai(rt, key, "m", connection());
    auto outcome = run(openai);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_NE(outcome.error().display_text().find("control character"), std::string::npos);
  }
  // Zero requests shows the refusal comes before any connection is made, not from the server.
  EXPECT_EQ(requests.load(), 0);
}

TEST_F(CloudTest, BodyStalledAfterHeadersTimesOut) {
  std::atomic<bool> headers_sent = false;
  server.routes().Post(providers::openai::kPath.data(), [&](const httplib::Request&, httplib::Response& res) {
    // 100 bytes are promised but none are written: the provider blocks until the server stops (at
    // most 20 s), so the headers are out and the body never comes.
    res.set_content_provider(100, "application/json", [&](size_t, size_t, httplib::DataSink&) {
      headers_sent = true;
      server.wait_for_stop(20s);
      return false;
    });
  });
  server.start();
  // The production limit is 30 s; this test waits less.
  providers::openai::OpenAiTranscriber openai(rt, kKey, "m", connection(700ms));
  auto outcome = run(openai);
  ASSERT_FALSE(outcome.has_value());
  // headers_sent shows that the headers did arrive, so the timeout has to cover the body as well
  // and not only the wait for an answer.
  EXPECT_TRUE(headers_sent);
  EXPECT_EQ(outcome.error().kind, ProviderError::Timeout);
  EXPECT_EQ(outcome.error().display_text(), "request timed out");
}

TEST_F(CloudTest, AbandonedAwaitEndsTheTransfer) {
  std::atomic<bool> client_gone = false;
  server.routes().Post(providers::openai::kPath.data(), [&](const httplib::Request&, httplib::Response& res) {
    // A trickle keeps the transfer alive and shows when the client hangs up.
    res.set_content_provider(1 << 20, "application/json", [&](size_t, size_t, httplib::DataSink& sink) {
      while (!server.wait_for_stop(20ms)) {
        if (!sink.write(" ", 1)) {
          client_gone = true;
          break;
        }
      }
      return false;
    });
  });
  server.start();
  providers::openai::OpenAiTranscriber openai(rt, kKey, "m", connection());
  TranscriptionRequest request;
  // runtime::timeout abandons the transcription after 200 ms; the test then checks that abandoning
  // it also closed the connection.
  auto outcome = runtime::block_on(rt, runtime::timeout(200ms, openai.transcribe(request)));
  EXPECT_FALSE(outcome.has_value());
  // Polls for up to 1000 × 10 ms = 10 s so that a slow teardown does not fail the test.
  for (int i = 0; i < 1000 && !client_gone; ++i) std::this_thread::sleep_for(10ms);  // up to 10 s
  EXPECT_TRUE(client_gone) << "the abandoned transfer kept its connection open";
}

TEST_F(CloudTest, UnreachablePortIsOtherWithTheClientsText) {
  test_support::ClosedPort closed;
  providers::cloud::Connection to;
  to.base_url = "https://127.0.0.1:" + std::to_string(closed.port());
  to.trusted_roots = server.ca_pem();
  providers::groq::GroqTranscriber groq(rt, kKey, "m", to);
  auto outcome = run(groq);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().kind, ProviderError::Other);
  // The message is expected to keep the HTTP client's own text, which names the host and the
  // closed port.
  EXPECT_NE(outcome.error().message.find("127.0.0.1 port " + std::to_string(closed.port())), std::string::npos)
      << outcome.error().message;
}

TEST_F(CloudTest, CertificatesAreVerified) {
  answer(200, "{\"text\":\"hi\"}");
  server.start();
  // Trusting another authority, and the built-in public roots, both refuse the
  // server's certificate: verification cannot be skipped.
  test_support::TestCa stranger("Another Test CA");
  providers::cloud::Connection other = connection();
  other.trusted_roots = stranger.ca_pem();
  providers::cloud::Connection builtin = connection();
  // A null trusted_roots means the built-in public roots, and those do not include the test
  // authority.
  builtin.trusted_roots = nullptr;
  for (const auto& to : {other, builtin}) {
    providers::openai::OpenAiTranscriber openai(rt, kKey, "m", to);
    auto outcome = run(openai);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().kind, ProviderError::Other);
    EXPECT_NE(outcome.error().message.find("certificate"), std::string::npos) << outcome.error().message;
  }
  // Nor does the environment sway whom the program trusts.
  std::string ca_file = ::testing::TempDir() + "cloud_test_ca.pem";
  {
    std::ofstream out(ca_file);
    out << *server.ca_pem();
  }
  ::setenv("SSL_CERT_FILE", ca_file.c_str(), 1);
  ::setenv("SSL_CERT_DIR", ::testing::TempDir().c_str(), 1);
  ::setenv("CURL_CA_BUNDLE", ca_file.c_str(), 1);
  {
    providers::openai::OpenAiTranscriber openai(rt, kKey, "m", builtin);
    EXPECT_FALSE(run(openai).has_value());
  }
  ::unsetenv("SSL_CERT_FILE");
  ::unsetenv("SSL_CERT_DIR");
  ::unsetenv("CURL_CA_BUNDLE");
  std::remove(ca_file.c_str());

  // The host name is checked too: the certificate names 127.0.0.1 and localhost only.
  providers::cloud::Connection wrong_name = connection();
  wrong_name.base_url = "https://127.0.0.2:" + std::to_string(server.port());
  providers::openai::OpenAiTranscriber openai(rt, kKey, "m", wrong_name);
  EXPECT_FALSE(run(openai).has_value());
}

TEST(CloudSnippet, CountsUnicodeScalarsNotBytes) {
  // Counts characters: 199 and 200 come back whole and 201 is cut to 200, even though each of
  // those texts is about 500 bytes.
  EXPECT_EQ(providers::cloud::snippet(""), "");
  EXPECT_EQ(providers::cloud::snippet(multibyte(199)), multibyte(199));
  EXPECT_EQ(providers::cloud::snippet(multibyte(200)), multibyte(200));
  EXPECT_EQ(providers::cloud::snippet(multibyte(201)), multibyte(200));
}

TEST(MakeTranscriber, BuildsEachServiceWithTheModelUnchanged) {
  runtime::Runtime rt(1, 1);
  for (auto service : {providers::CloudService::OpenAi, providers::CloudService::OpenRouter,
                       providers::CloudService::Groq}) {
    // The model is passed on with its spaces intact, and an empty key still builds a transcriber.
    auto transcriber = providers::make_transcriber(rt, service, " some/model ", "");
    ASSERT_NE(transcriber, nullptr);
    EXPECT_EQ(transcriber->model(), " some/model ");
  }
  // Each service maps to its own transcriber class; the temporary made by make_transcriber is
  // destroyed once the cast has been checked.
  EXPECT_NE(dynamic_cast<providers::openai::OpenAiTranscriber*>(
                providers::make_transcriber(rt, providers::CloudService::OpenAi, "m", "k").get()),
            nullptr);
  EXPECT_NE(dynamic_cast<providers::groq::GroqTranscriber*>(
                providers::make_transcriber(rt, providers::CloudService::Groq, "m", "k").get()),
            nullptr);
  EXPECT_NE(dynamic_cast<providers::openrouter::OpenRouterTranscriber*>(
                providers::make_transcriber(rt, providers::CloudService::OpenRouter, "m", "k").get()),
            nullptr);
}

TEST(MakeTranscriber, TakesTheModelSettingOfTheProvider) {
  runtime::Runtime rt(1, 1);
  settings::Settings s;
  s.openai_model = "o-model";
  s.openrouter_model = "r-model";
  s.groq_model = "g-model";
  // The overload taking Settings picks the model field that matches the provider.
  EXPECT_EQ(providers::make_transcriber(rt, settings::Provider::OpenAi, s, "k")->model(), "o-model");
  EXPECT_EQ(providers::make_transcriber(rt, settings::Provider::OpenRouter, s, "k")->model(), "r-model");
  EXPECT_EQ(providers::make_transcriber(rt, settings::Provider::Groq, s, "k")->model(), "g-model");
  EXPECT_NE(dynamic_cast<providers::groq::GroqTranscriber*>(
                providers::make_transcriber(rt, settings::Provider::Groq, s, "k").get()),
            nullptr);
}

}  // namespace
