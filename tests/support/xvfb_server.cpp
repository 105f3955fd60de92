/*
 * Runs an Xvfb child process and learns its display number from the child's standard output.
 * Construction ends with either a display name or an error text set. The destructor and the
 * explicit stop share one shutdown routine, which asks first and then forces.
 */
#include "xvfb_server.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <utility>

#include "tolm/common/child_process.hpp"

namespace tolm::test {

XvfbServer::XvfbServer(int width, int height, int depth) {
  ChildSpec spec;
  // Descriptor 1 is the child's stdout, so the number arrives on stdout_fd; -noreset keeps the
  // server's state when its last client disconnects.
  spec.argv = {"Xvfb", "-displayfd", "1", "-screen", "0",
               std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth), "-nolisten", "tcp", "-noreset"};
  spec.input = ChildInput::null;
  auto child = spawn_child(spec);
  if (!child) {
    error_ = "cannot start Xvfb: " + child.error();
    return;
  }
  child_ = std::move(*child);

  // The server writes its display number and a line break once it accepts connections; on a busy
  // machine that can take many seconds.
  std::string number;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{child_.stdout_fd.get(), POLLIN, 0};
    // The 200 ms limit lets the loop recheck the deadline while the server is silent.
    if (::poll(&p, 1, 200) <= 0) continue;
    char c = 0;
    ssize_t n = ::read(child_.stdout_fd.get(), &c, 1);
    if (n <= 0) break;
    if (c == '\n') {
      // "7" and a line break give ":7"; a bare line break leaves display_ empty, which becomes the
      // error below.
      if (!number.empty()) display_ = ":" + number;
      break;
    }
    number += c;
  }
  if (display_.empty()) error_ = "Xvfb did not report a display number";
}

void stop_server_process(ChildHandle& server) {
  if (!server) return;
  ::kill(server.pid(), SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    auto ended = server.try_wait();
    // A failed try_wait ends the loop just as an exit does.
    if (!ended || *ended) return;
    if (std::chrono::steady_clock::now() > deadline) {
      server.kill_group();
      server.wait();
      return;
    }
    ::usleep(10000);
  }
}

XvfbServer::~XvfbServer() { stop(); }

void XvfbServer::stop() { stop_server_process(child_.process); }

}  // namespace tolm::test
