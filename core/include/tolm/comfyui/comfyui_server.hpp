#pragma once
// The one ComfyUI server Tolm manages: its installation, process-id file and log under ~/.tolm, its base
// URL, the liveness probe, and start, stop and ensure-running. One server per install: the pid file is
// trusted only when it names a process of this install's interpreter whose script is this install's
// main.py; the started server is reaped when it ends and ends with the application.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "tolm/base/result.hpp"
#include "tolm/config/config.hpp"

namespace tolm {

// The base URL used when the configuration names none.
inline constexpr std::string_view kDefaultComfyuiUrl = "http://127.0.0.1:8188";
inline constexpr std::uint16_t kDefaultComfyuiPort = 8188;

// ~/.tolm/comfyui, the managed installation (see comfyui_installed).
std::filesystem::path comfyui_install_dir();
// The file the installer writes after its last step.
std::filesystem::path comfyui_install_marker();
// The file an install holds from its first change of the folder to its last step: an install that
// stopped midway leaves it, and its folder does not count as installed until an install ends well.
std::filesystem::path comfyui_install_unfinished_marker();
// ~/.tolm/comfyui.pid: the decimal process id of the last server started here.
std::filesystem::path comfyui_pid_file();
// ~/.tolm/comfyui.log: the started server's standard output and error.
std::filesystem::path comfyui_log_file();
// Whether "main.py" of the install directory is a regular file, no install stopped midway, and either
// the install marker is there or (an install made before the marker existed) the venv's python runs,
// which then writes the marker.
bool comfyui_installed();

// `comfyui_url` of the configuration (not blank, untrimmed) or the loopback default, trailing "/" removed.
std::string comfyui_url_for(const AppConfig& config);
// The port a started server listens on: the number after the URL's last ":", else 8188.
std::uint16_t comfyui_port_for(std::string_view base_url);

// GET base_url + "/system_stats" within 0.8 s; true on a 2xx answer.
bool ping_comfyui(std::string_view base_url);

// How long a server started here runs: until the program ends (its owned child), or on after it, for a
// program that ends as soon as it has answered (tolm-invoke); stop_comfyui ends either.
enum class ServerLifetime { with_program, beyond_program };

// Spawns the managed server unless something already answers at the URL or a server of this install
// is still booting (one start at a time, across programs too). Errors: "No managed ComfyUI
// install at ~/.tolm/comfyui. Run /install-comfy first.", "python3 not found on PATH", "log file: ...",
// "log clone: ...", "spawn comfyui: ...".
Status start_comfyui(const AppConfig& config, ServerLifetime lifetime = ServerLifetime::with_program);

struct ComfyuiStopTiming {
  std::chrono::milliseconds grace{5000};       // from SIGTERM to SIGKILL
  std::chrono::milliseconds after_kill{5000};  // from SIGKILL to giving up
};

// Sends SIGTERM to the server the pid file names (its process group) and waits for it to end; one
// still running after the grace time gets SIGKILL. The pid file is forgotten once it has ended. A pid
// file that holds no process id or names another process is removed and nothing is signalled.
// Answers "Stopped ComfyUI (pid N)." or "Stopped ComfyUI (pid N): it did not end within 5s of SIGTERM
// and was killed."; errors "No managed ComfyUI is running." (with the reason when a pid file was
// there), "kill failed: ...", "ComfyUI (pid N) did not end even after SIGKILL; the pid file was kept.".
Result<std::string> stop_comfyui(const ComfyuiStopTiming& timing = {});

struct ComfyuiReadiness {
  std::chrono::milliseconds interval{2000};  // sleep between probes
  std::chrono::milliseconds limit{90000};    // give up after this long
};

// Succeeds when the server answers, starting the managed install and waiting for it when needed.
// The error texts are meant for the model.
Status ensure_comfyui_running(const AppConfig& config, const ComfyuiReadiness& readiness = {});

}  // namespace tolm
