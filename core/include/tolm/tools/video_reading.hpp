#pragma once
// The read_video tool: a few still frames of a local video, extracted by ffmpeg into a temporary
// folder, described by the vision model.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tolm/agent/config.hpp"
#include "tolm/common/json.hpp"
#include "tolm/tools/image_tools.hpp"
#include "tolm/tools/tool_result.hpp"

namespace tolm {

inline constexpr std::string_view kReadVideoPrompt = "Summarize what happens across these video frames in order.";
inline constexpr std::uint64_t kDefaultVideoFrames = 6;
inline constexpr std::uint64_t kMaxVideoFramesArg = 24;

struct ReadVideoOptions {
  // Each ffmpeg run is ended at this limit, so a stuck decoder cannot hold the turn forever.
  std::chrono::milliseconds ffmpeg_timeout{std::chrono::minutes(10)};
  VisionCall vision;  // empty: vision_chat
};

// read_video: "path" (required), "prompt", "frames" (clamped to 1..24; else the configuration's
// "video_frame_count", else 6) and "model" (else "vision_model", else the default vision model).
// Answers "[analysed N frame(s)]\n" and the model's description. The frame folder never outlives the call.
ToolResult execute_read_video(const json& args, const AppConfig& config, const std::filesystem::path& cwd,
                              const ReadVideoOptions& options = {});

// The ffmpeg arguments that extract frame_count frames of the video into the folder as frame_NNN.jpg.
std::vector<std::string> video_frame_arguments(const std::filesystem::path& video, std::uint64_t frame_count,
                                               const std::filesystem::path& frame_dir);

}  // namespace tolm
