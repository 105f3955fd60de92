#include "tolm/tools/memory.hpp"

#include <sys/stat.h>

#include "tolm/common/atomic_file.hpp"
#include "tolm/common/hash.hpp"
#include "tolm/common/path_parts.hpp"
#include "tolm/common/utf8.hpp"
#include "tolm/config/config.hpp"
#include "tolm/config/store_locks.hpp"

namespace tolm {

namespace {

constexpr std::string_view kTitle = "# Observations";
constexpr std::string_view kHeader = "# Observations\n\n";
constexpr std::string_view kEntrySeparator = "\n## ";
constexpr std::string_view kFileName = "OBSERVATIONS.md";

std::filesystem::path observations_dir() { return tolm_config_dir() / "observations"; }

std::string error_text(std::string_view message) { return "Error: " + std::string(message); }

// Keeps the text before the first entry and the newer half of the entries.
std::string drop_older_entries(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t at; (at = text.find(kEntrySeparator, start)) != std::string_view::npos;
       start = at + kEntrySeparator.size()) {
    pieces.push_back(text.substr(start, at - start));
  }
  pieces.push_back(text.substr(start));
  const std::size_t n = pieces.size();
  if (n < 3) return std::string(text);
  std::string out(pieces[0]);
  for (std::size_t i = n / 2; i < n; ++i) {
    out += kEntrySeparator;
    out += pieces[i];
  }
  return out;
}

bool is_plain_file(const std::filesystem::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool path_exists(const std::filesystem::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

std::filesystem::path global_observations_path() { return observations_dir() / kFileName; }

std::string project_memory_dir_name(const std::filesystem::path& project) {
  std::string name = "project";
  if (auto last = final_component(project); last && !last->empty() && is_valid_utf8(*last)) name = *last;
  return name + "_" + md5_hex(lossy_utf8(project.native())).substr(0, 6);
}

std::filesystem::path project_observations_path(const std::filesystem::path& project) {
  return observations_dir() / "projects" / project_memory_dir_name(project) / kFileName;
}

ToolResult execute_save_observation(const json& arguments, const std::filesystem::path& working_dir) {
  return execute_save_observation(arguments, working_dir, system_now());
}

ToolResult execute_save_observation(const json& arguments, const std::filesystem::path& working_dir, TimePoint now) {
  const json* text = nullptr;
  if (arguments.is_object()) {
    auto it = arguments.find("text");
    if (it != arguments.end() && it->is_string()) text = &*it;
  }
  if (text == nullptr) return ToolResult::failure("Missing required arg: text");

  bool global = false;
  if (arguments.is_object()) {
    auto scope = arguments.find("scope");
    global = scope != arguments.end() && scope->is_string() && scope->get_ref<const std::string&>() == "global";
  }
  const std::filesystem::path path = global ? global_observations_path() : project_observations_path(working_dir);

  // Saves and removals read, change and rewrite a whole file.
  auto lock = lock_store(Store::memory);
  if (auto made = create_private_dirs(path.parent_path()); !made) return ToolResult::error(made.error());

  std::string content;
  if (!path_exists(path)) {
    content = kHeader;
  } else {
    auto bytes = read_file_bytes(path);
    if (!bytes) return ToolResult::error(bytes.error());
    content = std::move(*bytes);
  }
  // The size is judged before the new note, so a file may stay above the limit until the next save.
  if (content.size() > kObservationFileLimit) {
    if (!is_valid_utf8(content)) return ToolResult::error("stream did not contain valid UTF-8");
    content = drop_older_entries(content);
  }
  content += "\n## ";
  content += format_local(now, "%Y-%m-%d %H:%M");
  content += '\n';
  content += trim(text->get_ref<const std::string&>());
  content += '\n';
  // One atomic rewrite: a failure leaves the file as it was, never shortened without the new note.
  if (auto written = write_file_atomic(path, content); !written) return ToolResult::error(written.error());

  if (global) return ToolResult::success("Saved observation (global)");
  std::string folder = path.parent_path().filename().string();
  if (folder.empty() || !is_valid_utf8(folder)) folder = "project";
  return ToolResult::success("Saved observation (" + folder + ")");
}

Result<std::optional<std::string>> read_observation_file(const std::filesystem::path& path) {
  if (!is_plain_file(path)) return std::optional<std::string>();
  auto bytes = read_file_bytes(path);
  if (!bytes) return fail(error_text(bytes.error()));
  if (!is_valid_utf8(*bytes)) return fail(error_text("stream did not contain valid UTF-8"));
  std::string_view text = trim(*bytes);
  if (text.empty() || text == kTitle) return std::optional<std::string>();
  return std::optional<std::string>(std::string(text));
}

ToolResult execute_read_observations(const std::filesystem::path& working_dir) {
  std::vector<std::string> texts;
  for (const auto& path : {global_observations_path(), project_observations_path(working_dir)}) {
    auto text = read_observation_file(path);
    if (!text) return ToolResult::failure(text.error(), ToolFailure::error);
    if (*text) texts.push_back(std::move(**text));
  }
  if (texts.empty()) return ToolResult::success("No observations yet.");
  std::string out = texts[0];
  for (std::size_t i = 1; i < texts.size(); ++i) out += "\n\n---\n\n" + texts[i];
  return ToolResult::success(out);
}

std::vector<ObservationEntry> parse_observation_entries(std::string_view text) {
  std::vector<ObservationEntry> entries;
  std::optional<std::string> heading;
  std::string body;
  auto close = [&] {
    if (!heading) return;
    std::string_view trimmed = trim(body);
    if (!trimmed.empty()) entries.push_back({std::move(*heading), std::string(trimmed)});
    heading.reset();
    body.clear();
  };
  std::size_t start = 0;
  bool first_body_line = true;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    start = nl == std::string_view::npos ? text.size() : nl + 1;
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (line == kTitle) continue;
    if (line.starts_with("## ")) {
      close();
      heading = std::string(trim(line.substr(3)));
      first_body_line = true;
      continue;
    }
    if (!heading) continue;
    if (!first_body_line) body += '\n';
    body += line;
    first_body_line = false;
  }
  close();
  return entries;
}

std::string render_observation_entries(const std::vector<ObservationEntry>& entries) {
  std::string out(kHeader);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out += "\n\n";
    out += "## " + entries[i].heading + "\n" + entries[i].body;
  }
  if (!entries.empty()) out += '\n';
  return out;
}

Result<std::vector<ObservationEntry>> project_memory_entries(const std::filesystem::path& project) {
  auto text = TOLM_TRY(read_observation_file(project_observations_path(project)));
  if (!text) return std::vector<ObservationEntry>{};
  return parse_observation_entries(*text);
}

Result<std::optional<ObservationEntry>> forget_project_memory(const std::filesystem::path& project,
                                                              std::uint64_t number) {
  if (number == 0) return std::optional<ObservationEntry>();
  const std::filesystem::path path = project_observations_path(project);
  // Saves and removals read, change and rewrite a whole file.
  auto lock = lock_store(Store::memory);
  auto text = TOLM_TRY(read_observation_file(path));
  if (!text) return std::optional<ObservationEntry>();
  std::vector<ObservationEntry> entries = parse_observation_entries(*text);
  if (entries.size() < number) return std::optional<ObservationEntry>();
  ObservationEntry removed = std::move(entries[number - 1]);
  entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(number - 1));
  if (!path.has_parent_path()) return fail("Observation path missing parent");
  if (auto made = create_private_dirs(path.parent_path()); !made) return fail(error_text(made.error()));
  if (auto written = write_file_atomic(path, render_observation_entries(entries)); !written) {
    return fail(error_text(written.error()));
  }
  return std::optional<ObservationEntry>(std::move(removed));
}

}  // namespace tolm
