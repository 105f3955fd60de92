#include "tolm/tools/video_reading.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <limits>
#include <system_error>

#include "tolm/base/json.hpp"
#include "tolm/base/os_error.hpp"
#include "tolm/common/child_process.hpp"
#include "tolm/common/hash.hpp"
#include "tolm/common/utf8.hpp"
#include "tolm/model/ollama_client.hpp"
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

std::string timeout_text(std::string_view program, std::chrono::milliseconds limit) {
  return fmt::format("{} timed out after {:g} s", program, static_cast<double>(limit.count()) / 1000.0);
}

// A number ffprobe writes as text ("60.000000", "300", "25/1"); nothing for "N/A", zero or junk.
std::optional<double> positive_number(const json& v) {
  if (!v.is_string()) return std::nullopt;
  const std::string& text = v.get_ref<const std::string&>();
  double value = 0;
  char* end = nullptr;
  if (auto slash = text.find('/'); slash != std::string::npos) {
    double num = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + slash) return std::nullopt;
    double den = std::strtod(text.c_str() + slash + 1, &end);
    if (*end != '\0' || den == 0) return std::nullopt;
    value = num / den;
  } else {
    value = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0') return std::nullopt;
  }
  if (!std::isfinite(value) || value <= 0) return std::nullopt;
  return value;
}

// Runs one ffmpeg-suite program; its failure in the tool's words.
Result<ChildOutcome> run_tool(const std::vector<std::string>& argv, std::string_view name,
                              std::chrono::milliseconds limit) {
  auto run = run_child({.argv = argv, .input = ChildInput::null}, RunLimits{.timeout = limit});
  if (!run) return fail(fmt::format("{}: {}", name, run.error()));
  if (run->timed_out) return fail(timeout_text(name, limit));
  if (run->exit_code != 0) return fail(fmt::format("{} failed: {}", name, lossy_utf8(run->err.text())));
  return std::move(*run);
}

}  // namespace

std::vector<std::string> video_probe_arguments(const fs::path& video) {
  return {"ffprobe",
          "-v",
          "error",
          "-select_streams",
          "v:0",
          "-show_entries",
          "format=duration,format_name:stream=duration,nb_frames,avg_frame_rate",
          "-of",
          "json",
          lossy_utf8(video.native())};
}

VideoFacts parse_video_facts(std::string_view ffprobe_json) {
  VideoFacts facts;
  auto parsed = parse_json(ffprobe_json);
  if (!parsed || !parsed->is_object()) return facts;
  const json stream = parsed->contains("streams") && (*parsed)["streams"].is_array() && !(*parsed)["streams"].empty()
                          ? (*parsed)["streams"][0]
                          : json::object();
  const json format = parsed->contains("format") ? (*parsed)["format"] : json::object();
  auto member = [](const json& o, const char* key) { return o.is_object() && o.contains(key) ? o[key] : json(); };
  // The video stream's own length first: the container's is that of its longest stream, which may be
  // a soundtrack running on past the picture.
  facts.duration = positive_number(member(stream, "duration"));
  if (!facts.duration) facts.duration = positive_number(member(format, "duration"));
  facts.rate = positive_number(member(stream, "avg_frame_rate"));
  if (auto frames = positive_number(member(stream, "nb_frames")))
    facts.frames = static_cast<std::uint64_t>(*frames);
  else if (facts.rate && facts.duration)
    facts.frames = static_cast<std::uint64_t>(std::llround(*facts.rate * *facts.duration));
  // MPEG transport and program streams have no index: a seek before decoding lands off the time asked.
  if (auto name = member(format, "format_name"); name.is_string()) {
    const std::string& text = name.get_ref<const std::string&>();
    facts.seek_by_decoding = text.find("mpegts") != std::string::npos || text == "mpeg";
  }
  return facts;
}

std::vector<std::uint64_t> frame_indexes(std::uint64_t frames, std::uint64_t wanted) {
  std::vector<std::uint64_t> out;
  const std::uint64_t n = std::min(wanted, frames);
  for (std::uint64_t i = 0; i < n; ++i)
    out.push_back(std::min<std::uint64_t>(
        frames - 1, static_cast<std::uint64_t>((static_cast<double>(i) + 0.5) * static_cast<double>(frames) /
                                               static_cast<double>(n))));
  return out;
}

std::vector<double> frame_times(const VideoFacts& facts, std::uint64_t wanted) {
  std::vector<double> out;
  if (!facts.duration) return out;
  const double duration = *facts.duration;
  if (!facts.frames) {
    // The middle of each of `wanted` equal slots.
    for (std::uint64_t i = 0; i < wanted; ++i)
      out.push_back(duration * (static_cast<double>(i) + 0.5) / static_cast<double>(wanted));
    return out;
  }
  // The frame shown at the middle of each of n equal slots; slots at least one frame long never share
  // one. ffmpeg takes the first frame at or after the time asked, so the time is a quarter of a frame
  // before the frame's own.
  const std::uint64_t frames = std::max<std::uint64_t>(*facts.frames, 1);
  const double frame_length = duration / static_cast<double>(frames);
  for (std::uint64_t k : frame_indexes(frames, wanted))
    out.push_back(k == 0 ? 0.0 : (static_cast<double>(k) - 0.25) * frame_length);
  return out;
}

namespace {

std::vector<std::string> ffmpeg_head() { return {"ffmpeg", "-y", "-hide_banner", "-loglevel", "error"}; }

// The input and the time to start at: before the input, ffmpeg seeks by the container's index (fast);
// after it, by decoding up to the time (exact where there is no index).
void add_input_at(std::vector<std::string>& argv, const fs::path& video, double seconds, bool by_decoding) {
  const std::string at = fmt::format("{:.6f}", seconds);
  if (by_decoding) argv.insert(argv.end(), {"-i", lossy_utf8(video.native()), "-ss", at});
  else argv.insert(argv.end(), {"-ss", at, "-i", lossy_utf8(video.native())});
}

}  // namespace

std::vector<std::string> video_frame_arguments(const fs::path& video, double seconds, const fs::path& frame,
                                               bool by_decoding) {
  auto argv = ffmpeg_head();
  add_input_at(argv, video, seconds, by_decoding);
  argv.insert(argv.end(), {"-frames:v", "1", "-vf", "scale=720:-2", lossy_utf8(frame.native())});
  return argv;
}

std::vector<std::string> video_frame_before_arguments(const fs::path& video, double seconds, const fs::path& frame,
                                                      bool by_decoding) {
  const double from = std::max(0.0, seconds - kFrameBeforeSpan);
  auto argv = ffmpeg_head();
  add_input_at(argv, video, from, by_decoding);
  // Every frame of the span is written over the same file: the last one stays.
  argv.insert(argv.end(), {"-t", fmt::format("{:.6f}", seconds - from + 0.001), "-vf", "scale=720:-2", "-update", "1",
                           lossy_utf8(frame.native())});
  return argv;
}

std::vector<std::string> video_count_arguments(const fs::path& video) {
  return {"ffprobe",        "-v",  "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
          "stream=nb_read_packets", "-of", "csv=p=0", lossy_utf8(video.native())};
}

std::vector<std::string> video_indexed_frame_arguments(const fs::path& video, const std::vector<std::uint64_t>& indexes,
                                                       const fs::path& frame_dir) {
  std::string select = "select=";
  for (std::size_t i = 0; i < indexes.size(); ++i) select += fmt::format("{}eq(n\\,{})", i ? "+" : "", indexes[i]);
  auto argv = ffmpeg_head();
  argv.insert(argv.end(), {"-i", lossy_utf8(video.native()), "-vf", select + ",scale=720:-2", "-fps_mode", "passthrough",
                           "-frames:v", std::to_string(indexes.size()), lossy_utf8((frame_dir / "frame_%03d.jpg").native())});
  return argv;
}

std::vector<std::string> video_leading_frame_arguments(const fs::path& video, std::uint64_t frame_count,
                                                       const fs::path& frame_dir) {
  return {"ffmpeg", "-y", "-hide_banner", "-loglevel", "error", "-i", lossy_utf8(video.native()), "-vf",
          "fps=1,scale=720:-2", "-frames:v", std::to_string(frame_count),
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
  for (const char* program : {"ffmpeg", "ffprobe"}) {
    auto probe = run_child({.argv = {program, "-version"}, .input = ChildInput::null}, limits);
    if (!probe) return ToolResult::failure(fmt::format("{} not found on PATH (required for read_video)", program));
    if (probe->timed_out) return ToolResult::failure(timeout_text(program, options.ffmpeg_timeout));
  }

  auto probed = run_tool(video_probe_arguments(video), "ffprobe", options.ffmpeg_timeout);
  if (!probed) return ToolResult::failure(probed.error());
  const VideoFacts facts = parse_video_facts(probed->out.text());
  const std::vector<double> times = frame_times(facts, frames);
  // What the frames cover, told when fewer than asked came out.
  std::string span;
  if (!facts.duration) {
    // No duration known (a live capture, some raw streams): the frames are counted once, and the ones
    // at the middles of equal slots taken in one pass.
    auto counted = run_tool(video_count_arguments(video), "ffprobe", options.ffmpeg_timeout);
    if (!counted) return ToolResult::failure(counted.error());
    const auto count = positive_number(json(std::string(trim(counted->out.text()))));
    if (count && *count >= 1) {
      const auto indexes = frame_indexes(static_cast<std::uint64_t>(*count), frames);
      auto run = run_tool(video_indexed_frame_arguments(video, indexes, dir.path()), "ffmpeg", options.ffmpeg_timeout);
      if (!run) return ToolResult::failure(run.error());
      span = fmt::format("frames {} to {} of its {}", indexes.front() + 1, indexes.back() + 1,
                         static_cast<std::uint64_t>(*count));
    } else {
      // Nothing to count by: one frame a second from the start.
      auto run = run_tool(video_leading_frame_arguments(video, frames, dir.path()), "ffmpeg", options.ffmpeg_timeout);
      if (!run) return ToolResult::failure(run.error());
      span = fmt::format("its first {} s only", frames);
    }
  }
  for (std::size_t i = 0; i < times.size(); ++i) {
    fs::path frame = dir.path() / fmt::format("frame_{:03}.jpg", i + 1);
    auto run = run_tool(video_frame_arguments(video, times[i], frame, facts.seek_by_decoding), "ffmpeg",
                        options.ffmpeg_timeout);
    if (!run) return ToolResult::failure(run.error());
    // A time past the last frame (a length rounded up) yields none: the nearest frame before it.
    if (std::error_code missing; !fs::exists(frame, missing)) {
      auto before = run_tool(video_frame_before_arguments(video, times[i], frame, facts.seek_by_decoding), "ffmpeg",
                             options.ffmpeg_timeout);
      if (!before) return ToolResult::failure(before.error());
    }
  }
  if (!times.empty())
    span = fmt::format("from {:.1f} s to {:.1f} s of its {:.1f} s", times.front(), times.back(), *facts.duration);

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
  if (sent < frames && !span.empty())
    return ToolResult::success(
        fmt::format("[analysed {} frame(s) of {} asked, {}]\n{}", sent, frames, span, *answer));
  return ToolResult::success(fmt::format("[analysed {} frame(s)]\n{}", sent, *answer));
}

}  // namespace tolm
