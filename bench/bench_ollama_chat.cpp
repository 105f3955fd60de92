// One chat request to the fake Ollama server on loopback: our client (body written, sent, reply read)
// side by side with one in-process libcurl request sending the same body to the same server (the
// floor: a process start of the curl program would measure the start, not the request).
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdio>

#include "fake_ollama.hpp"
#include "tolm/model/ollama_client.hpp"
#include "paired_runs.hpp"

using namespace tolm;

namespace {

// A turn-sized request: 24 messages with a tool call every few, and 20 tool payloads.
struct Request {
  std::vector<ChatMessage> messages;
  std::vector<json> tools;
  Request() {
    messages.push_back({.role = "system", .content = std::string(2000, 's')});
    for (int i = 0; i < 23; ++i) {
      ChatMessage m{.role = i % 3 == 0 ? "user" : (i % 3 == 1 ? "assistant" : "tool"), .content = std::string(400, 'c')};
      if (m.role == "assistant")
        m.tool_calls.push_back(ToolCall{ToolFunction{"read_file", json{{"path", "src/file" + std::to_string(i) + ".rs"}}}});
      if (m.role == "tool") m.name = "read_file";
      messages.push_back(std::move(m));
    }
    for (int i = 0; i < 20; ++i)
      tools.push_back(json{{"type", "function"},
                           {"function",
                            {{"name", "tool_" + std::to_string(i)},
                             {"description", std::string(200, 'd')},
                             {"parameters", {{"type", "object"}, {"properties", {{"path", {{"type", "string"}}}}}, {"required", {"path"}}}}}}});
  }
};

fakes::FakeOllama& server() {
  static fakes::FakeOllama fake(json{{"after_chat", {{"content", "Done."}}}});
  return fake;
}

const Request& request() {
  static Request r;
  return r;
}

size_t discard(char*, size_t size, size_t n, void*) { return size * n; }

// The same request with libcurl and nothing else: a fresh handle, the same headers and body.
void plain_libcurl(const std::string& url, const std::string& body) {
  CURL* h = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard);
  curl_easy_perform(h);
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
}

void BM_OurClient(benchmark::State& state) {
  OllamaClient client(server().base_url(), std::chrono::seconds(10), OllamaRetry{.pauses = {}});
  for (auto _ : state) {
    auto reply = client.chat_message("qwen2.5-coder:7b", request().messages, request().tools);
    if (!reply) state.SkipWithError(reply.error().text.c_str());
    benchmark::DoNotOptimize(reply);
  }
}

void BM_PlainLibcurl(benchmark::State& state) {
  const std::string body = chat_request_body("qwen2.5-coder:7b", request().messages, request().tools);
  const std::string url = server().base_url() + "/api/chat";
  for (auto _ : state) plain_libcurl(url, body);
}

// The parts of our client that are not the transfer.
void BM_RequestBody(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(chat_request_body("qwen2.5-coder:7b", request().messages, request().tools));
}

void BM_ReplyRead(benchmark::State& state) {
  const std::string reply =
      R"({"model":"qwen2.5-coder:7b","created_at":"2026-01-01T00:00:00Z","message":{"role":"assistant","content":"Done.","tool_calls":[{"function":{"name":"read_file","arguments":{"path":"src/main.rs"}}}]},"done_reason":"stop","done":true,"total_duration":1200000,"eval_count":8})";
  for (auto _ : state) benchmark::DoNotOptimize(parse_chat_response(reply));
}

BENCHMARK(BM_RequestBody)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReplyRead)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OurClient)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_PlainLibcurl)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

// Paired rounds of n requests each, ours and the floor alternating so that drift hits both alike.
void side_by_side() {
  OllamaClient client(server().base_url(), std::chrono::seconds(10), OllamaRetry{.pauses = {}});
  const std::string body = chat_request_body("qwen2.5-coder:7b", request().messages, request().tools);
  const std::string url = server().base_url() + "/api/chat";
  const int per_round = 50;
  auto figures = bench::run_paired(
      [&] {
        for (int i = 0; i < per_round; ++i) plain_libcurl(url, body);
      },
      [&] {
        for (int i = 0; i < per_round; ++i)
          benchmark::DoNotOptimize(client.chat_message("qwen2.5-coder:7b", request().messages, request().tools));
      },
      21);
  bench::print_header("chat request against its floor");
  bench::print_row("one chat request, body written and reply read", "libcurl request", figures.floor_ms * 1000 / per_round,
                   figures.ours_ms * 1000 / per_round, "us", 1.1);
  std::printf("  (body %zu bytes; the difference is writing the JSON body and reading the reply)\n", body.size());
}

}  // namespace

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  side_by_side();
  return 0;
}
