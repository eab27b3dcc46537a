// The OpenRouter transcriber: bodies, answers, and the one switch of endpoint.

#include "providers/openrouter.h"

#include <gtest/gtest.h>

#include "json/json.h"
#include "support/https_server.h"

namespace {

namespace openrouter = providers::openrouter;
using providers::ProviderError;

const std::vector<uint8_t> kWav = {'R', 'I', 'F', 'F', 0xff, 0xfe, 0xfb};
constexpr const char* kWavBase64 = "UklGRv/++w==";

// Pins the instruction's exact length and ending, so any change to its wording fails here before
// it reaches the request bodies checked below.
TEST(OpenRouterBody, InstructionIs169Bytes) {
  EXPECT_EQ(openrouter::kInstruction.size(), 169u);
  EXPECT_TRUE(openrouter::kInstruction.ends_with("output an empty string."));
}

// The expected text shows the body is written compactly with object keys in alphabetical order at
// every level, so it can be compared byte for byte; "usage":{"include":true} is always present in
// chat bodies.
TEST(OpenRouterBody, ChatBodyIsCompactWithSortedKeys) {
  auto body = openrouter::build_body("google/gemini-2.5-flash", "QUJD", std::nullopt, std::nullopt);
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ(*body, "{\"messages\":[{\"content\":[{\"text\":\"" + std::string(openrouter::kInstruction) +
                       "\",\"type\":\"text\"},{\"input_audio\":{\"data\":\"QUJD\",\"format\":\"wav\"},"
                       "\"type\":\"input_audio\"}],\"role\":\"user\"}],\"model\":\"google/gemini-2.5-flash\","
                       "\"usage\":{\"include\":true}}");
}

// Hints and language are appended to the instruction, hints first, each on its own line. An empty
// hint string still adds the "Vocabulary: " line; only nullopt leaves a line out.
TEST(OpenRouterBody, PromptCarriesHintsAndLanguage) {
  const std::string instruction(openrouter::kInstruction);
  struct Case {
    std::optional<std::string> hints, language;
    std::string prompt;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, instruction},
      {"Kubernetes", "de", instruction + "\nVocabulary: Kubernetes\nLanguage: de"},
      {"", std::nullopt, instruction + "\nVocabulary: "},
      {std::nullopt, "fr", instruction + "\nLanguage: fr"},
  };
  // Each body is parsed back as JSON so only the prompt text is compared, not the rest of the
  // body.
  for (const Case& c : cases) {
    auto body = openrouter::build_body("m", "QUJD", c.hints, c.language);
    ASSERT_TRUE(body.has_value());
    auto value = json::parse(*body);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ((*value)["messages"][0]["content"][0]["text"], c.prompt);
  }
}

// The transcription body takes no hints. A language, when given, lands between input_audio and
// model because the keys are sorted.
TEST(OpenRouterBody, SttBodyHasNoHints) {
  EXPECT_EQ(openrouter::build_stt_body("openai/whisper-1", "QUJD", std::nullopt),
            "{\"input_audio\":{\"data\":\"QUJD\",\"format\":\"wav\"},\"model\":\"openai/whisper-1\"}");
  EXPECT_EQ(openrouter::build_stt_body("openai/whisper-1", "QUJD", "de"),
            "{\"input_audio\":{\"data\":\"QUJD\",\"format\":\"wav\"},\"language\":\"de\","
            "\"model\":\"openai/whisper-1\"}");
}

// One scripted reply body and the answer or error the parser must give for it.
struct AnswerCase {
  std::string body;
  std::string text;               // when `error` is empty
  std::optional<double> cost;
  std::string error;              // exact, or a beginning when it ends in "..."
};

// A case passes only if success or failure matches the case, and a failure must be of kind Other.
// For example, the error "openrouter: unparsable response: ..." accepts any message beginning
// "openrouter: unparsable response: ".
void check(const std::expected<openrouter::Answer, ProviderError>& answer, const AnswerCase& c) {
  SCOPED_TRACE(c.body);
  if (c.error.empty()) {
    ASSERT_TRUE(answer.has_value()) << answer.error().message;
    EXPECT_EQ(answer->text, c.text);
    EXPECT_EQ(answer->cost_usd, c.cost);
    return;
  }
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().kind, ProviderError::Other);
  if (c.error.ends_with("...")) {
    // Drops the three trailing dots to get the prefix that the message must start with.
    EXPECT_TRUE(answer.error().message.starts_with(c.error.substr(0, c.error.size() - 3))) << answer.error().message;
  } else {
    EXPECT_EQ(answer.error().message, c.error);
  }
}

// Only the first choice's content is returned, untouched: " hi " keeps its spaces. A missing or
// null usage or cost gives nullopt, and an explicit cost of 0 gives 0.0. Every choice is still
// validated, so a malformed second choice fails the whole answer, and the error names the field
// plus a one-based line and column.
TEST(OpenRouterAnswer, ChatAnswers) {
  const AnswerCase cases[] = {
      {R"({"choices":[{"message":{"content":" hi "}}],"usage":{"cost":0.0012}})", " hi ", 0.0012, ""},
      {R"({"id":"x","choices":[{"message":{"content":"a","role":"assistant"}},{"message":{"content":"b"}}]})", "a",
       std::nullopt, ""},
      {R"({"choices":[{"message":{"content":"a"}}],"usage":null})", "a", std::nullopt, ""},
      {R"({"choices":[{"message":{"content":"a"}}],"usage":{"cost":null,"tokens":3}})", "a", std::nullopt, ""},
      {R"({"choices":[{"message":{"content":""}}],"usage":{"cost":0}})", "", 0.0, ""},
      {R"({"choices":[]})", "", std::nullopt, "openrouter: response has no choices"},
      {R"({"choices":[{"message":{"content":null}}]})", "", std::nullopt,
       "openrouter: unparsable response: invalid type for `content`: expected a string, found null at line 1, "
       "column 35"},
      {R"({"choices":[{"message":{}}]})", "", std::nullopt,
       "openrouter: unparsable response: missing field `content` at line 1, column 24"},
      {R"({"choices":[{"message":{"content":"a"}},{}]})", "", std::nullopt,
       "openrouter: unparsable response: missing field `message` at line 1, column 41"},
      {R"({"choices":[{"message":{"content":"a"}},{"message":7}]})", "", std::nullopt,
       "openrouter: unparsable response: invalid type for `message`: expected object, found number at line 1, "
       "column 52"},
      {"{\"choices\":[1]}", "", std::nullopt,
       "openrouter: unparsable response: invalid type for a choice: expected object, found number at line 1, "
       "column 13"},
      {"{\"choices\":{}}", "", std::nullopt,
       "openrouter: unparsable response: invalid type for `choices`: expected array, found object at line 1, "
       "column 12"},
      {"\n {\"usage\":{\"cost\":1}}", "", std::nullopt,
       "openrouter: unparsable response: missing field `choices` at line 2, column 2"},
      {R"({"choices":[{"message":{"content":"a"}}],"usage":{"cost":"1"}})", "", std::nullopt,
       "openrouter: unparsable response: invalid type for `cost`: expected number, found string at line 1, "
       "column 58"},
      {"[]", "", std::nullopt, "openrouter: unparsable response: ..."},
      {"{\"choices\":", "", std::nullopt, "openrouter: unparsable response: ..."},
  };
  // Every case goes through check, so a wrong kind or message in any one of them is reported with
  // its body as the trace.
  for (const AnswerCase& c : cases) check(openrouter::parse_response(c.body), c);
}

// A text field that is null or missing yields a dedicated "missing text" error, not a parse error.
// A text of the wrong type, or a usage that is not an object, is reported as unparsable with its
// position.
TEST(OpenRouterAnswer, SttAnswers) {
  const AnswerCase cases[] = {
      {R"({"text":" hello ","usage":{"cost":0.0003}})", " hello ", 0.0003, ""},
      {R"({"text":"hello"})", "hello", std::nullopt, ""},
      {R"({"text":"hello","usage":null})", "hello", std::nullopt, ""},
      {R"({"text":null})", "", std::nullopt, "openrouter: stt response missing \"text\" field"},
      {R"({"usage":{"cost":1}})", "", std::nullopt, "openrouter: stt response missing \"text\" field"},
      {R"({"text":1})", "", std::nullopt,
       "openrouter: unparsable stt response: invalid type for `text`: expected a string or null, found number at "
       "line 1, column 9"},
      {R"({"text":"a","usage":[]})", "", std::nullopt,
       "openrouter: unparsable stt response: invalid type for `usage`: expected object, found array at line 1, "
       "column 21"},
      {"nope", "", std::nullopt, "openrouter: unparsable stt response: ..."},
  };
  for (const AnswerCase& c : cases) check(openrouter::parse_stt_response(c.body), c);
  // Pins the length of the missing-text message literal used in the cases above.
  EXPECT_EQ(std::string_view("openrouter: stt response missing \"text\" field").size(), 45u);
}

TEST(OpenRouterAnswer, SyntaxErrorsNameLineAndColumn) {
  auto answer = openrouter::parse_response("{\"choices\": [\n  x]}");
  ASSERT_FALSE(answer.has_value());
  EXPECT_NE(answer.error().message.find("line 2, column 3"), std::string::npos) << answer.error().message;
}

// The expected results show the check ignores case and looks for a marker anywhere in the name,
// such as whisper, voxtral or transcribe. Non-ASCII letters before it do not stop a match, while
// "whisp-er" and the empty name do not match.
TEST(OpenRouterModels, TranscriptionModelsAndTheChatRefusal) {
  const std::pair<const char*, bool> models[] = {
      {"openai/whisper-large-v3", true}, {"OpenAI/Whisper-1", true},       {"mistralai/VOXTRAL-small", true},
      {"openai/gpt-4o-transcribe", true}, {"google/gemini-2.5-flash", false}, {"ÄÖÜ/WHISPER", true},
      {"", false},                        {"whisp-er", false},
  };
  for (const auto& [model, expected] : models) EXPECT_EQ(openrouter::is_transcription_model(model), expected) << model;
  // A refusal is recognised from the message inside a JSON error object. The same phrase as bare
  // text is not a refusal, and neither is an unrelated error.
  EXPECT_TRUE(openrouter::chat_endpoint_rejects_stt(
      R"({"error":{"message":"Model x cannot be used with the chat/completions endpoint."}})"));
  EXPECT_FALSE(openrouter::chat_endpoint_rejects_stt("Cannot be used with the chat/completions endpoint"));
  EXPECT_FALSE(openrouter::chat_endpoint_rejects_stt("model not found"));
}

// A scripted service: each endpoint answers with its status and body, and
// counts and keeps what it received.
class OpenRouterExchange : public ::testing::Test {
 protected:
  // Status and body are set by each test before a run. The hit count, the last request body and
  // its Content-Type are recorded by the handler.
  struct Endpoint {
    int status = 200;
    std::string body;
    int hits = 0;
    std::string received;
    std::string content_type;
  };

  // Each route handler captures its Endpoint by reference and locks the mutex, because requests
  // are served on the server's threads while the test thread reads the fields afterwards.
  void SetUp() override {
    auto serve = [this](std::string_view path, Endpoint& endpoint) {
      server.routes().Post(path.data(), [this, &endpoint](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex);
        ++endpoint.hits;
        endpoint.received = req.body;
        endpoint.content_type = req.get_header_value("Content-Type");
        res.status = endpoint.status;
        res.set_content(endpoint.body, "application/json");
      });
    };
    serve(openrouter::kChatPath, chat);
    serve(openrouter::kSttPath, stt);
    // Routes are registered before the server starts, so no request can arrive at an unrouted
    // path.
    server.start();
  }

  // Builds a fresh transcriber on every call, so nothing carries from one run to the next except
  // the endpoints' counters. The connection trusts only the test server's CA. Every run sends kWav
  // with the hint "Kubernetes" and the language "de", and blocks until the transcription
  // completes.
  providers::TranscriptionOutcome run(const std::string& model) {
    providers::cloud::Connection to;
    to.base_url = server.base_url();
    to.trusted_roots = server.ca_pem();
    openrouter::OpenRouterTranscriber transcriber(rt, "sk-or", model, to);
    providers::TranscriptionRequest request;
    request.wav = kWav;
    request.hints = "Kubernetes";
    request.language = "de";
    return runtime::block_on(rt, transcriber.transcribe(request));
  }

  runtime::Runtime rt{2, 2};
  test_support::HttpsServer server;
  std::mutex mutex;
  Endpoint chat, stt;
};

// Carries the phrase that makes the transcriber retry on the transcription endpoint.
const std::string kRefusal = R"({"error":{"message":"x cannot be used with the chat/completions endpoint"}})";

// The transcriber trims the returned text, so "\n hallo welt " becomes "hallo welt". The chat
// request must equal build_body for the same inputs, and the transcription endpoint is never
// touched.
TEST_F(OpenRouterExchange, ChatAnswerWithCost) {
  chat.body = R"({"choices":[{"message":{"content":"\n hallo welt "}}],"usage":{"cost":0.0012}})";
  auto outcome = run("google/gemini-2.5-flash");
  ASSERT_TRUE(outcome.has_value()) << outcome.error().display_text();
  EXPECT_EQ(outcome->text, "hallo welt");
  EXPECT_EQ(outcome->model, "google/gemini-2.5-flash");
  EXPECT_DOUBLE_EQ(outcome->cost_usd, 0.0012);
  EXPECT_EQ(chat.received, *openrouter::build_body("google/gemini-2.5-flash", kWavBase64, "Kubernetes", "de"));
  EXPECT_EQ(chat.content_type, "application/json");
  EXPECT_EQ(stt.hits, 0);
}

// A transcription model, matched here despite its capital W, skips chat entirely. The hints are
// not sent, and a reply without usage reports a cost of 0.0.
TEST_F(OpenRouterExchange, TranscriptionModelGoesStraightToTheSttEndpoint) {
  stt.body = R"({"text":" hallo "})";
  auto outcome = run("openai/Whisper-large-v3");
  ASSERT_TRUE(outcome.has_value()) << outcome.error().display_text();
  EXPECT_EQ(outcome->text, "hallo");
  EXPECT_EQ(outcome->cost_usd, 0.0);
  EXPECT_EQ(chat.hits, 0);
  EXPECT_EQ(stt.hits, 1);
  EXPECT_EQ(stt.received, *openrouter::build_stt_body("openai/Whisper-large-v3", kWavBase64, "de"));
}

// A 400 refusal from chat leads to exactly one transcription request. When that also refuses, the
// error shows only the first 200 characters of its body and nothing is tried again. The second run
// shows the switch is not remembered: a new transcriber asks chat first again.
TEST_F(OpenRouterExchange, RefusalSwitchesEndpointExactlyOnce) {
  chat.status = 400;
  chat.body = kRefusal;
  stt.status = 400;
  stt.body = kRefusal + std::string(300, 'x');
  auto outcome = run("some/audio-model");
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().display_text(), "openrouter 400 Bad Request: " + stt.body.substr(0, 200));
  EXPECT_EQ(chat.hits, 1);
  EXPECT_EQ(stt.hits, 1);

  stt.status = 200;
  stt.body = R"({"text":"ok","usage":{"cost":0.5}})";
  outcome = run("some/audio-model");
  ASSERT_TRUE(outcome.has_value()) << outcome.error().display_text();
  EXPECT_EQ(outcome->text, "ok");
  EXPECT_DOUBLE_EQ(outcome->cost_usd, 0.5);
  EXPECT_EQ(chat.hits, 2);
  EXPECT_EQ(stt.hits, 2);
}

// Only a 400 whose body carries the refusal phrase switches endpoints. A 401 becomes "invalid API
// key" and a 500 is reported as is, even with the refusal body, so the transcription endpoint is
// never hit across all three cases.
TEST_F(OpenRouterExchange, OtherChatFailuresEndAtOnce) {
  struct Case {
    int status;
    std::string body, message;
  };
  const Case cases[] = {
      {400, "model not found", "openrouter 400 Bad Request: model not found"},
      {401, kRefusal, "invalid API key"},
      {500, kRefusal, "openrouter 500 Internal Server Error: " + kRefusal},
  };
  for (const Case& c : cases) {
    chat.status = c.status;
    chat.body = c.body;
    auto outcome = run("google/gemini-2.5-flash");
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().display_text(), c.message);
  }
  EXPECT_EQ(stt.hits, 0);
}

}  // namespace
