#pragma once
// The active project and the recently opened projects, kept in the configuration under
// "active_project" and "recent_projects", and the agent working directory that follows from them.
// Nothing is held in memory: every operation reads the configuration anew.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tolm/base/json.hpp"
#include "tolm/base/result.hpp"
#include "tolm/common/time.hpp"

namespace tolm {
struct AppConfig;
}

namespace tolm::desktop {

inline constexpr std::size_t kRecentProjectsLimit = 12;

struct ProjectInfo {
  std::string path;  // canonical, display form
  std::string name;
  std::string last_opened;  // UTC, RFC 3339 with "+00:00"
  std::vector<std::string> ecosystems;
  bool operator==(const ProjectInfo&) const = default;
};

struct ActiveProjectState {
  std::optional<ProjectInfo> active;
  std::vector<ProjectInfo> recent;  // newest first
  bool operator==(const ActiveProjectState&) const = default;
};

struct ProjectScanResult {
  std::string path;
  std::string name;
  std::vector<std::string> ecosystems;
  bool has_code = false;
};

ordered_json to_json(const ProjectInfo& info);
ordered_json to_json(const ActiveProjectState& state);
ordered_json to_json(const ProjectScanResult& scan);

// An object with all four keys (others ignored) or an array of exactly four values, each of its type.
std::optional<ProjectInfo> project_info_from_json(const json& value);

// The ecosystem labels of the marker files present in `dir` (links followed), ascending, unique.
std::vector<std::string> scan_ecosystems(const std::filesystem::path& dir);

// The last component (invalid UTF-8 replaced); the whole path when it has none ("/", "a/..").
std::string project_name_for(const std::filesystem::path& path);

// Never fails: an unreadable configuration or value reads as no project / an empty list.
ActiveProjectState read_active_project_state();
// Reads the state, applies `change` and rewrites both keys (the active key removed when there is
// none), all under the configuration's lock; answers the state as written.
Result<ActiveProjectState> update_active_project_state(const std::function<void(ActiveProjectState&)>& change);

// The active project's directory when it exists, else the process's current directory, else ".".
std::filesystem::path agent_cwd();
// The same, from a configuration already loaded.
std::filesystem::path agent_cwd(const AppConfig& config);

// The active project's directory; without one (or when it is gone) a refusal, never the process's
// current directory, which may be "/" or the user's home.
Result<std::filesystem::path> active_project_root();

// The commands' operations; the texts of their refusals are the ones the page shows.
Result<ProjectScanResult> scan_project(const std::string& path);
Result<ActiveProjectState> set_active_project(const std::string& path, TimePoint now = system_now());
Result<ActiveProjectState> clear_active_project();
Result<ActiveProjectState> forget_recent_project(const std::string& path);

}  // namespace tolm::desktop
