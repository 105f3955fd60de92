#pragma once
// The whole keyboard of a test display, to show that something left it as it was: the keymap as
// xkbcomp writes it out, and the locked modifiers and group.
#include <ostream>
#include <string>

namespace tolm::test {

struct KeyboardSnapshot {
  std::string keymap;  // empty when xkbcomp failed
  unsigned int locked_mods = 0;
  unsigned int locked_group = 0;
  bool operator==(const KeyboardSnapshot&) const = default;
  // For test failures: the locks, and the keymap's lines that tell a lent key (its symbols).
  friend void PrintTo(const KeyboardSnapshot& s, std::ostream* out);
};

KeyboardSnapshot keyboard_snapshot(const std::string& display);

// Locks exactly these modifiers and this group (0 is the first layout).
void lock_keyboard(const std::string& display, unsigned int mods, unsigned int group);

// Caps Lock's bit among the modifiers.
inline constexpr unsigned int kLockMask = 1u << 1;

}  // namespace tolm::test
