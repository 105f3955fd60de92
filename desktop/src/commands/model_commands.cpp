// The models: the active one in the configuration, the ones the Ollama server has, the built-in
// registry, and pulls.
#include "commands/command_topics.hpp"
#include "commands/model_server.hpp"
#include "commands/progress_lines.hpp"
#include "tolm/config/config.hpp"
#include "tolm/model/model_registry.hpp"

namespace tolm::desktop {

namespace {

using enum CommandMode;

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

Result<ordered_json> active_model(const CommandArgs&, CommandContext&) {
  // A configuration that cannot be loaded ends the command with the loader's error, so no model
  // name is answered in its place.
  return TOLM_TRY(load_config()).default_model;
}

Result<ordered_json> set_active_model(const CommandArgs& args, CommandContext&) {
  // The change is made inside update_config's callback, on the configuration it hands in, so the
  // other settings stay as they are. The name is stored as given: it is not compared with the
  // installed models or the registry.
  TOLM_TRY(update_config([&](AppConfig& config) -> Status {
    config.default_model = args.text("model");
    return {};
  }));
  return nullptr;
}

Result<ordered_json> list_models(const CommandArgs&, CommandContext&) {
  // This asks the server itself, so it fails when the server cannot be reached, while the registry
  // below needs no server.
  auto models = TOLM_TRY(list_installed_models(ollama_base_url()));
  ordered_json out = ordered_json::array();
  for (const auto& entry : models) out.push_back(to_json(entry));
  return out;
}

Result<ordered_json> list_model_registry(const CommandArgs&, CommandContext&) {
  auto registry_models = TOLM_TRY(load_model_registry());
  ordered_json out = ordered_json::array();
  // The map is ordered by key bytes already.
  for (const auto& [key, info] : registry_models) out.push_back(registry_row(key, info));
  return out;
}

Result<ordered_json> pull_ollama_model(const CommandArgs& args, CommandContext& context) {
  ProgressLines progress(context);
  // The result goes through finish before TOLM_TRY can return early; the other way round, a failed
  // pull would leave its last progress line standing on the page without the closing error line.
  return TOLM_TRY(progress.finish(
      pull_model(ollama_base_url(), args.text("model"), [&](const std::string& line) { progress.send(line); })));
}

}  // namespace

CommandTable model_commands() {
  // The two commands that talk to the Ollama server are peer, since they may wait on it for long;
  // those that work on the configuration or the registry are quick.
  return {
      {"active_model", quick, {}, active_model},
      {"set_active_model", quick, {text_arg("model")}, set_active_model},
      {"list_models", peer, {}, list_models},
      {"list_model_registry", quick, {}, list_model_registry},
      {"pull_ollama_model", peer, {text_arg("model")}, pull_ollama_model},
  };
}

}  // namespace tolm::desktop
