#pragma once
// find_files (paths matching a glob) and search_code (lines containing a text, through "rg" when it
// runs, else a built-in case-insensitive plain-text search).
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tolm/base/json.hpp"
#include "tolm/base/result.hpp"
#include "tolm/tools/ignore_rules.hpp"
#include "tolm/tools/path_glob.hpp"
#include "tolm/tools/tool_result.hpp"

namespace tolm {

ToolResult execute_find_files(const json& args, const std::filesystem::path& cwd);
ToolResult execute_search_code(const json& args, const std::filesystem::path& cwd);
// The same with the program run for the fast search (a missing one makes the built-in search run).
ToolResult execute_search_code_with(const json& args, const std::filesystem::path& cwd, const std::string& rg_program);

// What one walk gathers: matching relative paths (find_files) or match lines (search_code).
struct WalkCollector {
  enum class Kind { paths, lines } kind = Kind::paths;
  const PathGlob* pattern = nullptr;  // paths: the pattern; lines: the optional file pattern
  std::string needle;                 // lines: the lowercased text to look for
  std::vector<std::string> found;
  std::size_t limit = 1000;
  // lines: when set, the walk stops at this time and says so in timed_out.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  bool timed_out = false;
  // lines: leave out what ".gitignore", ".ignore", "info/exclude" and the global excludes file leave out.
  bool ignore_files = false;
  IgnoreFileCache ignore_cache;  // each ignore file read once per walk
  bool full() const { return found.size() >= limit; }
};

// Walks below root in name order, depth first, skipping ignored directories and extensions and links
// that lead back into a directory being walked; stops when the collector is full. Only regular files
// (or links to them) are searched for lines, and when asked, what the ignore files leave out is skipped. Fails with the "Error: ..." text of a directory that
// cannot be read.
Status walk_files(const std::filesystem::path& root, const std::filesystem::path& directory, WalkCollector& collector);

}  // namespace tolm
