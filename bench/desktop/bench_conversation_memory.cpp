// Memory of the web process over a long conversation in the real window: 200 chat turns in one
// conversation against the fake Ollama, typed into the composer, each answered with a reply of the
// usual kind (markdown with a list and a fenced code block). After turn 20 and
// after turn 200 the page is left idle until the web process's USS has stopped falling, and then its
// RSS and USS are read from /proc. WebKitGTK 4.1 offers no collection on request and the engine does
// not collect while the page is idle, so each reading also holds the garbage made since the engine's
// last collection: up to about 30 MB, which is why single readings scatter by several per cent.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fake_ollama.hpp"
#include "window_bench.hpp"

using namespace std::chrono_literals;
using namespace tolm;
using namespace tolm::bench;
namespace fs = std::filesystem;

namespace {

constexpr int kTurns = 200;
constexpr int kFirstMeasure = 20;
// Also read between them, so the figures show whether memory levels off or keeps growing.
constexpr int kCheckpoints[] = {kFirstMeasure, 50, 100, 150, kTurns};
constexpr double kTargetGrowthPercent = 10;
constexpr const char* kModel = "qwen2.5-coder:7b";

struct Memory {
  long rss_kb = 0;
  long uss_kb = 0;
};

std::optional<Memory> memory_of(pid_t pid) {
  const Rollup now = rollup(pid);
  const long rss = now.kb("Rss");
  if (rss == 0) return std::nullopt;
  return Memory{.rss_kb = rss, .uss_kb = now.kb("Private_Clean") + now.kb("Private_Dirty")};
}

// Reads the web process once its USS has not fallen for a while with the page idle.
Result<Memory> settled_memory(pid_t pid) {
  std::optional<Memory> lowest = memory_of(pid);
  if (!lowest) return fail("the web process is gone");
  auto last_drop = std::chrono::steady_clock::now();
  const auto limit = last_drop + 90s;
  while (std::chrono::steady_clock::now() - last_drop < 15s && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(250ms);
    auto now = memory_of(pid);
    if (!now) return fail("the web process is gone");
    if (now->uss_kb < lowest->uss_kb - 256) last_drop = std::chrono::steady_clock::now();
    if (now->uss_kb < lowest->uss_kb) lowest = now;
  }
  return *memory_of(pid);
}

struct Reading {
  int turn = 0;
  Memory memory;
  long elements = 0;
};

Result<long> dom_nodes(e2e::Session& s) {
  auto n = s.execute("return document.getElementsByTagName('*').length;");
  if (!n || !n->is_number()) return fail("cannot count the page's elements");
  return n->get<long>();
}

Result<std::vector<Reading>> measure(const fs::path& home) {
  tolm::fakes::FakeOllama ollama(json{{"models", json::array({kModel})}, {"after_chat", {{"content", kMarkdownReply}}}});
  if (!ollama.ok()) return fail("the fake Ollama did not start");
  auto window = TOLM_TRY(DrivenWindow::start(TOLM_DESKTOP_PATH, home, ollama.base_url()));
  TOLM_TRY(window->enter_without_account(home / "project", kModel));
  auto pid = web_process(window->program());
  if (!pid) return fail("no web process of this run found");

  std::vector<Reading> out;
  for (int n = 1; n <= kTurns; ++n) {
    if (auto r = window->chat_turn("Question " + std::to_string(n) + ": why does the build fail?", kReplyEnd); !r) {
      return fail("turn " + std::to_string(n) + ": " + r.error());
    }
    if (std::find(std::begin(kCheckpoints), std::end(kCheckpoints), n) != std::end(kCheckpoints)) {
      auto memory = settled_memory(*pid);
      if (!memory) return fail(memory.error());
      auto elements = dom_nodes(window->session());
      if (!elements) return fail(elements.error());
      out.push_back({n, *memory, *elements});
    }
  }
  (void)window->session().close();
  return out;
}

double percent(long from, long to) { return from > 0 ? 100.0 * static_cast<double>(to - from) / from : 0; }

}  // namespace

int main() {
  tolm::test::TempDir home;
  auto out = measure(home.path());
  if (!out) {
    std::fprintf(stderr, "bench_conversation_memory: %s\n", out.error().c_str());
    return 1;
  }
  std::printf("web process over %d chat turns in one conversation, markdown-and-code replies (measured idle, once USS settled):\n", kTurns);
  for (const Reading& r : *out) {
    std::printf("  after turn %3d: RSS %.1f MB, USS %.1f MB, %ld elements\n", r.turn, r.memory.rss_kb / 1024.0,
                r.memory.uss_kb / 1024.0, r.elements);
  }
  const Reading& early = out->front();
  const Reading& late = out->back();
  std::printf("  growth from turn %d to %d: RSS %+.1f %%, USS %+.1f %% (target under %.0f %%)\n", early.turn, late.turn,
              percent(early.memory.rss_kb, late.memory.rss_kb), percent(early.memory.uss_kb, late.memory.uss_kb),
              kTargetGrowthPercent);
  return 0;
}
