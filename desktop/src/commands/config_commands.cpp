// The configuration's fields: each command loads the whole configuration anew and, when it changes
// something, writes the whole configuration back under the configuration's lock.
#include <algorithm>
#include <limits>

#include "commands/command_topics.hpp"
#include "tolm/config/config.hpp"

namespace tolm::desktop {

namespace {

using enum CommandMode;
using enum FieldKind;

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

Result<ordered_json> get_config(const CommandArgs&, CommandContext&) {
  return app_config_to_json(TOLM_TRY(load_config()));
}

Result<ordered_json> set_config_field(const CommandArgs& args, CommandContext&) {
  const ordered_json& input = args.record("input");
  const AppConfig saved = TOLM_TRY(update_config(
      [&](AppConfig& config) { return set_field(config, input["key"].get<std::string>(), json(input["value"])); }));
  return app_config_to_json(saved);
}

}  // namespace

CommandTable config_commands() {
  return {
      {"get_config", quick, {}, get_config},
      {"set_config_field", quick, {record_arg("input", {{"key", text}, {"value", any}})}, set_config_field},
  };
}

}  // namespace tolm::desktop
