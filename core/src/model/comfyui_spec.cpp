/*
 * Reads a ComfyuiSpec from a JSON object in which checkpoint is the one required field, kind and
 * workflow_required have defaults, and the rest are optional.
 */
#include "tolm/model/comfyui_spec.hpp"

#include "tolm/base/json_fields.hpp"

namespace tolm {

Result<ComfyuiSpec> comfyui_spec_from_json(const json& value) {
  using namespace fields;
  if (!value.is_object()) return fail(invalid_type(value, "struct ComfyuiSpec"));
  ComfyuiSpec spec;
  std::string error;
  // The chain stops at the first take that returns false, so error describes that field and the
  // later ones are not read. The object {"checkpoint": "a.safetensors"} is enough: kind becomes
  // default_comfy_kind and workflow_required becomes false.
  bool ok = take(required<std::string>(value, "checkpoint", as_string), spec.checkpoint, error) &&
            take(defaulted<std::string>(value, "kind", std::string(default_comfy_kind), as_string), spec.kind, error) &&
            take(optional<std::uint32_t>(value, "default_steps", as_u32), spec.default_steps, error) &&
            take(optional<double>(value, "default_cfg", as_f64), spec.default_cfg, error) &&
            take(optional<std::string>(value, "default_sampler", as_string), spec.default_sampler, error) &&
            take(optional<std::string>(value, "default_scheduler", as_string), spec.default_scheduler, error) &&
            take(optional<std::uint32_t>(value, "default_width", as_u32), spec.default_width, error) &&
            take(optional<std::uint32_t>(value, "default_height", as_u32), spec.default_height, error) &&
            take(optional<std::string>(value, "download_url", as_string), spec.download_url, error) &&
            take(defaulted<bool>(value, "workflow_required", false, as_bool), spec.workflow_required, error);
  if (!ok) return fail(error);
  return spec;
}

}  // namespace tolm
