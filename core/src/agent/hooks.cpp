#include "tolm/agent/hooks.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "tolm/base/unique_fd.hpp"
#include "tolm/common/child_process.hpp"
#include "tolm/common/utf8.hpp"

namespace tolm {

namespace {

constexpr std::string_view kContextName = "TOLM_CONTEXT";

std::size_t env_entry_size(const std::string& value) { return kContextName.size() + 1 + value.size() + 1; }

// The context with its longest texts cut until its compact form fits the budget (always valid JSON).
// Each cut keeps the longest prefix that fits, found by halving, since escapes make the written
// form longer than the text by an amount that depends on the text.
std::string shortened_context(json context, std::size_t max_entry) {
  std::string text = dump_compact(context);
  while (env_entry_size(text) > max_entry) {
    json* longest = nullptr;
    if (context.is_object()) {
      for (auto& [key, value] : context.items())
        if (value.is_string() && (!longest || value.get_ref<const std::string&>().size() >
                                                  longest->get_ref<const std::string&>().size()))
          longest = &value;
    }
    if (!longest || longest->get_ref<const std::string&>().empty()) return "{}";
    const std::string whole = longest->get<std::string>();
    std::size_t lo = 0, hi = whole.size();  // lo always fits once tried; hi is the bound
    *longest = std::string();
    if (env_entry_size(dump_compact(context)) > max_entry) {
      text = dump_compact(context);
      continue;  // even empty it is too long: cut the next text as well
    }
    while (lo < hi) {
      std::size_t mid = lo + (hi - lo + 1) / 2;
      *longest = std::string(take_bytes_on_boundary(whole, mid));
      if (env_entry_size(dump_compact(context)) <= max_entry) lo = mid;
      else hi = mid - 1;
    }
    *longest = std::string(take_bytes_on_boundary(whole, lo));
    text = dump_compact(context);
  }
  return text;
}

// A private file (0600) holding the whole context; removed when the event's commands have run.
class ContextFile {
 public:
  explicit ContextFile(const std::string& text) {
    std::string pattern = (std::filesystem::temp_directory_path() / "tolm-hook-context-XXXXXX").string();
    // Close-on-exec: a child another thread starts meanwhile must not inherit it.
    UniqueFd fd(::mkostemp(pattern.data(), O_CLOEXEC));
    if (!fd) return;
    std::size_t done = 0;
    while (done < text.size()) {
      ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    fd.reset();
    path_ = pattern;
    if (done != text.size()) remove();
  }
  ~ContextFile() { remove(); }
  ContextFile(const ContextFile&) = delete;
  ContextFile& operator=(const ContextFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  void remove() {
    if (!path_.empty()) ::unlink(path_.c_str());
    path_.clear();
  }
  std::string path_;
};

std::string decoded(const CapturedStream& s) { return std::string(trim(lossy_utf8(s.text()))); }

}  // namespace

std::vector<std::string> hook_commands(const json& hooks, std::string_view event) {
  std::vector<std::string> out;
  if (!hooks.is_object()) return out;
  auto it = hooks.find(event);
  if (it == hooks.end()) return out;
  if (it->is_string()) {
    out.push_back(it->get<std::string>());
  } else if (it->is_array()) {
    for (const auto& item : *it)
      if (item.is_string()) out.push_back(item.get<std::string>());
  }
  return out;
}

std::vector<HookResult> run_hooks(const AppConfig& config, std::string_view event, const std::optional<json>& context,
                                  const HookLimits& limits) {
  std::vector<HookResult> results;
  auto hooks = config.extra.find("hooks");
  if (hooks == config.extra.end()) return results;
  std::vector<std::string> commands = hook_commands(*hooks, event);
  if (commands.empty()) return results;

  std::vector<std::pair<std::string, std::string>> env{{"TOLM_EVENT", std::string(event)}};
  std::optional<ContextFile> file;
  if (context) {
    std::string text = dump_compact(*context);
    if (env_entry_size(text) <= limits.max_context_env) {
      env.emplace_back(kContextName, std::move(text));
    } else {
      file.emplace(text);
      env.emplace_back(kContextName, shortened_context(*context, limits.max_context_env));
      if (!file->path().empty()) env.emplace_back("TOLM_CONTEXT_FILE", file->path());
    }
  }

  for (const auto& command : commands) {
    ChildSpec spec{.argv = {"sh", "-lc", command}, .extra_env = env, .input = ChildInput::inherit};
    // TOLM_CONTEXT_FILE appears only when it names this run's file, never inherited.
    if (!file) spec.unset_env.push_back("TOLM_CONTEXT_FILE");
    auto outcome = run_child(spec, RunLimits{.timeout = limits.timeout, .max_capture = limits.max_capture});
    if (!outcome || outcome->timed_out) continue;
    results.push_back(HookResult{
        .command = command,
        .stdout_text = decoded(outcome->out),
        .stderr_text = decoded(outcome->err),
        .exit_code = outcome->exit_code,
    });
  }
  return results;
}

}  // namespace tolm
