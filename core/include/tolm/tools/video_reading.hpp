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
// duration (the video stream's, else the container's); a video with fewer frames than asked gives each
// of its frames once, and a time that yields no frame gives the nearest frame before it. Without a
// duration the frames are counted once and taken by their number. Answers "[analysed N frame(s)]\n"
// and the model's description; when fewer frames than asked came out, the bracket says what they
// cover: "[analysed N frame(s) of M asked, from A s to B s of its D s]" (or "frames A to B of its C",
// or "its first M s only"). The frame folder never outlives the call.
ToolResult execute_read_video(const json& args, const AppConfig& config, const std::filesystem::path& cwd,
                              const ReadVideoOptions& options = {});

// What ffprobe tells about the first video stream; unknown values stay empty.
struct VideoFacts {
  std::optional<double> duration;       // seconds: the stream's, else the container's
  std::optional<std::uint64_t> frames;  // its frame count, or the frame rate times the duration
  std::optional<double> rate;           // frames a second
  bool seek_by_decoding = false;        // an MPEG stream without an index: seek by decoding up to the time
};

// How far before a time that yielded no frame the nearest earlier frame is looked for (seconds).
inline constexpr double kFrameBeforeSpan = 5.0;

// The ffprobe arguments that describe the video as JSON, and that JSON read.
std::vector<std::string> video_probe_arguments(const std::filesystem::path& video);
VideoFacts parse_video_facts(std::string_view ffprobe_json);

// The frames (counted from 0) at the middle of each of min(wanted, frames) equal slots; frames >= 1.
std::vector<std::uint64_t> frame_indexes(std::uint64_t frames, std::uint64_t wanted);

// The times (seconds, ascending) at which to take frames: for the frame shown at the middle of each
// of min(wanted, frames) equal slots of the duration. None without a duration.
std::vector<double> frame_times(const VideoFacts& facts, std::uint64_t wanted);

// The ffmpeg arguments that write the frame at the time (seconds) to the file, 720 pixels wide;
// by_decoding seeks by decoding up to the time instead of by the container's index.
std::vector<std::string> video_frame_arguments(const std::filesystem::path& video, double seconds,
                                               const std::filesystem::path& frame, bool by_decoding = false);
// The last frame before the time, within kFrameBeforeSpan of it, to the file.
std::vector<std::string> video_frame_before_arguments(const std::filesystem::path& video, double seconds,
                                                      const std::filesystem::path& frame, bool by_decoding = false);
// ffprobe counting the video stream's frames (its packets) and writing the number alone.
std::vector<std::string> video_count_arguments(const std::filesystem::path& video);
// The frames of these numbers, in one pass, as frame_NNN.jpg.
std::vector<std::string> video_indexed_frame_arguments(const std::filesystem::path& video,
                                                       const std::vector<std::uint64_t>& indexes,
                                                       const std::filesystem::path& frame_dir);

// Without a known duration: the first frame_count frames at one a second, as frame_NNN.jpg.
std::vector<std::string> video_leading_frame_arguments(const std::filesystem::path& video, std::uint64_t frame_count,
                                                       const std::filesystem::path& frame_dir);

}  // namespace tolm
