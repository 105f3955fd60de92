// Cold start to the first screen's text on screen, and idle memory (USS of the program and its web
// processes), of tolm-desktop against a bare GTK + WebKitGTK window; paired runs, each under a fresh
// Xvfb and session bus, medians and their ratio.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>
#include <vector>

#include "window_bench.hpp"

using namespace std::chrono;
using namespace tolm::e2e;
using namespace tolm::bench;

namespace {

// Text has been painted: light pixels that lie in no long straight run. A window maps with a light
// face and light edges before its page paints; neither is the page's text.
bool text_painted(const Screen& s) {
  constexpr int kLongRun = 40;
  const int w = s.width, h = s.height;
  std::vector<std::uint8_t> light(static_cast<std::size_t>(w) * h);
  for (std::size_t i = 0; i < light.size(); ++i) {
    light[i] = s.rgb[i * 3] > 150 && s.rgb[i * 3 + 1] > 150 && s.rgb[i * 3 + 2] > 150;
  }
  std::vector<std::uint8_t> in_line(light.size());
  auto mark_runs = [&](int lines, int length, auto index) {
    for (int a = 0; a < lines; ++a) {
      int run = 0;
      for (int b = 0; b <= length; ++b) {
        if (b < length && light[index(a, b)]) {
          ++run;
          continue;
        }
        if (run >= kLongRun) {
          for (int k = b - run; k < b; ++k) in_line[index(a, k)] = 1;
        }
        run = 0;
      }
    }
  };
  mark_runs(h, w, [w](int y, int x) { return static_cast<std::size_t>(y) * w + x; });
  mark_runs(w, h, [w](int x, int y) { return static_cast<std::size_t>(y) * w + x; });
  int text = 0;
  for (std::size_t i = 0; i < light.size(); ++i) {
    if (light[i] && !in_line[i] && ++text > 40) return true;
  }
  return false;
}

struct Memory {
  long uss_kib = 0;   // the pages only these processes hold, library code included
  long dirty_kib = 0;  // of which written: heaps, stacks and relocated library data
};

// Library code counts in the unique set size whenever no other process maps the same library, so
// that figure moves with what else runs; the written pages within it do not.
Memory memory_of(const std::set<pid_t>& pids) {
  Memory total;
  for (pid_t pid : pids) {
    const Rollup now = rollup(pid);
    const long dirty = now.kb("Private_Dirty");
    const long own = now.kb("Private_Clean") + dirty;
    total.dirty_kib += dirty;
    total.uss_kib += own;
    // BENCH_DUMP_SMAPS=PREFIX keeps each process's mappings at the idle moment, to see where memory went.
    if (const char* dump = std::getenv("BENCH_DUMP_SMAPS")) {
      std::ofstream(std::string(dump) + "-" + std::to_string(pid)) << tolm::test::read_all("/proc/" + std::to_string(pid) + "/smaps");
    }
    if (std::getenv("BENCH_VERBOSE")) {
      std::string name = tolm::test::read_all("/proc/" + std::to_string(pid) + "/comm");
      if (!name.empty()) name.pop_back();
      std::fprintf(stderr, "  %-24s %8ld KiB\n", name.c_str(), own);
    }
  }
  return total;
}

struct Sample {
  double paint_ms = -1;
  Memory memory;
};

Sample measure(const std::string& program) {
  tolm::test::TempDir home;
  Sample sample;
  {
    auto desktop = Desktop::start(home.path());
    if (!desktop) {
      std::fprintf(stderr, "%s\n", desktop.error().c_str());
      return sample;
    }
    desktop->env["WEBKIT_DISABLE_DMABUF_RENDERER"] = "1";
    auto start = steady_clock::now();
    auto child = Child::start({program}, desktop->env);
    if (!child) return sample;
    while (steady_clock::now() - start < seconds(30)) {
      auto screen = grab_screen(desktop->display());
      if (screen && text_painted(*screen)) {
        if (const char* dump = std::getenv("BENCH_DUMP_PPM")) {
          std::ofstream out(std::string(dump) + "-" + std::filesystem::path(program).filename().string() + ".ppm");
          out << "P6 " << screen->width << " " << screen->height << " 255\n";
          out.write(reinterpret_cast<const char*>(screen->rgb.data()), static_cast<std::streamsize>(screen->rgb.size()));
        }
        sample.paint_ms = duration<double, std::milli>(steady_clock::now() - start).count();
        break;
      }
      std::this_thread::sleep_for(milliseconds(5));
    }
    std::this_thread::sleep_for(seconds(3));  // idle
    sample.memory = memory_of(process_tree(child->pid()));
  }
  return sample;
}

template <typename T>
double median(std::vector<T> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return static_cast<double>(v[v.size() / 2]);
}

}  // namespace

int main() {
  // BENCH_TOLM=PATH measures another build of the program (a before-and-after comparison).
  const std::string ours_path = std::getenv("BENCH_TOLM") ? std::getenv("BENCH_TOLM") : TOLM_DESKTOP_PATH;
  const int kRounds = std::getenv("BENCH_ROUNDS") ? std::atoi(std::getenv("BENCH_ROUNDS")) : 7;
  // Paired figures of one measure: both sides and their ratio, kept when both runs gave one.
  struct Pairs {
    std::vector<double> ours, floor, ratio;
    void add(double a, double b) {
      if (a <= 0 || b <= 0) return;
      ours.push_back(a), floor.push_back(b), ratio.push_back(a / b);
    }
  } paint, uss, dirty;
  // Each round runs both, the order alternating, so a busy moment of the machine falls on both sides.
  for (int i = 0; i < kRounds; ++i) {
    Sample ours, bare;
    if (i % 2 == 0) {
      bare = measure(BARE_WINDOW_PATH);
      ours = measure(ours_path);
    } else {
      ours = measure(ours_path);
      bare = measure(BARE_WINDOW_PATH);
    }
    paint.add(ours.paint_ms, bare.paint_ms);
    uss.add(static_cast<double>(ours.memory.uss_kib), static_cast<double>(bare.memory.uss_kib));
    dirty.add(static_cast<double>(ours.memory.dirty_kib), static_cast<double>(bare.memory.dirty_kib));
  }
  std::printf("%-34s %10s %10s %8s %6s\n", "measure (median of paired runs)", "tolm", "floor", "ratio", "goal");
  std::printf("%-34s %7.0f ms %7.0f ms %7.2fx %5.2fx  (%zu/%d pairs)\n", "cold start to text painted",
              median(paint.ours), median(paint.floor), median(paint.ratio), 1.3, paint.ratio.size(), kRounds);
  std::printf("%-34s %6.1f MiB %6.1f MiB %7.2fx %5.2fx  (%zu/%d pairs)\n", "idle memory, USS of all processes",
              median(uss.ours) / 1024.0, median(uss.floor) / 1024.0, median(uss.ratio), 1.15, uss.ratio.size(),
              kRounds);
  std::printf("%-34s %6.1f MiB %6.1f MiB %7.2fx %6s  (%zu/%d pairs)\n", "  of which written pages",
              median(dirty.ours) / 1024.0, median(dirty.floor) / 1024.0, median(dirty.ratio), "", dirty.ratio.size(),
              kRounds);
  return 0;
}
