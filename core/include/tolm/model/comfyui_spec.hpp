#pragma once
// The ComfyUI part of a model-registry entry: which checkpoint a model uses and its generation defaults.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tolm/base/json.hpp"
#include "tolm/base/result.hpp"

namespace tolm {

// The kind of an entry that does not name one.
inline constexpr std::string_view default_comfy_kind = "image";

struct ComfyuiSpec {
  std::string checkpoint;  // file name inside the install's "models/checkpoints"
  std::string kind = std::string(default_comfy_kind);  // "image" or "video"
  std::optional<std::uint32_t> default_steps;
  std::optional<double> default_cfg;
  std::optional<std::string> default_sampler;
  std::optional<std::string> default_scheduler;
  std::optional<std::uint32_t> default_width;
  std::optional<std::uint32_t> default_height;
  std::optional<std::string> download_url;  // where the checkpoint file is fetched from
  bool workflow_required = false;           // carried, read by nothing
  bool operator==(const ComfyuiSpec&) const = default;
};

// Reads the object under "comfyui"; a JSON null counts as absent for the optional fields, other keys
// are ignored. Errors: "missing field `checkpoint`", "invalid type: ..., expected struct ComfyuiSpec".
Result<ComfyuiSpec> comfyui_spec_from_json(const json& value);

}  // namespace tolm
