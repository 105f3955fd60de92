#include "tolm/common/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>

#include "tolm/base/child_handle.hpp"
#include "tolm/base/os_error.hpp"
#include "tolm/base/owned_children.hpp"
#include "tolm/base/unique_fd.hpp"

extern char** environ;

namespace tolm {

namespace {

void ignore_sigpipe_once() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

struct Pipe {
  UniqueFd read, write;
  bool open() {
    int fd[2];
    if (::pipe2(fd, O_CLOEXEC) != 0) return false;
    read.reset(fd[0]);
    write.reset(fd[1]);
    return true;
  }
};

std::vector<std::string> build_environment(const ChildSpec& spec) {
  std::map<std::string, std::string> env;
  std::vector<std::string> order;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq == std::string::npos) continue;
    env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& name : spec.unset_env) env.erase(name);
  for (const auto& [k, v] : spec.extra_env) env[k] = v;
  std::vector<std::string> out;
  out.reserve(env.size());
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

void keep(CapturedStream& s, const char* data, std::size_t n, std::size_t limit) {
  std::size_t half = limit / 2;
  if (s.head.size() < half) {
    std::size_t take = std::min(n, half - s.head.size());
    s.head.append(data, take);
    data += take;
    n -= take;
  }
  if (n == 0) return;
  s.tail.append(data, n);
  if (s.tail.size() > half) {
    std::size_t drop = s.tail.size() - half;
    s.dropped_bytes += drop;
    for (std::size_t i = 0; i < drop; ++i)
      if (s.tail[i] == '\n') ++s.dropped_newlines;
    s.tail.erase(0, drop);
  }
}

// The keeper every child runs under (base/tools/tolm-keeper.cpp).
Result<std::string> keeper_program() {
#ifdef TOLM_KEEPER_BUILD_PATH
  static const Result<std::string> found = helper_program("tolm-keeper", TOLM_KEEPER_BUILD_PATH);
#else
  static const Result<std::string> found = helper_program("tolm-keeper", nullptr);
#endif
  return found;
}

// posix_spawn's attributes and file actions, released with the object.
struct SpawnSetup {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  SpawnSetup() {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

Result<std::string> helper_program(std::string_view name, const char* build_path) {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    auto beside = self.parent_path() / name;
    if (::access(beside.c_str(), X_OK) == 0) return beside.string();
  }
  if (build_path != nullptr && ::access(build_path, X_OK) == 0) return std::string(build_path);
  return fail(std::string(name) + " not found beside the program");
}

Result<SpawnedChild> spawn_child(const ChildSpec& spec) {
  ignore_sigpipe_once();
  if (spec.argv.empty()) return fail(os_error_text(EINVAL));
  const std::string keeper = TOLM_TRY(keeper_program());

  Pipe in, out, err, report;
  if (spec.input == ChildInput::pipe && !in.open()) return fail(os_error_text(errno));
  bool pipe_out = spec.stdout_fd < 0;
  bool pipe_err = !spec.inherit_stderr && spec.stderr_fd < 0;
  if (pipe_out && !out.open()) return fail(os_error_text(errno));
  if (pipe_err && !err.open()) return fail(os_error_text(errno));
  if (!report.open()) return fail(os_error_text(errno));

  std::vector<std::string> env = build_environment(spec);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // The keeper's argv: our pid (0: a child that outlives us), the folders to search (ours, as the
  // program is looked up on our PATH), the program, then the child's own argv.
  const char* path = std::getenv("PATH");
  std::string parent = spec.outlives_program ? "0" : std::to_string(::getpid());
  std::vector<std::string> args = {keeper, parent, path ? path : "", spec.argv[0]};
  args.insert(args.end(), spec.argv.begin(), spec.argv.end());
  std::vector<char*> argvp;
  for (auto& a : args) argvp.push_back(a.data());
  argvp.push_back(nullptr);

  // Nothing of ours runs between fork and exec: the keeper leads its own process group and starts
  // with every signal at its default and none blocked; the descriptors are set by file actions.
  SpawnSetup setup;
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setpgroup(&setup.attr, 0);
  posix_spawnattr_setsigmask(&setup.attr, &none);
  posix_spawnattr_setsigdefault(&setup.attr, &all);
  posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  auto* actions = &setup.actions;
  if (spec.input == ChildInput::null) posix_spawn_file_actions_addopen(actions, 0, "/dev/null", O_RDONLY, 0);
  else if (spec.input == ChildInput::pipe) posix_spawn_file_actions_adddup2(actions, in.read.get(), 0);
  int out_fd = pipe_out ? out.write.get() : spec.stdout_fd;
  int err_fd = pipe_err ? err.write.get() : spec.stderr_fd;
  if (out_fd >= 0) posix_spawn_file_actions_adddup2(actions, out_fd, 1);
  if (err_fd >= 0) posix_spawn_file_actions_adddup2(actions, err_fd, 2);
  posix_spawn_file_actions_adddup2(actions, report.write.get(), 3);
  if (!spec.cwd.empty()) posix_spawn_file_actions_addchdir_np(actions, spec.cwd.c_str());

  pid_t pid = -1;
  if (int e = ::posix_spawn(&pid, keeper.c_str(), actions, &setup.attr, argvp.data(), envp.data()); e != 0)
    return fail(os_error_text(e));
  if (!spec.outlives_program) own_child_group(pid);
  ChildHandle started(pid);

  // The keeper tells the child's pid once it runs, or why it could not start. Nothing at all: the
  // keeper was killed first (the program is ending), and the handle reports that.
  report.write.reset();
  int words[2] = {0, 0};
  ssize_t got;
  while ((got = ::read(report.read.get(), words, sizeof words)) < 0 && errno == EINTR) {
  }
  if (got == static_cast<ssize_t>(sizeof words) && words[0] != 0) {
    started.wait();
    return fail(os_error_text(words[0]));
  }

  SpawnedChild child;
  child.program_pid = got == static_cast<ssize_t>(sizeof words) ? static_cast<pid_t>(words[1]) : pid;
  if (child.program_pid != pid) started.watch_program(child.program_pid);
  child.process = std::move(started);
  if (spec.input == ChildInput::pipe) child.stdin_fd = std::move(in.write);
  if (pipe_out) child.stdout_fd = std::move(out.read);
  if (pipe_err) child.stderr_fd = std::move(err.read);
  return child;
}

Result<ChildOutcome> wait_child(SpawnedChild child, const RunLimits& limits) {
  using Clock = std::chrono::steady_clock;
  auto start = Clock::now();
  std::optional<Clock::time_point> deadline;
  if (limits.timeout) deadline = start + *limits.timeout;
  child.stdin_fd.reset();
  ChildHandle handle = std::move(child.process);
  // Whatever the way out, the pipes are closed and the child reaped (killed first if it still runs).
  UniqueFd fds[2] = {std::move(child.stdout_fd), std::move(child.stderr_fd)};

  // The child's end wakes the wait at once through a pidfd; where the kernel has none, the loop looks
  // again every 20 ms.
  UniqueFd exit_fd(static_cast<int>(::syscall(SYS_pidfd_open, handle.pid(), 0)));

  ChildOutcome outcome;
  CapturedStream* sinks[2] = {&outcome.out, &outcome.err};
  int status = 0;
  bool exited = false;
  std::optional<Clock::time_point> linger_until;
  char buf[65536];

  for (;;) {
    if (!exited) {
      auto ended = TOLM_TRY(handle.try_wait());
      if (ended) {
        status = *ended;
        exited = true;
        linger_until = Clock::now() + limits.linger_after_exit;
        exit_fd.reset();
      }
    }
    bool open = fds[0] || fds[1];
    auto now = Clock::now();
    if (exited && (!open || now >= *linger_until)) break;
    if (deadline && now >= *deadline) {
      outcome.timed_out = !exited;
      handle.kill_group();
      break;
    }
    // Wait for output, the child's end, the deadline or the end of the linger, whichever is first
    // (-1: no limit); without a pidfd the running child is looked at every 20 ms.
    long wait_ms = exit_fd || exited ? -1 : 20;
    auto until = [&](Clock::time_point t) {
      long ms = std::max<long>(std::chrono::duration_cast<std::chrono::milliseconds>(t - now).count() + 1, 1);
      wait_ms = std::min<long>(wait_ms < 0 ? ms : std::min(wait_ms, ms), std::numeric_limits<int>::max());
    };
    if (deadline) until(*deadline);
    if (linger_until) until(*linger_until);
    pollfd pfds[3];
    int n = 0;
    int idx[3];
    for (int i = 0; i < 2; ++i)
      if (fds[i]) { pfds[n] = {fds[i].get(), POLLIN, 0}; idx[n++] = i; }
    if (exit_fd) { pfds[n] = {exit_fd.get(), POLLIN, 0}; idx[n++] = 2; }
    int pr = ::poll(pfds, static_cast<nfds_t>(n), static_cast<int>(wait_ms));
    if (pr < 0 && errno != EINTR) break;
    for (int k = 0; k < n && pr > 0; ++k) {
      if (!(pfds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      int i = idx[k];
      if (i == 2) continue;  // the child ended: reaped at the top of the loop
      ssize_t got = ::read(fds[i].get(), buf, sizeof buf);
      if (got > 0) keep(*sinks[i], buf, static_cast<std::size_t>(got), limits.max_capture);
      else if (got == 0 || (errno != EINTR && errno != EAGAIN)) fds[i].reset();
    }
  }
  fds[0].reset();
  fds[1].reset();
  if (!exited) status = handle.wait();
  if (WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  return outcome;
}

Result<ChildOutcome> run_child(const ChildSpec& spec, const RunLimits& limits) {
  auto child = TOLM_TRY(spawn_child(spec));
  return wait_child(std::move(child), limits);
}

}  // namespace tolm
