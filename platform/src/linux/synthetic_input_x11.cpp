// Synthesised input through Xlib's XTest client. Every request here is built from values checked
// beforehand (key codes inside the server's range, buttons 1 to 7), so none can raise an X error
// that Xlib's process-wide handler would have to deal with.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "tolm/platform/synthetic_input.hpp"
#include "xlib_display.hpp"

namespace tolm::platform {

namespace {

using x11::XlibDisplay;

// The display, or why synthesised events cannot reach it.
Result<XlibDisplay> open_display(std::string_view display, bool need_xtest) {
  auto d = x11::open_xlib_display(display);
  if (!d) return d;
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (need_xtest && !XTestQueryExtension(d->get(), &event_base, &error_base, &major, &minor))
    return fail("X display " + std::string(DisplayString(d->get())) + " has no XTest extension");
  return d;
}

// The pixel the pointer reaches for (x, y): rounded, then held inside the screen (the root window),
// which is what the server does with a motion beyond it.
PointerLanding land(Display* d, double x, double y) {
  auto pixel = [](double v, int size) {
    if (std::isnan(v)) return 0;
    return static_cast<int>(std::lround(std::clamp(v, -1.0, static_cast<double>(size))));
  };
  const int width = DisplayWidth(d, DefaultScreen(d)), height = DisplayHeight(d, DefaultScreen(d));
  const int px = pixel(x, width), py = pixel(y, height);
  PointerLanding out{std::clamp(px, 0, width - 1), std::clamp(py, 0, height - 1), false};
  out.held = out.x != px || out.y != py || std::isnan(x) || std::isnan(y);
  return out;
}

unsigned int x_button(MouseButton b) {
  switch (b) {
    case MouseButton::left: return 1;
    case MouseButton::middle: return 2;
    case MouseButton::right: return 3;
  }
  return 1;
}

void move(Display* d, const PointerLanding& at) { XTestFakeMotionEvent(d, -1, at.x, at.y, CurrentTime); }
void button(Display* d, unsigned int b, bool press) { XTestFakeButtonEvent(d, b, press ? True : False, CurrentTime); }

KeySym keysym_of(char32_t c) {
  if (c == U'\n' || c == U'\r') return XK_Return;
  if (c == U'\t') return XK_Tab;
  if (c < 0x20 || (c >= 0x7f && c < 0xa0)) return NoSymbol;
  if (c < 0x100) return c;  // Latin-1 key symbols are the code points
  return 0x01000000 | c;
}

// How long the receiving applications get to read key events before a key they arrived on changes
// its symbol. X has no acknowledgement for this: a client looks its key map up when it handles the
// event, not when the server sent it, so a key lent anew too early would be read as the new character.
constexpr std::chrono::milliseconds kKeymapSettle{200};
// Spare keys lent per round; a key is lent anew only after a pause, once every one has been used.
constexpr std::size_t kMaxSpareKeys = 64;

std::string code_point_text(KeySym sym) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04lX", static_cast<unsigned long>(sym & 0xffffff));
  return buf;
}

// The core keyboard map of the display, and the spare key codes lent to characters it lacks. Every
// lent key gets its empty symbols back when the object goes, also after a failure.
class Keyboard {
 public:
  explicit Keyboard(Display* d) : d_(d) {
    XDisplayKeycodes(d_, &min_, &max_);
    KeySym* syms = XGetKeyboardMapping(d_, static_cast<KeyCode>(min_), max_ - min_ + 1, &per_);
    if (syms != nullptr) {
      map_.assign(syms, syms + static_cast<std::size_t>(max_ - min_ + 1) * per_);
      XFree(syms);
    }
    for (int code = min_; code <= max_ && spare_.size() < kMaxSpareKeys; ++code) {
      bool empty = true;
      for (int level = 0; level < per_ && empty; ++level) empty = at(code, level) == NoSymbol;
      if (empty) spare_.push_back(static_cast<KeyCode>(code));
    }
    used_round_.assign(spare_.size(), 0);
  }

  ~Keyboard() {
    if (lent_.empty()) return;
    settle();
    std::vector<KeySym> none(static_cast<std::size_t>(per_), NoSymbol);
    for (KeyCode code : lent_) XChangeKeyboardMapping(d_, code, per_, none.data(), 1);
    XSync(d_, False);
  }

  struct Key {
    KeyCode code = 0;
    bool shifted = false;
  };

  // Where the symbol sits on the first two levels (plain and shifted).
  std::optional<Key> find(KeySym sym) const {
    for (int level = 0; level < std::min(per_, 2); ++level)
      for (int code = min_; code <= max_; ++code)
        if (at(code, level) == sym) return Key{static_cast<KeyCode>(code), level == 1};
    return std::nullopt;
  }

  bool has_spare_keys() const { return !spare_.empty(); }

  // The key of the symbol; one the map lacks goes on the next spare key, which the server has taken
  // (and announced to every client) before this returns. Needs a spare key.
  Key key_for(KeySym sym) {
    if (auto key = find(sym)) {
      mark_used(key->code);
      return *key;
    }
    // A key pressed this round keeps its character until the clients had time to read it.
    while (next_spare_ < spare_.size() && used_round_[next_spare_] == round_) ++next_spare_;
    if (next_spare_ == spare_.size()) {
      settle();
      ++round_;
      next_spare_ = 0;
    }
    const KeyCode code = spare_[next_spare_];
    used_round_[next_spare_++] = round_;
    std::vector<KeySym> syms(static_cast<std::size_t>(per_), NoSymbol);
    syms[0] = sym;
    if (per_ > 1) syms[1] = sym;
    XChangeKeyboardMapping(d_, code, per_, syms.data(), 1);
    XSync(d_, False);
    std::copy(syms.begin(), syms.end(), map_.begin() + static_cast<std::ptrdiff_t>(code - min_) * per_);
    if (std::find(lent_.begin(), lent_.end(), code) == lent_.end()) lent_.push_back(code);
    return Key{code, false};
  }

 private:
  KeySym at(int code, int level) const {
    std::size_t i = static_cast<std::size_t>(code - min_) * per_ + level;
    return i < map_.size() ? map_[i] : NoSymbol;
  }
  void mark_used(KeyCode code) {
    auto it = std::find(spare_.begin(), spare_.end(), code);
    if (it != spare_.end()) used_round_[static_cast<std::size_t>(it - spare_.begin())] = round_;
  }
  void settle() const {
    XSync(d_, False);
    std::this_thread::sleep_for(kKeymapSettle);
  }

  Display* d_;
  int min_ = 8, max_ = 8, per_ = 1;
  std::vector<KeySym> map_;
  std::vector<KeyCode> spare_;
  std::vector<std::uint64_t> used_round_;  // per spare key: the last round it was pressed in
  std::uint64_t round_ = 1;
  std::size_t next_spare_ = 0;
  std::vector<KeyCode> lent_;
};

struct ModifierKey {
  KeySym sym;
  const char* name;
};

ModifierKey modifier_key(KeyModifier m) {
  switch (m) {
    // The shortcut key of Linux programs is Control, where macOS has Command.
    case KeyModifier::command: return {XK_Control_L, "Control"};
    case KeyModifier::super: return {XK_Super_L, "Super"};
    case KeyModifier::option: return {XK_Alt_L, "Alt"};
    case KeyModifier::control: return {XK_Control_L, "Control"};
    case KeyModifier::shift: return {XK_Shift_L, "Shift"};
  }
  return {XK_Shift_L, "Shift"};
}

void key(Display* d, KeyCode code, bool press) { XTestFakeKeyEvent(d, code, press ? True : False, CurrentTime); }

}  // namespace

std::optional<std::string> synthetic_input_refusal(std::string_view display) {
  auto d = open_display(display, true);
  if (!d) return d.error();
  return std::nullopt;
}

Result<PointerLanding> pointer_move(double x, double y, std::string_view display) {
  auto d = TOLM_TRY(open_display(display, true));
  const PointerLanding at = land(d.get(), x, y);
  move(d.get(), at);
  XSync(d.get(), False);
  return at;
}

Result<PointerLanding> pointer_click(MouseButton which, std::uint32_t clicks, double x, double y,
                                     std::string_view display) {
  auto d = TOLM_TRY(open_display(display, true));
  const PointerLanding at = land(d.get(), x, y);
  move(d.get(), at);
  const unsigned int b = x_button(which);
  for (std::uint32_t i = 0; i < std::max<std::uint32_t>(clicks, 1); ++i) {
    button(d.get(), b, true);
    button(d.get(), b, false);
  }
  XSync(d.get(), False);
  return at;
}

Result<DragLanding> pointer_drag(MouseButton which, double from_x, double from_y, double to_x, double to_y,
                                 std::string_view display) {
  auto d = TOLM_TRY(open_display(display, true));
  const unsigned int b = x_button(which);
  const DragLanding at{land(d.get(), from_x, from_y), land(d.get(), to_x, to_y)};
  move(d.get(), at.from);
  button(d.get(), b, true);
  move(d.get(), at.to);
  button(d.get(), b, false);
  XSync(d.get(), False);
  return at;
}

Result<WheelSteps> scroll_wheel(std::int32_t dx, std::int32_t dy, std::string_view display) {
  auto d = TOLM_TRY(open_display(display, true));
  // X wheel buttons: 4 up, 5 down, 6 left, 7 right; one press and release per step.
  auto steps = [&](std::int32_t amount, unsigned int positive, unsigned int negative) {
    const unsigned int b = amount > 0 ? positive : negative;
    const std::int64_t n = std::min<std::int64_t>(std::abs(static_cast<std::int64_t>(amount)), kMaxWheelSteps);
    for (std::int64_t i = 0; i < n; ++i) {
      button(d.get(), b, true);
      button(d.get(), b, false);
    }
    return static_cast<std::int32_t>(amount < 0 ? -n : n);
  };
  WheelSteps sent;
  sent.dy = steps(dy, 4, 5);
  sent.dx = steps(dx, 6, 7);
  XSync(d.get(), False);
  return sent;
}

Result<PointerPosition> pointer_position(std::string_view display) {
  auto d = open_display(display, false);
  if (!d) return fail("cannot read the pointer position: " + d.error());
  Window root = DefaultRootWindow(d->get()), root_return = 0, child = 0;
  int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
  unsigned int mask = 0;
  if (!XQueryPointer(d->get(), root, &root_return, &child, &root_x, &root_y, &win_x, &win_y, &mask))
    return fail("the pointer is on another screen");
  return PointerPosition{static_cast<double>(root_x), static_cast<double>(root_y)};
}

Result<void> type_characters(std::u32string_view characters, std::span<const KeyModifier> modifiers,
                             std::string_view display) {
  auto opened = TOLM_TRY(open_display(display, true));
  Display* d = opened.get();
  Keyboard keyboard(d);

  // Everything is checked before the first key goes down, so a call types all of its text or none.
  std::vector<KeyCode> modifier_codes;
  bool shift_held = false;
  for (KeyModifier m : modifiers) {
    ModifierKey mk = modifier_key(m);
    auto k = keyboard.find(mk.sym);
    if (!k) return fail(std::string("the keyboard map has no ") + mk.name + " key");
    modifier_codes.push_back(k->code);
    shift_held = shift_held || mk.sym == XK_Shift_L;
  }
  std::vector<KeySym> syms;
  syms.reserve(characters.size());
  for (char32_t c : characters)
    if (KeySym sym = keysym_of(c); sym != NoSymbol) syms.push_back(sym);
  if (!keyboard.has_spare_keys())
    for (KeySym sym : syms)
      if (!keyboard.find(sym)) return fail("the keyboard map has no free key for the character " + code_point_text(sym));

  const auto shift = keyboard.find(XK_Shift_L);
  for (KeyCode code : modifier_codes) key(d, code, true);
  for (KeySym sym : syms) {
    const auto k = keyboard.key_for(sym);
    const bool add_shift = k.shifted && !shift_held && shift;
    if (add_shift) key(d, shift->code, true);
    key(d, k.code, true);
    key(d, k.code, false);
    if (add_shift) key(d, shift->code, false);
    XFlush(d);
  }
  for (auto it = modifier_codes.rbegin(); it != modifier_codes.rend(); ++it) key(d, *it, false);
  XSync(d, False);
  return {};
}

}  // namespace tolm::platform
