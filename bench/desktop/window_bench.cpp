/*
 * Reads process figures out of /proc and drives one desktop window through WebDriver from launch
 * to a finished chat turn. DrivenWindow::start brings up the display, the driver and the session
 * in that order, waits for the sign-in page, then finds the program's pid by its name and HOME.
 * That pid is what the /proc functions take: process_tree widens it to its descendants, whose set
 * feeds cpu_ticks. enter_without_account must succeed before chat_turn, which types into the
 * composer it waits for. Failures travel up as Result or Status values.
 */
#include "window_bench.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace tolm::bench {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The fields of /proc/PID/stat after the command name (which may hold blanks and parentheses):
// field 3 (the state) first.
std::vector<std::string> stat_fields(const fs::path& stat_file) {
  std::string stat = test::read_all(stat_file);
  auto close = stat.rfind(')');
  if (close == std::string::npos) return {};
  // Skips the parenthesis and the blank after it. "42 (a) b) S 1 ..." is cut at its last
  // parenthesis, so the fields start with "S", then "1".
  std::istringstream rest(stat.substr(close + 2));
  std::vector<std::string> fields;
  for (std::string f; rest >> f;) fields.push_back(std::move(f));
  return fields;
}

std::vector<pid_t> all_pids() {
  std::vector<pid_t> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") == std::string::npos) out.push_back(std::stoi(name));
  }
  return out;
}

fs::path proc(pid_t pid) { return fs::path("/proc") / std::to_string(pid); }

}  // namespace

// Repeats whole passes until one adds nothing, because a child can be listed before its parent:
// with 30 below 20 below 10 and the order 30, 20, 10, the first pass adds 20 and the second 30.
// Each pass lists /proc anew. `root` is in the answer even when it has no children.
std::set<pid_t> process_tree(pid_t root) {
  std::set<pid_t> tree{root};
  for (bool grew = true; grew;) {
    grew = false;
    for (pid_t pid : all_pids()) {
      if (!tree.contains(pid) && tree.contains(test::parent_of(pid))) tree.insert(pid), grew = true;
    }
  }
  return tree;
}

std::optional<pid_t> process_of_home(const std::string& comm, const fs::path& home) {
  const std::string wanted = "HOME=" + home.string();
  for (pid_t pid : all_pids()) {
    if (!test::read_all(proc(pid) / "comm").starts_with(comm)) continue;
    std::istringstream environ(test::read_all(proc(pid) / "environ"));
    for (std::string var; std::getline(environ, var, '\0');) {
      // environ holds NUL-separated entries, and a whole entry is compared, so a home of /tmp/a
      // does not match a process with /tmp/ab.
      if (var == wanted) return pid;
    }
  }
  return std::nullopt;
}

long cpu_ticks(const std::set<pid_t>& pids) {
  long ticks = 0;
  for (pid_t pid : pids) {
    // utime and stime are fields 14 and 15: 11 and 12 after the state.
    auto f = stat_fields(proc(pid) / "stat");
    // A stat text too short to hold both times adds nothing.
    if (f.size() > 12) ticks += std::stol(f[11]) + std::stol(f[12]);
  }
  return ticks;
}

long thread_wakeups(pid_t pid, const std::string& thread) {
  long wakeups = 0;
  std::error_code ec;
  // With `ec`, a task directory that cannot be opened gives an empty loop and the answer 0 instead
  // of an exception.
  for (const auto& task : fs::directory_iterator(proc(pid) / "task", ec)) {
    std::string comm = test::read_all(task.path() / "comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    // Names are compared whole, and threads that share the name are added together. The kernel
    // keeps 15 characters of a name, so `thread` has to be given in that cut form.
    if (comm != thread) continue;
    std::istringstream status(test::read_all(task.path() / "status"));
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("voluntary_ctxt_switches:") || line.starts_with("nonvoluntary_ctxt_switches:")) {
        wakeups += std::stol(line.substr(line.find(':') + 1));
      }
    }
  }
  return wakeups;
}

Rollup rollup(pid_t pid) { return Rollup{test::read_all(proc(pid) / "smaps_rollup")}; }

long Rollup::kb(const std::string& name) const {
  // The newline before and the colon after pin the whole field name: "Pss" matches neither
  // "SwapPss:" nor "Pss_Anon:". The number is then read from name.size() + 2 on, past both; strtol
  // skips the blanks and stops at "kB".
  auto at = text.find("\n" + name + ":");
  if (at == std::string::npos) return 0;
  return std::strtol(text.c_str() + at + name.size() + 2, nullptr, 10);
}

std::optional<pid_t> web_process(pid_t program) {
  for (pid_t pid : process_tree(program)) {
    // The kernel's 15-character limit cuts the name to this spelling.
    if (test::read_all(proc(pid) / "comm").starts_with("WebKitWebProces")) return pid;
  }
  return std::nullopt;
}

// Has to stay equal to the last paragraph of kMarkdownReply. That paragraph has no markup, so its
// rendered text is the same as its source and can serve as the `answer_end` of chat_turn.
const char* const kReplyEnd = "Run the tests again to confirm the fix.";
const char* const kMarkdownReply =
    "The build fails because `parse_config` is called **before** the file is opened — the handle is "
    "still empty at that point.\n\n"
    "Here is what happens, step by step:\n\n"
    "1. `main()` reads the arguments.\n"
    "2. `parse_config(cfg)` runs on an empty handle.\n"
    "3. The parser throws `std::runtime_error(\"ungültige Eingabe\")`.\n\n"
    "A fix that keeps the order of the steps:\n\n"
    "```cpp\n"
    "auto file = open_config(path);\n"
    "if (!file) {\n"
    "  std::cerr << \"cannot open \" << path << \": \" << file.error() << '\\n';\n"
    "  return 1;\n"
    "}\n"
    "auto cfg = parse_config(*file);  // now sees the contents\n"
    "```\n\n"
    "- The handle is checked before use.\n"
    "- The message names the path (for example `~/projets/été/config.toml`).\n\n"
    "Run the tests again to confirm the fix.";

Result<std::unique_ptr<DrivenWindow>> DrivenWindow::start(const fs::path& program, const fs::path& home,
                                                          const std::string& ollama_url) {
  auto desktop = e2e::Desktop::start(home);
  if (!desktop) return fail(desktop.error());
  // The variables go in before WebDriver::start, which is handed this environment.
  desktop->env["TOLM_AUTOMATION"] = "1";
  desktop->env["TOLM_AUTH_ENDPOINT"] = "http://127.0.0.1:9";
  if (!ollama_url.empty()) {
    // The chat turn reads OLLAMA_HOST, the model commands OLLAMA_BASE_URL.
    desktop->env["OLLAMA_HOST"] = ollama_url;
    desktop->env["OLLAMA_BASE_URL"] = ollama_url;
  }
  auto driver = e2e::WebDriver::start(desktop->env);
  if (!driver) return fail(driver.error());
  auto session = e2e::Session::create(*driver, program, 120s);
  if (!session) return fail(session.error());
  std::unique_ptr<DrivenWindow> window(new DrivenWindow(std::move(*desktop), std::move(*driver), std::move(*session)));
  if (auto r = window->wait("return !!document.querySelector('#auth-email');"); !r) return fail(r.error());
  // Cut to 15 characters because /proc's comm holds no more; HOME then tells this run from others
  // of the same program.
  auto pid = process_of_home(program.filename().string().substr(0, 15), home);
  if (!pid) return fail("no " + program.filename().string() + " process of this run found");
  window->program_ = *pid;
  return window;
}

Status DrivenWindow::wait(const std::string& script, const json& args, std::chrono::milliseconds limit) {
  TOLM_TRY(session_.wait_for(script, limit, args));
  return {};
}

// CSS cannot select by text, so a script marks the first match that has a layout box, and the
// click goes to the mark. The search is repeated by wait() until such an element turns up or the
// limit passes.
Status DrivenWindow::click_by_text(const std::string& selector, const std::string& text) {
  const char* mark = "for (const el of document.querySelectorAll(arguments[0])) {"
                     "  if (el.getClientRects().length > 0 && el.textContent.includes(arguments[1])) {"
                     "    el.setAttribute('data-bench-target', ''); return true; } }"
                     "return false;";
  if (auto found = wait(mark, json::array({selector, text})); !found) {
    return fail("no " + selector + " with text " + text);
  }
  // The outcome is kept while the mark is removed, after a failed click too; a mark left behind
  // could draw the next call's click to the old element.
  auto clicked = session_.click("[data-bench-target]");
  (void)session_.execute("document.querySelector('[data-bench-target]')?.removeAttribute('data-bench-target');");
  return clicked;
}

Status DrivenWindow::enter_without_account(const fs::path& project, const std::string& model) {
  fs::create_directories(project);
  auto set = session_.execute_async("window.__TOLM__.invoke('set_active_project', {path: arguments[0]})"
                                    ".then(() => arguments[1](true), (e) => arguments[1](String(e)));",
                                    json::array({project.string()}));
  // A rejected invoke also completes the script, with its error as a string, so the answer is
  // compared with true and not just checked for presence.
  if (!set || *set != true) return fail("set_active_project failed");
  TOLM_TRY(click_by_text("button", "Use without account"));
  TOLM_TRY(wait("return !!document.querySelector('textarea[aria-label=Message]');"));
  // The composer sends once a model is chosen: the only one listed becomes the active one.
  if (auto r = wait("return document.body.textContent.includes(arguments[0]);", json::array({model})); !r) {
    return fail("no model shown: " + r.error());
  }
  return {};
}

// The turn counts as over when no status element is left in the log and the log ends with
// `answer_end`. The question must show as well, so that an earlier answer with the same ending
// does not pass for this one; that works when `text` is new to the conversation.
Status DrivenWindow::chat_turn(const std::string& text, const std::string& answer_end) {
  constexpr const char* kTurnOver = R"JS(
    const [question, end] = arguments;
    const log = document.querySelector('[role=log]');
    return !!log && !log.querySelector('[role=status]') && log.textContent.includes(question) &&
           log.textContent.endsWith(end);
  )JS";
  // U+E007 is WebDriver's code for the Enter key, which sends the message.
  TOLM_TRY(session_.type("textarea[aria-label=Message]", text + "\uE007"));
  return wait(kTurnOver, json::array({text, answer_end}));
}

}  // namespace tolm::bench
