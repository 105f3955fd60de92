// The model's search and read tools on a large tree, beside the plain programs they stand for:
// search_code against rg run directly with the same pattern, find_files against `rg --files -g` with the
// same glob (both over one generated tree of 60,000 files), and read_file of a 100 MB file at an offset
// near its end, with the peak memory that read adds. After the Google Benchmark figures, a table of
// paired runs gives each measure's ratio against its floor: find_files time against rg's, and the
// peak memory of search_code with a flood of matches against rg's own, and a short run_command against
// the same shell started and waited for directly; and the built-in search (no rg) over 1,500 files under
// a .gitignore of fifty 4,090-byte classes, against the same files under fifty plain patterns (the
// listing and the search must answer within a second or two there).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tolm/tools/file_tools.hpp"
#include "tolm/tools/search_tools.hpp"
#include "tolm/tools/shell_tools.hpp"
#include "paired_runs.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tolm;

constexpr int kDirs = 600;
constexpr int kFilesPerDir = 100;
constexpr const char* kPattern = "needle_fn_42";
constexpr const char* kGlob = "**/file_042.rs";
constexpr const char* kCommonWord = "helper";  // in every line of every file: rg prints 50 lines a file
constexpr std::size_t kBigLines = 2'500'000;  // 40 bytes each: 100 MB

fs::path make_root() {
  std::string tmpl = (fs::temp_directory_path() / "tolm-bench-tools-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) std::abort();
  return tmpl;
}

const fs::path& root() {
  static const fs::path r = make_root();
  return r;
}

const fs::path& tree() {
  static const fs::path t = [] {
    fs::path base = root() / "tree";
    for (int d = 0; d < kDirs; ++d) {
      char dir[64];
      std::snprintf(dir, sizeof dir, "pkg_%02d/mod_%03d", d / 50, d);
      fs::create_directories(base / dir);
      for (int f = 0; f < kFilesPerDir; ++f) {
        char name[32];
        std::snprintf(name, sizeof name, "file_%03d.rs", f);
        std::ofstream out(base / dir / name);
        for (int line = 0; line < 20; ++line) out << "fn helper_" << line << "() -> u32 { " << d * f + line << " }\n";
        if ((d * kFilesPerDir + f) % 97 == 0) out << "pub fn needle_fn_42() {}\n";
      }
    }
    // Written-back and cached before any figure is taken, so the first benchmark pays nothing extra.
    ::sync();
    execute_search_code(json{{"pattern", kPattern}}, base);
    execute_find_files(json{{"pattern", kGlob}}, base);
    return base;
  }();
  return t;
}

const fs::path& big_file() {
  static const fs::path p = [] {
    fs::path file = root() / "big.txt";
    std::ofstream out(file);
    char line[64];
    for (std::size_t i = 0; i < kBigLines; ++i) {
      std::snprintf(line, sizeof line, "line %012zu of the large file ......\n", i);
      out << line;
    }
    return file;
  }();
  return p;
}

// 1,500 files, one of them holding the match, under a .gitignore of 50 lines: a class of 4,090 bytes
// each (hostile), or a plain pattern each (the floor). No line takes any of the files: every file is
// matched against every line and read.
fs::path ignore_tree(bool hostile) {
  fs::path base = root() / (hostile ? "hostile-ignore" : "plain-ignore");
  fs::create_directories(base);
  std::ofstream ignore(base / ".gitignore");
  for (int i = 0; i < 50; ++i) {
    if (hostile) ignore << "*[" << std::string(4090, 'b') << "]\n";
    else ignore << "*.ignored" << i << "\n";
  }
  for (int i = 0; i < 1500; ++i) std::ofstream(base / ("file" + std::to_string(i) + "a")) << "nothing here\n";
  std::ofstream(base / "found.txt") << "needle_fn_42\n";
  return base;
}

const fs::path& hostile_ignore_tree() {
  static const fs::path t = ignore_tree(true);
  return t;
}

const fs::path& plain_ignore_tree() {
  static const fs::path t = ignore_tree(false);
  return t;
}

ToolResult builtin_search(const fs::path& dir) {
  return execute_search_code_with(json{{"pattern", kPattern}}, dir, "/nonexistent/rg");
}

void BM_builtin_search_hostile_ignore(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(builtin_search(hostile_ignore_tree()));
}

void run_rg(const std::vector<std::string>& argv) {
  if (tolm::bench::run_program(argv, tree().string()) > 1) std::abort();
}

void BM_search_code(benchmark::State& state) {
  tree();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto r = execute_search_code(json{{"pattern", kPattern}}, tree());
    bytes = r.text.size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}

void BM_rg_direct(benchmark::State& state) {
  tree();
  for (auto _ : state) {
    run_rg({"rg", "--no-heading", "--line-number", "--max-count", "50", "-i", "-e", kPattern, "."});
  }
}

void BM_find_files(benchmark::State& state) {
  tree();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto r = execute_find_files(json{{"pattern", kGlob}}, tree());
    bytes = r.text.size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}

void BM_rg_files_glob(benchmark::State& state) {
  tree();
  for (auto _ : state) {
    run_rg({"rg", "--files", "-g", kGlob});
  }
}

long rss_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + std::string(key).size(), nullptr, 10);
  return 0;
}

void BM_read_file_near_end_of_100MB(benchmark::State& state) {
  big_file();
  // Peak resident size is reset so that the figure is what the reads add.
  { std::ofstream("/proc/self/clear_refs") << "5"; }
  long base = rss_kib("VmRSS:");
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto r = execute_read_file(json{{"path", big_file().string()}, {"offset", kBigLines - 20}, {"limit", 20}}, "/");
    bytes = r.text.size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
  state.counters["file_MB"] = static_cast<double>(fs::file_size(big_file())) / 1e6;
  state.counters["peak_added_MiB"] = static_cast<double>(rss_kib("VmHWM:") - base) / 1024.0;
}

// Peak resident memory of one search_code call: what it adds to this program and the peak of the rg it
// starts, which run side by side. Measured in a fresh run of this program so that nothing else counts
// (a forked copy could not start rg: the thread that starts children is not copied).
struct SearchPeak {
  long added_kib = -1;  // to this program
  long rg_kib = -1;     // the rg it started
};

SearchPeak search_peak() {
  fs::path out = root() / "search-peak";
  tolm::bench::run_program({fs::read_symlink("/proc/self/exe").string(), "--search-peak", tree().string(), out.string()});
  SearchPeak peak;
  std::ifstream(out) >> peak.added_kib >> peak.rg_kib;
  return peak;
}

// The run above: the peak added by one search and its rg's peak, written to `out`; -1 for rg when no
// child was counted.
int search_peak_run(const fs::path& in_tree, const fs::path& out) {
  { std::ofstream("/proc/self/clear_refs") << "5"; }
  long base = rss_kib("VmRSS:");
  benchmark::DoNotOptimize(execute_search_code(json{{"pattern", kCommonWord}}, in_tree));
  // The children this run has reaped: only the rg of the search. Their largest peak, in KiB.
  rusage children{};
  ::getrusage(RUSAGE_CHILDREN, &children);
  std::ofstream(out) << rss_kib("VmHWM:") - base << ' ' << (children.ru_maxrss > 0 ? children.ru_maxrss : -1);
  return 0;
}

void paired_table() {
  using namespace tolm::bench;
  print_header("search tools against their floors, tree of 60,000 files");
  auto find = run_paired([] { run_rg({"rg", "--files", "-g", kGlob}); },
                         [] { benchmark::DoNotOptimize(execute_find_files(json{{"pattern", kGlob}}, tree())); }, 15);
  print_row("find_files \"**/file_042.rs\"", "rg --files -g", find, 1.5);

  std::vector<double> ours, added, started, theirs;
  for (int r = 0; r < 5; ++r) {
    long rg_kib = 0;
    tolm::bench::run_program({"rg", "--no-heading", "--line-number", "--max-count", "50", "-i", "-e", kCommonWord, "."},
                             tree().string(), &rg_kib);
    theirs.push_back(static_cast<double>(rg_kib));
    auto peak = search_peak();
    if (peak.rg_kib <= 0) continue;
    ours.push_back(static_cast<double>(peak.added_kib + peak.rg_kib));
    added.push_back(static_cast<double>(peak.added_kib));
    started.push_back(static_cast<double>(peak.rg_kib));
  }
  print_row("search_code \"helper\" (1.2M matches) + its rg", "rg (peak RSS)", median(theirs) / 1024.0,
            median(ours) / 1024.0, "MiB", 2.0);
  std::printf("  (of which added to the program %.2f MiB, the rg it started %.2f MiB; %zu/5 runs counted rg)\n",
              median(added) / 1024.0, median(started) / 1024.0, ours.size());
  // A short command: what the tool adds to starting a shell and waiting for it (in this small program;
  // bench_run_command_in_window measures it inside the running window).
  auto command = run_paired([] { run_program({"sh", "-lc", "echo done"}); },
                            [] { benchmark::DoNotOptimize(execute_run_command(json{{"command", "echo done"}}, root(), 30)); },
                            21);
  print_row("run_command \"echo done\"", "sh -lc, blocking wait", command, 1.5);
  auto hostile = run_paired([] { benchmark::DoNotOptimize(builtin_search(plain_ignore_tree())); },
                            [] { benchmark::DoNotOptimize(builtin_search(hostile_ignore_tree())); }, 5);
  print_row("built-in search, 50 classes of 4,090 bytes", "50 plain patterns", hostile, 2.0);
  auto answer = execute_search_code(json{{"pattern", kCommonWord}}, tree());
  std::printf("  (search_code answer: %zu bytes, last line: %s)\n", answer.text.size(),
              answer.text.substr(answer.text.rfind('\n') + 1).c_str());
}

BENCHMARK(BM_search_code)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime()->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_rg_direct)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime()->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_find_files)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime()->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_rg_files_glob)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime()->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_builtin_search_hostile_ignore)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_read_file_near_end_of_100MB)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime()->Repetitions(3)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "--search-peak") return search_peak_run(argv[2], argv[3]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  paired_table();
  std::error_code ec;
  fs::remove_all(root(), ec);
  return 0;
}
