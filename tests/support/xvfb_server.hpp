#pragma once
// A private Xvfb server for the duration of a test: it picks a free display number itself
// (-displayfd) and is stopped when the object goes away.
#include <string>

#include "tolm/base/child_handle.hpp"
#include "tolm/common/child_process.hpp"

namespace tolm::test {

// Asks a helper server to end (SIGTERM), ends its whole group when it has not within 5 s, and reaps it.
void stop_server_process(ChildHandle& server);

class XvfbServer {
 public:
  // Starts "Xvfb" with one screen of the given size and depth; ok() tells whether it came up.
  explicit XvfbServer(int width = 320, int height = 200, int depth = 24);
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  bool ok() const { return !display_.empty(); }
  const std::string& error() const { return error_; }
  // ":N"
  const std::string& display() const { return display_; }
  // Ends the server now, as a crash or a logout would; the clients' connections break.
  void stop();

 private:
  SpawnedChild child_;
  std::string display_;
  std::string error_;
};

}  // namespace tolm::test
