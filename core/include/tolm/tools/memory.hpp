#pragma once
// Project memory: short notes ("observations") kept in Markdown files under ~/.tolm/observations,
// one global file and one per project folder, written by the save_observation tool and read by
// read_observations and the desktop's memory commands. Every call reads the files anew.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tolm/base/json.hpp"
#include "tolm/base/result.hpp"
#include "tolm/common/time.hpp"
#include "tolm/tools/tool_result.hpp"

namespace tolm {

// One note: the text after "## " on its heading line (the save time) and its trimmed body.
struct ObservationEntry {
  std::string heading;
  std::string body;
  bool operator==(const ObservationEntry&) const = default;
};

// A file holds at most about this much before a save drops its older half of entries.
inline constexpr std::size_t kObservationFileLimit = 50'000;

// ~/.tolm/observations/OBSERVATIONS.md
std::filesystem::path global_observations_path();
// The project's folder name: its last path component ("project" when there is none or it is not
// UTF-8), "_", and the first six hex digits of the MD5 of the path text as given (not normalised).
std::string project_memory_dir_name(const std::filesystem::path& project);
// ~/.tolm/observations/projects/{project_memory_dir_name}/OBSERVATIONS.md
std::filesystem::path project_observations_path(const std::filesystem::path& project);

// The save_observation tool: {"text": required text, "scope": "global" or anything else for the
// project of the working folder}. Appends "## {local %Y-%m-%d %H:%M}" and the trimmed text.
ToolResult execute_save_observation(const json& arguments, const std::filesystem::path& working_dir);
ToolResult execute_save_observation(const json& arguments, const std::filesystem::path& working_dir, TimePoint now);

// The read_observations tool: the global text, then the project's, separated by a "---" line;
// "No observations yet." when neither has notes.
ToolResult execute_read_observations(const std::filesystem::path& working_dir);

// The file's trimmed text; none when it is no regular file or holds only its title.
// Errors read "Error: {system's text}".
Result<std::optional<std::string>> read_observation_file(const std::filesystem::path& path);

std::vector<ObservationEntry> parse_observation_entries(std::string_view text);
std::string render_observation_entries(const std::vector<ObservationEntry>& entries);

// The project file's entries, oldest first; a missing file gives none.
Result<std::vector<ObservationEntry>> project_memory_entries(const std::filesystem::path& project);

// Removes entry `number` (counted from 1) and rewrites the file in rendered form; answers the removed
// entry, or none when there was no such entry (the file is then left untouched).
Result<std::optional<ObservationEntry>> forget_project_memory(const std::filesystem::path& project,
                                                              std::uint64_t number);

}  // namespace tolm
