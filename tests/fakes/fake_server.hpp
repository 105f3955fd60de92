#pragma once
// What the loopback fakes share: where they listen, their listening thread, and the small program
// around one of them for end-to-end runs.
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace httplib {
class Server;
}

namespace tolm::fakes {

struct FakeServerOptions {
  std::string host = "127.0.0.1";
  int port = 0;  // 0: any free port
  // When set, every request is also appended to this file as one JSON line {"method","path","target","body"}.
  std::filesystem::path record_file;
};

// The thread an httplib server of the tests listens on. httplib's stop() does nothing until the listening
// thread has begun to listen, so a server stopped before then would serve on and its join never return:
// start() comes back only once the server listens, or once listening ended early.
class ServingThread {
 public:
  ServingThread() = default;
  ~ServingThread() { stop(); }
  ServingThread(const ServingThread&) = delete;
  ServingThread& operator=(const ServingThread&) = delete;

  // Binds and serves; answers the port, or -1 when it cannot listen.
  int start(httplib::Server& server, const FakeServerOptions& options = {});
  // Runs `listen` on the thread (ending what served before), returning once `listening()` holds or
  // `listen` has returned.
  void run(std::function<void()> listen, const std::function<bool()>& listening);
  // Stops the server and ends the thread; safe at any moment, also when nothing was started.
  void stop();
  // Blocks until listening ends (the server was stopped elsewhere); at once when nothing serves.
  void wait();
  bool ended() const;

 private:
  httplib::Server* server_ = nullptr;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable ended_cv_;
  bool ended_ = true;  // nothing serves yet
};
// The address a client uses (a server on every interface is reached on loopback).
std::string fake_base_url(const std::string& host, int port);

struct FakeProgramArgs {
  nlohmann::json script = nlohmann::json::object();
  FakeServerOptions options;
};
// `NAME [SCRIPT.json] [--host HOST] [--port PORT] [--record FILE]`; nothing after telling what is wrong.
std::optional<FakeProgramArgs> read_fake_program_args(std::string_view name, int argc, char** argv);
// Blocks the stop signals (before any thread starts) and ignores SIGPIPE.
void block_stop_signals();
void wait_for_stop_signal();

// The program around one fake: prints the port it listens on as one line on standard output and runs
// until SIGTERM or SIGINT.
template <class Fake>
int run_fake_program(std::string_view name, int argc, char** argv) {
  auto args = read_fake_program_args(name, argc, argv);
  if (!args) return 2;
  block_stop_signals();
  Fake server(args->script, args->options);
  if (!server.ok()) {
    std::cerr << name << ": cannot listen on " << args->options.host << ":" << args->options.port << "\n";
    return 1;
  }
  std::cout << server.port() << std::endl;
  wait_for_stop_signal();
  server.stop();
  return 0;
}

}  // namespace tolm::fakes
