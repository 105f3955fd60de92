/*
 * Turns a model key and tool arguments into the JSON graph that ComfyUI runs. The registry lookup
 * yields a spec with the checkpoint and its defaults, and build_comfy_params lays the caller's
 * arguments over those defaults. The resulting parameters then go either into a built-in graph or
 * into a template, which is filled in as plain text and has to be parsed by the caller. Nothing
 * here contacts the server.
 */
#include "tolm/comfyui/comfyui_workflows.hpp"

#include <array>
#include <charconv>
#include <chrono>
#include <utility>

#include "tolm/common/atomic_file.hpp"
#include "tolm/common/text_helpers.hpp"
#include "tolm/common/utf8.hpp"
#include "tolm/model/model_registry.hpp"
#include "tolm/tools/tool_args.hpp"

namespace tolm {

// Parses the given text on each call and returns the spec by value, so the result outlives the
// local registry. A key that exists but has no ComfyUI part gets its own message, apart from an
// unknown key.
Result<ComfyuiSpec> comfy_spec_for_in(std::string_view registry_text, std::string_view model_key) {
  auto registry = parse_model_registry(registry_text);
  if (!registry) return fail("model registry: " + registry.error());
  auto entry = registry->find(model_key);
  if (entry == registry->end()) return fail("unknown model key '" + std::string(model_key) + "'");
  if (!entry->second.comfyui) return fail("model '" + std::string(model_key) + "' is not a ComfyUI model");
  return *entry->second.comfyui;
}

Result<ComfyuiSpec> comfy_spec_for(std::string_view model_key) {
  return comfy_spec_for_in(builtin_model_registry_text(), model_key);
}

namespace {

constexpr std::uint64_t kSeedMix = 0x9e3779b97f4a7c15ULL;

// Integers and fractions both count, so 7 and 7.5 are accepted. The string "7" gives no value, and
// the caller's default applies.
std::optional<double> number_arg(const json& args, std::string_view key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

std::optional<std::uint32_t> u32_arg(const json& args, std::string_view key) {
  auto value = count_arg(args, key);
  if (!value) return std::nullopt;
  return static_cast<std::uint32_t>(*value);  // the low 32 bits, unchecked
}

// An input that takes its value from another node: link("4", 1) gives ["4", 1], the second output
// of node 4.
json link(std::string_view node, int output) { return json::array({node, output}); }

json node(std::string_view class_type, json inputs) {
  return json{{"class_type", class_type}, {"inputs", std::move(inputs)}};
}

// Node 4 loads the checkpoint, and its outputs 0, 1 and 2 feed the sampler's model, both text
// encoders and the decoder. Node 3 samples from the empty latent of node 5 with the texts of nodes
// 6 and 7; node 8 decodes the result and node 9 saves it. The ids are plain keys that the links
// repeat, so renaming a node means changing each link to it.
json base_graph(std::string_view checkpoint, const ComfyParams& params, std::string_view negative_text,
                std::string_view prefix) {
  json graph = json::object();
  graph["3"] = node("KSampler", {{"seed", params.seed},
                                 {"steps", params.steps},
                                 {"cfg", params.cfg},
                                 {"sampler_name", params.sampler},
                                 {"scheduler", params.scheduler},
                                 {"denoise", 1.0},
                                 {"model", link("4", 0)},
                                 {"positive", link("6", 0)},
                                 {"negative", link("7", 0)},
                                 {"latent_image", link("5", 0)}});
  graph["4"] = node("CheckpointLoaderSimple", {{"ckpt_name", checkpoint}});
  graph["5"] = node("EmptyLatentImage", {{"width", params.width}, {"height", params.height}, {"batch_size", 1}});
  graph["6"] = node("CLIPTextEncode", {{"text", params.prompt}, {"clip", link("4", 1)}});
  graph["7"] = node("CLIPTextEncode", {{"text", negative_text}, {"clip", link("4", 1)}});
  graph["8"] = node("VAEDecode", {{"samples", link("3", 0)}, {"vae", link("4", 2)}});
  // The prefix names the file on the server only; the local copy gets its name from
  // comfyui_submit_and_fetch.
  graph["9"] = node("SaveImage", {{"filename_prefix", prefix}, {"images", link("8", 0)}});
  return graph;
}

// The search resumes after the inserted text, so a replacement that contains the marker itself is
// not expanded again: "{prompt}" replaced by "a {prompt}" ends after one step. `from` must not be
// empty, as an empty string matches at every position.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
}

}  // namespace

// XOR with a constant can be undone, so different non-negative times give different seeds. A time
// before the epoch gives the constant itself, as does time 0.
std::uint64_t clock_seed_from(std::int64_t nanos_since_epoch) {
  if (nanos_since_epoch < 0) return kSeedMix;
  return static_cast<std::uint64_t>(nanos_since_epoch) ^ kSeedMix;
}

std::uint64_t clock_seed() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  return clock_seed_from(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
}

// Each sampling setting is taken from the arguments first, then from the spec, then from the fixed
// value here. With no "steps" argument, a spec default of 30 gives 30, and a spec without one
// gives 20.
ComfyParams build_comfy_params(const json& args, const ComfyuiSpec& spec) {
  ComfyParams params;
  params.prompt = string_arg(args, "prompt").value_or("");
  params.negative = string_arg(args, "negative").value_or(std::string(kDefaultNegativePrompt));
  auto seed = count_arg(args, "seed");
  // The test is for presence, not value, so a seed of 0 from count_arg is kept. Without a seed,
  // the clock makes repeated calls differ.
  params.seed = seed ? *seed : clock_seed();
  params.steps = u32_arg(args, "steps").value_or(spec.default_steps.value_or(20));
  params.cfg = number_arg(args, "cfg").value_or(spec.default_cfg.value_or(7.0));
  params.width = u32_arg(args, "width").value_or(spec.default_width.value_or(1024));
  params.height = u32_arg(args, "height").value_or(spec.default_height.value_or(1024));
  params.sampler = string_arg(args, "sampler").value_or(spec.default_sampler.value_or("euler"));
  params.scheduler = string_arg(args, "scheduler").value_or(spec.default_scheduler.value_or("normal"));
  return params;
}

// Ignores ASCII case. "Flux-dev.safetensors" matches by its start and "my-flux1.safetensors" by
// "flux1" inside, while "realflux.safetensors" matches neither.
bool is_flux_checkpoint(std::string_view checkpoint) {
  std::string lower = to_lower_ascii(checkpoint);
  return lower.starts_with("flux") || lower.find("flux1") != std::string::npos;
}

json comfy_sd_workflow(std::string_view checkpoint, const ComfyParams& params) {
  return base_graph(checkpoint, params, params.negative, "tolm");
}

// Uses the same graph as the SD variant. The negative encoder stays in place with an empty text
// because the sampler links to it, and params.negative is ignored.
json comfy_flux_workflow(std::string_view checkpoint, const ComfyParams& params) {
  // Flux takes no negative prompt.
  return base_graph(checkpoint, params, "", "tolm-flux");
}

// "comfyui:ltx-video" becomes "comfyui_ltx-video.json". Both the template lookup and the hint
// shown for a missing video template use this name, so they agree.
std::string workflow_template_file_name(std::string_view model_key) {
  std::string name(model_key);
  for (char& c : name)
    if (c == ':') c = '_';
  return name + ".json";
}

// An unset folder, an unreadable file and text that is not UTF-8 all give no value, and callers
// cannot tell them apart.
std::optional<std::string> load_workflow_template_for(std::string_view model_key, const AppConfig& config) {
  auto dir = config_string(config, "comfyui_workflow_dir");
  if (!dir) return std::nullopt;
  auto path = expand_home(std::filesystem::path(*dir)) / workflow_template_file_name(model_key);
  auto text = read_file_bytes(path);
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  return std::move(*text);
}

// 7.0 gives "7" and 3.5 gives "3.5". Fixed notation also keeps exponents out of large values, and
// the buffer has room for the 309 digits of the largest double.
std::string shortest_decimal(double value) {
  // Fixed notation without a precision is the shortest form that reads back to the same value.
  std::array<char, 400> buffer{};
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  return std::string(buffer.data(), end);
}

// Works on text, not on parsed JSON, so a template can hold a bare marker such as "seed": {seed}
// that becomes valid JSON only here. The two prompts are escaped because a quote or line break in
// them would end or break the JSON string around them. Each marker is replaced wherever it occurs,
// and one that the template lacks has no effect.
std::string render_workflow_template(std::string_view template_text, const ComfyParams& params,
                                     std::string_view checkpoint, std::uint32_t frames) {
  std::string text(template_text);
  replace_all(text, "{prompt}", json_escape(params.prompt));
  replace_all(text, "{negative}", json_escape(params.negative));
  replace_all(text, "{seed}", std::to_string(params.seed));
  replace_all(text, "{steps}", std::to_string(params.steps));
  replace_all(text, "{cfg}", shortest_decimal(params.cfg));
  replace_all(text, "{width}", std::to_string(params.width));
  replace_all(text, "{height}", std::to_string(params.height));
  replace_all(text, "{frames}", std::to_string(frames));
  replace_all(text, "{sampler}", params.sampler);
  replace_all(text, "{scheduler}", params.scheduler);
  replace_all(text, "{checkpoint}", checkpoint);
  return text;
}

}  // namespace tolm
