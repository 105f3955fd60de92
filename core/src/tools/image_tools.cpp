#include "tolm/tools/image_tools.hpp"

#include <fmt/format.h>

#include <thread>

#include "tolm/common/atomic_file.hpp"
#include "tolm/common/hash.hpp"
#include "tolm/common/path_parts.hpp"
#include "tolm/common/utf8.hpp"
#include "tolm/model/ollama_client.hpp"
#include "tolm/platform/screen_capture.hpp"
#include "tolm/tools/tool_args.hpp"

namespace tolm {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kGeneratedRefusal =
    "Refusing to read_image on your own generated output. The user already sees the image in the UI \u2014 "
    "produce a final response with the image path instead of calling more tools.";

Result<std::string> call_vision(const VisionCall& vision, std::string_view model, std::string_view prompt,
                                std::string image) {
  std::vector<std::string> images;
  images.push_back(std::move(image));
  if (vision) return vision(model, prompt, std::move(images));
  return vision_chat(model, prompt, std::move(images));
}

std::string vision_model(const AppConfig& config) {
  return config_string(config, "vision_model").value_or(std::string(kDefaultVisionModel));
}

}  // namespace

Result<std::string> encode_image_b64(const fs::path& path) {
  auto bytes = read_file_bytes(path);
  if (!bytes) return fail(fmt::format("failed to read {}: {}", lossy_utf8(path.native()), bytes.error()));
  return base64_encode(*bytes);
}

ToolResult execute_read_image(const json& args, const AppConfig& config, const fs::path& cwd, const VisionCall& vision) {
  auto path_arg = string_arg(args, "path");
  if (!path_arg) return ToolResult::failure("read_image requires 'path'");
  fs::path path = resolve_tool_path(*path_arg, cwd);
  if (path_starts_with(path, tolm_generated_dir())) return ToolResult::failure(std::string(kGeneratedRefusal));

  std::string prompt = string_arg(args, "prompt").value_or(std::string(kReadImagePrompt));
  std::string model = string_arg(args, "model").value_or(vision_model(config));

  auto image = encode_image_b64(path);
  if (!image) return ToolResult::failure(image.error());
  auto answer = call_vision(vision, model, prompt, std::move(*image));
  if (!answer) return ToolResult::failure(answer.error());
  return ToolResult::success(std::move(*answer));
}

std::string loop_screenshot_file_name(TimePoint t) {
  auto since_epoch = t.time_since_epoch();
  auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds).count();
  return fmt::format("loop-{}-{:09}.png", format_utc(TimePoint(seconds), "%Y%m%d-%H%M%S"), nanos);
}

std::optional<LoopScreenshot> capture_screenshot_for_loop(const AppConfig& config, const LoopScreenshotOptions& options) {
  if (options.sleep) options.sleep(options.pause);
  else std::this_thread::sleep_for(options.pause);

  TimePoint now = options.clock ? options.clock() : system_now();
  fs::path path = tolm_screenshots_dir() / loop_screenshot_file_name(now);

  Status captured = options.capture ? options.capture(path) : platform::capture_screen_png(path);
  if (!captured) return std::nullopt;
  auto bytes = read_file_bytes(path);
  if (!bytes) return std::nullopt;

  LoopScreenshot shot;
  shot.image_b64 = base64_encode(*bytes);
  auto answer = call_vision(options.vision, vision_model(config), kLoopScreenshotPrompt, shot.image_b64);
  shot.description = answer ? std::move(*answer) : fmt::format("(vision describe failed: {})", answer.error());
  return shot;
}

}  // namespace tolm
