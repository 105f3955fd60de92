/*
 * Tests the Ollama chat client against FakeOllama, a local server that hands out queued replies
 * and records the requests it gets. A typical test queues replies, makes a client on the fake's
 * base URL, sends a chat, and then compares the reply or error, the recorded request bodies and
 * the pauses between attempts. Pauses stands in for the sleep function, so retries can be checked
 * without waiting. Tests that go through OLLAMA_HOST change the environment of the whole process,
 * so the variable must be set before the client or vision_chat reads it and cleared afterwards.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "fake_ollama.hpp"
#include "test_support.hpp"
#include "tolm/model/ollama_client.hpp"

using namespace tolm;
using namespace std::chrono_literals;
using tolm::fakes::FakeOllama;

namespace {

// Records the pauses instead of sleeping.
struct Pauses {
  // Requested pauses in milliseconds, in the order they were asked for; an empty list means that
  // no retry was paused for.
  std::vector<long> ms;
  // The callback captures this, so the Pauses object must stay in place and outlive the client
  // that uses it. The pause lengths are left at their defaults; only the sleeping is replaced.
  OllamaRetry retry() {
    return OllamaRetry{.sleep = [this](std::chrono::milliseconds d) { ms.push_back(static_cast<long>(d.count())); }};
  }
};

ChatMessage user(std::string text) { return ChatMessage{.role = "user", .content = std::move(text)}; }

// A reply whose tool-call arguments are a JSON string: the record reader refuses it.
const char* kStringArguments =
    R"({"model":"m","message":{"role":"assistant","content":"","tool_calls":[{"function":{"name":"read_file","arguments":"{\"path\":\"a\"}"}}]},"done":true})";

}  // namespace

TEST(OllamaBaseUrl, FromTheHostValue) {
  struct Case {
    std::optional<std::string> value;
    std::string expected;
  };
  const Case cases[] = {
      {std::nullopt, "http://127.0.0.1:11434"},
      {"", "http://127.0.0.1:11434"},
      {"   \t ", "http://127.0.0.1:11434"},
      {"\xff\xfe", "http://127.0.0.1:11434"},  // not UTF-8
      {"  https://models.example:8443/  ", "https://models.example:8443"},
      {"http://10.0.0.2:11434//", "http://10.0.0.2:11434"},
      {"gpu-box:11434", "http://gpu-box:11434"},
      {"\u00a0gpu-box:11434\n", "http://gpu-box:11434"},  // Unicode white space is trimmed too
      {"0.0.0.0", "http://0.0.0.0"},
      {"///", "http://"},
      {"https://h/base/", "https://h/base"},
  };
  for (const auto& c : cases) {
    // An unset variable and an empty one are separate inputs, nullopt and an empty view, although
    // both lead to the default address.
    auto got = c.value ? ollama_host_url(std::string_view(*c.value)) : ollama_host_url(std::nullopt);
    EXPECT_EQ(got, c.expected) << (c.value ? *c.value : "(unset)");
  }
}

TEST(OllamaBaseUrl, ClientReadsTheEnvironmentWhenMade) {
  FakeOllama fake;
  fake.push_text("pong");
  ::setenv("OLLAMA_HOST", ("  " + fake.base_url() + "/ ").c_str(), 1);
  // The variable is cleared right after construction, yet the chat below still reaches the fake,
  // so the client must have kept the address it read here.
  OllamaClient client(5s);
  ::unsetenv("OLLAMA_HOST");
  EXPECT_EQ(client.base_url(), fake.base_url());
  auto reply = client.chat("m", {user("ping")});
  ASSERT_TRUE(reply) << reply.error().text;
  EXPECT_EQ(*reply, "pong");
  ASSERT_EQ(fake.requests().size(), 1u);
  EXPECT_EQ(fake.requests()[0].path, "/api/chat");

  // Made after the variable was cleared, so it falls back to the default. No request is sent
  // through it, so no server is needed at that address.
  OllamaClient defaults(5s);
  EXPECT_EQ(defaults.base_url(), "http://127.0.0.1:11434");
}

// The whole body of a turn's request, byte for byte: message forms, escapes, images, tool calls
// with sorted arguments, and the tool payloads passed through.
TEST(OllamaChat, RequestBodyByteForByte) {
  FakeOllama fake;
  fake.push_text("done");
  OllamaClient client(fake.base_url(), 5s);

  // The members are deliberately out of order: path, content, options and, inside that, z before
  // a. The expected body has them sorted at both levels, while the array keeps its order.
  json args = json::parse(R"({"path":"src/main.rs","content":"fn main() {}\n","options":{"z":1,"a":[1,2.5,-3]}})");
  // Each message fills a different set of optional fields, and the expected body shows that empty
  // images, tool calls and name are left out. The control character \x01 ends its literal because
  // a hex escape would swallow any hex digits after it.
  std::vector<ChatMessage> messages{
      {.role = "system", .content = "You are Tolm."},
      {.role = "user", .content = "Look at this \"image\"\tplease\nthen fix \\ it — ünïcode /path\x01", .images = {"iVBORw0KGgo=", "R0lGODlh"}},
      {.role = "assistant", .content = "", .tool_calls = {ToolCall{ToolFunction{"write_file", args}}}},
      {.role = "tool", .content = "Wrote 13 bytes", .name = "write_file"},
  };
  std::vector<json> tools{json::parse(
      R"({"type":"function","function":{"name":"read_file","description":"Read a file","parameters":{"type":"object","properties":{"path":{"type":"string"}},"required":["path"]}}})")};

  auto reply = client.chat_message("qwen2.5-coder:7b", messages, tools);
  ASSERT_TRUE(reply) << reply.error().text;
  EXPECT_EQ(reply->message.content, "done");

  const std::string expected =
      R"({"model":"qwen2.5-coder:7b","messages":[)"
      R"({"role":"system","content":"You are Tolm."},)"
      R"({"role":"user","content":"Look at this \"image\"\tplease\nthen fix \\ it — ünïcode /path\u0001","images":["iVBORw0KGgo=","R0lGODlh"]},)"
      R"({"role":"assistant","content":"","tool_calls":[{"function":{"name":"write_file","arguments":{"content":"fn main() {}\n","options":{"a":[1,2.5,-3],"z":1},"path":"src/main.rs"}}}]},)"
      R"({"role":"tool","content":"Wrote 13 bytes","name":"write_file"}],)"
      R"("stream":false,)"
      R"("tools":[{"function":{"description":"Read a file","name":"read_file","parameters":{"properties":{"path":{"type":"string"}},"required":["path"],"type":"object"}},"type":"function"}]})";
  auto sent = fake.chat_requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, expected);
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
}

TEST(OllamaChat, ToolsKeyOnlyWhenAListIsGiven) {
  FakeOllama fake;
  for (int i = 0; i < 4; ++i) fake.push_text("ok");
  OllamaClient client(fake.base_url(), 5s);
  // An empty list is still a list, so "tools":[] is sent; the chat call below gives no list and
  // the key is absent.
  ASSERT_TRUE(client.chat_message("m", {user("a")}, std::vector<json>{}));
  ASSERT_TRUE(client.chat("m", {user("b")}));
  // A system prompt of white space alone produces no system message, while the next call's prompt
  // is sent with its outer spaces intact.
  ASSERT_TRUE(client.prompt("m", "c", "   "));
  ASSERT_TRUE(client.prompt("m", "d", "  Be brief. "));
  auto sent = fake.chat_requests();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].body, R"({"model":"m","messages":[{"role":"user","content":"a"}],"stream":false,"tools":[]})");
  EXPECT_EQ(sent[1].body, R"({"model":"m","messages":[{"role":"user","content":"b"}],"stream":false})");
  EXPECT_EQ(sent[2].body, R"({"model":"m","messages":[{"role":"user","content":"c"}],"stream":false})");
  EXPECT_EQ(sent[3].body,
            R"({"model":"m","messages":[{"role":"system","content":"  Be brief. "},{"role":"user","content":"d"}],"stream":false})");
}

TEST(OllamaChat, ReplyToolCallsAreRead) {
  FakeOllama fake;
  // The reply carries both text and a tool call, so the checks below show that reading one does
  // not drop the other.
  fake.push_tool_calls(json::array({fakes::tool_call("run_command", {{"command", "ls"}})}), "let me look");
  OllamaClient client(fake.base_url(), 5s);
  auto reply = client.chat_message("m", {user("list")}, std::vector<json>{});
  ASSERT_TRUE(reply) << reply.error().text;
  EXPECT_EQ(reply->message.role, "assistant");
  EXPECT_EQ(reply->message.content, "let me look");
  ASSERT_EQ(reply->message.tool_calls.size(), 1u);
  EXPECT_EQ(reply->message.tool_calls[0].function.name, "run_command");
  EXPECT_EQ(reply->message.tool_calls[0].function.arguments, json({{"command", "ls"}}));
}

// Every failure kind is retried alike: up to three attempts with pauses of 1 s and 2 s; the last
// attempt's error is the answer.
TEST(OllamaChat, AttemptsAndTheirTexts) {
  struct Case {
    std::string name;
    // Replies are served in this order, one per request. A reply may be queued that the client is
    // expected not to ask for.
    std::vector<json> replies;
    bool ok;
    std::vector<long> pauses;
    std::size_t requests;
    std::optional<long> status;
    std::string error;  // "{url}" stands for the chat URL
  };
  // In each row the request count is one more than the number of pauses, since a pause only comes
  // between two attempts. In "missing model after a failure" the 500 costs one pause of 1000 ms,
  // then the 404 ends the call as request 2 and its text is the one reported.
  const std::vector<Case> cases{
      {"first answer", {{{"content", "hi"}}}, true, {}, 1, std::nullopt, ""},
      {"two failures then an answer",
       {{{"status", 500}, {"error", "boom"}}, {{"status", 503}, {"error", "busy"}}, {{"content", "hi"}}},
       true, {1000, 2000}, 3, std::nullopt, ""},
      {"unreadable then an answer", {{{"raw", "not json"}}, {{"content", "hi"}}}, true, {1000}, 2, std::nullopt, ""},
      // A missing model is answered at once; the reply queued behind it is never asked for.
      {"missing model",
       {{{"status", 404}, {"error", "model \"m\" not found, try pulling it first"}}, {{"content", "hi"}}},
       false, {}, 1, 404,
       "server answered 404 Not Found for url ({url}): model \"m\" not found, try pulling it first"},
      {"missing model after a failure",
       {{{"status", 500}, {"error", "boom"}}, {{"status", 404}, {"error", "model \"m\" not found"}},
        {{"content", "hi"}}},
       false, {1000}, 2, 404, "server answered 404 Not Found for url ({url}): model \"m\" not found"},
      {"error status with a plain body",
       {{{"status", 502}, {"raw", "upstream gone"}}, {{"status", 502}, {"raw", "upstream gone"}},
        {{"status", 502}, {"raw", "upstream gone"}}},
       false, {1000, 2000}, 3, 502, "server answered 502 Bad Gateway for url ({url}): upstream gone"},
      {"arguments as a string",
       {{{"raw", kStringArguments}}, {{"raw", kStringArguments}}, {{"raw", kStringArguments}}},
       false, {1000, 2000}, 3, std::nullopt,
       R"(error decoding response body: invalid type: string "{\"path\":\"a\"}", expected a map)"},
      {"no message",
       {{{"raw", R"({"done":true})"}}, {{"raw", R"({"done":true})"}}, {{"raw", R"({"done":true})"}}},
       false, {1000, 2000}, 3, std::nullopt, "error decoding response body: missing field `message`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeOllama fake;
    for (const auto& r : c.replies) fake.push_reply(r);
    // Declared before the client, so it is destroyed after it and the captured pointer stays
    // valid.
    Pauses pauses;
    OllamaClient client(fake.base_url(), 5s, pauses.retry());
    auto reply = client.chat("m", {user("hello")});
    EXPECT_EQ(reply.has_value(), c.ok);
    EXPECT_EQ(pauses.ms, c.pauses);
    EXPECT_EQ(fake.chat_requests().size(), c.requests);
    if (c.ok) {
      ASSERT_TRUE(reply);
      EXPECT_EQ(*reply, "hi");
    } else {
      ASSERT_FALSE(reply);
      // A status is present only when the server answered with an error status; a body that could
      // not be decoded leaves it empty.
      EXPECT_EQ(reply.error().status, c.status);
      std::string expected = c.error;
      // The fake's address is known only once it runs, so the five characters of the placeholder
      // are replaced here.
      if (auto at = expected.find("{url}"); at != std::string::npos)
        expected.replace(at, 5, fake.base_url() + "/api/chat");
      EXPECT_EQ(reply.error().text, expected);
    }
  }
}

TEST(OllamaChat, UnreachableServerIsRetriedAndReported) {
  int port = 0;
  {
    FakeOllama closed;  // take a free port, then let it go
    port = closed.port();
  }
  Pauses pauses;
  std::string url = "http://127.0.0.1:" + std::to_string(port);
  OllamaClient client(url, 5s, pauses.retry());
  auto reply = client.chat("m", {user("hello")});
  ASSERT_FALSE(reply);
  // No HTTP answer arrived, so there is no status to report.
  EXPECT_FALSE(reply.error().status);
  // The address and the hint first, the transport's text after them.
  EXPECT_TRUE(reply.error().text.starts_with("Could not reach Ollama at " + url +
                                             ". Is the Ollama server running (`ollama serve`)? (error sending "
                                             "request for url (" + url + "/api/chat)"))
      << reply.error().text;
  EXPECT_EQ(pauses.ms, (std::vector<long>{1000, 2000}));
}

TEST(OllamaChat, TimeLimitCoversTheWholeRequest) {
  FakeOllama fake;
  fake.push_reply({{"content", "late"}, {"delay_ms", 700}});
  // An empty pause list means no retries, so the single attempt's timeout is the result and no
  // pause adds to the measured time.
  OllamaClient client(fake.base_url(), 100ms, OllamaRetry{.pauses = {}});
  auto start = std::chrono::steady_clock::now();
  auto reply = client.chat("m", {user("hello")});
  ASSERT_FALSE(reply);
  // The reply is held back for 700 ms, so returning within 650 ms shows that the 100 ms limit
  // ended the call rather than the late answer.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 650ms);
  // The first letter is left out so that both "Timed out" and "timed out" match.
  EXPECT_NE(reply.error().text.find("imed out"), std::string::npos) << reply.error().text;
}

// The one test that really sleeps: the default pauses are 1 s and 2 s.
TEST(OllamaChat, DefaultPausesAreOneAndTwoSeconds) {
  FakeOllama fake;
  fake.push_error(500, "a");
  fake.push_error(500, "b");
  fake.push_text("third time");
  // No retry argument is given, so the real sleep and the default pauses are used.
  OllamaClient client(fake.base_url(), 5s);
  auto start = std::chrono::steady_clock::now();
  auto reply = client.chat("m", {user("hello")});
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(reply) << reply.error().text;
  EXPECT_EQ(*reply, "third time");
  // Two failures cost 1 s + 2 s before the third attempt. The upper bound is loose to allow for a
  // slow machine.
  EXPECT_GE(took, 3s);
  EXPECT_LT(took, 10s);
}

TEST(ChatResponseRead, FormsAndFaults) {
  struct Case {
    std::string body;
    std::string error;  // empty: accepted with content "x"
  };
  // Both records may also be written as arrays with their fields by position, so
  // [["assistant","x"]] is a response whose message has role "assistant" and content "x". An empty
  // array fails on its length, not on a missing field.
  const Case cases[] = {
      {R"({"model":"m","created_at":"t","message":{"role":"assistant","content":"x"},"done":true,"eval_count":3})", ""},
      {R"([{"role":"assistant","content":"x"}])", ""},
      {R"([["assistant","x"]])", ""},
      {R"({"done":true})", "missing field `message`"},
      {R"({"message":{"role":"assistant","content":"x"},"message":{"role":"assistant","content":"y"}})",
       "duplicate field `message`"},
      {R"({"message":{"role":"assistant"}})", "missing field `content`"},
      {R"([])", "invalid length 0, expected struct ChatResponse with 1 element"},
      {R"("x")", R"(invalid type: string "x", expected struct ChatResponse)"},
      {R"(null)", "invalid type: null, expected struct ChatResponse"},
  };
  for (const auto& c : cases) {
    auto r = parse_chat_response(c.body);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.body << ": " << r.error();
      EXPECT_EQ(r->message.content, "x");
    } else {
      ASSERT_FALSE(r) << c.body;
      EXPECT_EQ(r.error(), c.error) << c.body;
    }
  }
}

TEST(VisionChat, SendsOneUserMessageWithImages) {
  FakeOllama fake;
  fake.push_text("A red square.");
  ::setenv("OLLAMA_HOST", fake.base_url().c_str(), 1);
  // vision_chat takes no address, so the fake is reached through OLLAMA_HOST. The variable is
  // cleared before the first ASSERT, which would otherwise return early and leave it set for later
  // tests.
  auto r = vision_chat("qwen2.5vl:7b", "Describe this image.", {"aW1n"});
  ::unsetenv("OLLAMA_HOST");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "A red square.");
  ASSERT_EQ(fake.chat_requests().size(), 1u);
  EXPECT_EQ(fake.chat_requests()[0].body,
            R"({"model":"qwen2.5vl:7b","messages":[{"role":"user","content":"Describe this image.","images":["aW1n"]}],"stream":false})");
}

TEST(VisionChat, ErrorTexts) {
  struct Case {
    int status;
    std::string body_error;
    std::string expected;  // "{url}" stands for the chat URL
    std::size_t requests;
  };
  const Case cases[] = {
      {404, "model \"llava:7b\" not found, try pulling it first",
       "Vision model `llava:7b` is not installed in Ollama. Pull it first: `ollama pull llava:7b`. Or pick another "
       "vision model in Settings → Models → Vision model (e.g. moondream:1.8b, qwen2.5vl:7b, llama3.2-vision:11b).",
       1},
      // A 404 is recognised by the status, not by the digits somewhere in a text.
      {500, "cannot load layer 404",
       "vision call failed: server answered 500 Internal Server Error for url ({url}): cannot load layer 404",
       3},
  };
  for (const auto& c : cases) {
    FakeOllama fake;
    // Three replies cover the longest run of attempts; the 404 case uses only the first.
    for (int i = 0; i < 3; ++i) fake.push_error(c.status, c.body_error);
    ::setenv("OLLAMA_HOST", fake.base_url().c_str(), 1);
    // The recorded pauses are not compared here; they keep the 500 case from really sleeping for 3
    // s.
    Pauses pauses;
    auto r = vision_chat("llava:7b", "Describe.", {}, pauses.retry());
    ::unsetenv("OLLAMA_HOST");
    ASSERT_FALSE(r);
    std::string expected = c.expected;
    if (auto at = expected.find("{url}"); at != std::string::npos) expected.replace(at, 5, fake.base_url() + "/api/chat");
    EXPECT_EQ(r.error(), expected);
    // The 404 is final after one request, while the 500 uses up the three attempts even though its
    // text contains 404.
    EXPECT_EQ(fake.chat_requests().size(), c.requests);
  }
}
