#include "tolm/comfyui/comfyui_server.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "tolm/base/child_handle.hpp"
#include "tolm/base/os_error.hpp"
#include "tolm/base/unique_fd.hpp"
#include "tolm/common/atomic_file.hpp"
#include "tolm/common/child_process.hpp"
#include "tolm/common/file_lock.hpp"
#include "tolm/common/http_client.hpp"
#include "tolm/common/utf8.hpp"
#include "tolm/tools/shell_tools.hpp"

namespace tolm {

namespace {

constexpr std::chrono::milliseconds kProbeTimeout{800};
constexpr std::chrono::seconds kVenvCheckLimit{30};
constexpr std::chrono::milliseconds kEndPollInterval{20};

std::string_view without_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

// Unsigned 16-bit decimal: digits only, one leading "+" allowed.
std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint16_t port = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return port;
}

// The server this process started, until it is reaped: trusted even when it no longer shows main.py
// on its command line (an interpreter that re-executes itself).
struct Launched {
  std::mutex mutex;
  pid_t pid = -1;
};
Launched& launched() {
  static Launched* const l = new Launched;  // read by reaper threads until the process ends
  return *l;
}

// A positive decimal process id and nothing else (white space around it allowed).
std::optional<pid_t> parse_pid(std::string_view text) {
  text = trim(text);
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  long long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value <= 0 || value > INT_MAX) return std::nullopt;
  return static_cast<pid_t>(value);
}

std::optional<std::filesystem::path> server_interpreter() {
  std::error_code ec;
  auto venv_python = comfyui_install_dir() / "venv" / "bin" / "python";
  if (std::filesystem::is_regular_file(venv_python, ec)) return venv_python;
  if (auto python3 = which_in_path("python3")) return python3;
  return which_in_path("python");
}

// The arguments of a running process, or none when they cannot be read.
std::optional<std::vector<std::string>> process_arguments(pid_t pid) {
  auto cmdline = read_file_bytes("/proc/" + std::to_string(pid) + "/cmdline");
  if (!cmdline) return std::nullopt;
  std::vector<std::string> args;
  std::string_view rest = *cmdline;
  while (!rest.empty()) {
    auto nul = rest.find('\0');
    args.emplace_back(rest.substr(0, nul));
    if (nul == std::string_view::npos) break;
    rest.remove_prefix(nul + 1);
  }
  return args;
}

// Whether the process is this install's server: its program is the interpreter a start would use and
// its script argument is this install's main.py (a viewer or editor of main.py is neither).
bool is_our_server(pid_t pid) {
  {
    auto& l = launched();
    std::lock_guard lock(l.mutex);
    if (l.pid == pid) return true;
  }
  auto args = process_arguments(pid);
  if (!args || args->size() < 2 || (*args)[1] != (comfyui_install_dir() / "main.py").string()) return false;
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  if (ec) return false;
  auto interpreter = server_interpreter();
  if (!interpreter) return false;
  auto wanted = std::filesystem::canonical(*interpreter, ec);
  return !ec && exe == wanted;
}

enum class PidFile { missing, garbage, stranger, ours };

struct PidFileReading {
  PidFile state = PidFile::missing;
  std::string text;  // the file's content, trimmed
  pid_t pid = -1;
};

PidFileReading read_pid_file() {
  PidFileReading reading;
  auto content = read_file_bytes(comfyui_pid_file());
  if (!content) return reading;
  reading.text = std::string(trim(*content));
  auto pid = parse_pid(reading.text);
  if (!pid) {
    reading.state = PidFile::garbage;
    return reading;
  }
  reading.pid = *pid;
  reading.state = is_our_server(*pid) ? PidFile::ours : PidFile::stranger;
  return reading;
}

void forget_pid_file() {
  std::error_code ec;
  std::filesystem::remove(comfyui_pid_file(), ec);
}

// Reaps the started server (its keeper) when it ends and forgets its pid file (the server's own pid) then.
void watch_server(ChildHandle server, pid_t pid) {
  {
    auto& l = launched();
    std::lock_guard lock(l.mutex);
    l.pid = pid;
  }
  std::thread([server = std::move(server), pid, pid_file = comfyui_pid_file()]() mutable {
    server.wait();
    {
      auto& l = launched();
      std::lock_guard lock(l.mutex);
      if (l.pid == pid) l.pid = -1;
    }
    auto content = read_file_bytes(pid_file);
    std::error_code ec;
    if (content && parse_pid(*content) == pid) std::filesystem::remove(pid_file, ec);
  }).detach();
}

// Gone, or ended and not yet reaped by its parent (which may be another program).
bool process_ended(pid_t pid) {
  auto stat = read_file_bytes("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return ::kill(pid, 0) != 0 && errno == ESRCH;
  auto close = stat->rfind(')');
  if (close == std::string::npos || close + 2 >= stat->size()) return false;
  const char state = (*stat)[close + 2];
  return state == 'Z' || state == 'X';
}

bool ended_within(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (process_ended(pid)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kEndPollInterval);
  }
}

// "5s", "0.5s".
std::string seconds_text(std::chrono::milliseconds span) { return fmt::format("{}s", span.count() / 1000.0); }

}  // namespace

std::filesystem::path comfyui_install_dir() { return tolm_config_dir() / "comfyui"; }
std::filesystem::path comfyui_pid_file() { return tolm_config_dir() / "comfyui.pid"; }
std::filesystem::path comfyui_log_file() { return tolm_config_dir() / "comfyui.log"; }

std::filesystem::path comfyui_install_marker() { return comfyui_install_dir() / ".tolm-install-complete"; }
std::filesystem::path comfyui_install_unfinished_marker() { return comfyui_install_dir() / ".tolm-install-unfinished"; }

bool comfyui_installed() {
  const std::filesystem::path dir = comfyui_install_dir();
  std::error_code ec;
  if (!std::filesystem::is_regular_file(dir / "main.py", ec)) return false;
  if (std::filesystem::exists(comfyui_install_unfinished_marker(), ec)) return false;
  if (std::filesystem::is_regular_file(comfyui_install_marker(), ec)) return true;
  // An install made before the marker existed: its venv's interpreter must start. Once it did, the
  // marker is written, so that the interpreter is not started for every later look.
  ChildSpec spec;
  spec.argv = {(dir / "venv" / "bin" / "python").string(), "-c", ""};
  spec.cwd = dir;
  spec.input = ChildInput::null;
  auto outcome = run_child(spec, RunLimits{.timeout = kVenvCheckLimit, .max_capture = 4096});
  if (!outcome || outcome->exit_code != 0) return false;
  (void)write_file_atomic(comfyui_install_marker(), "complete\n");  // unwritable: checked again next time
  return true;
}

std::string comfyui_url_for(const AppConfig& config) {
  std::string url = config_string(config, "comfyui_url").value_or(std::string(kDefaultComfyuiUrl));
  return std::string(without_trailing_slashes(url));
}

std::uint16_t comfyui_port_for(std::string_view base_url) {
  std::string_view url = without_trailing_slashes(base_url);
  auto colon = url.rfind(':');
  std::string_view tail = colon == std::string_view::npos ? url : url.substr(colon + 1);
  return parse_port(tail).value_or(kDefaultComfyuiPort);
}

bool ping_comfyui(std::string_view base_url) {
  HttpRequest request;
  request.url = std::string(base_url) + "/system_stats";
  request.timeout = kProbeTimeout;
  // The body is never looked at; dropping it keeps a large answer from being held.
  request.on_body = [](std::string_view) { return true; };
  auto response = http_send(request);
  return response && response->status >= 200 && response->status <= 299;
}

namespace {

// start_comfyui once the install was found.
Status start_installed(const AppConfig& config, ServerLifetime lifetime) {
  const std::string base_url = comfyui_url_for(config);
  if (ping_comfyui(base_url)) return {};
  (void)create_private_dirs(tolm_config_dir());
  // Without the lock file (an unwritable folder) starts are merely not serialized across programs.
  auto one_start_at_a_time = FileLock::acquire(tolm_config_dir() / "comfyui.lock");
  // A server of this install that is still booting is the one: no second one is started.
  if (read_pid_file().state == PidFile::ours) return {};

  auto interpreter = server_interpreter();
  if (!interpreter) return fail("python3 not found on PATH");
  const std::uint16_t port = comfyui_port_for(base_url);

  UniqueFd log(::open(comfyui_log_file().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (log.get() < 0) return fail("log file: " + os_error_text(errno));
  UniqueFd log_clone(::fcntl(log.get(), F_DUPFD_CLOEXEC, 0));
  if (log_clone.get() < 0) return fail("log clone: " + os_error_text(errno));

  const std::filesystem::path install_dir = comfyui_install_dir();
  ChildSpec spec;
  spec.argv = {interpreter->string(), (install_dir / "main.py").string(), "--port", std::to_string(port)};
  spec.cwd = install_dir;
  spec.stdout_fd = log.get();
  spec.stderr_fd = log_clone.get();
  spec.outlives_program = lifetime == ServerLifetime::beyond_program;
  auto child = spawn_child(spec);
  if (!child) return fail("spawn comfyui: " + child.error());

  // Without the pid file the server merely cannot be stopped from here; the start still counts.
  (void)write_file_atomic(comfyui_pid_file(), std::to_string(child->program_pid));
  // One that outlives the program is reaped by whoever inherits it.
  if (spec.outlives_program) child->process.release();
  else watch_server(std::move(child->process), child->program_pid);
  return {};
}

}  // namespace

Status start_comfyui(const AppConfig& config, ServerLifetime lifetime) {
  if (!comfyui_installed()) return fail("No managed ComfyUI install at ~/.tolm/comfyui. Run /install-comfy first.");
  return start_installed(config, lifetime);
}

Result<std::string> stop_comfyui(const ComfyuiStopTiming& timing) {
  auto reading = read_pid_file();
  switch (reading.state) {
    case PidFile::missing:
      return fail("No managed ComfyUI is running.");
    case PidFile::garbage:
      forget_pid_file();
      return fail(fmt::format("No managed ComfyUI is running: the pid file held \"{}\", not a process id. Nothing "
                              "was stopped; the pid file was removed.",
                              take_chars(lossy_utf8(reading.text), 40)));
    case PidFile::stranger:
      forget_pid_file();
      return fail(fmt::format("No managed ComfyUI is running: process {} is not this install's ComfyUI. Nothing "
                              "was stopped; the pid file was removed.",
                              reading.pid));
    case PidFile::ours:
      break;
  }
  // The server's group (the one its keeper leads): whatever it started goes with it. Never ours.
  const pid_t pid = reading.pid;
  const pid_t group = ::getpgid(pid);
  const pid_t target = group > 0 && group != ::getpgrp() ? -group : pid;
  if (::kill(target, SIGTERM) != 0 && errno != ESRCH) return fail("kill failed: " + os_error_text(errno));
  if (ended_within(pid, timing.grace)) {
    forget_pid_file();
    return fmt::format("Stopped ComfyUI (pid {}).", pid);
  }
  if (::kill(target, SIGKILL) != 0 && errno != ESRCH) return fail("kill failed: " + os_error_text(errno));
  if (!ended_within(pid, timing.after_kill))
    return fail(fmt::format("ComfyUI (pid {}) did not end even after SIGKILL; the pid file was kept.", pid));
  forget_pid_file();
  return fmt::format("Stopped ComfyUI (pid {}): it did not end within {} of SIGTERM and was killed.", pid,
                     seconds_text(timing.grace));
}

Status ensure_comfyui_running(const AppConfig& config, const ComfyuiReadiness& readiness) {
  const std::string base_url = comfyui_url_for(config);
  if (ping_comfyui(base_url)) return {};
  if (!comfyui_installed())
    return fail(fmt::format(
        "ComfyUI is not installed. To enable image generation, ask the user if they want to install it (~2GB "
        "download, 5-15 min), then call the `install_comfy` tool. After install, call `download_image_model` with a "
        "key like `comfyui:sdxl-base` or `comfyui:flux1-schnell`. ComfyUI URL is {}.",
        base_url));
  if (auto started = start_installed(config, ServerLifetime::with_program); !started) return started;

  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + readiness.limit;
  for (;;) {
    if (Clock::now() >= deadline)
      return fail(fmt::format("ComfyUI was launched but didn't become ready at {} within {}s. See ~/.tolm/comfyui.log",
                              base_url, std::chrono::duration_cast<std::chrono::seconds>(readiness.limit).count()));
    if (ping_comfyui(base_url)) return {};
    std::this_thread::sleep_for(readiness.interval);
  }
}

}  // namespace tolm
