#pragma once
// A loopback server that answers every connection with the same bytes, exactly as given: for replies an
// HTTP library would not send (a status line with an odd reason phrase, or none). Ready when built;
// stopping it never waits on a client.
#include <string>
#include <thread>

namespace tolm::test {

class RawHttpServer {
 public:
  explicit RawHttpServer(std::string reply);
  ~RawHttpServer();
  RawHttpServer(const RawHttpServer&) = delete;
  RawHttpServer& operator=(const RawHttpServer&) = delete;

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  void serve();

  std::string reply_;
  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  int port_ = 0;
  std::thread thread_;
};

}  // namespace tolm::test
