#include "tolm/common/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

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

// The long-lived thread every child is forked from. A parent-death signal fires when the thread that
// forked the child ends, not the process, so children are never forked from short-lived workers.
class Spawner {
 public:
  static Spawner& instance() {
    static Spawner* const s = new Spawner;  // never destroyed: its thread lives as long as the process
    return *s;
  }
  void run(const std::function<void()>& task) {
    std::unique_lock lock(mutex_);
    std::uint64_t ticket = ++posted_;
    queue_.push_back(&task);
    changed_.notify_all();
    changed_.wait(lock, [&] { return done_ >= ticket; });
  }

 private:
  Spawner() { std::thread([this] { loop(); }).detach(); }
  void loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return !queue_.empty(); });
      const auto* task = queue_.front();
      queue_.pop_front();
      lock.unlock();
      (*task)();
      lock.lock();
      ++done_;
      changed_.notify_all();
    }
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<const std::function<void()>*> queue_;
  std::uint64_t posted_ = 0;
  std::uint64_t done_ = 0;
};

// Where argv[0] may be: itself when it names a path, else each folder of PATH in order.
std::vector<std::string> program_candidates(const std::string& program) {
  if (program.find('/') != std::string::npos) return {program};
  const char* path = std::getenv("PATH");
  std::string_view dirs = path && *path ? path : "/usr/local/bin:/bin:/usr/bin";
  std::vector<std::string> out;
  for (;;) {
    auto colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    out.push_back((dir.empty() ? std::string(".") : std::string(dir)) + "/" + program);
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return out;
}

[[noreturn]] void report_and_exit(int report, int e) {
  (void)!::write(report, &e, sizeof e);
  ::_exit(127);
}

// In the forked child: only async-signal-safe calls. Reports errno on `report` and exits when a step fails.
[[noreturn]] void exec_child(const ChildSpec& spec, pid_t parent, int in_fd, int out_fd, int err_fd, int report,
                             char* const* argv, char* const* envp, const std::vector<std::string>& candidates) {
  auto die = [report](int e) { report_and_exit(report, e); };
  // The backstop: the child ends with the thread that forked it (the spawner, so the process).
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) die(errno);
  if (::getppid() != parent) ::_exit(127);
  if (::setpgid(0, 0) != 0) die(errno);
  struct sigaction dfl{};
  dfl.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (spec.input == ChildInput::null) {
    int fd = ::open("/dev/null", O_RDONLY);
    if (fd < 0) die(errno);
    in_fd = fd;
  }
  if (in_fd >= 0 && ::dup2(in_fd, 0) < 0) die(errno);
  if (out_fd >= 0 && ::dup2(out_fd, 1) < 0) die(errno);
  if (err_fd >= 0 && ::dup2(err_fd, 2) < 0) die(errno);
  if (!spec.cwd.empty() && ::chdir(spec.cwd.c_str()) != 0) die(errno);
  int first_error = ENOENT;
  for (const auto& candidate : candidates) {
    ::execve(candidate.c_str(), argv, envp);
    // A folder of PATH that holds no such program says nothing; any other failure is the one to tell.
    if (errno != ENOENT && errno != ENOTDIR && first_error == ENOENT) first_error = errno;
  }
  report_and_exit(report, first_error);
}

}  // namespace

Result<SpawnedChild> spawn_child(const ChildSpec& spec) {
  ignore_sigpipe_once();
  if (spec.argv.empty()) return fail(os_error_text(EINVAL));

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
  std::vector<std::string> args = spec.argv;
  std::vector<char*> argvp;
  for (auto& a : args) argvp.push_back(a.data());
  argvp.push_back(nullptr);
  const auto candidates = program_candidates(args[0]);

  int in_fd = spec.input == ChildInput::pipe ? in.read.get() : -1;
  int out_fd = pipe_out ? out.write.get() : spec.stdout_fd;
  int err_fd = pipe_err ? err.write.get() : spec.stderr_fd;
  int report_fd = report.write.get();
  pid_t pid = -1;
  int fork_error = 0;
  Spawner::instance().run([&] {
    pid_t parent = ::getpid();
    pid = ::fork();
    if (pid == 0) exec_child(spec, parent, in_fd, out_fd, err_fd, report_fd, argvp.data(), envp.data(), candidates);
    if (pid < 0) fork_error = errno;
  });
  if (pid < 0) return fail(os_error_text(fork_error));
  // Also set from here, so the group exists before anyone signals it.
  ::setpgid(pid, pid);
  own_child_group(pid);
  ChildHandle started(pid);

  report.write.reset();
  int child_error = 0;
  ssize_t got;
  while ((got = ::read(report.read.get(), &child_error, sizeof child_error)) < 0 && errno == EINTR) {
  }
  if (got == static_cast<ssize_t>(sizeof child_error)) {
    started.wait();
    return fail(os_error_text(child_error));
  }

  SpawnedChild child;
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
