// Transcript storage: listing 1,000 stored conversations of 200 messages each, beside one `head -q
// -n 1` over the same files (the least any listing must do), loading a 20,000-message conversation
// (about 10 MB of realistic messages) beside `cat` of its file, and saving a 2,000-message conversation (time and bytes
// written). After the Google Benchmark figures, a table of paired runs gives the ratios against the
// floors. Where the named commands are built, the listing and the load are timed as the page gets
// them: the command's rows, and the answer's JSON text.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "paired_runs.hpp"
#include "tolm/agent/transcripts.hpp"
#include "tolm/config/config.hpp"
#if TOLM_BENCH_COMMANDS
#include "commands/transcript_views.hpp"
#endif

namespace {

namespace fs = std::filesystem;
using namespace tolm;

constexpr int kTranscripts = 1000;
constexpr int kMessagesEach = 200;
constexpr int kLongConversation = 20000;
constexpr int kShorterConversation = 2000;
constexpr const char* kLongId = "20250101_000000_longer";  // older than the listed ones
constexpr const char* kShorterId = "20250101_000000_middle";

// A part of a file as read_file answers it, with text beyond ASCII and characters JSON escapes.
std::string tool_listing(const std::string& n) {
  return "     1\t#include <format>\n"
         "     2\t#include <string>\n"
         "     3\t\n"
         "     4\t// Löst den Pfad auf: \"~/\" wird zum Heimatverzeichnis.\n"
         "     5\tstd::string resolve(const std::string& path) {\n"
         "     6\t  if (path.starts_with(\"~/\")) return std::format(\"{}\\\\{}\", home(), path.substr(2));\n"
         "     7\t  return path;  // module " + n + "\n"
         "     8\t}\n"
         "     9\t\n"
         "    10\tint main(int argc, char** argv) {\n"
         "    11\t  for (int i = 1; i < argc; ++i) std::puts(resolve(argv[i]).c_str());\n"
         "    12\t  return 0;\n"
         "    13\t}\n";
}

// A conversation of the usual mix: questions, answers, tool calls and their results, with what real
// ones hold: markdown answers with lists and fenced code, source text with quotes, backslashes and tabs
// (escaped in JSON), and text beyond ASCII (accents, typographic quotes, CJK, an emoji).
std::vector<ChatMessage> conversation(int count) {
  std::vector<ChatMessage> messages;
  messages.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    const std::string file = "src/module_" + n + ".cpp";
    ChatMessage m;
    switch (i % 4) {
      case 0:
        m.role = "user";
        m.content = "Please look at " + file + " and tell me why the build fails — the error mentions "
                    "“no member named ‘format’”. Der Build schlägt seit gestern fehl; 日本語のコメントも残してください。";
        break;
      case 1:
        m.role = "assistant";
        m.content = "Let me read the file first.";
        m.tool_calls.push_back(ToolCall{ToolFunction{"read_file", json{{"path", file}, {"offset", 1}, {"limit", 40}}}});
        break;
      case 2:
        m.role = "tool";
        m.name = "read_file";
        // Tool results of 1-4 KB: the same listing read two to six times over.
        for (int k = 0; k < 2 + (i / 4) % 5; ++k) m.content += tool_listing(n);
        break;
      default:
        m.role = "assistant";
        m.content = "The include of `<format>` is not available with **g++ 12**, so `std::format` is unknown.\n\n"
                    "Two ways out:\n\n"
                    "1. Use *fmt* instead — same syntax, and it ships with the distribution.\n"
                    "2. Build with a newer compiler (≥ 13).\n\n"
                    "```cpp\n#include <fmt/format.h>\n\n"
                    "std::string resolve(const std::string& path) {\n"
                    "  if (path.starts_with(\"~/\")) return fmt::format(\"{}/{}\", home(), path.substr(2));\n"
                    "  return path;\n}\n```\n\n"
                    "After that, `" + file + "` compiles again ✅. Die Kommentare bleiben unverändert.";
        break;
    }
    messages.push_back(std::move(m));
  }
  return messages;
}

const json kExtra = {{"mode", "agent"}, {"model", "qwen2.5-coder:7b"}, {"project", "/home/me/projects/app"}};

std::vector<std::string> listed_files;

void fill_transcripts() {
  const auto messages = conversation(kMessagesEach);
  for (int i = 0; i < kTranscripts; ++i) {
    char id[32];
    std::snprintf(id, sizeof id, "20260101_%06d_abcdef", i);
    if (!save_transcript(id, messages, kExtra)) std::abort();
    listed_files.push_back(transcript_path(id)->string());
  }
  if (!save_transcript(kLongId, conversation(kLongConversation), kExtra)) std::abort();
  if (!save_transcript(kShorterId, conversation(kShorterConversation), kExtra)) std::abort();
}

// The listing as the page gets it: the command's rows where the commands are built, else the core's.
std::size_t list_once() {
#if TOLM_BENCH_COMMANDS
  auto rows = desktop::list_transcript_summaries(kTranscripts);
#else
  auto rows = list_transcripts(kTranscripts);
#endif
  return rows ? rows->size() : 0;
}

// The load as the page gets it: the answer's JSON text where the commands are built.
std::size_t load_once() {
#if TOLM_BENCH_COMMANDS
  auto answer = desktop::load_transcript_answer(kLongId);
  return answer ? answer->text.size() : 0;
#else
  auto loaded = load_transcript(kLongId);
  return loaded ? loaded->messages.size() : 0;
#endif
}

std::vector<std::string> head_argv() {
  std::vector<std::string> argv = {"head", "-q", "-n", "1"};
  argv.insert(argv.end(), listed_files.begin(), listed_files.end());
  return argv;
}

std::vector<std::string> cat_argv() { return {"cat", transcript_path(kLongId)->string()}; }

void run_floor(const std::vector<std::string>& argv) {
  if (bench::run_program(argv) != 0) std::abort();
}

void BM_list_transcripts(benchmark::State& state) {
  for (auto _ : state) {
    if (list_once() != kTranscripts) state.SkipWithError("listing failed");
  }
  state.counters["files"] = kTranscripts;
}

void BM_head_q_n1(benchmark::State& state) {
  const auto argv = head_argv();
  for (auto _ : state) run_floor(argv);
  state.counters["files"] = kTranscripts;
}

void BM_load_transcript_20000(benchmark::State& state) {
  const auto bytes = fs::file_size(*transcript_path(kLongId));
  for (auto _ : state) {
    if (load_once() == 0) state.SkipWithError("load failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
}

void BM_cat_20000(benchmark::State& state) {
  const auto bytes = fs::file_size(*transcript_path(kLongId));
  const auto argv = cat_argv();
  for (auto _ : state) run_floor(argv);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
}

void BM_save_transcript_2000(benchmark::State& state) {
  const auto messages = conversation(2000);
  const fs::path path = *transcript_path("20260101_999999_bench0");
  std::uintmax_t bytes = 0;
  for (auto _ : state) {
    if (!save_transcript("20260101_999999_bench0", messages, kExtra)) state.SkipWithError("save failed");
    state.PauseTiming();
    bytes = fs::file_size(path);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
  state.counters["bytes_written"] = static_cast<double>(bytes);
  fs::remove(path);
}

// Opening a conversation as the page does: only its tail is answered, whatever its length.
constexpr std::size_t kOpeningMessages = 100;  // the page's first window

std::size_t open_tail_once(const char* id) {
  const MessageWindow tail{.last = kOpeningMessages};
#if TOLM_BENCH_COMMANDS
  auto answer = desktop::load_transcript_answer(id, tail);
  return answer ? answer->text.size() : 0;
#else
  auto loaded = load_transcript_json(id, tail);
  return loaded ? loaded->messages.size() : 0;
#endif
}

void BM_open_transcript_tail(benchmark::State& state, const char* id) {
  std::size_t answered = 0;
  for (auto _ : state) {
    answered = open_tail_once(id);
    if (answered == 0) state.SkipWithError("load failed");
  }
  state.counters["answer_bytes"] = static_cast<double>(answered);
  state.counters["file_bytes"] = static_cast<double>(fs::file_size(*transcript_path(id)));
}
BENCHMARK_CAPTURE(BM_open_transcript_tail, 2000, kShorterId)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_open_transcript_tail, 20000, kLongId)->Unit(benchmark::kMillisecond);

void paired_tail_rows() {
  using namespace tolm::bench;
  auto whole = run_paired([] { benchmark::DoNotOptimize(load_once()); },
                          [] { benchmark::DoNotOptimize(open_tail_once(kLongId)); }, 11);
  std::printf("  %-46s %-22s %9.2f ms %9.2f ms %7.2fx  answer %zu of %zu bytes\n",
              "open a 20,000-message conversation's tail", "the whole load", whole.floor_ms, whole.ours_ms,
              whole.ratio(), open_tail_once(kLongId), load_once());
  auto lengths = run_paired([] { benchmark::DoNotOptimize(open_tail_once(kShorterId)); },
                            [] { benchmark::DoNotOptimize(open_tail_once(kLongId)); }, 11, 5);
  print_row("open the tail of 20,000 messages", "the tail of 2,000", lengths, 2.0);
}

BENCHMARK(BM_list_transcripts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_head_q_n1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_load_transcript_20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_cat_20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_save_transcript_2000)->Unit(benchmark::kMillisecond);

void paired_table() {
  using namespace tolm::bench;
  print_header("transcripts against their floors");
  const auto head = head_argv();
  auto list = run_paired([&] { run_floor(head); }, [] { benchmark::DoNotOptimize(list_once()); }, 11);
  print_row("list 1,000 conversations of 200 messages", "head -q -n 1", list, 3.0);

  const auto cat = cat_argv();
  auto load = run_paired([&] { run_floor(cat); }, [] { benchmark::DoNotOptimize(load_once()); }, 11);
  const double mb = static_cast<double>(fs::file_size(*transcript_path(kLongId))) / 1e6;
  std::printf("  %-46s %-22s %9.2f ms %9.2f ms %7.2fx  goal 100 MB/s: ours %.0f MB/s (cat %.0f MB/s)\n",
              "load a 20,000-message conversation", "cat", load.floor_ms, load.ours_ms, load.ratio(),
              mb / (load.ours_ms / 1e3), mb / (load.floor_ms / 1e3));
}

}  // namespace

int main(int argc, char** argv) {
  // A private HOME, so the bench neither reads nor touches the user's conversations.
  char home_template[] = "/tmp/tolm-bench-XXXXXX";
  if (!::mkdtemp(home_template)) return 1;
  ::setenv("HOME", home_template, 1);
  fill_transcripts();

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  paired_table();
  paired_tail_rows();

  std::error_code ec;
  fs::remove_all(home_template, ec);
  return 0;
}
