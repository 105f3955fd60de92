// fake-comfyui [SCRIPT.json] [--host HOST] [--port PORT] [--record FILE]
// Serves /system_stats, /prompt, /history and /view from the script (see fake_comfyui.hpp), prints the port it
// listens on as one line on standard output, and runs until SIGTERM or SIGINT.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "fake_comfyui.hpp"

int main(int argc, char** argv) {
  std::string script_path;
  tolm::fakes::FakeComfyuiOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if ((a == "--port" || a == "--host" || a == "--record") && i + 1 < argc) {
      std::string v = argv[++i];
      if (a == "--port") options.port = std::atoi(v.c_str());
      else if (a == "--host") options.host = v;
      else options.record_file = v;
    } else if (script_path.empty() && !a.starts_with("--")) {
      script_path = a;
    } else {
      std::cerr << "usage: fake-comfyui [SCRIPT.json] [--host HOST] [--port PORT] [--record FILE]\n";
      return 2;
    }
  }
  nlohmann::json script = nlohmann::json::object();
  if (!script_path.empty()) {
    std::ifstream in(script_path);
    if (!in) {
      std::cerr << "fake-comfyui: cannot read " << script_path << "\n";
      return 2;
    }
    std::stringstream text;
    text << in.rdbuf();
    script = nlohmann::json::parse(text.str(), nullptr, false);
    if (script.is_discarded() || !script.is_object()) {
      std::cerr << "fake-comfyui: the script is not a JSON object: " << script_path << "\n";
      return 2;
    }
  }

  // Block the stop signals before any thread starts, then wait for one of them here.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  tolm::fakes::FakeComfyui server(script, options);
  if (!server.ok()) {
    std::cerr << "fake-comfyui: cannot listen on " << options.host << ":" << options.port << "\n";
    return 1;
  }
  std::cout << server.port() << std::endl;
  int sig = 0;
  sigwait(&stop_signals, &sig);
  server.stop();
  return 0;
}
