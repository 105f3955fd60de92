/*
 * Carries out the desktop tools: screenshots, typing and shortcuts, listing and focusing windows,
 * and reading the selected text. Each execute function asks desktop_gate first and returns its
 * refusal before looking at arguments or calling the platform layer, whose errors become failed
 * ToolResults. The typing calls and give_back_lent_keys share one record file, named by
 * lent_keys_record. On shutdown of typing the order matters: stop first, then give the keys back.
 */
#include "tolm/tools/desktop_tools.hpp"

#include <fmt/format.h>

#include <chrono>
#include <limits>

#include "tolm/common/time.hpp"
#include "tolm/common/utf8.hpp"
#include "tolm/platform/screen_capture.hpp"
#include "tolm/platform/selection.hpp"
#include "tolm/tools/text_case.hpp"
#include "tolm/tools/tool_args.hpp"

namespace tolm {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::milliseconds kSelectionLimit{4000};

// A JSON integer that fits a signed 64-bit value; fractions and texts do not count.
std::optional<std::int64_t> int64_of(const json& v) {
  // Unsigned values go first because is_number_integer is true for them as well, and reading a
  // large one as signed would change it. 9223372036854775808, one above the signed maximum, gives
  // nothing.
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

std::u32string code_points(std::string_view text) {
  std::u32string out;
  // There is no step in the loop header: next_code_point moves pos forward itself.
  for (std::size_t pos = 0; pos < text.size();) out += next_code_point(text, pos);
  return out;
}

ToolResult typed_answer(const Result<void>& typed) {
  if (!typed) return ToolResult::failure(typed.error());
  return ToolResult::success("ok");
}

// For calls that also tell how the text went in. Pasted text gets an answer of its own, so the
// model can tell it from typed keys.
ToolResult typed_answer(const Result<platform::TypingWay>& typed) {
  if (!typed) return ToolResult::failure(typed.error());
  if (*typed == platform::TypingWay::pasted) return ToolResult::success(std::string(kPastedAnswer));
  return ToolResult::success("ok");
}

ToolResult type_text(std::string_view text) {
  if (auto why = platform::synthetic_input_refusal()) return accessibility_refusal(*why);
  return typed_answer(platform::type_characters(code_points(text), {}, {}, lent_keys_record()));
}

// The key of a shortcut is one character, typed with the modifiers held, or the name of a key.
ToolResult press_shortcut(const Shortcut& shortcut) {
  // Counted in code points, not bytes, so "é" is one character and is typed, while "enter" has
  // five and is looked up as a key name.
  const std::u32string key = code_points(shortcut.key);
  std::optional<std::uint32_t> sym;
  if (key.size() != 1) {
    if (key.empty()) return ToolResult::failure("the shortcut has no key after its modifiers");
    // The name is resolved before the check for synthetic input, so a misspelt key is reported as
    // such even where no key could be delivered.
    sym = platform::key_symbol_named(shortcut.key);
    if (!sym)
      return ToolResult::failure(fmt::format(
          "unknown key: {} (use one character or a key name such as enter, tab, esc, space, f5, pgup or left)",
          shortcut.key));
  }
  if (auto why = platform::synthetic_input_refusal()) return accessibility_refusal(*why);
  if (!sym) return typed_answer(platform::type_characters(key, shortcut.modifiers, {}, lent_keys_record()));
  return typed_answer(platform::press_key(*sym, shortcut.modifiers, {}, lent_keys_record()));
}

bool contains_ignoring_case(std::string_view haystack, std::string_view needle) {
  // Both sides are lowercased as Unicode text. An empty needle is found in every haystack.
  return unicode_lowercase(haystack).find(unicode_lowercase(needle)) != std::string::npos;
}

}  // namespace

fs::path lent_keys_record() { return tolm_config_dir() / "lent-keys"; }

// The result is dropped, so a caller does not learn whether the return succeeded.
void give_back_lent_keys() { (void)platform::return_lent_keys(lent_keys_record()); }

void stop_typing_and_give_back_keys() {
  // A call may wait for the window's confirmation before it gives its keys back.
  constexpr std::chrono::milliseconds kStopLimit{6000};
  // The keys go back only when stop_typing reports success. Otherwise the record is left alone
  // here, as a call may still be using the keys.
  if (platform::stop_typing(kStopLimit)) give_back_lent_keys();
}

// An empty result means go ahead. The desktop_off kind lets a caller tell this refusal from other
// failures without reading the text.
std::optional<ToolResult> desktop_gate(const AppConfig& config) {
  if (desktop_tools_enabled(config)) return std::nullopt;
  return ToolResult::failure(std::string(kDesktopRefusal), ToolFailure::desktop_off);
}

ToolResult accessibility_refusal(std::string_view why) {
  return ToolResult::failure(fmt::format(
      "accessibility_denied: synthesised mouse/keyboard events can't be delivered ({}). Run Tolm in an X11 session "
      "whose display offers the XTest extension, then try again.",
      why));
}

ToolResult execute_screenshot(const json& args, const AppConfig& config) {
  if (auto refusal = desktop_gate(config)) return *refusal;
  // Stays empty for the whole screen. That covers the text "screen", a missing region, and a
  // region that is neither text nor object.
  std::optional<platform::ScreenRegion> region;
  if (args.is_object()) {
    auto it = args.find("region");
    if (it != args.end() && it->is_string()) {
      const auto& text = it->get_ref<const std::string&>();
      if (text != "screen")
        return ToolResult::failure(fmt::format("unsupported region: {} (use 'screen' or {{x,y,w,h}})", text));
    } else if (it != args.end() && it->is_object()) {
      std::int64_t values[4];
      // The order must match the fields of ScreenRegion, which is filled by position below. A
      // member that is not a whole number, such as 10.5, is reported in the same words as an
      // absent one.
      const char* names[4] = {"x", "y", "w", "h"};
      for (int i = 0; i < 4; ++i) {
        auto member = it->find(names[i]);
        std::optional<std::int64_t> v = member == it->end() ? std::nullopt : int64_of(*member);
        if (!v) return ToolResult::failure(fmt::format("region.{} missing", names[i]));
        values[i] = *v;
      }
      region = platform::ScreenRegion{values[0], values[1], values[2], values[3]};
    }
  }
  fs::path path = tolm_screenshots_dir() / fmt::format("tolm-{}.png", format_utc(system_now(), "%Y%m%d-%H%M%S"));
  // Built ahead but returned only after a successful capture. A path need not be UTF-8, so it is
  // converted before it enters the answer.
  std::string saved = "Saved screenshot to " + lossy_utf8(path.native());
  if (!region) {
    auto captured = platform::capture_screen_png(path);
    if (!captured) return ToolResult::failure(captured.error());
    return ToolResult::success(std::move(saved));
  }
  // The capture returns the area it really took. Asked for x=-50, w=200, it may answer x=0, w=150,
  // and the text then says so.
  auto captured = platform::capture_screen_region_png(path, *region);
  if (!captured) return ToolResult::failure(captured.error());
  // The model must know the picture is smaller than it asked, and where it begins.
  if (*captured != *region)
    saved += fmt::format(" (the region was clipped to the screen: x={}, y={}, w={}, h={})", captured->x, captured->y,
                         captured->w, captured->h);
  return ToolResult::success(std::move(saved));
}

// Splits at each plus and trims the pieces: in "ctrl+shift+t" the last piece is the key and the
// others are modifiers, in any letter case. An empty key is not refused here; press_shortcut does
// that.
Result<Shortcut> parse_shortcut(std::string_view text) {
  std::vector<std::string> pieces;
  for (std::size_t start = 0;;) {
    std::size_t plus = text.find('+', start);
    pieces.emplace_back(trim(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start)));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  Shortcut out;
  out.key = pieces.back();
  pieces.pop_back();
  // A plus at the end after another one is the key itself: "ctrl++" is Control and "+".
  if (out.key.empty() && !pieces.empty() && pieces.back().empty()) {
    // "ctrl++" splits into "ctrl", "" and "", so one empty piece becomes the key and the other is
    // removed. "ctrl+" has only one empty piece and keeps its empty key.
    out.key = "+";
    pieces.pop_back();
  }
  for (const auto& piece : pieces) {
    std::string lower = unicode_lowercase(piece);
    // The names meta and cmd mean the command modifier, while win and super are a separate one
    // below. An empty piece, as in "+a", matches nothing and is refused.
    if (lower == "cmd" || lower == "command" || lower == "meta") out.modifiers.push_back(platform::KeyModifier::command);
    else if (lower == "alt" || lower == "opt" || lower == "option") out.modifiers.push_back(platform::KeyModifier::option);
    else if (lower == "ctrl" || lower == "control") out.modifiers.push_back(platform::KeyModifier::control);
    else if (lower == "shift") out.modifiers.push_back(platform::KeyModifier::shift);
    else if (lower == "super" || lower == "win") out.modifiers.push_back(platform::KeyModifier::super);
    else return fail("unknown modifier: " + lower);
  }
  return out;
}

ToolResult execute_send_keys(const json& args, const AppConfig& config) {
  if (auto refusal = desktop_gate(config)) return *refusal;
  // Text wins when both arguments are given; the shortcut is then not even parsed.
  if (auto text = string_arg(args, "text")) return type_text(*text);
  if (auto shortcut = string_arg(args, "shortcut")) {
    auto parsed = parse_shortcut(*shortcut);
    if (!parsed) return ToolResult::failure(parsed.error());
    return press_shortcut(*parsed);
  }
  return ToolResult::failure("provide either text or shortcut");
}

// App and title are converted first because dump throws on text that is not valid UTF-8. A
// negative desktop number is written as null.
std::string windows_json(const std::vector<platform::DesktopWindow>& windows) {
  json out = json::array();
  for (const auto& w : windows)
    out.push_back(json{{"app", lossy_utf8(w.app)},
                       {"title", lossy_utf8(w.title)},
                       {"x", w.x},
                       {"y", w.y},
                       {"w", w.w},
                       {"h", w.h},
                       {"desktop", w.desktop >= 0 ? json(w.desktop) : json(nullptr)},
                       {"frontmost", w.active},
                       {"minimized", w.minimized}});
  return out.dump(2);
}

ToolResult execute_list_windows(const AppConfig& config) {
  if (auto refusal = desktop_gate(config)) return *refusal;
  auto windows = platform::list_desktop_windows();
  if (!windows) return ToolResult::failure(windows.error());
  return ToolResult::success(windows_json(*windows));
}

ToolResult execute_focus_window(const json& args, const AppConfig& config) {
  if (auto refusal = desktop_gate(config)) return *refusal;
  auto app = string_arg(args, "app_name");
  auto title = string_arg(args, "window_title");
  if (!app && !title) return ToolResult::failure("provide app_name or window_title");

  auto windows = platform::list_desktop_windows();
  if (!windows) return ToolResult::failure(windows.error());

  if (app) {
    // The application's window with the title when one has it, else its active one, else its newest
    // on view, else its newest minimised one.
    const platform::DesktopWindow* chosen = nullptr;
    const platform::DesktopWindow* titled = nullptr;
    const std::string wanted = unicode_lowercase(*app);
    // Ranks a candidate: 0 for none, 1 minimised, 2 on view, 3 active.
    auto rank = [](const platform::DesktopWindow* w) { return w == nullptr ? 0 : w->active ? 3 : w->minimized ? 1 : 2; };
    for (const auto& w : *windows) {
      if (unicode_lowercase(w.app) != wanted) continue;
      // Equal ranks let the later window win, so the list is taken as running from oldest to
      // newest. Given on view A, minimised B and on view C, the choice is C. Once an active window
      // is chosen it stays.
      if (rank(&w) >= rank(chosen) && !(chosen && chosen->active)) chosen = &w;
      // The first window whose title matches is kept, and it goes before the ranked choice, even
      // an active one.
      if (title && !titled && contains_ignoring_case(w.title, *title)) titled = &w;
    }
    if (!chosen) return ToolResult::failure(fmt::format("no window of application '{}' found", *app));
    auto done = platform::activate_desktop_window((titled ? titled : chosen)->id);
    if (!done) return ToolResult::failure(done.error());
    return ToolResult::success(fmt::format("Focused {}{}", *app, title ? fmt::format(" ({})", *title) : ""));
  }

  // With a title alone, the first match in list order is focused, whatever its state.
  for (const auto& w : *windows) {
    if (!contains_ignoring_case(w.title, *title)) continue;
    auto done = platform::activate_desktop_window(w.id);
    if (!done) return ToolResult::failure(done.error());
    // A window may have no application name; its title then stands in.
    return ToolResult::success("Focused window in " + lossy_utf8(w.app.empty() ? w.title : w.app));
  }
  return ToolResult::failure(fmt::format("no window with title containing '{}' found", *title));
}

ToolResult execute_run_applescript(const json& args, const AppConfig& config) {
  if (auto refusal = desktop_gate(config)) return *refusal;
  // A missing script is reported as such; with one, the answer is still the fixed text that
  // AppleScript is unavailable.
  if (!string_arg(args, "script")) return ToolResult::failure("missing script");
  return ToolResult::failure(std::string(kAppleScriptUnavailable));
}

ToolResult execute_read_selected_text(const AppConfig& config) {
  if (auto refusal = desktop_gate(config)) return *refusal;
  auto text = platform::read_selected_text(kSelectionLimit);
  if (!text) return ToolResult::failure(text.error());
  // Only newlines at the end are removed, other white space stays. A selection of nothing but
  // newlines succeeds with an empty text.
  std::string out = std::move(*text);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return ToolResult::success(std::move(out));
}

}  // namespace tolm
