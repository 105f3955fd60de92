// Opening a stored conversation of 1,000 messages in the real window: from the click on it in the
// conversation list (the interface then calls load_transcript) to its last message painted, timed in
// the page. tolm-desktop runs under WebKitWebDriver on a private Xvfb and session bus.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "window_bench.hpp"
#include "tolm/agent/transcripts.hpp"

using namespace std::chrono_literals;
using namespace tolm;
using namespace tolm::e2e;
using namespace tolm::bench;

namespace {

constexpr int kMessages = 1000;
constexpr int kRuns = 5;
constexpr double kTargetMs = 300;
constexpr const char* kTitle = "Benchmark conversation";
constexpr const char* kLastMarker = "bench-last-message";

// Alternating questions and markdown answers of everyday length; the last answer carries a marker.
std::vector<ChatMessage> conversation() {
  std::vector<ChatMessage> messages;
  messages.reserve(kMessages);
  for (int i = 0; i < kMessages; ++i) {
    std::string n = std::to_string(i);
    if (i == 0) {
      messages.push_back({.role = "user", .content = std::string(kTitle) + ": what does the parser do?"});
    } else if (i % 2 == 0) {
      messages.push_back({.role = "user", .content = "Question " + n + ": can you explain how step " + n +
                                                      " handles an empty input, and what it returns?"});
    } else {
      std::string text = "Step " + n + " reads the input **line by line** and keeps a running count.\n\n"
                         "- An empty input gives an empty list.\n- A blank line is skipped.\n\n"
                         "```cpp\nauto lines = split(input, '\\n');\nreturn count(lines);\n```\n\n"
                         "It returns the `count` of lines it kept.";
      if (i == kMessages - 1) text += " " + std::string(kLastMarker);
      messages.push_back({.role = "assistant", .content = std::move(text)});
    }
  }
  return messages;
}

// Starts the timer, clicks the conversation in the list, and answers the milliseconds until the
// last message's element exists and the frame that shows it has been painted (a task queued from
// the next animation frame runs after that frame's rendering).
constexpr const char* kMeasure = R"JS(
  const [title, marker, done] = arguments;
  let button = null;
  for (const b of document.querySelectorAll('nav[aria-label=Conversations] button')) {
    if (b.textContent.includes(title)) { button = b; break; }
  }
  if (!button) { done('no conversation button'); return; }
  // The last message: the last element of the conversation with text (an empty scroll anchor follows it).
  const lastMessage = () => {
    const log = document.querySelector('[role=log]');
    let el = log && log.lastElementChild;
    while (el && el.textContent === '') el = el.previousElementSibling;
    return el;
  };
  const shown = () => {
    const last = lastMessage();
    return !!last && last.textContent.includes(marker);
  };
  const start = performance.now();
  let finished = false;
  const observer = new MutationObserver(() => {
    if (finished || !shown()) return;
    finished = true;
    observer.disconnect();
    requestAnimationFrame(() => setTimeout(() => done(performance.now() - start), 0));
  });
  observer.observe(document.body, { subtree: true, childList: true, characterData: true });
  button.click();
  setTimeout(() => {
    if (finished) return;
    observer.disconnect();
    const last = lastMessage();
    done('not shown in 20 s; the last element of the conversation reads: ' +
         (last ? last.textContent.slice(-200) : '(none)'));
  }, 20000);
)JS";

// The load_transcript command alone, called from the page: how much of the whole is the round trip.
constexpr const char* kLoadOnly = R"JS(
  const [id, done] = arguments;
  const start = performance.now();
  window.__TOLM__.invoke('load_transcript', { session_id: id })
    .then(() => done(performance.now() - start), (e) => done('load_transcript: ' + e));
)JS";

struct Times {
  std::vector<double> paint, load;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

Result<Times> measure(const std::filesystem::path& home) {
  // The core writes under HOME: point it at the benchmark's folder for the save.
  setenv("HOME", home.c_str(), 1);
  const std::string id = new_session_id();
  if (auto saved = save_transcript(id, conversation(), json{{"model", "qwen2.5-coder:7b"}}); !saved) {
    return fail("save_transcript: " + saved.error());
  }
  auto window = TOLM_TRY(DrivenWindow::start(TOLM_DESKTOP_PATH, home, ""));
  Session& s = window->session();

  TOLM_TRY(window->click_by_text("button", "Use without account"));
  TOLM_TRY(window->wait("return !!document.querySelector('[aria-label=\"User menu\"]');"));
  if (auto r = window->wait("const nav = document.querySelector('nav[aria-label=Conversations]');"
                            "return !!nav && nav.textContent.includes(arguments[0]);",
                            json::array({kTitle}));
      !r) {
    return fail("the conversation is not listed: " + r.error());
  }

  Times times;
  for (int run = 0; run < kRuns; ++run) {
    auto ms = s.execute_async(kMeasure, json::array({kTitle, kLastMarker}));
    if (!ms) return fail(ms.error());
    if (!ms->is_number()) return fail(ms->dump());
    times.paint.push_back(ms->get<double>());
    // Back to an empty chat, so the next run opens the conversation afresh.
    if (auto r = s.click("button[aria-label=\"New chat\"]"); !r) return fail(r.error());
    if (auto r = window->wait("const log = document.querySelector('[role=log]');"
                              "return !log || !log.textContent.includes(arguments[0]);",
                              json::array({kLastMarker}));
        !r) {
      return fail("New chat did not empty the conversation: " + r.error());
    }
  }
  for (int run = 0; run < kRuns; ++run) {
    auto ms = s.execute_async(kLoadOnly, json::array({id}));
    if (!ms) return fail(ms.error());
    if (!ms->is_number()) return fail(ms->dump());
    times.load.push_back(ms->get<double>());
  }
  (void)s.close();
  return times;
}

}  // namespace

int main() {
  tolm::test::TempDir home;
  auto times = measure(home.path());
  if (!times) {
    std::fprintf(stderr, "bench_conversation_paint: %s\n", times.error().c_str());
    return 1;
  }
  std::printf("open a %d-message conversation to last message painted: median %.0f ms over %d runs (",
              kMessages, median(times->paint), kRuns);
  for (std::size_t i = 0; i < times->paint.size(); ++i) std::printf("%s%.0f", i ? ", " : "", times->paint[i]);
  std::printf(" ms), target under %.0f ms\n", kTargetMs);
  std::printf("  of which the load_transcript command alone, from the page: median %.0f ms\n", median(times->load));
  return 0;
}
