#pragma once
// What the loopback fakes share: where they listen, their listening thread, and the small program
// around one of them for end-to-end runs.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <iostream>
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

// Binds and serves on `thread`; answers the port, or -1 when it cannot listen.
int start_listening(httplib::Server& server, const FakeServerOptions& options, std::thread& thread);
void stop_listening(httplib::Server& server, std::thread& thread);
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
