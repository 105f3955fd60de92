// Configuration and model commands: each loads the whole configuration anew and, when it changes
// something, writes the whole configuration back under the configuration's lock.
#include <algorithm>
#include <limits>

#include "commands/model_server.hpp"
#include "commands/register_commands.hpp"
#include "tolm/config/config.hpp"
#include "tolm/model/model_registry.hpp"

namespace tolm::desktop {

namespace {

// Sets one key. The named keys take only values of their own type, so that the saved file always
// loads again; every other key lands in `extra` whatever its value.
Status set_field(AppConfig& config, const std::string& key, const json& value) {
  if (key == "default_model" || key == "ollama_models_path") {
    if (!value.is_string()) return fail(key + " must be a string");
    (key == "default_model" ? config.default_model : config.ollama_models_path) = value.get<std::string>();
    return {};
  }
  if (key == "schema_version") {
    if (!value.is_number_unsigned() || value.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
      return fail("schema_version must be an unsigned 32-bit integer");
    }
    // 0 loads as 1, so it is stored as 1 and the answer matches the next load.
    config.schema_version = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(value.get<std::uint64_t>()));
    return {};
  }
  config.extra[key] = value;
  return {};
}

ordered_json registry_row(const std::string& key, const ModelInfo& info) {
  ordered_json out = ordered_json::object();
  out["key"] = key;
  out["summary"] = info.summary;
  out["size_gb"] = info.size_gb;
  out["use_cases"] = info.use_cases;
  out["tool_support"] = info.tool_support;
  out["vision"] = info.vision;
  out["source"] = info.source;
  out["min_ram_gb"] = info.min_ram_gb;
  out["recommended_ram_gb"] = info.recommended_ram_gb;
  return out;
}

}  // namespace

void register_config_model_commands(CommandRegistry& registry) {
  registry.add("get_config", [](const CommandArgs&, CommandContext&) -> Result<ordered_json> {
    auto config = load_config();
    if (!config) return fail(config.error());
    return app_config_to_json(*config);
  });

  registry.add("set_config_field", [](const CommandArgs& args, CommandContext&) -> Result<ordered_json> {
    const ordered_json& input = args.record("input");
    auto saved = update_config(
        [&](AppConfig& config) { return set_field(config, input["key"].get<std::string>(), json(input["value"])); });
    if (!saved) return fail(saved.error());
    return app_config_to_json(*saved);
  });

  registry.add("active_model", [](const CommandArgs&, CommandContext&) -> Result<ordered_json> {
    auto config = load_config();
    if (!config) return fail(config.error());
    return config->default_model;
  });

  registry.add("set_active_model", [](const CommandArgs& args, CommandContext&) -> Result<ordered_json> {
    auto saved = update_config([&](AppConfig& config) -> Status {
      config.default_model = args.text("model");
      return {};
    });
    if (!saved) return fail(saved.error());
    return nullptr;
  });

  registry.add("list_models", [](const CommandArgs&, CommandContext&) -> Result<ordered_json> {
    auto models = list_installed_models(ollama_base_url());
    if (!models) return fail(models.error());
    ordered_json out = ordered_json::array();
    for (const auto& entry : *models) out.push_back(to_json(entry));
    return out;
  });

  registry.add("list_model_registry", [](const CommandArgs&, CommandContext&) -> Result<ordered_json> {
    auto registry_models = load_model_registry();
    if (!registry_models) return fail(registry_models.error());
    ordered_json out = ordered_json::array();
    // The map is ordered by key bytes already.
    for (const auto& [key, info] : *registry_models) out.push_back(registry_row(key, info));
    return out;
  });

  registry.add("pull_ollama_model", [](const CommandArgs& args, CommandContext& context) -> Result<ordered_json> {
    auto pulled = pull_model(ollama_base_url(), args.text("model"),
                             [&](const std::string& line) { context.emit(kInstallProgressEvent, line); });
    if (!pulled) return fail(pulled.error());
    return *pulled;
  });
}

}  // namespace tolm::desktop
