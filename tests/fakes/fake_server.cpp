#include "fake_server.hpp"

#include <httplib.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tolm::fakes {

int ServingThread::start(httplib::Server& server, const FakeServerOptions& options) {
  int port = options.port == 0 ? server.bind_to_any_port(options.host)
                               : (server.bind_to_port(options.host, options.port) ? options.port : -1);
  if (port <= 0) return -1;
  run([&server] { server.listen_after_bind(); }, [&server] { return server.is_running(); });
  server_ = &server;
  return port;
}

void ServingThread::run(std::function<void()> listen, const std::function<bool()>& listening) {
  stop();
  {
    std::lock_guard lock(mutex_);
    ended_ = false;
  }
  thread_ = std::thread([this, listen = std::move(listen)] {
    listen();
    std::lock_guard lock(mutex_);
    ended_ = true;
    ended_cv_.notify_all();
  });
  // The server only says that it listens when asked; the end of listening is told.
  std::unique_lock lock(mutex_);
  while (!ended_ && !listening()) ended_cv_.wait_for(lock, std::chrono::milliseconds(1));
}

void ServingThread::stop() {
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
  server_ = nullptr;
}

void ServingThread::wait() {
  std::unique_lock lock(mutex_);
  ended_cv_.wait(lock, [this] { return ended_; });
}

bool ServingThread::ended() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

std::string fake_base_url(const std::string& host, int port) {
  return "http://" + (host == "0.0.0.0" ? std::string("127.0.0.1") : host) + ":" + std::to_string(port);
}

std::optional<FakeProgramArgs> read_fake_program_args(std::string_view name, int argc, char** argv) {
  FakeProgramArgs out;
  std::string script_path;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if ((a == "--port" || a == "--host" || a == "--record") && i + 1 < argc) {
      std::string v = argv[++i];
      if (a == "--port") out.options.port = std::atoi(v.c_str());
      else if (a == "--host") out.options.host = v;
      else out.options.record_file = v;
    } else if (script_path.empty() && !a.starts_with("--")) {
      script_path = a;
    } else {
      std::cerr << "usage: " << name << " [SCRIPT.json] [--host HOST] [--port PORT] [--record FILE]\n";
      return std::nullopt;
    }
  }
  if (script_path.empty()) return out;
  std::ifstream in(script_path);
  if (!in) {
    std::cerr << name << ": cannot read " << script_path << "\n";
    return std::nullopt;
  }
  std::stringstream text;
  text << in.rdbuf();
  out.script = nlohmann::json::parse(text.str(), nullptr, false);
  if (out.script.is_discarded() || !out.script.is_object()) {
    std::cerr << name << ": the script is not a JSON object: " << script_path << "\n";
    return std::nullopt;
  }
  return out;
}

namespace {
sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}
}  // namespace

void block_stop_signals() {
  sigset_t set = stop_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

void wait_for_stop_signal() {
  sigset_t set = stop_signals();
  int sig = 0;
  sigwait(&set, &sig);
}

}  // namespace tolm::fakes
