#include "tolm/comfyui/comfyui_server.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <charconv>
#include <optional>
#include <thread>

#include "tolm/common/atomic_file.hpp"
#include "tolm/common/child_process.hpp"
#include "tolm/common/http_client.hpp"
#include "tolm/common/os_error.hpp"
#include "tolm/common/unique_fd.hpp"
#include "tolm/common/utf8.hpp"
#include "tolm/tools/shell_tools.hpp"

namespace tolm {

namespace {

constexpr std::chrono::milliseconds kProbeTimeout{800};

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

std::optional<std::filesystem::path> server_interpreter() {
  std::error_code ec;
  auto venv_python = comfyui_install_dir() / "venv" / "bin" / "python";
  if (std::filesystem::is_regular_file(venv_python, ec)) return venv_python;
  if (auto python3 = which_in_path("python3")) return python3;
  return which_in_path("python");
}

}  // namespace

std::filesystem::path comfyui_install_dir() { return tolm_config_dir() / "comfyui"; }
std::filesystem::path comfyui_pid_file() { return tolm_config_dir() / "comfyui.pid"; }
std::filesystem::path comfyui_log_file() { return tolm_config_dir() / "comfyui.log"; }

bool comfyui_installed() {
  std::error_code ec;
  return std::filesystem::is_regular_file(comfyui_install_dir() / "main.py", ec);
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

Status start_comfyui(const AppConfig& config) {
  if (!comfyui_installed()) return fail("No managed ComfyUI install at ~/.tolm/comfyui. Run /install-comfy first.");
  const std::string base_url = comfyui_url_for(config);
  if (ping_comfyui(base_url)) return {};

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
  auto child = spawn_child(spec);
  if (!child) return fail("spawn comfyui: " + child.error());

  // Without the pid file the server merely cannot be stopped from here; the start still counts.
  (void)write_file_atomic(comfyui_pid_file(), std::to_string(child->pid));
  return {};
}

Result<std::string> stop_comfyui() {
  auto content = read_file_bytes(comfyui_pid_file());
  if (!content) return fail("No managed ComfyUI is running.");
  std::string pid(trim(*content));

  ChildSpec spec;
  spec.argv = {"kill", pid};
  spec.input = ChildInput::null;
  auto killed = run_child(spec);
  std::error_code ec;
  std::filesystem::remove(comfyui_pid_file(), ec);
  if (!killed) return fail("kill failed: " + killed.error());
  return "Stopped ComfyUI (pid " + pid + ").";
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
  if (auto started = start_comfyui(config); !started) return started;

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
