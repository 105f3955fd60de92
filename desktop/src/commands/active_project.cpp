#include "commands/active_project.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

#include "tolm/base/os_error.hpp"
#include "tolm/common/path_parts.hpp"
#include "tolm/common/utf8.hpp"
#include "tolm/config/config.hpp"

namespace tolm::desktop {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kActiveKey = "active_project";
constexpr std::string_view kRecentKey = "recent_projects";

constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kMarkers{{
    {"package.json", "node"},
    {"Cargo.toml", "rust"},
    {"pyproject.toml", "python"},
    {"requirements.txt", "python"},
    {"setup.py", "python"},
    {"go.mod", "go"},
    {"composer.json", "php"},
    {"Gemfile", "ruby"},
    {"pom.xml", "jvm"},
    {"build.gradle", "jvm"},
    {"build.gradle.kts", "jvm"},
    {"Package.swift", "swift"},
    {"mix.exs", "elixir"},
    {"deno.json", "deno"},
    {"bun.lock", "bun"},
    {"pnpm-workspace.yaml", "node"},
    {".git", "git"},
}};

std::string display(const fs::path& path) { return lossy_utf8(path.native()); }

// stat() following links; errno on failure.
int stat_errno(const std::string& path, struct stat& st) { return ::stat(path.c_str(), &st) == 0 ? 0 : errno; }

bool is_existing_directory(const std::string& path) {
  struct stat st{};
  return stat_errno(path, st) == 0 && S_ISDIR(st.st_mode);
}

Result<fs::path> canonical_path(const std::string& path) {
  std::error_code ec;
  fs::path out = fs::canonical(path, ec);
  if (ec) return fail(os_error_text(ec));
  return out;
}

const json* member(const json& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

}  // namespace

ordered_json to_json(const ProjectInfo& info) {
  ordered_json out = ordered_json::object();
  out["path"] = info.path;
  out["name"] = info.name;
  out["last_opened"] = info.last_opened;
  out["ecosystems"] = info.ecosystems;
  return out;
}

ordered_json to_json(const ActiveProjectState& state) {
  ordered_json out = ordered_json::object();
  out["active"] = state.active ? to_json(*state.active) : ordered_json(nullptr);
  out["recent"] = ordered_json::array();
  for (const auto& info : state.recent) out["recent"].push_back(to_json(info));
  return out;
}

ordered_json to_json(const ProjectScanResult& scan) {
  ordered_json out = ordered_json::object();
  out["path"] = scan.path;
  out["name"] = scan.name;
  out["ecosystems"] = scan.ecosystems;
  out["has_code"] = scan.has_code;
  return out;
}

std::optional<ProjectInfo> project_info_from_json(const json& value) {
  std::array<const json*, 4> fields{};
  static constexpr std::array<std::string_view, 4> kKeys{"path", "name", "last_opened", "ecosystems"};
  if (value.is_object()) {
    for (std::size_t i = 0; i < kKeys.size(); ++i) fields[i] = member(value, kKeys[i]);
  } else if (value.is_array() && value.size() == kKeys.size()) {
    for (std::size_t i = 0; i < kKeys.size(); ++i) fields[i] = &value[i];
  } else {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < 3; ++i) {
    if (fields[i] == nullptr || !fields[i]->is_string()) return std::nullopt;
  }
  if (fields[3] == nullptr || !fields[3]->is_array()) return std::nullopt;
  ProjectInfo info{fields[0]->get<std::string>(), fields[1]->get<std::string>(), fields[2]->get<std::string>(), {}};
  for (const auto& label : *fields[3]) {
    if (!label.is_string()) return std::nullopt;
    info.ecosystems.push_back(label.get<std::string>());
  }
  return info;
}

std::vector<std::string> scan_ecosystems(const fs::path& dir) {
  std::vector<std::string> labels;
  for (const auto& [marker, label] : kMarkers) {
    struct stat st{};
    if (stat_errno((dir / marker).native(), st) == 0) labels.emplace_back(label);
  }
  std::sort(labels.begin(), labels.end());
  labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
  return labels;
}

std::string project_name_for(const fs::path& path) {
  auto last = final_component(path);
  return last ? lossy_utf8(*last) : display(path);
}

namespace {

// Never fails: a value of the wrong form reads as no project / an empty list.
ActiveProjectState state_of(const AppConfig& config) {
  ActiveProjectState state;
  if (!config.extra.is_object()) return state;
  if (const json* active = member(config.extra, kActiveKey)) state.active = project_info_from_json(*active);
  if (const json* recent = member(config.extra, kRecentKey); recent && recent->is_array()) {
    for (const auto& element : *recent) {
      auto info = project_info_from_json(element);
      if (!info) return ActiveProjectState{state.active, {}};
      state.recent.push_back(std::move(*info));
    }
  }
  return state;
}

// Rewrites both keys; the active key is removed when there is none.
void put_state(AppConfig& config, const ActiveProjectState& state) {
  if (state.active) {
    config.extra[std::string(kActiveKey)] = json(to_json(*state.active));
  } else {
    config.extra.erase(std::string(kActiveKey));
  }
  json recent = json::array();
  for (const auto& info : state.recent) recent.push_back(json(to_json(info)));
  config.extra[std::string(kRecentKey)] = std::move(recent);
}

}  // namespace

ActiveProjectState read_active_project_state() {
  auto config = load_config();
  return config ? state_of(*config) : ActiveProjectState{};
}

Result<ActiveProjectState> update_active_project_state(const std::function<void(ActiveProjectState&)>& change) {
  ActiveProjectState state;
  TOLM_TRY(update_config([&](AppConfig& config) -> Status {
    state = state_of(config);
    change(state);
    put_state(config, state);
    return {};
  }));
  return state;
}

fs::path agent_cwd() {
  auto config = load_config();
  return agent_cwd(config ? *config : AppConfig{});
}

fs::path agent_cwd(const AppConfig& config) {
  auto state = state_of(config);
  if (state.active && is_existing_directory(state.active->path)) return state.active->path;
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (!ec) return cwd;
  return ".";
}

Result<fs::path> active_project_root() {
  auto state = read_active_project_state();
  if (!state.active) return fail("No active project: open a project folder first");
  if (!is_existing_directory(state.active->path)) return fail("Project folder not found: " + state.active->path);
  return fs::path(state.active->path);
}

Result<ProjectScanResult> scan_project(const std::string& path) {
  if (!is_existing_directory(path)) return fail("Not a directory: " + path);
  const fs::path canonical = TOLM_TRY(canonical_path(path));
  ProjectScanResult scan{display(canonical), project_name_for(canonical), scan_ecosystems(canonical), false};
  scan.has_code = std::any_of(scan.ecosystems.begin(), scan.ecosystems.end(), [](const auto& l) { return l != "git"; });
  return scan;
}

Result<ActiveProjectState> set_active_project(const std::string& path, TimePoint now) {
  struct stat st{};
  if (stat_errno(path, st) != 0) return fail("Path does not exist: " + path);
  if (!S_ISDIR(st.st_mode)) return fail("Not a directory: " + path);
  const fs::path canonical = TOLM_TRY(canonical_path(path));
  ProjectInfo info{display(canonical), project_name_for(canonical), rfc3339_utc(now), scan_ecosystems(canonical)};

  return update_active_project_state([&](ActiveProjectState& state) {
    std::erase_if(state.recent, [&](const ProjectInfo& p) { return p.path == info.path; });
    state.recent.insert(state.recent.begin(), info);
    if (state.recent.size() > kRecentProjectsLimit) state.recent.resize(kRecentProjectsLimit);
    state.active = std::move(info);
  });
}

Result<ActiveProjectState> clear_active_project() {
  return update_active_project_state([](ActiveProjectState& state) { state.active.reset(); });
}

Result<ActiveProjectState> forget_recent_project(const std::string& path) {
  return update_active_project_state([&](ActiveProjectState& state) {
    std::erase_if(state.recent, [&](const ProjectInfo& p) { return p.path == path; });
    if (state.active && state.active->path == path) state.active.reset();
  });
}

}  // namespace tolm::desktop
