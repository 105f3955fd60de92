#pragma once
// The configuration ("config.json" in ~/.tolm laid over a built-in default document) and the
// per-user paths. Nothing is cached: every load reads the file anew.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tolm/base/json.hpp"
#include "tolm/base/result.hpp"

namespace tolm {

struct AppConfig {
  std::uint32_t schema_version = 1;  // at least 1 after loading
  std::string default_model = "qwen2.5-coder:7b";
  std::string ollama_models_path;
  json extra = json::object();  // every other key, in key order; flat beside the named keys in the file

  // "command_timeout" when it is a non-negative integer, else 120.
  std::uint64_t command_timeout_secs() const;
  bool operator==(const AppConfig&) const = default;
};

// The built-in default document (two-space indented, ending in a line break).
std::string_view default_config_text();

// The merged configuration; a file that does not exist stands for no overrides. Writes nothing.
Result<AppConfig> load_config();
// Replaces "config.json" whole (temporary file and rename), creating ~/.tolm (0700) when missing.
// A save of a changed load belongs in update_config, so that no other change is lost in between.
Status save_config(const AppConfig& config);
// Loads, applies `change` and saves, holding the configuration's lock (store_locks.hpp) throughout,
// so changes made side by side all land. A failing change saves nothing and answers its error.
// Answers the configuration as saved. `change` only edits the record: it must not wait on a peer.
Result<AppConfig> update_config(const std::function<Status(AppConfig& config)>& change);
// The file's text for a record: named keys first, then the extra keys flat, two-space indented,
// no final line break.
std::string config_file_text(const AppConfig& config);

// Lays overlay over base: objects merge key by key, anything else replaces; nothing is removed.
void merge_json(json& base, json overlay);

// The text value of an extra key when it is a string that is not blank, kept exactly as stored.
std::optional<std::string> config_string(const AppConfig& config, std::string_view key);

// "enable_desktop_tools" holds JSON true (a text "true" does not count).
bool desktop_tools_enabled(const AppConfig& config);

// The record as commands answer it: the three named keys, then "extra" nested.
ordered_json app_config_to_json(const AppConfig& config);

// "~" and "~/..." become the home directory (and the rest); every other path is answered unchanged.
std::filesystem::path expand_home(const std::filesystem::path& path);

// HOME when set and not empty, else the account's home directory; none when neither is known.
std::optional<std::filesystem::path> home_dir();

// ~/.tolm ("~/.tolm" relative to the current directory when there is no home) and its folders.
std::filesystem::path tolm_config_dir();
std::filesystem::path tolm_events_dir();
std::filesystem::path tolm_transcripts_dir();
std::filesystem::path tolm_generated_dir();
// Created (0700, with parents) at every call; a failure to create is left to the later file write.
std::filesystem::path tolm_screenshots_dir();

}  // namespace tolm
