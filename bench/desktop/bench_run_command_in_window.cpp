// The model's run_command inside the running window, beside the same shell started directly. The page
// sends a turn through its bridge (send_message) in which the fake Ollama calls run_command "echo done"
// and then answers; a second kind of turn is alike except that the model calls a tool that does not
// exist, which costs nothing. The difference of the two, per round, is what run_command costs where the
// user meets it: in the program that also holds the window, the web view and their threads. The floor
// is `sh -lc "echo done"` started and waited for by this program.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fake_ollama.hpp"
#include "paired_runs.hpp"
#include "window_bench.hpp"

using namespace tolm;
using namespace tolm::bench;

namespace {

constexpr const char* kModel = "qwen2.5-coder:7b";
constexpr const char* kCommand = "echo done";
constexpr double kGoalRatio = 1.2;

// One turn through the page's bridge: the milliseconds it took, and the tool's result it shows.
constexpr const char* kTurn = R"JS(
  const [model, done] = arguments;
  const messages = [{ role: 'user', content: 'Run it.' }];
  const start = performance.now();
  window.__TOLM__.invoke('send_message', { input: { messages, model, session_id: null } }).then(
    (answer) => {
      const ms = performance.now() - start;
      const tool = answer.messages.find((m) => m.role === 'tool');
      done([ms, tool ? tool.content : '']);
    },
    (e) => done('send_message: ' + e));
)JS";

struct Turn {
  double ms = 0;
  std::string tool_result;
};

Result<Turn> turn(DrivenWindow& window, fakes::FakeOllama& ollama, const std::string& tool, const json& args) {
  ollama.push_tool_calls(json::array({fakes::tool_call(tool, args)}));
  ollama.push_text("Done.");
  auto answer = window.session().execute_async(kTurn, json::array({kModel}));
  if (!answer) return fail(answer.error());
  if (!answer->is_array()) return fail(answer->dump());
  return Turn{.ms = (*answer)[0].get<double>(), .tool_result = (*answer)[1].get<std::string>()};
}

struct Figures {
  std::vector<double> floor, with_command, without, difference;
  std::string tool_result;
};

Result<Figures> measure(int rounds) {
  tolm::test::TempDir home;
  fakes::FakeOllama ollama(json{{"models", json::array({kModel})}});
  if (!ollama.ok()) return fail("the fake Ollama did not start");
  auto window = TOLM_TRY(DrivenWindow::start(TOLM_DESKTOP_PATH, home.path(), ollama.base_url()));
  TOLM_TRY(window->enter_without_account(home.path() / "project", kModel));

  auto with_command = [&] { return turn(*window, ollama, "run_command", json{{"command", kCommand}}); };
  auto without = [&] { return turn(*window, ollama, "no_such_tool", json::object()); };
  auto floor = [] { return time_ms([] { run_program({"sh", "-lc", kCommand}); }); };
  // Warm-up: the first turn loads what every later one finds in memory.
  TOLM_TRY(with_command());
  TOLM_TRY(without());
  floor();

  Figures out;
  for (int r = 0; r < rounds; ++r) {
    out.floor.push_back(floor());
    // The order alternates, so a busy moment of the machine falls on both kinds of turn.
    Turn a, b;
    if (r % 2 == 0) {
      a = TOLM_TRY(with_command());
      b = TOLM_TRY(without());
    } else {
      b = TOLM_TRY(without());
      a = TOLM_TRY(with_command());
    }
    out.with_command.push_back(a.ms);
    out.without.push_back(b.ms);
    out.difference.push_back(a.ms - b.ms);
    out.tool_result = a.tool_result;
  }
  (void)window->session().close();
  return out;
}

}  // namespace

int main() {
  const int rounds = std::getenv("BENCH_ROUNDS") ? std::atoi(std::getenv("BENCH_ROUNDS")) : 21;
  auto figures = measure(rounds);
  if (!figures) {
    std::fprintf(stderr, "bench_run_command_in_window: %s\n", figures.error().c_str());
    return 1;
  }
  print_header("run_command in the running window, through the page's bridge");
  print_row("run_command \"echo done\" in the window", "sh -lc, blocking wait", median(figures->floor),
            median(figures->difference), "ms", kGoalRatio);
  std::printf("  (a turn with it less one without, per round; whole turns: %.2f ms with run_command, %.2f ms with a\n"
              "   tool that does not exist; the page's clock counts whole milliseconds; result shown: %s)\n",
              median(figures->with_command), median(figures->without), dump_compact(json(figures->tool_result)).c_str());
  return 0;
}
