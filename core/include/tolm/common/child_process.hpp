#pragma once
// The one child-process runner: argv (no shell unless asked for), extra environment, working folder,
// its own process group owned until the program ends, both pipes drained while it runs, a deadline that kills the whole group,
// bounded capture, and every child reaped.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tolm/base/child_handle.hpp"
#include "tolm/base/result.hpp"
#include "tolm/base/unique_fd.hpp"

namespace tolm {

enum class ChildInput { inherit, null, pipe };

struct ChildSpec {
  std::vector<std::string> argv;  // argv[0] is looked up on PATH when it has no "/"
  std::filesystem::path cwd;      // empty: the process's current folder
  std::vector<std::pair<std::string, std::string>> extra_env;
  std::vector<std::string> unset_env;
  ChildInput input = ChildInput::null;  // a child reads the program's own input only when asked to
  // Standard error goes where the parent's goes instead of a pipe (servers whose diagnostics the user sees).
  bool inherit_stderr = false;
  // When not negative, the stream goes to this open descriptor instead of a pipe (a server's log file);
  // the caller keeps and closes its own copy.
  int stdout_fd = -1;
  int stderr_fd = -1;
  // Not owned: the child runs on after the program ends, however it ends (a server started by a
  // program that exits as soon as it has answered). Its handle must be released, not dropped.
  bool outlives_program = false;
};

// A started child in its own process group, with the parent's ends of its pipes (empty when not piped).
// Dropped unreaped, it closes the pipe ends, kills the child's group and reaps the child.
struct SpawnedChild {
  ChildHandle process;  // the keeper: group leader, ends as the program ends
  pid_t program_pid = -1;  // the program itself, the keeper's child (what a pid file names)
  UniqueFd stdin_fd;
  UniqueFd stdout_fd;
  UniqueFd stderr_fd;
};

// A program of ours that children run under (the keeper, the confining launcher): beside the program,
// as installed, or where this build put it, for the suites and benchmarks that run from their own folders.
Result<std::string> helper_program(std::string_view name, const char* build_path);

// Starts the child; the error is the system's text ("No such file or directory (os error 2)").
// All pipe ends are close-on-exec, so no other child inherits them. The child's group is owned (see
// owned_children.hpp) until it is reaped, and the whole group is killed if the process dies first.
// The child runs under tolm-keeper (found beside the program), which leads its group and is the
// process the handle names: its exit status is the child's, and signals sent to it reach the child.
Result<SpawnedChild> spawn_child(const ChildSpec& spec);

struct RunLimits {
  // Deadline for the whole run; at it the process group is killed and reading stops. None: no limit.
  std::optional<std::chrono::milliseconds> timeout;
  // How long to keep reading after the child itself exited while something it left behind still holds its
  // pipes (a background job): after that, the run ends without waiting for those.
  std::chrono::milliseconds linger_after_exit{200};
  // Bytes kept of each stream: the first and last halves of this; the middle is counted, not kept.
  std::size_t max_capture = 8 * 1024 * 1024;
};

struct CapturedStream {
  std::string head;               // the first bytes, up to half the capture limit
  std::string tail;               // the last bytes when more than the limit arrived; empty otherwise
  std::size_t dropped_bytes = 0;  // bytes between head and tail that were not kept
  std::size_t dropped_newlines = 0;
  // head + tail when nothing was dropped, else head + tail with the gap simply closed.
  std::string text() const { return head + tail; }
  bool truncated() const { return dropped_bytes > 0; }
};

struct ChildOutcome {
  CapturedStream out;
  CapturedStream err;
  bool timed_out = false;
  std::optional<int> exit_code;  // set when the child exited normally
  std::optional<int> signal;     // set when a signal ended it
};

// Starts the child and runs it to its end or its deadline. Fails only when it cannot be started
// or waited for (the system's error text).
Result<ChildOutcome> run_child(const ChildSpec& spec, const RunLimits& limits = {});

// Reads from a started child's pipes and reaps it; for callers that spawned it themselves.
Result<ChildOutcome> wait_child(SpawnedChild child, const RunLimits& limits = {});

}  // namespace tolm
