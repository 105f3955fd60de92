#pragma once
// Pictures through the vision model: the read_image tool, the base64 encoding of image files, and the
// screenshot the turn loop takes after a desktop action to show the model the screen.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tolm/base/json.hpp"
#include "tolm/base/result.hpp"
#include "tolm/common/time.hpp"
#include "tolm/config/config.hpp"
#include "tolm/tools/tool_result.hpp"

namespace tolm {

inline constexpr std::string_view kDefaultVisionModel = "qwen2.5vl:7b";
inline constexpr std::string_view kReadImagePrompt = "Describe this image in detail. Include any visible text.";
inline constexpr std::string_view kLoopScreenshotPrompt =
    "You are the eyes of an autonomous desktop agent. Describe what is currently on screen so the agent can "
    "decide its next action. Be specific about: the active window, visible buttons / inputs / menus and their "
    "approximate screen-pixel positions, any modal dialog or notification, and any text that's clearly readable. "
    "Keep it under 180 words.";

// (model, prompt, base64 images) -> the model's answer or a failure text; vision_chat by default.
using VisionCall = std::function<Result<std::string>(std::string_view, std::string_view, std::vector<std::string>)>;

// The whole file as standard padded base64; "failed to read {path}: {system error}".
Result<std::string> encode_image_b64(const std::filesystem::path& path);

// read_image: "path" (required), "prompt" and "model" (optional, taken as given, also when empty).
// Refuses files inside ~/.tolm/generated before reading anything.
ToolResult execute_read_image(const json& args, const AppConfig& config, const std::filesystem::path& cwd,
                              const VisionCall& vision = {});

struct LoopScreenshot {
  std::string description;  // the model's, or "(vision describe failed: ...)"
  std::string image_b64;    // the PNG, base64
};

struct LoopScreenshotOptions {
  std::chrono::milliseconds pause{250};  // lets the screen settle after the action
  std::function<void(std::chrono::milliseconds)> sleep;  // empty: sleep the calling thread
  Clock clock;                                           // empty: the system clock
  // Writes the screen as PNG to the path; empty: the platform's capture of the whole screen.
  std::function<Status(const std::filesystem::path&)> capture;
  VisionCall vision;  // empty: vision_chat
};

// "loop-%Y%m%d-%H%M%S-NNNNNNNNN.png" in UTC, the last part the nanoseconds of the second.
std::string loop_screenshot_file_name(TimePoint t);

// Captures the screen into ~/.tolm/screenshots and has the vision model describe it. Nothing when the
// capture or reading the file back fails; a failed description still comes with the image.
std::optional<LoopScreenshot> capture_screenshot_for_loop(const AppConfig& config,
                                                          const LoopScreenshotOptions& options = {});

}  // namespace tolm
