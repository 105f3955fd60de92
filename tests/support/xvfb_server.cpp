#include "xvfb_server.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "tolm/common/child_process.hpp"

namespace tolm::test {

XvfbServer::XvfbServer(int width, int height, int depth) {
  ChildSpec spec;
  spec.argv = {"Xvfb", "-displayfd", "1", "-screen", "0",
               std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth), "-nolisten", "tcp", "-noreset"};
  spec.input = ChildInput::null;
  auto child = spawn_child(spec);
  if (!child) {
    error_ = "cannot start Xvfb: " + child.error();
    return;
  }
  pid_ = child->pid;
  stdout_fd_ = child->stdout_fd;
  stderr_fd_ = child->stderr_fd;

  // The server writes its display number and a line break once it accepts connections; on a busy
  // machine that can take many seconds.
  std::string number;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{stdout_fd_, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    char c = 0;
    ssize_t n = ::read(stdout_fd_, &c, 1);
    if (n <= 0) break;
    if (c == '\n') {
      if (!number.empty()) display_ = ":" + number;
      break;
    }
    number += c;
  }
  if (display_.empty()) error_ = "Xvfb did not report a display number";
}

void stop_server_process(pid_t pid) {
  ::kill(pid, SIGTERM);
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill_child_group(pid);
      ::waitpid(pid, &status, 0);
      break;
    }
    ::usleep(10000);
  }
}

XvfbServer::~XvfbServer() {
  if (pid_ > 0) stop_server_process(pid_);
  if (stdout_fd_ >= 0) ::close(stdout_fd_);
  if (stderr_fd_ >= 0) ::close(stderr_fd_);
}

}  // namespace tolm::test
