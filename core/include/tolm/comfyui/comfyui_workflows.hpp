#pragma once
// From a generation request to a ComfyUI workflow: the registry lookup of a model's ComfyUI part,
// the parameter record merged from tool arguments, registry defaults and constants, the two built-in
// graphs, and the user's workflow templates with their placeholders.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tolm/base/json.hpp"
#include "tolm/base/result.hpp"
#include "tolm/config/config.hpp"
#include "tolm/model/comfyui_spec.hpp"

namespace tolm {

// The ComfyUI part of a registry entry, from the compiled-in registry (parsed anew at every call).
// The key is used as given. Errors: "model registry: {}", "unknown model key '{}'",
// "model '{}' is not a ComfyUI model".
Result<ComfyuiSpec> comfy_spec_for(std::string_view model_key);
// The same lookup in a registry text of the compiled-in form.
Result<ComfyuiSpec> comfy_spec_for_in(std::string_view registry_text, std::string_view model_key);

// The resolved parameters of one generation.
struct ComfyParams {
  std::string prompt;
  std::string negative;
  std::string sampler;
  std::string scheduler;
  std::uint64_t seed = 0;
  double cfg = 0;
  std::uint32_t steps = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const ComfyParams&) const = default;
};

inline constexpr std::string_view kDefaultNegativePrompt = "blurry, low quality, text, watermark";

// Tool arguments first (a value of the wrong type counts as absent), then the model's registry defaults, then
// constants. Never fails and checks no range. args may be null (no arguments).
ComfyParams build_comfy_params(const json& args, const ComfyuiSpec& spec);

// The seed used when the arguments give none: the clock's nanoseconds since the epoch (low 64 bits)
// mixed with a fixed odd constant, so calls at different moments differ.
std::uint64_t clock_seed();
// The same mix for a given reading; a reading before the epoch gives the constant itself.
std::uint64_t clock_seed_from(std::int64_t nanos_since_epoch);

// Whether a checkpoint belongs to the Flux family (and so gets the Flux graph).
bool is_flux_checkpoint(std::string_view checkpoint);

// The built-in graphs in ComfyUI's API form, nodes "3" to "9".
json comfy_sd_workflow(std::string_view checkpoint, const ComfyParams& params);
json comfy_flux_workflow(std::string_view checkpoint, const ComfyParams& params);

// The template file name for a model key: every ":" replaced by "_", then ".json".
std::string workflow_template_file_name(std::string_view model_key);

// The user's template for the model from the folder `comfyui_workflow_dir`; nothing when that key is
// unset or blank or the file cannot be read as UTF-8 text.
std::optional<std::string> load_workflow_template_for(std::string_view model_key, const AppConfig& config);

// Fills the placeholders {prompt} {negative} {seed} {steps} {cfg} {width} {height} {frames} {sampler}
// {scheduler} {checkpoint}, one after the other in that order; the two prompts are JSON-escaped.
std::string render_workflow_template(std::string_view template_text, const ComfyParams& params,
                                     std::string_view checkpoint, std::uint32_t frames);

// A double in its shortest round-trip decimal form, never with an exponent, "7" for 7.0.
std::string shortest_decimal(double value);

}  // namespace tolm
