// Processor time of the window while nobody uses it, on each screen a user leaves it on: the sign-in
// screen; the welcome screen as it first comes, in Settings, and after one exchange with the fake
// Ollama the chat view (with the composer focused, and without); the welcome screen again once that
// conversation is deleted; the card of a new conversation whose first turn failed (its sheen and
// pulsing dot); and the welcome screen scrolled so that its brand mark is out of view. Beside it the
// bare window (a GTK + WebKitGTK window serving one small page). A figure is the utime + stime of
// every process of the window (the program, its web and network processes and the helpers between
// them) over an idle stretch once the page has settled, as a share of one core. Beside it, how often
// the UI process's VBlankMonitor thread woke: it runs at the display's rate (about 60 a second) while
// anything on the page asks for frames, a loop of the page or the engine's blinking caret alike, and
// not at all when nothing does. Rounds alternate the bare window and ours, each under a fresh Xvfb and
// session bus; medians.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "fake_ollama.hpp"
#include "paired_runs.hpp"
#include "window_bench.hpp"

using namespace std::chrono;
using namespace tolm;
using namespace tolm::bench;

namespace {

constexpr const char* kModel = "qwen2.5-coder:7b";
// Entrances of the welcome screen end within 1.2 s, the reply's within 0.3 s.
constexpr auto kSettle = seconds(3);
constexpr const char* kFrameThread = "VBlankMonitor";

const int kIdleSeconds = std::getenv("BENCH_IDLE_SECONDS") ? std::atoi(std::getenv("BENCH_IDLE_SECONDS")) : 10;

struct Idle {
  double cpu_percent = -1;  // of one core
  double wakeups_per_s = -1;
};

// Settles, then reads the processes below `root` over the idle stretch; a process that starts during
// it counts from zero, one that ends is left out.
Idle idle_of(pid_t root) {
  std::this_thread::sleep_for(kSettle);
  std::map<pid_t, long> before;
  for (pid_t pid : process_tree(root)) before[pid] = cpu_ticks({pid});
  const long wakeups_before = thread_wakeups(root, kFrameThread);
  const auto start = steady_clock::now();
  std::this_thread::sleep_for(seconds(kIdleSeconds));
  long ticks = 0;
  for (pid_t pid : process_tree(root)) {
    auto was = before.find(pid);
    const long used = cpu_ticks({pid}) - (was == before.end() ? 0 : was->second);
    ticks += used;
    // BENCH_VERBOSE=1 shows where the time went.
    if (std::getenv("BENCH_VERBOSE")) {
      std::string name = test::read_all("/proc/" + std::to_string(pid) + "/comm");
      if (!name.empty()) name.pop_back();
      std::fprintf(stderr, "  %-24s %6ld ticks\n", name.c_str(), used);
    }
  }
  const long wakeups = thread_wakeups(root, kFrameThread) - wakeups_before;
  const double elapsed = duration<double>(steady_clock::now() - start).count();
  return {.cpu_percent = 100.0 * static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK)) / elapsed,
          .wakeups_per_s = static_cast<double>(wakeups) / elapsed};
}

Result<Idle> bare_window() {
  tolm::test::TempDir home;
  auto desktop = TOLM_TRY(e2e::Desktop::start(home.path()));
  // tolm-desktop sets this for itself.
  desktop.env["WEBKIT_DISABLE_DMABUF_RENDERER"] = "1";
  auto child = TOLM_TRY(e2e::Child::start({BARE_WINDOW_PATH}, desktop.env));
  const auto deadline = steady_clock::now() + seconds(60);
  while (!web_process(child.pid())) {
    if (steady_clock::now() > deadline) return fail("the bare window started no web process");
    std::this_thread::sleep_for(milliseconds(20));
  }
  return idle_of(child.pid());
}

// BENCH_VERBOSE=1 lists what the page animates at the end of each idle stretch, to see where frames go.
void show_animations(DrivenWindow& window, const char* screen) {
  if (!std::getenv("BENCH_VERBOSE")) return;
  auto running = window.session().execute(
      "return document.getAnimations().map((a) => (a.animationName || a.constructor.name) + ' on ' +"
      "  (a.effect && a.effect.target ? a.effect.target.tagName + '.' + a.effect.target.className : '?'));");
  std::fprintf(stderr, "%s: animations %s\n", screen, running ? dump_compact(*running).c_str() : running.error().c_str());
}

// The screens measured in one window, in the order it reaches them, with the goal of each (0: none).
struct Screen {
  const char* name;
  double goal_percent;
};
constexpr Screen kScreens[] = {
    {"sign-in screen", 0},
    {"welcome screen", 15},
    {"settings", 0},
    {"chat view after one exchange", 1.5},
    {"  the same, focus out of the composer", 0},
    {"welcome after deleting the conversation", 15},
    {"new conversation, first turn failed", 0},
    {"welcome scrolled, brand mark out of view", 15},
};
constexpr std::size_t kScreenCount = std::size(kScreens);

Status run_script(DrivenWindow& window, const char* script) {
  if (auto r = window.session().execute(script); !r) return fail(r.error());
  return {};
}

constexpr const char* kWelcomeShown = "return document.body.textContent.includes('What can Tolm do for you?');";

Result<std::vector<Idle>> tolm_window() {
  tolm::test::TempDir home;
  tolm::fakes::FakeOllama ollama(json{{"models", json::array({kModel})}, {"after_chat", {{"content", kMarkdownReply}}}});
  if (!ollama.ok()) return fail("the fake Ollama did not start");
  auto window = TOLM_TRY(DrivenWindow::start(TOLM_DESKTOP_PATH, home.path(), ollama.base_url()));
  std::vector<Idle> out;
  auto measure = [&] {
    out.push_back(idle_of(window->program()));
    show_animations(*window, kScreens[out.size() - 1].name);
  };
  measure();  // sign-in
  TOLM_TRY(window->enter_without_account(home.path() / "project", kModel));
  TOLM_TRY(window->wait(kWelcomeShown));
  measure();  // welcome
  TOLM_TRY(window->click_by_text("#titlebar button", "Settings"));
  TOLM_TRY(window->wait("return !!document.querySelector('section[aria-label=Settings]');"));
  measure();  // settings
  TOLM_TRY(window->click_by_text("#titlebar button", "Chat"));
  TOLM_TRY(window->wait(kWelcomeShown));
  TOLM_TRY(window->chat_turn("Why does the build fail?", kReplyEnd));
  measure();  // chat, caret in the composer
  // Without the composer's blinking caret: what is left is the page's own.
  TOLM_TRY(run_script(*window, "document.activeElement.blur(); return true;"));
  measure();
  TOLM_TRY(window->click_by_text("button[aria-label='More actions']", ""));
  TOLM_TRY(window->click_by_text("[role=menuitem]", "Delete conversation"));
  TOLM_TRY(window->wait(kWelcomeShown));
  measure();  // welcome after the deletion
  // A first turn that fails before anything is stored (here a configuration that does not parse)
  // leaves the new conversation's card in the list, with its sheen and pulsing dot.
  const auto config_file = home.path() / ".tolm" / "config.json";
  const bool had_config = std::filesystem::exists(config_file);
  const std::string config = had_config ? test::read_all(config_file) : "";
  std::filesystem::create_directories(config_file.parent_path());
  test::write_all(config_file, "{");
  TOLM_TRY(window->session().type("textarea[aria-label=Message]", std::string("Why does the build fail?\uE007")));
  TOLM_TRY(window->wait("const log = document.querySelector('[role=log]');"
                        "return !!log && !!log.querySelector('[role=alert]') && !log.querySelector('[role=status]') &&"
                        "  !!document.querySelector('.tolm-sheen');"));
  if (had_config) test::write_all(config_file, config);
  else std::filesystem::remove(config_file);
  measure();  // the failed conversation's card
  TOLM_TRY(window->click_by_text("button[aria-label='New chat']", ""));
  TOLM_TRY(window->wait(kWelcomeShown));
  // A window low enough for the welcome screen to scroll, scrolled to its end.
  TOLM_TRY(window->session().set_window_size(1200, 480));
  TOLM_TRY(window->wait(R"JS(
    const scroller = document.querySelector('section[aria-label=Chat] > .overflow-y-auto');
    const mark = document.querySelector('.tolm-brand-rock');
    if (!scroller || !mark) return false;
    scroller.scrollTop = scroller.scrollHeight;
    return mark.getBoundingClientRect().bottom < scroller.getBoundingClientRect().top;
  )JS"));
  measure();  // welcome scrolled
  (void)window->session().close();
  return out;
}

struct Column {
  std::vector<double> cpu, wakeups;
  void add(const Idle& i) {
    if (i.cpu_percent < 0) return;
    cpu.push_back(i.cpu_percent);
    wakeups.push_back(i.wakeups_per_s);
  }
};

void print_screen(const char* what, const Column& c, const Column& bare, double goal_percent) {
  const double cpu = median(c.cpu);
  char goal[32] = "";
  if (goal_percent > 0) std::snprintf(goal, sizeof goal, "at most %.1f %%%s", goal_percent, cpu <= goal_percent ? "" : " (over)");
  char ratio[16] = "-";
  if (median(bare.cpu) > 0) std::snprintf(ratio, sizeof ratio, "%.1fx", cpu / median(bare.cpu));
  std::printf("  %-42s %8.2f %% %14.1f/s %8s   %s\n", what, cpu, median(c.wakeups), ratio, goal);
}

}  // namespace

int main() {
  const int rounds = std::getenv("BENCH_ROUNDS") ? std::atoi(std::getenv("BENCH_ROUNDS")) : 3;
  Column bare;
  std::vector<Column> screens(kScreenCount);
  for (int i = 0; i < rounds; ++i) {
    // The order alternates, so a busy moment of the machine falls on both sides.
    Result<Idle> floor = fail("not run");
    Result<std::vector<Idle>> ours = fail("not run");
    if (i % 2 == 0) {
      floor = bare_window();
      ours = tolm_window();
    } else {
      ours = tolm_window();
      floor = bare_window();
    }
    if (!floor) std::fprintf(stderr, "bench_idle_cpu: bare window: %s\n", floor.error().c_str());
    if (!ours) std::fprintf(stderr, "bench_idle_cpu: tolm-desktop: %s\n", ours.error().c_str());
    if (!floor || !ours) continue;
    bare.add(*floor);
    for (std::size_t k = 0; k < kScreenCount; ++k) screens[k].add((*ours)[k]);
  }
  if (bare.cpu.empty()) return 1;
  std::printf("idle processor time of all processes of the window over %d s, medians of %zu rounds under Xvfb\n",
              kIdleSeconds, bare.cpu.size());
  std::printf("  %-42s %10s %16s %8s   %s\n", "screen", "one core", "frame wake-ups", "vs bare", "goal");
  print_screen("bare window (floor)", bare, bare, 0);
  for (std::size_t k = 0; k < kScreenCount; ++k) print_screen(kScreens[k].name, screens[k], bare, kScreens[k].goal_percent);
  return 0;
}
