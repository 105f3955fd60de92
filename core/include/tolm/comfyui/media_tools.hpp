#pragma once
// The model's media tools: image and video generation through ComfyUI, and the install and checkpoint
// download tools, which only ask the model to get the user's confirmation (the user starts those).
#include <filesystem>

#include "tolm/base/json.hpp"
#include "tolm/comfyui/comfyui_server.hpp"
#include "tolm/comfyui/comfyui_submit.hpp"
#include "tolm/config/config.hpp"
#include "tolm/tools/tool_result.hpp"

namespace tolm {

// How long to wait for a started server and for a run's result.
struct MediaToolOptions {
  ComfyuiReadiness readiness;
  ComfyuiPolling polling;
};

// generate_image: model (else `image_gen_model`, else "comfyui:sdxl-base"), the generation parameters,
// "workflow_template" (the template text itself) and "output_path" (a folder).
ToolResult execute_generate_image(const json& args, const AppConfig& config, const std::filesystem::path& cwd,
                                  const MediaToolOptions& options = {});
// generate_video: as generate_image with "frames"; needs a workflow template (argument or file).
ToolResult execute_generate_video(const json& args, const AppConfig& config, const std::filesystem::path& cwd,
                                  const MediaToolOptions& options = {});
// Never installs: always the request to have the user confirm.
ToolResult execute_install_comfy();
// Never downloads: always the request to have the user confirm, naming the model.
ToolResult execute_download_image_model(const json& args);

}  // namespace tolm
