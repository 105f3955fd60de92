#include "commands/slash_commands.hpp"

#include <fmt/format.h>

#include <charconv>

#include "commands/active_project.hpp"
#include "commands/command_topics.hpp"
#include "tolm/agent/context_window.hpp"
#include "tolm/common/utf8.hpp"
#include "tolm/dispatch/tool_dispatcher.hpp"
#include "tolm/mcp/mcp_servers.hpp"
#include "tolm/tools/memory.hpp"

namespace tolm::desktop {

namespace {

constexpr std::string_view kDefaultComfyUrl = "http://127.0.0.1:8188";

// "/tree N": a signed decimal with at most one leading sign; anything else (or overflow) means 3.
std::int64_t tree_depth(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return 3;
  for (char c : digits)
    if (c < '0' || c > '9') return 3;
  // Parse with the sign so that the most negative value still fits.
  std::string signed_text = (negative ? "-" : "") + std::string(digits);
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), value);
  if (ec != std::errc() || end != signed_text.data() + signed_text.size()) return 3;
  return value;
}

Result<std::string> run_tool(std::string_view name, const json& args, const AppConfig& config,
                             const std::filesystem::path& cwd) {
  ToolResult result = execute_tool(name, args, config, cwd);
  if (!result.ok) return fail(std::move(result.text));
  return std::move(result.text);
}

Result<std::string> memory_text(const std::filesystem::path& cwd) {
  const auto entries = TOLM_TRY(project_memory_entries(cwd));
  if (entries.empty()) return std::string("No remembered facts for this project.");
  std::string out;
  for (std::size_t i = 0; i < entries.size(); ++i)
    out += fmt::format("{}. {} \u2014 {}\n", i + 1, entries[i].heading, entries[i].body);
  return std::string(trim_end(out));
}

}  // namespace

const std::vector<std::pair<std::string_view, std::string>>& slash_command_table() {
  static const std::vector<std::pair<std::string_view, std::string>> table = {
      {"/help", "Show all commands"},
      {"/market", "Browse MCP marketplace"},
      {"/skills", "Browse and activate skills"},
      {"/skill ", "Activate a skill by name"},
      {"/cd ", "Change working directory"},
      {"/tree", "Show project file tree"},
      {"/git ", "Run a git command"},
      {"/mcp", "Manage MCP servers"},
      {"/model", "Switch LLM model"},
      {"/vision-model ", "Set the vision model used by read_image / read_video"},
      {"/image-model ", "Set the ComfyUI image-generation model"},
      {"/video-model ", "Set the ComfyUI video-generation model"},
      {"/comfy-url ", fmt::format("Set the ComfyUI server URL (default {})", kDefaultComfyUrl)},
      {"/install-comfy", "Install a managed ComfyUI into ~/.tolm/comfyui (git + python venv)"},
      {"/start-comfy", "Start the managed ComfyUI server in the background"},
      {"/stop-comfy", "Stop the managed ComfyUI server"},
      {"/download-image-model ", "Download a ComfyUI checkpoint from the registry into ~/.tolm/comfyui"},
      {"/model-path", "Choose model storage path"},
      {"/models", "Recommend models for this machine"},
      {"/perf", "Check local model performance fit"},
      {"/status", "Show session info"},
      {"/config", "Show or set config"},
      {"/resume ", "Resume a previous session"},
      {"/plan", "Toggle plan-before-act mode"},
      {"/allow ", "Allow a tool/command permanently"},
      {"/deny ", "Block a tool/command permanently"},
      {"/compact", "Compress conversation"},
      {"/tokens", "Show token usage"},
      {"/bg ", "Run a task in the background"},
      {"/tasks", "List background tasks"},
      {"/test ", "Run tests, auto-fix on failure"},
      {"/transcripts", "List saved transcripts"},
      {"/sessions", "List named sessions"},
      {"/remember ", "Save a fact to agent memory"},
      {"/memory", "Show remembered facts for this project"},
      {"/forget ", "Remove a memory by number"},
      {"/commit", "Generate and apply a git commit"},
      {"/reset", "Clear conversation"},
      {"/diff", "Show git diff (rendered)"},
      {"/undo", "Remove last message turn"},
      {"/export-training-data", "Export sessions for fine-tuning"},
      {"/generate-training-data", "Generate synthetic training examples"},
      {"/review-training", "Review and approve generated training examples"},
      {"/constraints", "View/add/remove generation constraints"},
      {"/search ", "Search file contents with ripgrep"},
      {"/find ", "Find files by name pattern"},
      {"/compare ", "Run a prompt on two models and compare responses"},
      {"/prompts", "List saved prompt templates"},
      {"/prompt-save ", "Save current or given prompt as a template"},
      {"/prompt-run ", "Run a saved prompt template"},
      {"/watch ", "Watch a path and trigger agent on changes"},
      {"/unwatch", "Stop file watcher"},
      {"/clip", "Copy last agent response to clipboard"},
      {"/open ", "Open a file in $EDITOR"},
      {"/pin ", "Pin a note that survives /compact"},
      {"/pins", "Show pinned notes"},
      {"/quit", "Exit Tolm"},
  };
  return table;
}

std::vector<SlashCommandEntry> list_slash_commands() {
  std::vector<SlashCommandEntry> out;
  for (const auto& [command, description] : slash_command_table())
    out.push_back({std::string(trim(command)), description});
  return out;
}

ordered_json to_json(const SlashCommandEntry& entry) {
  ordered_json out = ordered_json::object();
  out["command"] = entry.command;
  out["description"] = entry.description;
  return out;
}

Result<std::string> run_slash_text(std::string_view command, std::string_view args, const AppConfig& config,
                                   const std::filesystem::path& cwd) {
  std::string_view name = command;
  while (name.starts_with('/')) name.remove_prefix(1);
  std::string arg(trim(args));

  if (name == "tree")
    return run_tool("list_directory", json{{"path", "."}, {"recursive", true}, {"depth", tree_depth(arg)}}, config, cwd);
  if (name == "find") {
    if (arg.empty()) return fail("usage: /find GLOB");
    return run_tool("find_files", json{{"pattern", arg}, {"path", "."}}, config, cwd);
  }
  if (name == "search") {
    if (arg.empty()) return fail("usage: /search PATTERN");
    return run_tool("search_code", json{{"pattern", arg}, {"path", "."}}, config, cwd);
  }
  if (name == "git") return run_tool("git", json{{"args", arg}}, config, cwd);
  if (name == "diff") return run_tool("git", json{{"args", "diff"}}, config, cwd);
  if (name == "remember") {
    if (arg.empty()) return fail("usage: /remember TEXT");
    return run_tool("save_observation", json{{"text", arg}, {"scope", "project"}}, config, cwd);
  }
  if (name == "memory") return memory_text(cwd);
  if (name == "mcp") return connected_mcp_summary();
  if (name == "status")
    return fmt::format("model = {}\ncwd = {}\nmcp = {}", config.default_model, cwd.string(), connected_mcp_summary());
  if (name == "tokens") {
    TokenUsage usage = token_usage(config.default_model, {});
    return fmt::format("model={} window={} runtime_window={}", config.default_model, usage.context_window,
                       usage.runtime_window);
  }
  return fail(fmt::format("/{} is not yet wired into the desktop UI.", name));
}

CommandTable slash_commands() {
  using enum CommandMode;
  using enum FieldKind;
  using enum Presence;
  return {
      {"list_slash_commands", quick, {},
       [](const CommandArgs&, CommandContext&) -> Result<ordered_json> {
         ordered_json rows = ordered_json::array();
         for (const auto& entry : list_slash_commands()) rows.push_back(to_json(entry));
         return rows;
       }},
      {"run_slash_text", peer, {record_arg("input", {{"command", text}, {"args", text, defaulted, ""}})},
       [](const CommandArgs& args, CommandContext&) -> Result<ordered_json> {
         // The configuration is read before the name is looked at, so a broken file fails every name alike.
         const AppConfig config = TOLM_TRY(load_config());
         const ordered_json& input = args.record("input");
         return ordered_json(TOLM_TRY(run_slash_text(input["command"].get<std::string>(),
                                                     input["args"].get<std::string>(), config, agent_cwd(config))));
       }},
  };
}

}  // namespace tolm::desktop
