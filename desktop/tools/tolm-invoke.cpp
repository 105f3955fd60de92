// tolm-invoke NAME [JSON]: runs one named command through the same dispatcher as the window.
// The answer goes to standard output as JSON (exit 0), a failure's text to standard error (exit 1);
// events the command sends go to standard error as "event NAME PAYLOAD".
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "bridge/main_queue.hpp"
#include "commands/command_topics.hpp"
#include "commands/dispatcher.hpp"
#include "commands/mcp_startup.hpp"
#include "tolm/base/json.hpp"
#include "tolm/base/owned_children.hpp"
#include "tolm/tools/desktop_tools.hpp"

namespace {

using namespace tolm;
using namespace tolm::desktop;

class StderrContext : public CommandContext {
 public:
  void emit(std::string_view event, const ordered_json& payload) override {
    std::lock_guard lock(mutex_);
    std::string line = "event " + std::string(event) + " " + dump_compact(payload) + "\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
  }
  bool ends_after_answer() const override { return true; }

 private:
  std::mutex mutex_;
};

// SIGTERM, SIGINT and SIGHUP end the program as its own end does: what it started ends first. They are
// blocked before any other thread starts, so that only this thread takes them.
void end_children_on_signals() {
  static sigset_t quit;
  sigemptyset(&quit);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&quit, sig);
  pthread_sigmask(SIG_BLOCK, &quit, nullptr);
  std::thread([] {
    int sig = 0;
    while (sigwait(&quit, &sig) != 0) {
    }
    // A typing call under way stops before the keyboard is given back, and no key goes down after.
    stop_typing_and_give_back_keys();
    end_owned_children();
    std::fflush(nullptr);
    // Then the program ends by that signal, as it would have without us.
    std::signal(sig, SIG_DFL);
    pthread_sigmask(SIG_UNBLOCK, &quit, nullptr);
    raise(sig);
  }).detach();
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  end_children_on_signals();
  if (argc < 2 || argc > 3) {
    std::fputs("usage: tolm-invoke NAME [JSON]\n", stderr);
    return 2;
  }
  std::string name = argv[1];
  std::string args = argc == 3 ? argv[2] : "{}";

  auto registry = build_command_registry();
  if (!registry) {
    std::fprintf(stderr, "tolm-invoke: %s\n", registry.error().c_str());
    return 1;
  }
  give_back_lent_keys();  // a typing call of a run that was killed may have left keys lent
  // Only a turn uses the servers' tools; listing connects by itself, and every other command would pay
  // for starting and ending servers it never asks.
  if (name == "send_message" || name == "run_slash_text") start_configured_mcp_servers();
  auto queue = std::make_shared<MainQueue>();
  Dispatcher dispatcher(*registry, std::make_shared<StderrContext>(),
                        [queue](std::function<void()> task) { queue->post(std::move(task)); });

  std::optional<Result<Answer>> answer;
  bool handled = dispatcher.dispatch(name, args, [&](Result<Answer> a) { answer = std::move(a); });
  if (!handled) answer = fail(not_found_text(name));
  queue->run_until([&] { return answer.has_value(); });

  // Whatever the command started (servers, commands still running) ends with this program.
  end_owned_children();
  give_back_lent_keys();
  if (*answer) {
    std::string out = std::move(**answer).text() + "\n";
    std::fputs(out.c_str(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  std::string err = answer->error() + "\n";
  std::fputs(err.c_str(), stderr);
  return 1;
}
