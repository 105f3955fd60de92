#pragma once
// What the whole-window benchmarks share: the processes of one window read from /proc (the program,
// its web and network processes and whatever sits between them), and tolm-desktop driven through
// WebKitWebDriver on a private display up to its chat view.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "e2e.hpp"
#include "test_support.hpp"

namespace tolm::bench {

// ---- processes ----

// `root` and every process below it.
std::set<pid_t> process_tree(pid_t root);
// The process whose name begins with `comm` and whose HOME is `home` (one run among others), or nullopt.
std::optional<pid_t> process_of_home(const std::string& comm, const std::filesystem::path& home);
// Processor time used so far by these processes, all their threads: utime + stime, in clock ticks.
long cpu_ticks(const std::set<pid_t>& pids);
// Wake-ups so far of the threads of `pid` named `thread` (context switches, both kinds).
long thread_wakeups(pid_t pid, const std::string& thread);
// /proc/PID/smaps_rollup read once, so that its fields come from one moment.
struct Rollup {
  std::string text;
  // One "Name:   123 kB" field; 0 when absent.
  long kb(const std::string& name) const;
};
Rollup rollup(pid_t pid);
// The web process of the window: the one below the program (perhaps under a sandbox helper).
std::optional<pid_t> web_process(pid_t program);

// ---- the driven window ----

// A reply of several paragraphs the way models answer about code: markdown with a list, inline code, a
// fenced code block and a few characters beyond ASCII. It ends with `kReplyEnd`.
extern const char* const kMarkdownReply;
extern const char* const kReplyEnd;

// tolm-desktop under WebKitWebDriver on its own display and session bus, with HOME at `home` and the
// model server at `ollama_url`; the sign-in screen is on show once start() answers.
class DrivenWindow {
 public:
  static Result<std::unique_ptr<DrivenWindow>> start(const std::filesystem::path& program,
                                                     const std::filesystem::path& home, const std::string& ollama_url);
  e2e::Session& session() { return session_; }
  // The tolm-desktop process.
  pid_t program() const { return program_; }
  // Makes `project` the active project, signs in without an account and waits until the chat view
  // shows with `model` chosen.
  Status enter_without_account(const std::filesystem::path& project, const std::string& model);
  // Types `text` into the composer with Enter, as a user does, and waits until the turn is over and the
  // conversation ends with `answer_end`. The scripts sent have constant text: each distinct script
  // stays compiled in the page.
  Status chat_turn(const std::string& text, const std::string& answer_end);
  // Runs `script` (with `args` as its arguments) until it answers a truthy value.
  Status wait(const std::string& script, const json& args = json::array(),
              std::chrono::milliseconds limit = std::chrono::seconds(60));
  // Clicks the first shown element matching `selector` whose text contains `text`.
  Status click_by_text(const std::string& selector, const std::string& text);

 private:
  DrivenWindow(e2e::Desktop desktop, e2e::WebDriver driver, e2e::Session session)
      : desktop_(std::move(desktop)), driver_(std::move(driver)), session_(std::move(session)) {}
  // Destroyed last to first: the session closes the program before the driver and the display go.
  e2e::Desktop desktop_;
  e2e::WebDriver driver_;
  e2e::Session session_;
  pid_t program_ = 0;
};

}  // namespace tolm::bench
