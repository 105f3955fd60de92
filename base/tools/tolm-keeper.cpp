// tolm-keeper PARENT SEARCH_PATH PROGRAM ARG0 [ARGS...]: runs PROGRAM (looked up in the folders of
// SEARCH_PATH when it has no "/", as the child runner does) with ARG0 ARGS as its argv, and stands between
// it and Tolm (process PARENT; 0 for a child meant to outlive Tolm, which the keeper then does not watch).
//
// The keeper leads the child's process group. When Tolm dies in a way that runs nothing of its own
// (SIGKILL, a crash), the parent-death signal reaches the keeper and it kills its whole group: a
// parent-death signal set in the child alone would reach only that child, never what it started.
// What the child leaves running when it ends (a shell's background job) is still Tolm's: the keeper
// is their reaper meanwhile, and at the child's end hands the watch to a guard of its own, which kills
// the group when Tolm dies and goes once the group is empty.
// Otherwise it is transparent: the child inherits its standard streams, working folder and
// environment, signals sent to the keeper are passed on, and the keeper ends as the child ended (the
// same exit status, or the same signal). Descriptor 3 gets two ints once the child runs: 0 and the
// child's pid, or, when it could not start, the errno value and 0 (the keeper then exits with 127).
//
// No C++ library beyond the C one: the keeper starts before every child and must start fast.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr int kReportFd = 3;

// Sent by the kernel when the thread that started the keeper ends. A real-time signal, so that no
// signal meant for the child is mistaken for it.
int parent_gone_signal() { return SIGRTMIN + 1; }

[[noreturn]] void end_group() {
  ::kill(0, SIGKILL);
  ::_exit(137);
}

void report(int error, pid_t child) {
  const int words[2] = {error, static_cast<int>(child)};
  (void)!::write(kReportFd, words, sizeof words);
  ::close(kReportFd);
}

// The parent-death signal also fires when the parent's thread ends while the process lives on: the
// keeper then belongs to another thread of the same process and getppid() is unchanged.
void end_group_if_orphaned(pid_t parent) {
  if (::getppid() != parent) end_group();
}

// Starts the child as execvp would, but searching `search_path` (Tolm's own PATH, not the child's).
// A folder that holds no such program says nothing; any other failure is the one reported when no
// folder has it.
int spawn(pid_t* child, const char* search_path, const char* program, char* const* argv,
          const posix_spawnattr_t* attr) {
  if (strchr(program, '/') != nullptr) return posix_spawn(child, program, nullptr, attr, argv, environ);
  const char* dirs = *search_path ? search_path : "/usr/local/bin:/bin:/usr/bin";
  size_t program_len = strlen(program);
  int first_error = ENOENT;
  for (const char* dir = dirs;;) {
    const char* end = strchrnul(dir, ':');
    size_t dir_len = static_cast<size_t>(end - dir);
    char candidate[4096];
    if (dir_len + 1 + program_len + 1 <= sizeof candidate) {
      if (dir_len == 0) candidate[0] = '.', dir_len = 1;
      else memcpy(candidate, dir, dir_len);
      candidate[dir_len] = '/';
      memcpy(candidate + dir_len + 1, program, program_len + 1);
      // Only a file that is there costs a start attempt.
      int e = ::access(candidate, X_OK) == 0 ? posix_spawn(child, candidate, nullptr, attr, argv, environ) : errno;
      if (e == 0) return 0;
      if (e != ENOENT && e != ENOTDIR && first_error == ENOENT) first_error = e;
    }
    if (*end == '\0') return first_error;
    dir = end + 1;
  }
}

// Forks the guard of what stays in the keeper's group after the keeper is gone. It leaves the group, so
// that the group's end can be seen, and looks each second; Tolm's end (its pidfd) it sees at once.
void leave_a_guard(int parent_fd) {
  const pid_t group = ::getpid();
  if (::fork() != 0) return;
  ::setpgid(0, 0);
  for (;;) {
    pollfd parent_end{parent_fd, POLLIN, 0};
    if (::poll(&parent_end, 1, 1000) > 0) {
      ::kill(-group, SIGKILL);
      ::_exit(0);
    }
    if (::kill(-group, 0) != 0 && errno == ESRCH) ::_exit(0);
  }
}

// Ends the keeper as the child ended.
[[noreturn]] void end_like(int status) {
  if (WIFEXITED(status)) ::_exit(WEXITSTATUS(status));
  int sig = WTERMSIG(status);
  // The child already dumped whatever core it dumped.
  struct rlimit no_core = {0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  ::signal(sig, SIG_DFL);
  sigset_t just;
  sigemptyset(&just);
  sigaddset(&just, sig);
  ::kill(::getpid(), sig);
  ::sigprocmask(SIG_UNBLOCK, &just, nullptr);
  ::_exit(128 + sig);  // a signal that does not end a process by default
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    static const char usage[] = "usage: tolm-keeper PARENT SEARCH_PATH PROGRAM ARG0 [ARGS...]\n";
    (void)!::write(2, usage, sizeof usage - 1);
    return 2;
  }
  const pid_t parent = static_cast<pid_t>(atol(argv[1]));
  ::fcntl(kReportFd, F_SETFD, FD_CLOEXEC);

  // Every signal waits for the loop below; the child starts with none blocked.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  static const int synchronous[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS};
  for (int sig : synchronous) sigdelset(&all, sig);
  ::sigprocmask(SIG_SETMASK, &all, nullptr);

  // Armed before the parent is looked at: a parent that died in between is seen by getppid().
  int parent_fd = -1;
  if (parent > 0) {
    ::prctl(PR_SET_PDEATHSIG, parent_gone_signal());
    parent_fd = static_cast<int>(::syscall(SYS_pidfd_open, parent, 0));
    end_group_if_orphaned(parent);
    // The child's orphans become the keeper's children: it knows whether any are left.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  }

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  pid_t child = -1;
  int error = spawn(&child, argv[2], argv[3], argv + 4, &attr);
  report(error, child);
  if (error != 0) ::_exit(127);
  // The child holds the streams now; the keeper's copies would keep a pipe open after the child closed it.
  int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd >= 0)
    for (int fd = 0; fd < 3; ++fd) ::dup3(null_fd, fd, 0);

  for (;;) {
    siginfo_t info;
    int sig = ::sigwaitinfo(&all, &info);
    if (sig < 0) continue;
    if (parent > 0 && sig == parent_gone_signal()) {
      end_group_if_orphaned(parent);
      continue;
    }
    if (sig == SIGCHLD) {
      // Reaps the child and any orphan of it that ended; 0 at the end: others still run.
      int status = 0, child_status = 0;
      bool child_ended = false;
      pid_t got;
      while ((got = ::waitpid(-1, &status, WNOHANG)) > 0 || (got < 0 && errno == EINTR))
        if (got == child) child_ended = true, child_status = status;
      if (!child_ended) continue;
      if (got == 0 && parent_fd >= 0) leave_a_guard(parent_fd);
      end_like(child_status);
    }
    ::kill(child, sig);
  }
}
