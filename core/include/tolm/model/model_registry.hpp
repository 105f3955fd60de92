#pragma once
// The built-in catalogue of local models (Ollama models, GGUF model files, ComfyUI checkpoints).
// It is a JSON text compiled into the program and parsed anew at every use; nothing is cached.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tolm/base/json.hpp"
#include "tolm/base/result.hpp"
#include "tolm/model/comfyui_spec.hpp"

namespace tolm {

struct GgufSpec {
  std::string url;     // download address of the model file
  std::string file;    // the model file's name
  std::string prompt;  // system prompt meant to go with the model
  bool operator==(const GgufSpec&) const = default;
};

struct ModelInfo {
  std::string summary;
  double size_gb = 0;
  std::vector<std::string> use_cases;
  bool tool_support = false;
  std::uint32_t min_ram_gb = 0;
  std::uint32_t recommended_ram_gb = 0;
  std::string source;  // "ollama", "gguf" or "comfyui"
  std::optional<GgufSpec> gguf;
  bool vision = false;
  std::optional<ComfyuiSpec> comfyui;
  bool operator==(const ModelInfo&) const = default;
};

// Model key -> entry, keys in ascending byte order.
using ModelRegistry = std::map<std::string, ModelInfo, std::less<>>;

// The compiled-in registry text.
std::string_view builtin_model_registry_text();

// Parses the compiled-in text.
Result<ModelRegistry> load_model_registry();

// Parses a registry text of the same form: one object of model key -> entry, nothing but white space
// after it. Errors name the fault and the entry ("missing field `min_ram_gb` in `llava:7b`").
Result<ModelRegistry> parse_model_registry(std::string_view text);

// Reads one entry.
Result<ModelInfo> model_info_from_json(const json& value);

}  // namespace tolm
