#pragma once
// The read_video tool: a few still frames of a local video, extracted by ffmpeg into a temporary
// folder, described by the vision model.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tolm/base/json.hpp"
#include "tolm/config/config.hpp"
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
// The frames are spread evenly over the whole video, one from the middle of each equal slot of its
// duration; a video with fewer frames than asked gives each of its frames once. Answers
// "[analysed N frame(s)]\n" and the model's description. The frame folder never outlives the call.
ToolResult execute_read_video(const json& args, const AppConfig& config, const std::filesystem::path& cwd,
                              const ReadVideoOptions& options = {});

// What ffprobe tells about the first video stream; unknown values stay empty.
struct VideoFacts {
  std::optional<double> duration;       // seconds
  std::optional<std::uint64_t> frames;  // its frame count, or the frame rate times the duration
};

// The ffprobe arguments that describe the video as JSON, and that JSON read.
std::vector<std::string> video_probe_arguments(const std::filesystem::path& video);
VideoFacts parse_video_facts(std::string_view ffprobe_json);

// The times (seconds, ascending) at which to take frames: for the frame shown at the middle of each
// of min(wanted, frames) equal slots of the duration. None without a duration.
std::vector<double> frame_times(const VideoFacts& facts, std::uint64_t wanted);

// The ffmpeg arguments that write the frame at the time (seconds) to the file, 720 pixels wide.
std::vector<std::string> video_frame_arguments(const std::filesystem::path& video, double seconds,
                                               const std::filesystem::path& frame);

// Without a known duration: the first frame_count frames at one a second, as frame_NNN.jpg.
std::vector<std::string> video_leading_frame_arguments(const std::filesystem::path& video, std::uint64_t frame_count,
                                                       const std::filesystem::path& frame_dir);

}  // namespace tolm
