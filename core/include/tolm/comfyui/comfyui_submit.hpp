#pragma once
// Runs a finished workflow on the ComfyUI server and brings its results home: queue it, poll its
// history until the run is recorded, fetch every image, animation and video it produced, and store
// each under a fresh name in the output directory.
#include <chrono>
#include <filesystem>
#include <string_view>
#include <vector>

#include "tolm/base/json.hpp"
#include "tolm/base/result.hpp"
#include "tolm/config/config.hpp"

namespace tolm {

struct ComfyuiPolling {
  std::chrono::milliseconds interval{800};          // sleep before each history request
  std::chrono::milliseconds limit{600000};          // give up this long after submission
  std::chrono::milliseconds request_timeout{600000};  // each request on its own
};

// The saved paths, in the order fetched. kind ("image" or "video") names the saved files:
// kind + "-" + eight hex digits + "." + the extension of ComfyUI's file name ("png" when it has none).
Result<std::vector<std::filesystem::path>> comfyui_submit_and_fetch(const AppConfig& config, json workflow,
                                                                    const std::filesystem::path& output_dir,
                                                                    std::string_view kind,
                                                                    const ComfyuiPolling& polling = {});

}  // namespace tolm
