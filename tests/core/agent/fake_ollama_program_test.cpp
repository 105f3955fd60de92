// The fake-ollama program that end-to-end tests start: script file in, port out, documented forms.
#include <gtest/gtest.h>

#include <chrono>

#include "fake_ollama_program.hpp"
#include "test_support.hpp"
#include "tolm/base/json.hpp"
#include "tolm/common/http_client.hpp"

using namespace tolm;
using namespace std::chrono_literals;

namespace {

using test::FakeOllamaProgram;

json body_of(const std::expected<HttpResponse, HttpFailure>& r) {
  return r ? parse_json(r->body).value_or(json()) : json();
}

}  // namespace

TEST(FakeOllamaProgram, ServesTheScript) {
  auto script = test::home() / "script.json";
  auto record = test::home() / "requests.jsonl";
  test::write_all(script, R"({
    "chat": [
      {"content": "", "tool_calls": [{"function": {"name": "write_file", "arguments": {"path": "a.txt", "content": "hi"}}}]},
      {"status": 404, "error": "model \"nope\" not found, try pulling it first"},
      {"content": "streamed"}
    ],
    "models": ["qwen2.5-coder:7b", {"name": "llava:7b", "size": 123}],
    "pull": {"lines": [{"status": "pulling manifest"}, {"status": "pulling abc", "digest": "sha256:abc", "total": 10, "completed": 5}, {"status": "success"}]}
  })");
  FakeOllamaProgram fake(script, record);
  ASSERT_GT(fake.port(), 0);

  auto chat = [&](const std::string& body) {
    return http_send({.method = "POST", .url = fake.url("/api/chat"), .body = body, .timeout = 5s});
  };
  auto first = chat(R"({"model":"qwen2.5-coder:7b","messages":[{"role":"user","content":"go"}],"stream":false})");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200);
  json reply = body_of(first);
  EXPECT_EQ(reply["model"], "qwen2.5-coder:7b");
  EXPECT_EQ(reply["done"], true);
  EXPECT_EQ(reply["message"]["role"], "assistant");
  EXPECT_EQ(reply["message"]["tool_calls"][0]["function"]["name"], "write_file");
  EXPECT_EQ(reply["message"]["tool_calls"][0]["function"]["arguments"], json({{"path", "a.txt"}, {"content", "hi"}}));

  auto second = chat(R"({"model":"nope","messages":[],"stream":false})");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->status, 404);
  EXPECT_EQ(body_of(second), json({{"error", "model \"nope\" not found, try pulling it first"}}));

  // Without "stream": false the answer is NDJSON, the last object done.
  auto third = chat(R"({"model":"m","messages":[]})");
  ASSERT_TRUE(third);
  EXPECT_EQ(third->header("content-type"), "application/x-ndjson");
  std::vector<json> chunks;
  for (std::size_t at = 0, nl; (nl = third->body.find('\n', at)) != std::string::npos; at = nl + 1)
    chunks.push_back(parse_json(std::string_view(third->body).substr(at, nl - at)).value_or(json()));
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0]["message"]["content"], "streamed");
  EXPECT_EQ(chunks[0]["done"], false);
  EXPECT_EQ(chunks[1]["done"], true);

  auto tags = http_send({.url = fake.url("/api/tags"), .timeout = 5s});
  ASSERT_TRUE(tags);
  json models = body_of(tags)["models"];
  ASSERT_EQ(models.size(), 2u);
  EXPECT_EQ(models[0]["name"], "qwen2.5-coder:7b");
  EXPECT_EQ(models[1]["size"], 123);
  EXPECT_TRUE(models[1]["details"].contains("family"));

  std::vector<std::string> lines;
  std::string pending;
  auto pull = http_send({.method = "POST", .url = fake.url("/api/pull"), .body = R"({"model":"llama3.2:3b"})",
                         .timeout = 5s, .on_body = [&](std::string_view piece) {
                           pending += piece;
                           for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1))
                             lines.push_back(pending.substr(0, nl));
                           return true;
                         }});
  ASSERT_TRUE(pull);
  EXPECT_EQ(lines, (std::vector<std::string>{R"({"status":"pulling manifest"})",
                                             R"({"status":"pulling abc","digest":"sha256:abc","total":10,"completed":5})",
                                             R"({"status":"success"})"}));
  // A successful pull makes the model listed.
  EXPECT_EQ(body_of(http_send({.url = fake.url("/api/tags"), .timeout = 5s}))["models"].size(), 3u);

  EXPECT_EQ(fake.terminate(), 0);
  std::string recorded = test::read_all(record);
  EXPECT_EQ(std::count(recorded.begin(), recorded.end(), '\n'), 6);
  EXPECT_NE(recorded.find(R"({"method":"POST","path":"/api/pull","body":"{\"model\":\"llama3.2:3b\"}"})"), std::string::npos);
}

TEST(FakeOllamaProgram, DefaultPullProgressAndUsedUpScript) {
  auto script = test::home() / "script.json";
  test::write_all(script, R"({"chat": []})");
  FakeOllamaProgram fake(script, test::home() / "r.jsonl");
  ASSERT_GT(fake.port(), 0);
  auto pull = http_send({.method = "POST", .url = fake.url("/api/pull"), .body = R"({"model":"m","stream":false})", .timeout = 5s});
  ASSERT_TRUE(pull);
  EXPECT_EQ(body_of(pull), json({{"status", "success"}}));
  auto streamed = http_send({.method = "POST", .url = fake.url("/api/pull"), .body = R"({"model":"m"})", .timeout = 5s});
  ASSERT_TRUE(streamed);
  EXPECT_TRUE(streamed->body.starts_with("{\"status\":\"pulling manifest\"}\n"));
  EXPECT_NE(streamed->body.find("\"completed\""), std::string::npos);
  EXPECT_TRUE(streamed->body.ends_with("{\"status\":\"success\"}\n"));
  auto chat = http_send({.method = "POST", .url = fake.url("/api/chat"), .body = R"({"model":"m","messages":[],"stream":false})", .timeout = 5s});
  ASSERT_TRUE(chat);
  EXPECT_EQ(chat->status, 500);
  EXPECT_EQ(fake.terminate(), 0);
}
