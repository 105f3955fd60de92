#pragma once
// The desktop tools that see and drive other applications: screenshot, send_keys, list_windows,
// focus_window, run_applescript and read_selected_text. Like the pointer tools they refuse to act
// until the user has switched desktop control on ("enable_desktop_tools" true).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tolm/base/json.hpp"
#include "tolm/base/result.hpp"
#include "tolm/config/config.hpp"
#include "tolm/platform/desktop_windows.hpp"
#include "tolm/platform/synthetic_input.hpp"
#include "tolm/tools/tool_result.hpp"

namespace tolm {

inline constexpr std::string_view kDesktopRefusal =
    "desktop_use_disabled: enable 'Allow Tolm to see and control other apps' in Settings \u2192 Desktop first.";
// AppleScript exists only on macOS; the model is pointed at the tools that do its jobs here.
inline constexpr std::string_view kAppleScriptUnavailable =
    "osascript is not available: AppleScript runs only on macOS. Use send_keys, list_windows, focus_window, "
    "read_selected_text and the mouse tools instead.";

// send_keys' answer when the text was pasted rather than typed (the window cannot confirm typed keys
// that are not on its keyboard layout).
inline constexpr std::string_view kPastedAnswer =
    "ok (pasted with Shift+Insert: the focused window cannot confirm keys typed outside its keyboard layout)";

// ~/.tolm/lent-keys: the spare keys a typing call has lent while it holds them.
std::filesystem::path lent_keys_record();
// Gives back the keys a typing call killed midway left lent; the program calls it when it starts and
// on every way it quits. A display that cannot be reached leaves the record for the next time.
void give_back_lent_keys();
// The program's way out: stops a typing call under way between two keys and waits until it has given
// the keyboard back, then gives back what a killed call left. A call that does not stop in time (its
// X server hangs) leaves its record for the next start, so that no key it still presses has lost its
// symbol.
void stop_typing_and_give_back_keys();

// The desktop refusal while the switch is off; nothing when the tools may act.
std::optional<ToolResult> desktop_gate(const AppConfig& config);

// "accessibility_denied: ..." naming why synthesised input cannot be delivered.
ToolResult accessibility_refusal(std::string_view why);

ToolResult execute_screenshot(const json& args, const AppConfig& config);
ToolResult execute_send_keys(const json& args, const AppConfig& config);
ToolResult execute_list_windows(const AppConfig& config);
ToolResult execute_focus_window(const json& args, const AppConfig& config);
ToolResult execute_run_applescript(const json& args, const AppConfig& config);
ToolResult execute_read_selected_text(const AppConfig& config);

// A shortcut such as "cmd+shift+s": the modifiers in the order given and the key text (not
// lower-cased). Fails with "unknown modifier: {piece in lower case}".
struct Shortcut {
  std::vector<platform::KeyModifier> modifiers;
  std::string key;
};
Result<Shortcut> parse_shortcut(std::string_view text);

// The answer of list_windows: a pretty JSON array of {app, desktop, frontmost, h, minimized, title, w,
// x, y}; desktop is the window manager's desktop counted from 0, null on all of them or unknown.
std::string windows_json(const std::vector<platform::DesktopWindow>& windows);

}  // namespace tolm
