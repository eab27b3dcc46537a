// The OpenAI and Groq transcribers: the form, the answer and the prices.

#include "providers/openai.h"

#include <gtest/gtest.h>

#include "providers/groq.h"
#include "support/https_server.h"

namespace {

using namespace std::chrono_literals;
using Fields = std::vector<std::pair<std::string, std::string>>;

// Fields always come in the order model, response_format, prompt, language. A prompt is added
// whenever hints is present, even when empty, as "Vocabulary: " followed by the hints; language is
// added whenever present, even as an empty string.
TEST(OpenAiForm, FieldsInOrderUnderTheirConditions) {
  struct Case {
    std::optional<std::string> hints, language;
    Fields fields;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, {{"model", "m"}, {"response_format", "json"}}},
      {"", std::nullopt, {{"model", "m"}, {"response_format", "json"}, {"prompt", "Vocabulary: "}}},
      {"Kubernetes, kubectl",
       "de",
       {{"model", "m"},
        {"response_format", "json"},
        {"prompt", "Vocabulary: Kubernetes, kubectl"},
        {"language", "de"}}},
      {std::nullopt, "", {{"model", "m"}, {"response_format", "json"}, {"language", ""}}},
  };
  for (const Case& c : cases) EXPECT_EQ(providers::openai::build_form_fields("m", c.hints, c.language), c.fields);
}

TEST(OpenAiAnswer, ParsesTheTextOrSaysWhatIsWrong) {
  struct Case {
    std::string service, body;
    std::string text;     // expected transcript, when `error` is empty
    std::string error;    // expected message, or its beginning when it ends in "..."
  };
  // Whitespace inside text is kept, and other fields are ignored. Null and missing text both fail.
  // Every error starts with the service name and gives the line and column. Trailing data, an
  // empty body and a repeated "text" key are rejected.
  const Case cases[] = {
      {"openai", "{\"text\":\"  hello world \\n\"}", "  hello world \n", ""},
      {"openai", "{\"task\":\"x\",\"text\":\"\",\"words\":[1]}", "", ""},
      {"openai", "{\"text\":null}", "", "openai: response missing \"text\" field"},
      {"openai", "{}", "", "openai: response missing \"text\" field"},
      {"groq", "[]", "", "groq: unparsable response: expected an object, found array at line 1, column 1"},
      {"openai", "\n  \"text\"", "",
       "openai: unparsable response: expected an object, found string at line 2, column 3"},
      {"groq", "{\"text\":5}", "",
       "groq: unparsable response: invalid type for `text`: expected a string or null, found number at line 1, "
       "column 9"},
      {"openai", "{\n  \"model\": \"m\",\n  \"te\\u0078t\": [1, \"t\"]\n}", "",
       "openai: unparsable response: invalid type for `text`: expected a string or null, found array at line 3, "
       "column 16"},
      {"openai", "{\"text\":\"a\"} x", "", "openai: unparsable response: ..."},
      {"openai", "", "", "openai: unparsable response: ..."},
      {"openai", "{\"text\":\"a\",\"text\":\"b\"}", "", "openai: unparsable response: ..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto text = providers::openai::parse_response(c.body, c.service);
    if (c.error.empty()) {
      ASSERT_TRUE(text.has_value()) << text.error().message;
      EXPECT_EQ(*text, c.text);
    } else if (c.error.ends_with("...")) {
      ASSERT_FALSE(text.has_value());
      EXPECT_TRUE(text.error().message.starts_with(c.error.substr(0, c.error.size() - 3))) << text.error().message;
    } else {
      ASSERT_FALSE(text.has_value());
      EXPECT_EQ(text.error().message, c.error);
    }
  }
}

TEST(OpenAiAnswer, SyntaxErrorsNameLineAndColumn) {
  auto text = providers::openai::parse_response("{\n  \"text\": nope\n}", "openai");
  ASSERT_FALSE(text.has_value());
  EXPECT_TRUE(text.error().message.starts_with("openai: unparsable response: ")) << text.error().message;
  EXPECT_NE(text.error().message.find("line 2, column"), std::string::npos) << text.error().message;
}

TEST(Costs, OpenAiAndGroqFormulas) {
  // OpenAI bills 0.0045 per 60000 ms: 30000 ms × 0.0045 / 60000 = 0.00225, and zero costs nothing.
  EXPECT_DOUBLE_EQ(providers::openai::cost_usd(30000), 0.00225);
  EXPECT_DOUBLE_EQ(providers::openai::cost_usd(0), 0.0);
  EXPECT_DOUBLE_EQ(providers::openai::cost_usd(1), 0.0045 / 60000);
  // Groq bills at least 10000 ms, so 5000 ms and 0 ms cost the same. whisper-large-v3 uses 0.111
  // per hour (60000 / 3600000 × 0.111 = 0.00185). A name differing in case or by a trailing space
  // does not match and falls back to the 0.04 rate.
  EXPECT_DOUBLE_EQ(providers::groq::cost_usd("whisper-large-v3-turbo", 5000), 10000.0 / 3600000 * 0.04);
  EXPECT_DOUBLE_EQ(providers::groq::cost_usd("whisper-large-v3-turbo", 0), 10000.0 / 3600000 * 0.04);
  EXPECT_DOUBLE_EQ(providers::groq::cost_usd("whisper-large-v3", 60000), 0.00185);
  EXPECT_DOUBLE_EQ(providers::groq::cost_usd("Whisper-Large-V3", 60000), 60000.0 / 3600000 * 0.04);
  EXPECT_DOUBLE_EQ(providers::groq::cost_usd("whisper-large-v3 ", 60000), 60000.0 / 3600000 * 0.04);
}

// What the server saw of one multipart request, in the order it arrived.
struct Part {
  // value gathers every data chunk of the part; filename and content_type stay empty for plain
  // fields.
  std::string name, value, filename, content_type;
  bool operator==(const Part&) const = default;
};

class FormExchange : public ::testing::Test {
 protected:
  void SetUp() override {
    // Registers a streaming POST handler for a path. Its reader calls the first callback at each
    // part's headers and the second with that part's data, which is appended to the newest part.
    auto record = [this](const char* path) {
      server.routes().Post(path, [this, path](const httplib::Request& req, httplib::Response& res,
                                              const httplib::ContentReader& read) {
        // The lock is needed because the handler runs on the server thread while the test reads
        // the fields.
        std::lock_guard lock(mutex);
        paths.push_back(path);
        authorization = req.get_header_value("Authorization");
        // Cleared per request, so parts describes only the most recent request.
        parts.clear();
        read(
            [this](const httplib::MultipartFormData& part) {
              parts.push_back({part.name, "", part.filename, part.content_type});
              return true;
            },
            [this](const char* data, size_t n) {
              parts.back().value.append(data, n);
              return true;
            });
        res.set_content("{\"text\":\" ok \"}", "application/json");
      });
    };
    record(providers::openai::kPath.data());
    record(providers::groq::kPath.data());
    server.start();
    connection.base_url = server.base_url();
    // Trusting the test server's CA lets the transcribers verify its certificate.
    connection.trusted_roots = server.ca_pem();
  }

  runtime::Runtime rt{2, 2};
  test_support::HttpsServer server;
  providers::cloud::Connection connection;
  std::mutex mutex;
  std::vector<std::string> paths;
  std::string authorization;
  std::vector<Part> parts;
};

TEST_F(FormExchange, ServerReceivesTheFieldsInOrderThenTheFile) {
  providers::TranscriptionRequest request;
  // 3000 bytes of i*7 truncated to a byte, sent as the file part and compared byte for byte.
  for (int i = 0; i < 3000; ++i) request.wav.push_back(static_cast<uint8_t>(i * 7));
  std::string wav(request.wav.begin(), request.wav.end());
  request.hints = "Kubernetes, kubectl";
  request.language = "de";
  request.duration_ms = 5000;

  providers::openai::OpenAiTranscriber openai(rt, "sk-o", "gpt-transcribe", connection);
  auto outcome = runtime::block_on(rt, openai.transcribe(request));
  ASSERT_TRUE(outcome.has_value()) << outcome.error().display_text();
  // The server answered " ok ", so the transcriber trims the text.
  EXPECT_EQ(outcome->text, "ok");
  const std::vector<Part> expected = {
      {"model", "gpt-transcribe", "", ""},
      {"response_format", "json", "", ""},
      {"prompt", "Vocabulary: Kubernetes, kubectl", "", ""},
      {"language", "de", "", ""},
      {"file", wav, "audio.wav", "audio/wav"},
  };
  EXPECT_EQ(parts, expected);
  EXPECT_EQ(authorization, "Bearer sk-o");

  request.hints.reset();
  request.language.reset();
  providers::groq::GroqTranscriber groq(rt, "gsk-g", "whisper-large-v3", connection);
  outcome = runtime::block_on(rt, groq.transcribe(request));
  ASSERT_TRUE(outcome.has_value()) << outcome.error().display_text();
  EXPECT_EQ(outcome->model, "whisper-large-v3");
  // 5000 ms is billed as the 10000 ms minimum at whisper-large-v3's 0.111 per hour.
  EXPECT_DOUBLE_EQ(outcome->cost_usd, 10000.0 / 3600000 * 0.111);
  const std::vector<Part> bare = {
      {"model", "whisper-large-v3", "", ""},
      {"response_format", "json", "", ""},
      {"file", wav, "audio.wav", "audio/wav"},
  };
  EXPECT_EQ(parts, bare);
  EXPECT_EQ(authorization, "Bearer gsk-g");
  // One request per service, in call order, each to its own path.
  EXPECT_EQ(paths, (std::vector<std::string>{"/v1/audio/transcriptions", "/openai/v1/audio/transcriptions"}));
}

}  // namespace
