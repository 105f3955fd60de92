#pragma once
// Synthesised pointer, wheel and key events for the desktop tools. On X11 they go through the XTest
// extension of the display named by DISPLAY (or the one given); each call opens its own connection.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tolm/base/result.hpp"

namespace tolm::platform {

enum class MouseButton { left, right, middle };
// command is the shortcut key of the platform: Control on Linux, as Command is on macOS.
enum class KeyModifier { command, option, control, shift, super };

struct PointerPosition {
  double x = 0;
  double y = 0;
};

// Why synthesised events cannot be delivered ("no X display (DISPLAY is not set)", "cannot connect to
// X display :5", "X display :5 has no XTest extension"), or nothing when they can.
std::optional<std::string> synthetic_input_refusal(std::string_view display = {});

// Where pointer events went: the asked position rounded to the nearest pixel and held on the screen,
// as the server holds the pointer; held says the screen's edge stopped it.
struct PointerLanding {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool held = false;
};

// Coordinates are global screen pixels. Events posted before a failure stay posted. A display that
// goes away during a call fails it with "the connection to X display {name} was lost"; the process
// goes on.
Result<PointerLanding> pointer_move(double x, double y, std::string_view display = {});
// A move to (x, y), then `clicks` presses and releases in a row (the application counts them).
Result<PointerLanding> pointer_click(MouseButton button, std::uint32_t clicks, double x, double y,
                                     std::string_view display = {});
// Move to the start, press, move to the end, release.
struct DragLanding {
  PointerLanding from, to;
};
Result<DragLanding> pointer_drag(MouseButton button, double from_x, double from_y, double to_x, double to_y,
                                 std::string_view display = {});
// Wheel steps where the pointer is: positive dy scrolls up, positive dx scrolls left. An X wheel has
// no distance, only steps, so each axis sends at most kMaxWheelSteps of them; the answer is the
// steps sent, with the signs asked.
inline constexpr std::uint32_t kMaxWheelSteps = 200;
struct WheelSteps {
  std::int32_t dx = 0;
  std::int32_t dy = 0;
};
Result<WheelSteps> scroll_wheel(std::int32_t dx, std::int32_t dy, std::string_view display = {});
// Where the pointer is; needs a display, not XTest.
Result<PointerPosition> pointer_position(std::string_view display = {});

// How a text reached the focused window: typed key by key, or pasted whole.
enum class TypingWay { typed, pasted };

// Types the characters one after another into the window that has the keyboard focus, with the
// modifier keys held down around them (pressed in the order given, released in reverse). A line
// feed, a carriage return or the pair CR LF types one Return and a tab types Tab; other control
// characters are skipped. Locked modifiers (Caps Lock) and a locked keyboard group (a second layout)
// are cleared for the call and put back after it, so the characters arrive as given.
// Characters missing from the keyboard map are put on spare keys for the call and taken off after;
// a character keeps its key for the whole call while spare keys last. A window reads a key in the map
// of the moment it gets to it, so a lent key changes (to another character, or back) only once the
// window has confirmed it read the keys before, by answering a ping. A window that does not answer
// pings gets a text that needs lent keys pasted instead (without modifiers): PRIMARY holds it and
// Shift+Insert pastes it, and the window's request for it is the confirmation; the answer then says
// pasted (a shortcut's key on a lent key is left a moment instead). Keys are lent in rounds, one
// change of the map each. While the call holds lent keys or cleared locks, the file lent_keys_record
// (when one is given) lists them and the locks as they were; it goes once all is given back.
// The whole text and the modifiers are checked before the first key goes down: a failure ("the
// keyboard map has no free key for the character U+XXXX", "the keyboard map has no Shift key") has
// typed nothing. A text that fails once keys went down says how much of it was typed: "typed 3 of 7
// characters; the focused window did not answer within 4 s". A call under way when stop_typing is
// called ends between two keys with "typing was stopped because the program is ending".
Result<TypingWay> type_characters(std::u32string_view characters, std::span<const KeyModifier> modifiers = {},
                                  std::string_view display = {}, const std::filesystem::path& lent_keys_record = {});

// Presses and releases the key of an X key symbol once, as type_characters does a character.
Result<void> press_key(std::uint32_t keysym, std::span<const KeyModifier> modifiers = {},
                       std::string_view display = {}, const std::filesystem::path& lent_keys_record = {});

// Gives back the keys a typing call killed midway left lent, as its record lists them, on the display
// it names, and locks the modifiers and group again that it cleared; a key that has been given another
// symbol since is left alone, and so is a group locked since. The record goes; no record is nothing to
// do. Answers how many keys were given back.
Result<std::size_t> return_lent_keys(const std::filesystem::path& record);

// For the program's way out: stops the typing calls under way in this process between two keys and
// waits until each has given back its lent keys and the locks it cleared, at most `limit`; false when
// one was still running then. Typing calls started afterwards type nothing.
bool stop_typing(std::chrono::milliseconds limit);

// The X key symbol a key name stands for: X's own names in any letter case ("Escape", "f5",
// "page_up", "XF86AudioMute") and the usual aliases (enter, esc, del, ins, pgup, pgdn, up, down,
// left, right, space, plus, minus, backspace, super, win, ctrl, alt, shift). Needs no display.
std::optional<std::uint32_t> key_symbol_named(std::string_view name);

}  // namespace tolm::platform
