#pragma once
// Paired timing of our code against a floor (the plain program or library call it stands for):
// rounds alternate the floor and ours, so drift on a busy machine hits both alike, and the medians
// of the rounds give the ratio that the benchmark reports beside its goal.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

namespace tolm::bench {

struct PairedFigures {
  double floor_ms = 0;  // median of the floor's rounds
  double ours_ms = 0;   // median of ours
  double ratio() const { return floor_ms > 0 ? ours_ms / floor_ms : 0; }
};

// Runs a floor program: its output read and dropped, standard error to /dev/null, and a blocking wait
// (no polling delay in the figure). Answers the exit status, -1 when it could not run; `peak_kib`
// receives its peak resident size.
inline int run_program(const std::vector<std::string>& args, const std::string& cwd = {}, long* peak_kib = nullptr) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    return -1;
  }
  char buf[65536];
  while (::read(out[0], buf, sizeof buf) > 0) {
  }
  ::close(out[0]);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  if (peak_kib) *peak_kib = usage.ru_maxrss;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

inline double time_ms(const std::function<void()>& run, int repeat = 1) {
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < repeat; ++i) run();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / repeat;
}

// One warm-up run of each, then `rounds` rounds of floor then ours (each run `repeat` times).
inline PairedFigures run_paired(const std::function<void()>& floor, const std::function<void()>& ours, int rounds = 11,
                                int repeat = 1) {
  floor();
  ours();
  std::vector<double> f, o;
  for (int r = 0; r < rounds; ++r) {
    f.push_back(time_ms(floor, repeat));
    o.push_back(time_ms(ours, repeat));
  }
  return {median(f), median(o)};
}

inline void print_header(const char* title) {
  std::printf("\n%s (paired rounds, medians)\n", title);
  std::printf("  %-46s %-22s %12s %12s %8s  %s\n", "measure", "floor", "floor", "ours", "ratio", "goal");
}

// A row in milliseconds (or any other unit both sides share).
inline void print_row(const char* what, const char* floor_name, double floor_value, double ours_value, const char* unit,
                      double goal_ratio) {
  double ratio = floor_value > 0 ? ours_value / floor_value : 0;
  char f[32], o[32];
  std::snprintf(f, sizeof f, "%.2f %s", floor_value, unit);
  std::snprintf(o, sizeof o, "%.2f %s", ours_value, unit);
  std::printf("  %-46s %-22s %12s %12s %7.2fx  within %.1fx%s\n", what, floor_name, f, o, ratio, goal_ratio,
              ratio <= goal_ratio ? "" : "  (over)");
}

inline void print_row(const char* what, const char* floor_name, const PairedFigures& p, double goal_ratio) {
  print_row(what, floor_name, p.floor_ms, p.ours_ms, "ms", goal_ratio);
}

}  // namespace tolm::bench
