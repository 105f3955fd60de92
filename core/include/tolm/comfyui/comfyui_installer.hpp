#pragma once
// The two long operations the user starts from the desktop application: installing ComfyUI into
// ~/.tolm/comfyui (a shallow git clone, a virtual environment and its requirements) and downloading a
// registry model's checkpoint into that install. Each reports its steps as lines through a callback.
#include <functional>
#include <string>
#include <string_view>

#include "tolm/base/result.hpp"
#include "tolm/model/comfyui_spec.hpp"

namespace tolm {

// One progress line, handed over at the moment its step is reached.
using ProgressCallback = std::function<void(const std::string& line)>;

// The public ComfyUI source repository that the install clones.
inline constexpr std::string_view kComfyuiRepository = "https://github.com/comfyanonymous/ComfyUI.git";
// kComfyuiRepository, or the address in TOLM_COMFYUI_REPO when that is set and not empty (a mirror).
std::string comfyui_repository();

// Clones (or, into a folder that is already there, fetches and checks out), creates the venv and
// installs the requirements; the programs write to the application's own standard error and are
// waited for without a time limit. Done when the install marker is written, after every step. It never
// removes what it finds: an unfinished or damaged install is repaired in place, and models, outputs
// and the user's files stay. One install at a time, across programs too: a second one fails at once
// with "A ComfyUI install is already running.". A failing program's error names its exit and ends
// with the last lines of its error output.
Status install_comfyui(const ProgressCallback& progress);

// Downloads the checkpoint of a registry model ("comfyui:sdxl-base") into models/checkpoints.
Status download_checkpoint_for(std::string_view model_key, const ProgressCallback& progress);
// The same for a spec already looked up (the key only names the model in error texts).
Status download_checkpoint(std::string_view model_key, const ComfyuiSpec& spec, const ProgressCallback& progress);

}  // namespace tolm
