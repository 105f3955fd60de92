// 1,000 sequential tools/call of server-everything's echo tool through our MCP client, beside the same
// calls made by the official TypeScript SDK client (bench/mcp_sdk_echo.cjs). Both report the wall time
// of one call; start-up and handshake are left out on both sides.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "tolm/base/json.hpp"
#include "tolm/common/child_process.hpp"
#include "tolm/mcp/mcp_manager.hpp"

namespace {

constexpr int kCalls = 1000;
// The source tree, from this file's own place in it.
const std::string kRoot = std::filesystem::path(__FILE__).parent_path().parent_path().string();
const std::string kTests = kRoot + "/tests";

void BM_TolmClientEcho(benchmark::State& state) {
  auto manager = tolm::make_mcp_manager();
  auto connected = manager->connect(
      "everything", "node", {kTests + "/node_modules/@modelcontextprotocol/server-everything/dist/index.js", "stdio"},
      tolm::json::object());
  if (!connected) {
    state.SkipWithError(connected.error().c_str());
    return;
  }
  int i = 0;
  for (auto _ : state) {
    std::string message = "ping " + std::to_string(i++);
    auto text = manager->call_tool("mcp__everything__echo", tolm::json{{"message", message}});
    if (!text || *text != "Echo: " + message) {
      state.SkipWithError(text ? "unexpected answer" : text.error().c_str());
      break;
    }
  }
}
BENCHMARK(BM_TolmClientEcho)->Iterations(kCalls)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_SdkClientEcho(benchmark::State& state) {
  for (auto _ : state) {
    auto run = tolm::run_child(tolm::ChildSpec{
        .argv = {"node", kRoot + "/bench/mcp_sdk_echo.cjs", kTests, std::to_string(kCalls)}});
    if (!run || run->exit_code != 0) {
      state.SkipWithError(run ? run->err.text().c_str() : run.error().c_str());
      return;
    }
    auto report = tolm::parse_json(run->out.text());
    if (!report || !report->contains("seconds")) {
      state.SkipWithError("no report from the SDK script");
      return;
    }
    // One iteration stands for all the calls: its time is the time of one call.
    state.SetIterationTime((*report)["seconds"].get<double>() / kCalls);
  }
  state.counters["calls"] = kCalls;
}
BENCHMARK(BM_SdkClientEcho)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
