// Memory of the web process over a long conversation in the real window: 200 short chat turns in one
// conversation against the fake Ollama, typed into the composer. After turn 20 and
// after turn 200 the page is left idle until the web process's USS has stopped falling, and then its
// RSS and USS are read from /proc. WebKitGTK 4.1 offers no collection on request and the engine does
// not collect while the page is idle, so each reading also holds the garbage made since the engine's
// last collection: up to about 30 MB, which is why single readings scatter by several per cent.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e.hpp"
#include "fake_ollama.hpp"

using namespace std::chrono_literals;
using namespace tolm;
using namespace tolm::e2e;
namespace fs = std::filesystem;

namespace {

constexpr int kTurns = 200;
constexpr int kFirstMeasure = 20;
// Also read between them, so the figures show whether memory levels off or keeps growing.
constexpr int kCheckpoints[] = {kFirstMeasure, 50, 100, 150, kTurns};
constexpr double kTargetGrowthPercent = 10;

struct Memory {
  long rss_kb = 0;
  long uss_kb = 0;
};

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A "Name:   123 kB" line of smaps_rollup (its first line is the address range).
long field_kb(const std::string& text, const std::string& name) {
  auto at = text.find("\n" + name + ":");
  if (at == std::string::npos) return 0;
  return std::strtol(text.c_str() + at + name.size() + 2, nullptr, 10);
}

std::optional<Memory> memory_of(pid_t pid) {
  std::string rollup = read_text("/proc/" + std::to_string(pid) + "/smaps_rollup");
  if (rollup.empty()) return std::nullopt;
  return Memory{.rss_kb = field_kb(rollup, "Rss"),
                .uss_kb = field_kb(rollup, "Private_Clean") + field_kb(rollup, "Private_Dirty")};
}

pid_t parent_of(pid_t pid) {
  std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(stat.substr(close + 2));
  std::string state;
  pid_t ppid = 0;
  rest >> state >> ppid;
  return ppid;
}

// The tolm-desktop process above `pid` (the web process may sit under a sandbox helper), or 0.
pid_t desktop_above(pid_t pid) {
  for (int depth = 0; depth < 4 && pid > 1; ++depth) {
    pid = parent_of(pid);
    if (read_text("/proc/" + std::to_string(pid) + "/comm").starts_with("tolm-desktop")) return pid;
  }
  return 0;
}

// The web process of the tolm-desktop run whose HOME is `home`.
std::optional<pid_t> web_process(const fs::path& home) {
  const std::string wanted = "HOME=" + home.string();
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (!read_text(entry.path() / "comm").starts_with("WebKitWebProces")) continue;
    const pid_t pid = std::stoi(name);
    const pid_t parent = desktop_above(pid);
    if (parent == 0) continue;
    std::istringstream environ(read_text("/proc/" + std::to_string(parent) + "/environ"));
    for (std::string var; std::getline(environ, var, '\0');) {
      if (var == wanted) return pid;
    }
  }
  return std::nullopt;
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

Status wait(Session& s, const std::string& script) {
  auto r = s.wait_for(script, 60s);
  if (!r) return fail(r.error());
  return {};
}

// Types one message into the composer with Enter, as a user does, and waits until its answer is shown
// and the turn is over. The scripts the driver runs have constant text (the turn's words travel as an
// argument): each distinct script text stays compiled in the page, and would be measured too.
constexpr const char* kExpect = "window.__benchTurn = arguments[0];";
constexpr const char* kTurnOver = R"JS(
  const log = document.querySelector('[role=log]');
  return !!log && !log.querySelector('[role=status]') && log.textContent.includes(window.__benchTurn) &&
         log.textContent.endsWith('Short answer.');
)JS";

Status turn(Session& s, int n) {
  const std::string text = "Short question " + std::to_string(n) + ".";
  if (auto r = s.execute(kExpect, json::array({text})); !r) return fail(r.error());
  if (auto typed = s.type("textarea[aria-label=Message]", text + "\uE007"); !typed) return typed;
  return wait(s, kTurnOver);
}

struct Reading {
  int turn = 0;
  Memory memory;
  long elements = 0;
};

Result<long> dom_nodes(Session& s) {
  auto n = s.execute("return document.getElementsByTagName('*').length;");
  if (!n || !n->is_number()) return fail("cannot count the page's elements");
  return n->get<long>();
}

Result<std::vector<Reading>> measure(const fs::path& home) {
  tolm::fakes::FakeOllama ollama(json{{"models", json::array({"qwen2.5-coder:7b"})},
                                      {"after_chat", {{"content", "Short answer."}}}});
  if (!ollama.ok()) return fail("the fake Ollama did not start");
  const fs::path project = home / "project";
  fs::create_directories(project);

  auto desktop = Desktop::start(home);
  if (!desktop) return fail(desktop.error());
  desktop->env["TOLM_AUTOMATION"] = "1";
  desktop->env["TOLM_AUTH_ENDPOINT"] = "http://127.0.0.1:9";
  desktop->env["OLLAMA_HOST"] = ollama.base_url();
  desktop->env["OLLAMA_BASE_URL"] = ollama.base_url();
  auto driver = WebDriver::start(desktop->env);
  if (!driver) return fail(driver.error());
  auto session = Session::create(*driver, TOLM_DESKTOP_PATH, 120s);
  if (!session) return fail(session.error());
  Session& s = *session;

  if (auto r = wait(s, "return !!document.querySelector('#auth-email');"); !r) return fail(r.error());
  auto set = s.execute_async("window.__TOLM__.invoke('set_active_project', {path: arguments[0]})"
                             ".then(() => arguments[1](true), (e) => arguments[1](String(e)));",
                             json::array({project.string()}));
  if (!set || *set != true) return fail("set_active_project failed");
  auto mark = s.wait_for("for (const b of document.querySelectorAll('button')) {"
                         "  if (b.textContent.includes('Use without account')) { b.setAttribute('data-bench-target', ''); return true; } }"
                         "return false;", 60s);
  if (!mark) return fail("no sign-in choice without account");
  if (auto r = s.click("[data-bench-target]"); !r) return fail(r.error());
  if (auto r = wait(s, "return !!document.querySelector('textarea[aria-label=Message]');"); !r) return fail(r.error());
  // The composer sends once a model is chosen: the only one listed becomes the active one.
  if (auto r = wait(s, "return document.body.textContent.includes('qwen2.5-coder:7b');"); !r) {
    return fail("no model shown: " + r.error());
  }

  auto pid = web_process(home);
  if (!pid) return fail("no web process of this run found");

  std::vector<Reading> out;
  for (int n = 1; n <= kTurns; ++n) {
    if (auto r = turn(s, n); !r) return fail("turn " + std::to_string(n) + ": " + r.error());
    if (std::find(std::begin(kCheckpoints), std::end(kCheckpoints), n) != std::end(kCheckpoints)) {
      auto memory = settled_memory(*pid);
      if (!memory) return fail(memory.error());
      auto elements = dom_nodes(s);
      if (!elements) return fail(elements.error());
      out.push_back({n, *memory, *elements});
    }
  }
  (void)s.close();
  return out;
}

double percent(long from, long to) { return from > 0 ? 100.0 * static_cast<double>(to - from) / from : 0; }

}  // namespace

int main() {
  char pattern[] = "/tmp/tolm-bench-XXXXXX";
  const char* made = mkdtemp(pattern);
  if (!made) {
    std::perror("mkdtemp");
    return 1;
  }
  fs::path home = made;
  auto out = measure(home);
  std::error_code ignored;
  fs::remove_all(home, ignored);
  if (!out) {
    std::fprintf(stderr, "bench_conversation_memory: %s\n", out.error().c_str());
    return 1;
  }
  std::printf("web process over %d chat turns in one conversation (measured idle, once USS settled):\n", kTurns);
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
