// tolm-confine [-x PATH]... [-w PATH]... [-f PATH]... -- PROGRAM ARG0 [ARGS...]: confines itself with
// Landlock and then runs PROGRAM (a full path) with ARG0 ARGS as its argv. What it runs, and everything
// that starts, may execute only the files beneath a -x path, and may create, change, rename or remove
// only beneath a -w folder or in a -f file (a device such as /dev/null). Reading stays open.
//
// The confinement is taken by this process alone, just before the program replaces it, so that the
// program that asked for it never is confined itself. Any step that fails ends it with 126 and a line
// on standard error: nothing ever runs unconfined.
//
// No C++ library beyond the C one, as for the keeper.
#include <errno.h>
#include <fcntl.h>
#include <linux/landlock.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Newer than the system headers may know.
constexpr uint64_t kTruncate = 1ULL << 14;

constexpr uint64_t kExecute = LANDLOCK_ACCESS_FS_EXECUTE;
constexpr uint64_t kChanges = LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR |
                              LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_MAKE_CHAR |
                              LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
                              LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO |
                              LANDLOCK_ACCESS_FS_MAKE_BLOCK | LANDLOCK_ACCESS_FS_MAKE_SYM;

[[noreturn]] void give_up(const char* what, const char* path, int error) {
  char line[4200];
  int n = snprintf(line, sizeof line, "tolm-confine: %s%s%s: %s\n", what, path ? " " : "", path ? path : "",
                   strerror(error));
  if (n > 0) (void)!::write(2, line, static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1);
  ::_exit(126);
}

void allow(int ruleset, const char* path, uint64_t access) {
  int fd = ::open(path, O_PATH | O_CLOEXEC);
  if (fd < 0) give_up("cannot open", path, errno);
  landlock_path_beneath_attr rule{};
  rule.allowed_access = access;
  rule.parent_fd = fd;
  if (::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0) != 0)
    give_up("cannot allow", path, errno);
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  if (abi < 1) give_up("Landlock is not available", nullptr, abi < 0 ? errno : ENOSYS);
  const uint64_t refer = abi >= 2 ? LANDLOCK_ACCESS_FS_REFER : 0;
  const uint64_t truncate = abi >= 3 ? kTruncate : 0;

  landlock_ruleset_attr attr{};
  attr.handled_access_fs = kExecute | kChanges | refer | truncate;
  int ruleset = static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0));
  if (ruleset < 0) give_up("cannot create the ruleset", nullptr, errno);

  int i = 1;
  for (; i + 1 < argc && strcmp(argv[i], "--") != 0; i += 2) {
    const char* path = argv[i + 1];
    if (strcmp(argv[i], "-x") == 0) allow(ruleset, path, kExecute);
    else if (strcmp(argv[i], "-w") == 0) allow(ruleset, path, kChanges | refer | truncate);
    else if (strcmp(argv[i], "-f") == 0) allow(ruleset, path, LANDLOCK_ACCESS_FS_WRITE_FILE | truncate);
    else give_up("unknown option", argv[i], EINVAL);
  }
  if (i + 2 >= argc || strcmp(argv[i], "--") != 0) {
    static const char usage[] = "usage: tolm-confine [-x PATH]... [-w PATH]... [-f PATH]... -- PROGRAM ARG0 [ARGS...]\n";
    (void)!::write(2, usage, sizeof usage - 1);
    return 2;
  }
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) give_up("cannot drop new privileges", nullptr, errno);
  if (::syscall(SYS_landlock_restrict_self, ruleset, 0) != 0) give_up("cannot confine", nullptr, errno);
  ::close(ruleset);
  ::execv(argv[i + 1], argv + i + 2);
  give_up("cannot run", argv[i + 1], errno);
}
