/*
 * Turns JSON arguments into pointer and wheel calls on the platform layer, and the outcome of
 * those calls into answer text. Tools that send input run in a fixed order: desktop_gate, argument
 * parsing, input_refusal, then the platform call. The first step that fails returns its result, so
 * a call with bad arguments moves nothing. Reading the position sends no input and therefore skips
 * input_refusal. The functions share no state, and answers are built from what the platform
 * reports back, since it may hold a point at the edge or cut a scroll.
 */
#include "tolm/tools/pointer_tools.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "tolm/tools/desktop_tools.hpp"

namespace tolm {

namespace {

// The result points into args and lasts only as long as args does. A key holding JSON null is
// found, not absent; the callers' type checks deal with it.
const json* find_arg(const json& args, const char* key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

// Integers and fractions both pass, negative ones too, with no range check here; a numeric string
// such as "12" is refused.
Result<double> coordinate(const json& args, const char* key) {
  const json* v = find_arg(args, key);
  if (!v || !v->is_number()) return fail(fmt::format("missing or non-numeric '{}'", key));
  return v->get<double>();
}

// max(n, 1) limited to 3; anything but a non-negative JSON integer is one click.
std::uint32_t click_count(const json& args) {
  const json* v = find_arg(args, "clicks");
  if (!v) return 1;
  std::uint64_t n = 1;
  // Parsed JSON text stores non-negative integers as unsigned, but a json value built from a
  // signed C++ integer is not, hence the second branch.
  if (v->is_number_unsigned()) n = v->get<std::uint64_t>();
  else if (v->is_number_integer() && v->get<std::int64_t>() >= 0) n = static_cast<std::uint64_t>(v->get<std::int64_t>());
  // Clamped in 64 bits before narrowing: 4294967296 gives 3, whereas casting first would turn it
  // into 0 and then 1.
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(n, 1, 3));
}

// A JSON integer in the signed 64-bit range, kept to its low 32 bits.
std::optional<std::int32_t> wheel_amount(const json* v) {
  if (!v) return std::nullopt;
  std::int64_t n = 0;
  if (v->is_number_unsigned()) {
    std::uint64_t u = v->get<std::uint64_t>();
    // Larger values would turn negative in the signed cast and reverse the scroll.
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    n = static_cast<std::int64_t>(u);
  } else if (v->is_number_integer()) {
    n = v->get<std::int64_t>();
  } else {
    // Fractional types end here even when whole, so 3.0 is not taken as 3.
    return std::nullopt;
  }
  // Only the low bits survive: 4294967297 becomes 1, and -1 stays -1.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(n)));
}

std::optional<ToolResult> input_refusal() {
  if (auto why = platform::synthetic_input_refusal()) return accessibility_refusal(*why);
  return std::nullopt;
}

// The position asked for, or where the pointer went when the screen's edge held it there.
std::string landing_text(double x, double y, const platform::PointerLanding& at) {
  if (at.held) return fmt::format("({}, {})", at.x, at.y);
  return fmt::format("({}, {})", plain_number(x), plain_number(y));
}

// Starts with a space so that callers can append it directly; for one point (-5, 10) it gives "
// (held at the screen's edge; asked (-5, 10))".
std::string held_note(const std::vector<std::pair<double, double>>& asked) {
  std::vector<std::string> points;
  for (const auto& [x, y] : asked) points.push_back(fmt::format("({}, {})", plain_number(x), plain_number(y)));
  return fmt::format(" (held at the screen's edge; asked {})", fmt::join(points, " \u2192 "));
}

// A JSON number in its shortest form, whole numbers keeping ".0"; not finite: null.
std::string json_number(double v) { return std::isfinite(v) ? json(v).dump() : "null"; }

}  // namespace

// Shortest digits that read back as the same double, never with an exponent: 12.0 gives "12" and
// 1e21 gives a 1 with 21 zeros.
std::string plain_number(double v) {
  if (!std::isfinite(v)) return json_number(v);
  // Fixed form can be long: the largest doubles have 309 digits before the point, and the tiniest
  // need over 300 zeros after it.
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (ec != std::errc()) return json_number(v);
  return std::string(buf, end);
}

Result<platform::MouseButton> parse_button(const json& args) {
  const json* v = find_arg(args, "button");
  // A missing or non-string button means left; only an unknown string is an error, and the match
  // is case-sensitive, so "Left" fails.
  if (!v || !v->is_string()) return platform::MouseButton::left;
  const auto& name = v->get_ref<const std::string&>();
  if (name == "left") return platform::MouseButton::left;
  if (name == "right") return platform::MouseButton::right;
  if (name == "middle") return platform::MouseButton::middle;
  return fail(fmt::format("unknown button: {} (use left|right|middle)", name));
}

ToolResult execute_cursor_position(const AppConfig& config) {
  if (auto refusal = desktop_gate(config)) return *refusal;
  auto at = platform::pointer_position();
  if (!at) return ToolResult::failure(at.error());
  // Doubled braces print as single ones. A position of 12, 7.5 answers {"x":12.0,"y":7.5}, and a
  // non-finite coordinate becomes null, which keeps the answer valid JSON.
  return ToolResult::success(fmt::format("{{\"x\":{},\"y\":{}}}", json_number(at->x), json_number(at->y)));
}

ToolResult execute_mouse_move(const json& args, const AppConfig& config) {
  if (auto refusal = desktop_gate(config)) return *refusal;
  auto x = coordinate(args, "x");
  if (!x) return ToolResult::failure(x.error());
  auto y = coordinate(args, "y");
  if (!y) return ToolResult::failure(y.error());
  if (auto refusal = input_refusal()) return *refusal;
  auto at = platform::pointer_move(*x, *y);
  if (!at) return ToolResult::failure(at.error());
  return ToolResult::success(fmt::format("moved cursor to {}{}", landing_text(*x, *y, *at),
                                         at->held ? held_note({{*x, *y}}) : ""));
}

ToolResult execute_mouse_click(const json& args, const AppConfig& config) {
  if (auto refusal = desktop_gate(config)) return *refusal;
  auto x = coordinate(args, "x");
  if (!x) return ToolResult::failure(x.error());
  auto y = coordinate(args, "y");
  if (!y) return ToolResult::failure(y.error());
  auto button = parse_button(args);
  if (!button) return ToolResult::failure(button.error());
  // The limited count is both sent and reported, so a request for 7 clicks answers ×3.
  const std::uint32_t clicks = click_count(args);
  if (auto refusal = input_refusal()) return *refusal;
  auto at = platform::pointer_click(*button, clicks, *x, *y);
  if (!at) return ToolResult::failure(at.error());
  return ToolResult::success(fmt::format("clicked at {} \u00d7{}{}", landing_text(*x, *y, *at), clicks,
                                         at->held ? held_note({{*x, *y}}) : ""));
}

ToolResult execute_mouse_drag(const json& args, const AppConfig& config) {
  if (auto refusal = desktop_gate(config)) return *refusal;
  double at[4];
  const char* names[4] = {"from_x", "from_y", "to_x", "to_y"};
  // Checked in the order of names, so the error tells of the first bad coordinate; at keeps that
  // same order for the drag call.
  for (int i = 0; i < 4; ++i) {
    auto v = coordinate(args, names[i]);
    if (!v) return ToolResult::failure(v.error());
    at[i] = *v;
  }
  auto button = parse_button(args);
  if (!button) return ToolResult::failure(button.error());
  if (auto refusal = input_refusal()) return *refusal;
  auto landed = platform::pointer_drag(*button, at[0], at[1], at[2], at[3]);
  if (!landed) return ToolResult::failure(landed.error());
  // One held end is enough for the note, which then lists both asked points, while landing_text
  // decides for each end separately which position to show.
  const bool held = landed->from.held || landed->to.held;
  return ToolResult::success(fmt::format("dragged {} \u2192 {}{}", landing_text(at[0], at[1], landed->from),
                                         landing_text(at[2], at[3], landed->to),
                                         held ? held_note({{at[0], at[1]}, {at[2], at[3]}}) : ""));
}

ToolResult execute_scroll(const json& args, const AppConfig& config) {
  if (auto refusal = desktop_gate(config)) return *refusal;
  auto dy = wheel_amount(find_arg(args, "dy"));
  if (!dy) return ToolResult::failure("missing or non-integer 'dy'");
  // Unlike dy, a missing or unusable dx is no error and counts as 0.
  const std::int32_t dx = wheel_amount(find_arg(args, "dx")).value_or(0);
  if (auto refusal = input_refusal()) return *refusal;
  auto sent = platform::scroll_wheel(dx, *dy);
  if (!sent) return ToolResult::failure(sent.error());
  std::string answer = fmt::format("scrolled (dx={}, dy={})", sent->dx, sent->dy);
  // Both pairs are shown only when the platform sent something else than it was given. The asked
  // figures are those left by wheel_amount, not the raw JSON numbers.
  if (sent->dx != dx || sent->dy != *dy)
    answer += fmt::format(" (asked dx={}, dy={}; the wheel turns at most {} steps per call)", dx, *dy,
                          platform::kMaxWheelSteps);
  return ToolResult::success(std::move(answer));
}

}  // namespace tolm
