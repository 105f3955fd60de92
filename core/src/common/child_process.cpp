#include "tolm/common/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "tolm/common/os_error.hpp"

extern char** environ;

namespace tolm {

namespace {

void ignore_sigpipe_once() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

struct Pipe {
  int fd[2] = {-1, -1};
  ~Pipe() { close_both(); }
  void close_both() {
    for (int& f : fd)
      if (f >= 0) { ::close(f); f = -1; }
  }
  int release(int i) { int f = fd[i]; fd[i] = -1; return f; }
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

}  // namespace

Result<SpawnedChild> spawn_child(const ChildSpec& spec) {
  ignore_sigpipe_once();
  if (spec.argv.empty()) return fail(os_error_text(EINVAL));

  Pipe in, out, err;
  if (spec.input == ChildInput::pipe && ::pipe2(in.fd, O_CLOEXEC) != 0) return fail(os_error_text(errno));
  bool pipe_out = !spec.inherit_stdout && spec.stdout_fd < 0;
  bool pipe_err = !spec.inherit_stderr && spec.stderr_fd < 0;
  if (pipe_out && ::pipe2(out.fd, O_CLOEXEC) != 0) return fail(os_error_text(errno));
  if (pipe_err && ::pipe2(err.fd, O_CLOEXEC) != 0) return fail(os_error_text(errno));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);

  if (spec.input == ChildInput::pipe) posix_spawn_file_actions_adddup2(&actions, in.fd[0], 0);
  else if (spec.input == ChildInput::null) posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (pipe_out) posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
  else if (spec.stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, spec.stdout_fd, 1);
  if (pipe_err) posix_spawn_file_actions_adddup2(&actions, err.fd[1], 2);
  else if (spec.stderr_fd >= 0) posix_spawn_file_actions_adddup2(&actions, spec.stderr_fd, 2);
  if (!spec.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, spec.cwd.c_str());

  // Own process group, so a time limit can end every descendant; default signal handling restored.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> env = build_environment(spec);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = spec.argv;
  std::vector<char*> argvp;
  for (auto& a : args) argvp.push_back(a.data());
  argvp.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, argvp[0], &actions, &attr, argvp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail(os_error_text(rc));

  SpawnedChild child;
  child.pid = pid;
  if (spec.input == ChildInput::pipe) child.stdin_fd = in.release(1);
  if (pipe_out) child.stdout_fd = out.release(0);
  if (pipe_err) child.stderr_fd = err.release(0);
  return child;
}

void kill_child_group(pid_t pid) {
  if (pid > 0) ::kill(-pid, SIGKILL);
}

Result<ChildOutcome> wait_child(SpawnedChild child, const RunLimits& limits) {
  using Clock = std::chrono::steady_clock;
  auto start = Clock::now();
  std::optional<Clock::time_point> deadline;
  if (limits.timeout) deadline = start + *limits.timeout;
  if (child.stdin_fd >= 0) {
    ::close(child.stdin_fd);
    child.stdin_fd = -1;
  }

  ChildOutcome outcome;
  int fds[2] = {child.stdout_fd, child.stderr_fd};
  CapturedStream* sinks[2] = {&outcome.out, &outcome.err};
  int status = 0;
  bool exited = false;
  std::optional<Clock::time_point> linger_until;
  char buf[65536];

  auto close_fd = [&](int i) {
    if (fds[i] >= 0) { ::close(fds[i]); fds[i] = -1; }
  };

  for (;;) {
    if (!exited) {
      pid_t r = ::waitpid(child.pid, &status, WNOHANG);
      if (r == child.pid) {
        exited = true;
        linger_until = Clock::now() + limits.linger_after_exit;
      } else if (r < 0 && errno != EINTR) {
        int e = errno;
        kill_child_group(child.pid);
        close_fd(0);
        close_fd(1);
        return fail(os_error_text(e));
      }
    }
    bool open = fds[0] >= 0 || fds[1] >= 0;
    auto now = Clock::now();
    if (exited && (!open || (linger_until && now >= *linger_until))) break;
    if (deadline && now >= *deadline) {
      outcome.timed_out = !exited;
      kill_child_group(child.pid);
      break;
    }
    // Wait for output or for the next look at the child, whichever is first.
    long wait_ms = 20;
    if (deadline) wait_ms = std::min<long>(wait_ms, std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - now).count() + 1);
    if (!open) {
      ::poll(nullptr, 0, static_cast<int>(std::max<long>(wait_ms, 1)));
      continue;
    }
    pollfd pfds[2];
    int n = 0;
    int idx[2];
    for (int i = 0; i < 2; ++i)
      if (fds[i] >= 0) { pfds[n] = {fds[i], POLLIN, 0}; idx[n++] = i; }
    int pr = ::poll(pfds, static_cast<nfds_t>(n), static_cast<int>(std::max<long>(wait_ms, 1)));
    if (pr < 0 && errno != EINTR) break;
    for (int k = 0; k < n && pr > 0; ++k) {
      if (!(pfds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      int i = idx[k];
      ssize_t got = ::read(fds[i], buf, sizeof buf);
      if (got > 0) keep(*sinks[i], buf, static_cast<std::size_t>(got), limits.max_capture);
      else if (got == 0 || (errno != EINTR && errno != EAGAIN)) close_fd(i);
    }
  }
  close_fd(0);
  close_fd(1);
  if (!exited) {
    while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  return outcome;
}

Result<ChildOutcome> run_child(const ChildSpec& spec, const RunLimits& limits) {
  auto child = spawn_child(spec);
  if (!child) return fail(child.error());
  return wait_child(*child, limits);
}

}  // namespace tolm
