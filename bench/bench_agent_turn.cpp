// Also: recovering the tool calls written into one large reply whose objects nest deeply.
//
// One agent turn of 8 rounds, each with one cheap tool call (read_file of a small file with a "limit",
// so the read cache never answers), against the fake-ollama program answering at once, over
// conversations of 50, 100 and 200 messages. The figure is the time per round spent in Tolm: the
// turn's wall time minus a baseline of the same 8 request bodies sent straight to the fake (its
// serving time and the loopback transfer).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tolm/agent/agent_loop.hpp"
#include "tolm/agent/tool_call_recovery.hpp"
#include "tolm/common/child_process.hpp"
#include "tolm/common/http_client.hpp"
#include "tolm/dispatch/tool_catalogue.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tolm;
using Clock = std::chrono::steady_clock;

struct FakeProgram {
  SpawnedChild child;
  std::string base_url;
  fs::path dir;

  FakeProgram() {
    char pattern[] = "/tmp/tolm-bench-turn-XXXXXX";
    dir = ::mkdtemp(pattern);
    std::ofstream(dir / "small.txt") << "one\ntwo\nthree\n";
    json script = {{"after_chat",
                     {{"tool_calls", json::array({{{"function",
                                                    {{"name", "read_file"},
                                                     {"arguments", {{"path", (dir / "small.txt").string()}, {"limit", 2}}}}}}})}}}};
    std::ofstream(dir / "script.json") << script.dump();
    fs::path program = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "tests/fakes/fake-ollama";
    auto spawned = spawn_child(ChildSpec{.argv = {program.string(), (dir / "script.json").string()},
                                         .input = ChildInput::null});
    if (!spawned) return;
    child = std::move(*spawned);
    std::string line;
    char c;
    while (::read(child.stdout_fd.get(), &c, 1) == 1 && c != '\n') line += c;
    if (!line.empty()) base_url = "http://127.0.0.1:" + line;
  }
  ~FakeProgram() {
    if (child.process) {
      ::kill(child.process.pid(), SIGTERM);
      child.process.wait();
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

FakeProgram& fake() {
  static FakeProgram program;
  return program;
}

// Questions, answers with tool calls and their results, about 100 bytes each, so that 200 messages
// stay under the compaction threshold.
std::vector<ChatMessage> conversation(int count) {
  std::vector<ChatMessage> messages;
  for (int i = 0; i < count; ++i) {
    ChatMessage m;
    switch (i % 4) {
      case 0: m = {.role = "user", .content = "Why does src/module_" + std::to_string(i) + ".cpp fail to build? Please check it."}; break;
      case 1:
        m = {.role = "assistant", .content = "Let me read it."};
        m.tool_calls.push_back(ToolCall{ToolFunction{"read_file", json{{"path", "src/module_" + std::to_string(i) + ".cpp"}}}});
        break;
      case 2: m = {.role = "tool", .content = "   1: #include <vector>\n   2: int main() { return missing(); }", .name = "read_file"}; break;
      default: m = {.role = "assistant", .content = "The function missing() is not declared; add its header and rebuild."};
    }
    messages.push_back(std::move(m));
  }
  return messages;
}

void BM_AgentTurnEightRounds(benchmark::State& state) {
  FakeProgram& f = fake();
  if (f.base_url.empty()) {
    state.SkipWithError("fake-ollama did not start");
    return;
  }
  const std::vector<ChatMessage> start = conversation(static_cast<int>(state.range(0)));
  const OllamaClient client(f.base_url, std::chrono::seconds(600));
  AppConfig config;
  std::vector<json> offer = without_desktop_tools(all_tool_payloads());
  double tolm_seconds = 0, baseline_seconds = 0;
  std::size_t rounds = 0;

  for (auto _ : state) {
    std::vector<ChatMessage> messages = start;
    auto t0 = Clock::now();
    auto run = run_agent_turns(client, "qwen2.5-coder:7b", std::move(messages), config, f.dir);
    auto t1 = Clock::now();
    if (run.stop != TurnStop::round_cap || run.messages.size() != start.size() + 16) {
      state.SkipWithError("the turn did not run 8 rounds");
      return;
    }
    // The same request bodies, sent without the loop: what the fake and the loopback cost.
    std::vector<std::string> bodies;
    for (std::size_t r = 0; r < kMaxToolRounds; ++r) {
      std::vector<ChatMessage> sent(run.messages.begin(), run.messages.begin() + static_cast<long>(start.size() + 2 * r));
      bodies.push_back(chat_request_body("qwen2.5-coder:7b", sent, offer));
    }
    auto t2 = Clock::now();
    for (const auto& body : bodies) {
      auto answer = http_send(HttpRequest{.method = "POST",
                                          .url = f.base_url + "/api/chat",
                                          .headers = {{"Content-Type", "application/json"}},
                                          .body = body,
                                          .timeout = std::chrono::seconds(60)});
      benchmark::DoNotOptimize(answer);
    }
    auto t3 = Clock::now();
    double turn = std::chrono::duration<double>(t1 - t0).count();
    double baseline = std::chrono::duration<double>(t3 - t2).count();
    tolm_seconds += turn - baseline;
    baseline_seconds += baseline;
    rounds += kMaxToolRounds;
    state.SetIterationTime(std::max(turn - baseline, 0.0));
  }
  state.counters["tolm_ms_per_round"] = tolm_seconds * 1000 / static_cast<double>(rounds);
  state.counters["fake_ms_per_round"] = baseline_seconds * 1000 / static_cast<double>(rounds);
}
BENCHMARK(BM_AgentTurnEightRounds)->Arg(50)->Arg(100)->Arg(200)->UseManualTime()->Unit(benchmark::kMillisecond);

// A reply of state.range(0) MB whose call objects nest state.range(1) levels deep, each level a call
// whose arguments are the next, with an equal share of text. It is one call (what lies inside a call is
// its arguments), and reading it should cost about one parse of the reply, however deep it nests.
void BM_RecoverCallsFromDeepReply(benchmark::State& state) {
  const std::size_t bytes = static_cast<std::size_t>(state.range(0)) << 20;
  const auto levels = static_cast<std::size_t>(state.range(1));
  const std::string pad(bytes / levels, 'x');
  std::string reply = "Calling it now: ";
  for (std::size_t level = 0; level < levels; ++level)
    reply += R"({"name":"write_file","level":)" + std::to_string(level) + R"(,"pad":")" + pad + R"(","arguments":)";
  reply += R"({"name":"git","arguments":{"args":"status"}})";
  for (std::size_t level = 0; level < levels; ++level) reply += "}";
  const std::vector<std::string> names(RECOVERABLE_BUILTIN_TOOL_NAMES.begin(), RECOVERABLE_BUILTIN_TOOL_NAMES.end());

  // The yardstick: reading the call object once with the JSON reader.
  auto p0 = Clock::now();
  auto once = parse_json(std::string_view(reply).substr(reply.find('{')));
  state.counters["one_parse_ms"] = std::chrono::duration<double, std::milli>(Clock::now() - p0).count();
  if (!once) {
    state.SkipWithError("the reply does not parse");
    return;
  }

  for (auto _ : state) {
    auto calls = parse_tool_calls_from_text(reply, names);
    if (calls.size() != 1) {
      state.SkipWithError("the outermost call alone was not found");
      return;
    }
    benchmark::DoNotOptimize(calls);
  }
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_mb"] = static_cast<double>(usage.ru_maxrss) / 1024;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reply.size()));
}
BENCHMARK(BM_RecoverCallsFromDeepReply)->Args({20, 120})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
