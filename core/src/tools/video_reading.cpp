#include "tolm/tools/video_reading.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <system_error>

#include "tolm/agent/ollama_client.hpp"
#include "tolm/common/child_process.hpp"
#include "tolm/common/hash.hpp"
#include "tolm/common/os_error.hpp"
#include "tolm/common/utf8.hpp"
#include "tolm/tools/tool_args.hpp"

namespace tolm {

namespace fs = std::filesystem;

namespace {

// Removes the frame folder and everything in it when the call ends, whatever the outcome.
class FrameDir {
 public:
  explicit FrameDir(fs::path path) : path_(std::move(path)) {}
  ~FrameDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  FrameDir(const FrameDir&) = delete;
  FrameDir& operator=(const FrameDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::uint64_t frame_count(const json& args, const AppConfig& config) {
  if (auto frames = count_arg(args, "frames")) return std::clamp<std::uint64_t>(*frames, 1, kMaxVideoFramesArg);
  // The configured count is taken as it stands (no clamping), when it fits 32 bits.
  if (auto configured = count_arg(config.extra, "video_frame_count");
      configured && *configured <= std::numeric_limits<std::uint32_t>::max())
    return *configured;
  return kDefaultVideoFrames;
}

std::string timeout_text(std::chrono::milliseconds limit) {
  return fmt::format("ffmpeg timed out after {:g} s", static_cast<double>(limit.count()) / 1000.0);
}

}  // namespace

std::vector<std::string> video_frame_arguments(const fs::path& video, std::uint64_t frame_count,
                                               const fs::path& frame_dir) {
  return {"ffmpeg",
          "-y",
          "-hide_banner",
          "-loglevel",
          "error",
          "-i",
          lossy_utf8(video.native()),
          "-vf",
          fmt::format("thumbnail,fps=1/max(1\\,({}/{})),scale=720:-2", frame_count, frame_count),
          "-frames:v",
          std::to_string(frame_count),
          lossy_utf8((frame_dir / "frame_%03d.jpg").native())};
}

ToolResult execute_read_video(const json& args, const AppConfig& config, const fs::path& cwd,
                              const ReadVideoOptions& options) {
  auto path_arg = string_arg(args, "path");
  if (!path_arg) return ToolResult::failure("read_video requires 'path'");
  std::string prompt = string_arg(args, "prompt").value_or(std::string(kReadVideoPrompt));
  std::uint64_t frames = frame_count(args, config);
  std::string model = string_arg(args, "model").value_or(
      config_string(config, "vision_model").value_or(std::string(kDefaultVisionModel)));
  fs::path video = resolve_tool_path(*path_arg, cwd);

  std::error_code ec;
  fs::path temp_root = fs::temp_directory_path(ec);
  if (ec) return ToolResult::failure("temp dir: " + os_error_text(ec));
  fs::path dir_path = temp_root / ("tolm-vid-" + uuid_v4());
  // Frames of the user's video stay private in a shared temporary folder.
  if (::mkdir(dir_path.c_str(), 0700) != 0) return ToolResult::failure("temp dir: " + os_error_text(errno));
  FrameDir dir(dir_path);

  RunLimits limits{.timeout = options.ffmpeg_timeout};
  auto probe = run_child({.argv = {"ffmpeg", "-version"}, .input = ChildInput::null}, limits);
  if (!probe) return ToolResult::failure("ffmpeg not found on PATH (required for read_video)");
  if (probe->timed_out) return ToolResult::failure(timeout_text(options.ffmpeg_timeout));

  auto run = run_child({.argv = video_frame_arguments(video, frames, dir.path()), .input = ChildInput::null}, limits);
  if (!run) return ToolResult::failure("ffmpeg: " + run.error());
  if (run->timed_out) return ToolResult::failure(timeout_text(options.ffmpeg_timeout));
  if (run->exit_code != 0) return ToolResult::failure("ffmpeg failed: " + lossy_utf8(run->err.text()));

  std::vector<fs::path> frame_paths;
  fs::directory_iterator it(dir.path(), ec);
  if (ec) return ToolResult::failure("temp dir read: " + os_error_text(ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (it->path().extension() == ".jpg") frame_paths.push_back(it->path());
  }
  std::sort(frame_paths.begin(), frame_paths.end(),
            [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });

  std::vector<std::string> images;
  for (const auto& frame : frame_paths) {
    auto encoded = encode_image_b64(frame);
    if (!encoded) return ToolResult::failure(encoded.error());
    images.push_back(std::move(*encoded));
  }
  std::size_t sent = images.size();
  auto answer = options.vision ? options.vision(model, prompt, std::move(images))
                               : vision_chat(model, prompt, std::move(images));
  if (!answer) return ToolResult::failure(answer.error());
  return ToolResult::success(fmt::format("[analysed {} frame(s)]\n{}", sent, *answer));
}

}  // namespace tolm
