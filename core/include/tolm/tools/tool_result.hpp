#pragma once
// The answer of every tool: a text the model reads, marked as a success or a failure, and for a
// failure what kind it was, so that the turn acts on it without reading the text back.
#include <string>
#include <string_view>
#include <utility>

namespace tolm {

// How a tool call failed; set where the failure is made.
enum class ToolFailure {
  none,         // the tool did what was asked
  error,        // it failed outright; its text reads "Error: ..." (the screen is taken to be as it was)
  desktop_off,  // desktop control is switched off in the settings
  refused,      // any other failure: a rule or guard, a missing or wrong argument, an unknown tool, a
                // missing permission or program, a peer that failed
};

struct ToolResult {
  bool ok = true;  // false: the turn shows the text as "[blocked: {text}]"
  std::string text;
  ToolFailure kind = ToolFailure::none;

  // A tool that passes other words along (a command's output, an MCP server's answer) has no other
  // sign of failure than those words: an answer that begins "Error:" counts as a failed call, and so
  // does one that begins "[blocked:" (refused on the way, by a wrapper or the server's own guard);
  // either is shown as it is.
  static ToolResult success(std::string text) {
    ToolFailure kind = text.starts_with("Error:")      ? ToolFailure::error
                       : text.starts_with("[blocked:") ? ToolFailure::refused
                                                       : ToolFailure::none;
    return {true, std::move(text), kind};
  }
  // A failure always counts as one: a kind of none is taken as refused.
  static ToolResult failure(std::string text, ToolFailure kind = ToolFailure::refused) {
    return {false, std::move(text), kind == ToolFailure::none ? ToolFailure::refused : kind};
  }
  // "Error: {reason}"
  static ToolResult error(std::string_view reason) {
    return {false, "Error: " + std::string(reason), ToolFailure::error};
  }

  // Whether the call counts as a failing one (the turn ends after three in a row): every answer the
  // turn shows as "[blocked: ...]" does, whatever kind it was given.
  bool failed() const { return !ok || kind != ToolFailure::none; }

  // Equal when the model reads the same answer; the kind follows from where the answer was made.
  bool operator==(const ToolResult& other) const { return ok == other.ok && text == other.text; }
};

}  // namespace tolm
