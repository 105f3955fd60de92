/*
 * Loads, changes and saves the user's settings, and works out the directories that hold the
 * program's data. A load lays config.json over the built-in defaults, then splits the merged
 * document into a few typed fields and an "extra" object that carries the remaining keys. Saving
 * flattens both back into one top-level object, so keys unknown to this code survive a round trip.
 * Changes should go through update_config, which holds the store's lock from load to save.
 */
#include "tolm/config/config.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <limits>
#include <vector>

#include "tolm/base/record_errors.hpp"
#include "tolm/common/atomic_file.hpp"
#include "tolm/common/utf8.hpp"
#include "tolm/config/store_locks.hpp"

namespace tolm {

namespace {

// The base layer of each load, so it must itself parse as JSON. Apart from default_model and
// ollama_models_path, these keys end up in AppConfig::extra.
constexpr std::string_view kDefaultConfig = R"({
  "default_model": "qwen2.5-coder:7b",
  "ollama_models_path": "",
  "max_tool_rounds": 30,
  "command_timeout": 120,
  "confirm_destructive": true,
  "vision_model": "qwen2.5vl:7b",
  "image_gen_model": "comfyui:sdxl-base",
  "video_gen_model": "comfyui:ltx-video",
  "comfyui_url": "http://127.0.0.1:8188",
  "comfyui_workflow_dir": "",
  "video_frame_count": 6,
  "mcp_servers": {},
  "command_usage": {},
  "permissions": {
    "always_allow": [],
    "always_deny": [],
    "confirm": []
  },
  "hooks": {}
}
)";

// Repeats the command_timeout of kDefaultConfig for configs where the key is absent or holds an
// unusable value; change the two together.
constexpr std::uint64_t kDefaultCommandTimeout = 120;

// Tells a number out of range from a value of the wrong kind: 4294967296 and -1 are invalid
// values, while 1.5 and "1" are invalid types.
Result<std::uint32_t> read_u32(const json& value) {
  if (value.is_number_unsigned()) {
    auto n = value.get<std::uint64_t>();
    if (n > std::numeric_limits<std::uint32_t>::max()) return fail(invalid_value(value, "u32"));
    return static_cast<std::uint32_t>(n);
  }
  if (value.is_number_integer()) return fail(invalid_value(value, "u32"));  // negative
  return fail(invalid_type(value, "u32"));
}

// Expects the merged document. A wrong type in one of the three named keys fails the whole load;
// other keys are stored unchecked and judged by whoever reads them.
Result<AppConfig> config_from_document(const json& doc) {
  if (!doc.is_object()) return fail(invalid_type(doc, "struct AppConfig"));
  AppConfig out;
  out.extra = json::object();
  for (const auto& [key, value] : doc.items()) {
    if (key == "schema_version") {
      auto n = TOLM_TRY(read_u32(value));
      out.schema_version = n;
    } else if (key == "default_model" || key == "ollama_models_path") {
      if (!value.is_string()) return fail(invalid_type(value, "a string"));
      (key == "default_model" ? out.default_model : out.ollama_models_path) = value.get<std::string>();
    } else {
      out.extra[key] = value;
    }
  }
  // Versions 0 and 1 both come out as 1; 2 and above are kept as read.
  if (out.schema_version < 2) out.schema_version = 1;
  return out;
}

// A value dumped with two-space indentation, re-indented to sit one level inside the top object.
std::string nested_pretty(const json& value) {
  std::string text = dump_pretty(value);
  std::string out;
  out.reserve(text.size() + 16);
  for (char c : text) {
    out += c;
    if (c == '\n') out += "  ";  // texts never hold a raw line break, so every '\n' is layout
  }
  return out;
}

// Looks the home directory up in the account database, and returns an empty path when there is no
// entry.
std::filesystem::path account_home() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system names no limit, hence the fixed size. The strings of pw point
  // into buf, so the result has to be built as a path of its own before buf goes away.
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd pw{};
  struct passwd* found = nullptr;
  // getpwuid_r also returns 0 when the user has no entry; only the null found tells that case
  // apart.
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !found->pw_dir) return {};
  return found->pw_dir;
}

}  // namespace

std::string_view default_config_text() { return kDefaultConfig; }

// A missing, negative, fractional or non-numeric setting gives the default. Zero is returned as it
// stands.
std::uint64_t AppConfig::command_timeout_secs() const {
  auto it = extra.find("command_timeout");
  if (it == extra.end()) return kDefaultCommandTimeout;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(it->get<std::int64_t>());
  return kDefaultCommandTimeout;
}

// Objects are merged key by key at each depth; anything else, arrays and null included, is
// replaced whole. With {"permissions":{"confirm":["x"]}} on top, always_allow and always_deny keep
// their defaults while confirm becomes ["x"].
void merge_json(json& base, json overlay) {
  if (base.is_object() && overlay.is_object()) {
    for (auto& [key, value] : overlay.items()) {
      auto it = base.find(key);
      if (it != base.end()) {
        merge_json(*it, std::move(value));
      } else {
        base[key] = std::move(value);
      }
    }
    return;
  }
  base = std::move(overlay);
}

Result<AppConfig> load_config() {
  auto defaults = TOLM_TRY(parse_json(kDefaultConfig));
  json merged = std::move(defaults);

  const std::filesystem::path path = tolm_config_dir() / "config.json";
  struct stat st{};
  // If stat fails, as it does when the file does not exist, the defaults alone make up the config.
  if (::stat(path.c_str(), &st) == 0) {
    auto bytes = TOLM_TRY(read_file_bytes(path));
    // A file that does not parse is named, so the user knows which one to mend.
    auto in_file = [&](std::string_view what) { return fail(path.string() + ": " + std::string(what)); };
    // Must come before the byte-order mark test and the parse. The mark is itself valid UTF-8, so
    // it passes here and needs the separate test.
    if (!is_valid_utf8(bytes)) return in_file("stream did not contain valid UTF-8");
    // The parser would skip a byte-order mark; the file format does not allow one.
    if (bytes.starts_with("\xEF\xBB\xBF")) return in_file("parse error at line 1, column 1: byte-order mark");
    auto parsed = parse_json(bytes);
    if (!parsed) return in_file(parsed.error());
    merge_json(merged, std::move(*parsed));
  }
  return config_from_document(merged);
}

std::string config_file_text(const AppConfig& config) {
  // Written by hand rather than as one JSON value: an extra key that repeats a named key is written
  // after it (the later occurrence is the one a load keeps), which a JSON object cannot hold.
  std::string out = "{\n";
  auto entry = [&](std::string_view key, const json& value, bool last) {
    out += "  ";
    // The key goes through the JSON writer too, so quotes and control characters in it are
    // escaped.
    out += dump_compact(json(key));
    out += ": ";
    out += nested_pretty(value);
    out += last ? "\n" : ",\n";
  };
  // Known in advance because ollama_models_path takes no comma when nothing follows it.
  const bool no_extra = !config.extra.is_object() || config.extra.empty();
  entry("schema_version", config.schema_version, false);
  entry("default_model", config.default_model, false);
  entry("ollama_models_path", config.ollama_models_path, no_extra);
  if (!no_extra) {
    // Counts down so that exactly the last extra entry is written without a comma: with two
    // entries, left becomes 1 and then 0.
    std::size_t left = config.extra.size();
    for (const auto& [key, value] : config.extra.items()) entry(key, value, --left == 0);
  }
  out += "}";
  return out;
}

Status save_config(const AppConfig& config) {
  const std::filesystem::path dir = tolm_config_dir();
  if (auto made = create_private_dirs(dir); !made) return made;
  std::filesystem::path target = dir / "config.json";
  // A rename would replace a linked file by a plain one; write where the link points instead.
  std::error_code ec;
  if (std::filesystem::is_symlink(target, ec)) {
    // weakly_canonical accepts a path whose last parts do not exist, so a link to a file not yet
    // created still resolves. If resolving fails, target stays the link's own path.
    auto resolved = std::filesystem::weakly_canonical(target, ec);
    if (!ec) target = resolved;
  }
  return write_file_atomic(target, config_file_text(config));
}

// The lock lives until return, so two threads cannot both load the old state and lose one change.
// The mutex is not recursive: change must not call update_config or lock Store::config itself. If
// change fails, nothing is written.
Result<AppConfig> update_config(const std::function<Status(AppConfig& config)>& change) {
  auto lock = lock_store(Store::config);
  auto config = TOLM_TRY(load_config());
  TOLM_TRY(change(config));
  TOLM_TRY(save_config(config));
  return config;
}

// Treats a blank string like an absent key, so callers need one test for "not set". A value that
// is kept comes back untrimmed.
std::optional<std::string> config_string(const AppConfig& config, std::string_view key) {
  if (!config.extra.is_object()) return std::nullopt;
  auto it = config.extra.find(key);
  if (it == config.extra.end() || !it->is_string()) return std::nullopt;
  const auto& text = it->get_ref<const std::string&>();
  if (is_blank(text)) return std::nullopt;
  return text;
}

// Only a JSON true switches this on; the string "true" or the number 1 does not.
bool desktop_tools_enabled(const AppConfig& config) {
  auto it = config.extra.find("enable_desktop_tools");
  return it != config.extra.end() && it->is_boolean() && it->get<bool>();
}

// Unlike config_file_text, this keeps the other settings nested under "extra", so the result does
// not have the layout of config.json.
ordered_json app_config_to_json(const AppConfig& config) {
  ordered_json out = ordered_json::object();
  out["schema_version"] = config.schema_version;
  out["default_model"] = config.default_model;
  out["ollama_models_path"] = config.ollama_models_path;
  out["extra"] = ordered_json(config.extra.is_object() ? config.extra : json::object());
  return out;
}

// HOME wins over the account database, and an empty HOME counts as unset.
std::optional<std::filesystem::path> home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home);
  auto from_account = account_home();
  if (from_account.empty()) return std::nullopt;
  return from_account;
}

// Only "~" alone or a leading "~/" is expanded: with home /home/u, "~/a" becomes /home/u/a, while
// "~bob/a" comes back as it is.
std::filesystem::path expand_home(const std::filesystem::path& path) {
  // The tests need only the ASCII prefix; the rest keeps its own bytes (a lossy copy would change them).
  const std::string& text = path.native();
  if (text == "~") {
    auto home = home_dir();
    return home ? *home : path;
  }
  if (text.starts_with("~/")) {
    auto home = home_dir();
    if (!home) return path;
    return *home / text.substr(2);  // an absolute rest ("~//x") replaces the home, as any join does
  }
  return path;
}

// Worked out afresh on each call, so a change of HOME takes effect at once.
std::filesystem::path tolm_config_dir() {
  auto home = home_dir();
  return (home ? *home : std::filesystem::path("~")) / ".tolm";
}

std::filesystem::path tolm_events_dir() { return tolm_config_dir() / "events"; }
std::filesystem::path tolm_transcripts_dir() { return tolm_config_dir() / "transcripts"; }
std::filesystem::path tolm_generated_dir() { return tolm_config_dir() / "generated"; }

// Unlike its siblings it also tries to create the directory. A failure is dropped here and the
// path returned anyway, so it shows only when something is written there.
std::filesystem::path tolm_screenshots_dir() {
  auto dir = tolm_config_dir() / "screenshots";
  (void)create_private_dirs(dir);
  return dir;
}

}  // namespace tolm
