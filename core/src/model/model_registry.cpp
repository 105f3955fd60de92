/*
 * Builds the model registry from JSON text, either given by the caller or built in.
 * parse_model_registry reads one object and passes each value to model_info_from_json, which in
 * turn reads the nested gguf and comfyui objects with their own readers. Any error on the way ends
 * the parse, so the caller gets a complete registry or none.
 */
#include "tolm/model/model_registry.hpp"

#include "tolm/base/json_fields.hpp"

namespace tolm {

namespace {


Result<GgufSpec> gguf_spec_from_json(const json& value) {
  using namespace fields;
  if (!value.is_object()) return fail(invalid_type(value, "struct GgufSpec"));
  GgufSpec spec;
  std::string error;
  // All three fields are required once a gguf object is given; the first one that fails sets error
  // and ends the chain.
  bool ok = take(required<std::string>(value, "url", as_string), spec.url, error) &&
            take(required<std::string>(value, "file", as_string), spec.file, error) &&
            take(required<std::string>(value, "prompt", as_string), spec.prompt, error);
  if (!ok) return fail(error);
  return spec;
}

}  // namespace

Result<ModelInfo> model_info_from_json(const json& value) {
  using namespace fields;
  if (!value.is_object()) return fail(invalid_type(value, "struct ModelInfo"));
  ModelInfo info;
  std::string error;
  // The first seven fields are required, while gguf, vision and comfyui may be left out. The
  // source value is not compared with the nested objects here, so keeping them consistent is up to
  // the text.
  bool ok = take(required<std::string>(value, "summary", as_string), info.summary, error) &&
            take(required<double>(value, "size_gb", as_f64), info.size_gb, error) &&
            take(required<std::vector<std::string>>(value, "use_cases", as_string_list), info.use_cases, error) &&
            take(required<bool>(value, "tool_support", as_bool), info.tool_support, error) &&
            take(required<std::uint32_t>(value, "min_ram_gb", as_u32), info.min_ram_gb, error) &&
            take(required<std::uint32_t>(value, "recommended_ram_gb", as_u32), info.recommended_ram_gb, error) &&
            take(required<std::string>(value, "source", as_string), info.source, error) &&
            take(optional<GgufSpec>(value, "gguf", gguf_spec_from_json), info.gguf, error) &&
            take(defaulted<bool>(value, "vision", false, as_bool), info.vision, error) &&
            take(optional<ComfyuiSpec>(value, "comfyui", comfyui_spec_from_json), info.comfyui, error);
  if (!ok) return fail(error);
  return info;
}

Result<ModelRegistry> parse_model_registry(std::string_view text) {
  // A key given twice would silently replace an entry; refuse it instead.
  auto document = TOLM_TRY(parse_json(text, {.reject_duplicate_keys = true}));
  if (!document.is_object()) return fail(invalid_type(document, "a map"));
  ModelRegistry registry;
  for (const auto& [key, value] : document.items()) {
    auto info = model_info_from_json(value);
    // Adds the key to the message, because the field error alone does not tell which model it
    // belongs to.
    if (!info) return fail(info.error() + " in `" + key + "`");
    // emplace would keep the earlier entry for a repeated key, but the parser has already refused
    // duplicates.
    registry.emplace(key, std::move(*info));
  }
  return registry;
}

// The built-in text passes through the same checks as any other, so a mistake in it shows up as an
// error from this call, not when compiling.
Result<ModelRegistry> load_model_registry() { return parse_model_registry(builtin_model_registry_text()); }

}  // namespace tolm
