/*
 * Carries out the media tools that a language model can call. Both generators choose a model,
 * check its kind, settle the parameters and the workflow, and only then make sure the server runs
 * and submit the job. A wrong key or a broken template is thus reported before the server is
 * involved. The install and download tools do no work and return only a text for the user.
 * Failures come back as a ToolResult whose message says what went wrong or what to do next.
 */
#include "tolm/comfyui/media_tools.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tolm/comfyui/comfyui_server.hpp"
#include "tolm/comfyui/comfyui_submit.hpp"
#include "tolm/comfyui/comfyui_workflows.hpp"
#include "tolm/model/model_registry.hpp"
#include "tolm/tools/tool_args.hpp"

namespace tolm {

namespace fs = std::filesystem;

namespace {

// Applies when neither the call nor the config names a model; the download tool uses it without
// looking at the config.
constexpr std::string_view kDefaultImageModel = "comfyui:sdxl-base";
constexpr std::string_view kDefaultVideoModel = "comfyui:ltx-video";
constexpr std::uint32_t kDefaultVideoFrames = 25;

// The line break goes between paths only, so there is none at the end, and an empty list gives an
// empty string.
std::string join_lines(const std::vector<fs::path>& paths) {
  std::string text;
  for (const auto& p : paths) {
    if (!text.empty()) text += '\n';
    text += p.string();
  }
  return text;
}

// `cwd` matters only for a path given by the caller; the default folder does not depend on it.
fs::path output_dir(const json& args, const fs::path& cwd) {
  if (auto given = string_arg(args, "output_path")) return resolve_tool_path(*given, cwd);
  return tolm_generated_dir();
}

// The template text: the argument itself when given, else the user's file for the model.
std::optional<std::string> workflow_template(const json& args, std::string_view model_key, const AppConfig& config) {
  if (auto given = string_arg(args, "workflow_template")) return given;
  return load_workflow_template_for(model_key, config);
}

// Expects text whose markers are already filled in. The added prefix tells the user that the
// template is at fault, not an answer from the server.
Result<json> parse_rendered(const std::string& rendered) {
  auto workflow = parse_json(rendered);
  if (!workflow) return fail("workflow template JSON error: " + workflow.error());
  return workflow;
}

// The size is only quoted in the missing-checkpoint message, so a failed lookup gives 0.0 rather
// than an error that would hide that message.
double registry_size_gb(std::string_view model_key) {
  auto registry = load_model_registry();
  if (!registry) return 0.0;
  auto entry = registry->find(model_key);
  return entry == registry->end() ? 0.0 : entry->second.size_gb;
}

}  // namespace

// The workflow comes from a template if there is one, otherwise from the Flux or the SD graph,
// chosen by the checkpoint's name. Unlike the video tool, this one also looks for the checkpoint
// file in the managed install before it submits.
ToolResult execute_generate_image(const json& args, const AppConfig& config, const fs::path& cwd,
                                  const MediaToolOptions& options) {
  // The call's argument wins over the config, and the config over the built-in default.
  std::string model_key = string_arg(args, "model").value_or(
      config_string(config, "image_gen_model").value_or(std::string(kDefaultImageModel)));
  auto spec = comfy_spec_for(model_key);
  if (!spec) return ToolResult::failure(spec.error());
  // comfy_spec_for accepts video models too, so a valid key can still be the wrong one for this
  // tool.
  if (spec->kind != "image")
    return ToolResult::failure(fmt::format("model '{}' is kind '{}', not 'image'", model_key, spec->kind));
  ComfyParams params = build_comfy_params(args, *spec);

  json workflow;
  // A template that is found but does not parse ends the call. Falling back to a built-in graph
  // would hide the mistake and produce an image from a different workflow.
  if (auto tpl = workflow_template(args, model_key, config)) {
    // The 1 fills {frames}, so a template that contains this marker asks for a single frame.
    auto parsed = parse_rendered(render_workflow_template(*tpl, params, spec->checkpoint, 1));
    if (!parsed) return ToolResult::failure(parsed.error());
    workflow = std::move(*parsed);
  } else if (is_flux_checkpoint(spec->checkpoint)) {
    workflow = comfy_flux_workflow(spec->checkpoint, params);
  } else {
    workflow = comfy_sd_workflow(spec->checkpoint, params);
  }
  fs::path out_dir = output_dir(args, cwd);

  if (auto running = ensure_comfyui_running(config, options.readiness); !running) return ToolResult::failure(running.error());

  // Only a managed install is ours to check; a server reached at a configured URL has its own models.
  std::error_code ec;
  fs::path install = comfyui_install_dir();
  // Without a managed install folder the test is skipped and the job goes straight to the server.
  // The error_code overloads report a file system error as false instead of throwing, so a
  // checkpoint that cannot be examined counts as missing.
  if (fs::is_directory(install, ec) &&
      !fs::is_regular_file(install / "models" / "checkpoints" / spec->checkpoint, ec)) {
    return ToolResult::failure(fmt::format(
        "Checkpoint `{}` is not present in the managed install. Ask the user if they want to download it (~{:.1f} "
        "GB), then call the `download_image_model` tool with model=\"{}\".",
        spec->checkpoint, registry_size_gb(model_key), model_key));
  }

  // `workflow` is moved away here and must not be read afterwards. "image" becomes the start of
  // the saved file names.
  auto saved = comfyui_submit_and_fetch(config, std::move(workflow), out_dir, "image", options.polling);
  if (!saved) return ToolResult::failure(saved.error());
  // Written for the calling model: the instruction to stop comes first and the paths last, one per
  // line. The count is at least 1, since a run without files is a failure.
  return ToolResult::success(fmt::format(
      "SUCCESS \u2014 generated {} image(s) using {}. STOP HERE: reply to the user with the image path(s) below and "
      "a short confirmation. Do NOT call read_image on your own output, do NOT generate another image unless the "
      "user explicitly asks for a variation, do NOT call any further tools for this request.\n{}",
      saved->size(), model_key, join_lines(*saved)));
}

// Follows the same path as the image tool with two differences: there is no built-in graph, so a
// template is required, and the checkpoint file is not looked for on disk.
ToolResult execute_generate_video(const json& args, const AppConfig& config, const fs::path& cwd,
                                  const MediaToolOptions& options) {
  std::string model_key = string_arg(args, "model").value_or(
      config_string(config, "video_gen_model").value_or(std::string(kDefaultVideoModel)));
  auto spec = comfy_spec_for(model_key);
  if (!spec) return ToolResult::failure(spec.error());
  if (spec->kind != "video")
    return ToolResult::failure(fmt::format("model '{}' is kind '{}', not 'video'", model_key, spec->kind));
  ComfyParams params = build_comfy_params(args, *spec);
  auto frames_arg = count_arg(args, "frames");
  std::uint32_t frames = frames_arg ? static_cast<std::uint32_t>(*frames_arg) : kDefaultVideoFrames;

  auto tpl = workflow_template(args, model_key, config);
  if (!tpl) {
    // For the default model the hint ends in "comfyui_ltx-video.json", the very name
    // load_workflow_template_for looks up.
    std::string file = workflow_template_file_name(model_key);
    return ToolResult::failure(fmt::format(
        "Video model '{}' needs a ComfyUI workflow template. Pass `workflow_template` or save one at "
        "<comfyui_workflow_dir>/{}",
        model_key, file));
  }
  // The workflow is rendered and parsed before the server check, so a bad template is reported
  // even when the server is down.
  auto workflow = parse_rendered(render_workflow_template(*tpl, params, spec->checkpoint, frames));
  if (!workflow) return ToolResult::failure(workflow.error());
  fs::path out_dir = output_dir(args, cwd);

  if (auto running = ensure_comfyui_running(config, options.readiness); !running) return ToolResult::failure(running.error());

  auto saved = comfyui_submit_and_fetch(config, std::move(*workflow), out_dir, "video", options.polling);
  if (!saved) return ToolResult::failure(saved.error());
  return ToolResult::success(
      fmt::format("Generated {} video file(s) using {}:\n{}", saved->size(), model_key, join_lines(*saved)));
}

// Returns a failure on purpose: the text is to be passed on to the user, and a success would tell
// the model that something had been installed.
ToolResult execute_install_comfy() {
  return ToolResult::failure(
      "REQUIRES USER CONFIRMATION. Do not call this tool. Tell the user that installing ComfyUI is a multi-GB "
      "download and ask them to confirm \u2014 they will click 'Install ComfyUI' in the desktop, or run "
      "/install-comfy in the chat. Only those user-initiated paths will actually install.");
}

// Starts no download, for the same reason as the install tool. The key is not checked against the
// registry; it is put into the text twice through {0}, the second time as the argument of the
// command the user can run.
ToolResult execute_download_image_model(const json& args) {
  std::string model_key = string_arg(args, "model").value_or(std::string(kDefaultImageModel));
  return ToolResult::failure(fmt::format(
      "REQUIRES USER CONFIRMATION. Do not call this tool. Tell the user that downloading `{0}` is a multi-GB "
      "download and ask them to confirm \u2014 they will click 'Download' in the desktop, or run "
      "/download-image-model {0} in the chat. Only those user-initiated paths will actually download.",
      model_key));
}

}  // namespace tolm
