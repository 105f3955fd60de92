#pragma once
// Synthesised pointer, wheel and key events for the desktop tools. On X11 they go through the XTest
// extension of the display named by DISPLAY (or the one given); each call opens its own connection.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tolm::platform {

template <class T>
using InputResult = std::expected<T, std::string>;

enum class MouseButton { left, right, middle };
enum class KeyModifier { command, option, control, shift };

struct PointerPosition {
  double x = 0;
  double y = 0;
};

// Why synthesised events cannot be delivered ("DISPLAY is not set", "cannot connect to X display :5",
// "X display :5 has no XTest extension"), or nothing when they can.
std::optional<std::string> synthetic_input_refusal(std::string_view display = {});

// Coordinates are global screen pixels; fractions are rounded to the nearest pixel and values beyond
// the X coordinate range are held at its ends. Events posted before a failure stay posted.
InputResult<void> pointer_move(double x, double y, std::string_view display = {});
// A move to (x, y), then `clicks` presses and releases in a row (the application counts them).
InputResult<void> pointer_click(MouseButton button, std::uint32_t clicks, double x, double y,
                                std::string_view display = {});
// Move to the start, press, move to the end, release.
InputResult<void> pointer_drag(MouseButton button, double from_x, double from_y, double to_x, double to_y,
                               std::string_view display = {});
// Wheel steps where the pointer is: positive dy scrolls up, positive dx scrolls left. An X wheel has
// no distance, only steps, so each axis sends at most kMaxWheelSteps of them.
inline constexpr std::uint32_t kMaxWheelSteps = 200;
InputResult<void> scroll_wheel(std::int32_t dx, std::int32_t dy, std::string_view display = {});
// Where the pointer is; needs a display, not XTest.
InputResult<PointerPosition> pointer_position(std::string_view display = {});

// Types the characters one after another into the window that has the keyboard focus, with the
// modifier keys held down around them (pressed in the order given, released in reverse). A line
// feed or carriage return types Return and a tab types Tab; other control characters are skipped.
// Characters missing from the keyboard map are put on a spare key for the call and taken off after.
InputResult<void> type_characters(std::u32string_view characters, std::span<const KeyModifier> modifiers = {},
                                  std::string_view display = {});

}  // namespace tolm::platform
