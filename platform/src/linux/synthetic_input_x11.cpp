// Synthesised input through Xlib's XTest client, and XKB for the keyboard map and state. Every request
// here is built from values checked beforehand (key codes inside the server's range, buttons 1 to 7),
// so none can raise an X error that Xlib's process-wide handler would have to deal with; a broken
// connection is the display's own (see xlib_display.hpp).
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <chrono>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <cmath>
#include <functional>
#include <memory>
#include <thread>
#include <unordered_map>
#include <vector>

#include "focused_client_x11.hpp"
#include "lent_keys_record.hpp"
#include "tolm/base/utf8_append.hpp"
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
  if (need_xtest && !XTestQueryExtension(d->get(), &event_base, &error_base, &major, &minor)) {
    TOLM_TRY(x11::connected(*d));  // a server that went away answers no query either
    return fail("X display " + std::string(DisplayString(d->get())) + " has no XTest extension");
  }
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

// The key symbols of a text: a line feed, a carriage return or the pair CR LF is one Return, a tab is
// Tab, other control characters are skipped. ends[i] is how many characters of the text are typed once
// the i-th symbol is.
struct Symbols {
  std::vector<KeySym> syms;
  std::vector<std::size_t> ends;
  std::size_t characters = 0;
};

Symbols keysyms_of(std::u32string_view characters) {
  Symbols out;
  out.characters = characters.size();
  out.syms.reserve(characters.size());
  out.ends.reserve(characters.size());
  for (std::size_t i = 0; i < characters.size(); ++i) {
    const char32_t c = characters[i];
    if (c == U'\r' || c == U'\n') {
      if (c == U'\r' && i + 1 < characters.size() && characters[i + 1] == U'\n') ++i;
      out.syms.push_back(XK_Return);
    } else if (c == U'\t') {
      out.syms.push_back(XK_Tab);
    } else if (c < 0x20 || (c >= 0x7f && c < 0xa0)) {
      continue;
    } else {
      out.syms.push_back(c < 0x100 ? c : 0x01000000 | c);  // Latin-1 key symbols are the code points
    }
    out.ends.push_back(i + 1);
  }
  return out;
}

// How long a shortcut's key on a lent key is left for a window that cannot confirm it read it, before
// the key changes back: a client looks its key map up when it handles the event, not when the server
// sent it.
constexpr std::chrono::milliseconds kKeymapSettle{200};
// How long the focused window gets to confirm it read the keys, or to take a paste.
constexpr std::chrono::milliseconds kConfirmLimit{4000};
// Spare keys lent at most; a symbol keeps its key for the whole call while they last.
constexpr std::size_t kMaxSpareKeys = 64;

std::string code_point_text(KeySym sym) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04lX", static_cast<unsigned long>(sym & 0xffffff));
  return buf;
}

// The typing calls under way in this process. The program's way out stops them between two keys and
// waits until each has given the keyboard back; a call that would start after that types nothing.
class TypingCalls {
 public:
  static TypingCalls& of_process() {
    static TypingCalls calls;
    return calls;
  }
  bool enter() {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    ++running_;
    return true;
  }
  void leave() {
    std::lock_guard lock(mutex_);
    --running_;
    ended_.notify_all();
  }
  bool stopping() const { return stopping_; }
  bool stop(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    return ended_.wait_for(lock, limit, [&] { return running_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  std::atomic<bool> stopping_{false};
  int running_ = 0;
};

// One typing call's place among them, for as long as it holds anything of the keyboard.
class TypingCall {
 public:
  TypingCall() : entered_(TypingCalls::of_process().enter()) {}
  ~TypingCall() {
    if (entered_) TypingCalls::of_process().leave();
  }
  TypingCall(const TypingCall&) = delete;
  TypingCall& operator=(const TypingCall&) = delete;
  bool entered() const { return entered_; }
  bool stopped() const { return TypingCalls::of_process().stopping(); }

 private:
  bool entered_;
};

constexpr std::string_view kStopped = "typing was stopped because the program is ending";

// The record file of what the call holds of the keyboard, kept as the call clears locks and lends
// keys; it goes once both are given back. No file: nothing is written.
class HeldRecord {
 public:
  HeldRecord(std::filesystem::path file, std::string display) : file_(std::move(file)) {
    record_.display = std::move(display);
  }
  void locks(std::optional<x11::KeyboardLocks> cleared) {
    record_.locks = cleared;
    save();
  }
  void keys(std::vector<std::pair<int, unsigned long>> lent) {
    record_.keys = std::move(lent);
    save();
  }

 private:
  void save() const {
    if (!file_.empty()) x11::write_lent_keys_record(file_, record_);
  }
  std::filesystem::path file_;
  x11::LentKeysRecord record_;
};

// Locks the modifiers and the group again that a call cleared.
void restore_locks(Display* d, x11::KeyboardLocks locks) {
  if (locks.mods != 0) XkbLockModifiers(d, XkbUseCoreKbd, locks.mods, locks.mods);
  if (locks.group != XkbGroup1Index) XkbLockGroup(d, XkbUseCoreKbd, locks.group);
}

// The locked modifiers and group, cleared for a call and put back after it: Caps Lock would turn the
// letters round, and a locked second group (another layout) would give the keys other symbols than
// the first group's, which is where the core map has them and where they are looked up. They are in
// the record before they are cleared, for a call that is killed.
class PlainKeyboardState {
 public:
  PlainKeyboardState(Display* d, HeldRecord& held) : d_(d), held_(held) {
    int opcode = 0, event = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (!XkbQueryExtension(d_, &opcode, &event, &error, &major, &minor)) return;
    XkbStateRec state{};
    if (XkbGetState(d_, XkbUseCoreKbd, &state) != Success) return;
    mods_ = state.locked_mods;
    group_ = state.locked_group;
    if (!cleared()) return;
    held_.locks(x11::KeyboardLocks{mods_, group_});
    if (mods_ != 0) XkbLockModifiers(d_, XkbUseCoreKbd, mods_, 0);
    if (group_ != XkbGroup1Index) XkbLockGroup(d_, XkbUseCoreKbd, XkbGroup1Index);
  }
  ~PlainKeyboardState() {
    if (!cleared()) return;
    // The events sent so far carry the cleared state; what comes after them gets the user's back.
    restore_locks(d_, {mods_, group_});
    XSync(d_, False);
    held_.locks(std::nullopt);
  }
  PlainKeyboardState(const PlainKeyboardState&) = delete;
  PlainKeyboardState& operator=(const PlainKeyboardState&) = delete;

 private:
  bool cleared() const { return mods_ != 0 || group_ != XkbGroup1Index; }
  Display* d_;
  HeldRecord& held_;
  unsigned int mods_ = 0;
  unsigned int group_ = XkbGroup1Index;
};

// Takes the symbols off a key in the client's copy of the XKB map.
void empty_key(XkbDescPtr xkb, KeyCode code) {
  XkbSymMapPtr key = &xkb->map->key_sym_map[code];
  key->group_info = XkbSetNumGroups(key->group_info, 0);
  key->width = 0;
}

// One request for the symbols of the keys from the lowest of codes to the highest, as the client's
// copy of the map has them; the keys between them are sent as they are. codes is not empty.
void send_key_syms(Display* d, XkbDescPtr xkb, const std::vector<KeyCode>& codes) {
  const auto [low, high] = std::minmax_element(codes.begin(), codes.end());
  XkbMapChangesRec changes{};
  changes.changed = XkbKeySymsMask;
  changes.first_key_sym = *low;
  changes.num_key_syms = static_cast<unsigned char>(*high - *low + 1);
  XkbChangeMap(d, xkb, &changes);
}

// The core keyboard map of the display, and the spare key codes lent to the symbols it lacks. A
// symbol keeps its key for the whole call while spare keys last; a key gets another symbol only once
// the window has confirmed it read the keys typed before (it reads a key in the map of the moment it
// gets to it). Keys are lent in rounds, one change of the XKB map each (window managers redo their key
// grabs on each), and all lent keys lose their symbols again in one change when the object goes, also
// after a failure. XKB's own map is changed rather than the core one: written back through the core
// map, the keys between the lent ones would not come back as they were.
class Keyboard {
 public:
  Keyboard(Display* d, HeldRecord& held)
      : d_(d), xkb_(XkbGetMap(d, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd)), held_(held) {
    XDisplayKeycodes(d_, &min_, &max_);
    KeySym* syms = XGetKeyboardMapping(d_, static_cast<KeyCode>(min_), max_ - min_ + 1, &per_);
    if (syms != nullptr) {
      base_.assign(syms, syms + static_cast<std::size_t>(max_ - min_ + 1) * per_);
      XFree(syms);
    }
    for (int code = min_; code <= max_ && spare_.size() < kMaxSpareKeys && xkb_ != nullptr; ++code) {
      bool empty = XkbKeyNumSyms(xkb_, code) == 0;
      for (int level = 0; level < per_ && empty; ++level) empty = at(code, level) == NoSymbol;
      if (empty) spare_.push_back(static_cast<KeyCode>(code));
    }
    lent_.reserve(spare_.size());  // a round holds pointers into it
  }

  ~Keyboard() {
    if (xkb_ == nullptr) return;
    if (!lent_.empty()) {
      // After a failure the keys are given back all the same; a window that is behind reads them late.
      if (unconfirmed_ && !confirm()) settle();
      std::vector<KeyCode> codes;
      for (const Lent& l : lent_) {
        empty_key(xkb_, l.code);
        codes.push_back(l.code);
      }
      send_key_syms(d_, xkb_, codes);
      XSync(d_, False);
      held_.keys({});
    }
    XkbFreeKeyboard(xkb_, 0, True);
  }
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;

  struct Key {
    KeyCode code = 0;
    bool shifted = false;
  };

  // Where the symbol sits in the map as it was, on the first two levels (plain and shifted).
  std::optional<Key> find(KeySym sym) const {
    for (int level = 0; level < std::min(per_, 2); ++level)
      for (int code = min_; code <= max_; ++code)
        if (at(code, level) == sym) return Key{static_cast<KeyCode>(code), level == 1};
    return std::nullopt;
  }

  bool has_spare_keys() const { return !spare_.empty(); }

  bool lacks_any(std::span<const KeySym> syms) const {
    return std::any_of(syms.begin(), syms.end(), [&](KeySym sym) { return !find(sym); });
  }

  // How the window confirms it read the keys typed on lent keys; a fixed wait when not set.
  void confirm_with(std::function<Result<void>()> confirm) { confirm_ = std::move(confirm); }
  // Waits until the window read the keys typed on lent keys so far.
  Result<void> confirm() {
    if (!unconfirmed_) return {};
    unconfirmed_ = false;
    // The keys reach the server before the window is asked over another connection.
    XSync(d_, False);
    if (!confirm_) {
      std::this_thread::sleep_for(kKeymapSettle);
      return {};
    }
    return confirm_();
  }

  // Gives the missing symbols of syms[from...] keys, as far as the spare keys go, and answers where
  // that round ends: a symbol that has a key keeps it; a new one takes a key never lent in this call,
  // else, of the keys the round has not used, the one whose symbol comes again last (or never), which
  // changes the map least often. Needs a spare key when a symbol is missing. syms is the same text
  // on every call.
  Result<std::size_t> lend_round(std::span<const KeySym> syms, std::size_t from) {
    if (next_use_.size() != syms.size()) {
      // Where each symbol comes next after its place in the text (syms.size(): never).
      next_use_.assign(syms.size(), syms.size());
      std::unordered_map<KeySym, std::size_t> seen;
      for (std::size_t i = syms.size(); i-- > 0;) {
        auto [at, fresh] = seen.try_emplace(syms[i], i);
        if (!fresh) {
          next_use_[i] = at->second;
          at->second = i;
        }
      }
    }
    std::vector<Lent*> changed;
    bool relent = false;
    std::size_t end = from;
    for (; end < syms.size(); ++end) {
      if (find(syms[end])) continue;
      if (Lent* l = lent_for(syms[end])) {
        l->last_use = end;
        continue;
      }
      Lent* l = nullptr;
      if (lent_.size() < spare_.size()) {
        lent_.push_back(Lent{spare_[lent_.size()], NoSymbol, NoSymbol, end});
        l = &lent_.back();
      } else {
        for (Lent& candidate : lent_)
          if (candidate.last_use < from &&
              (l == nullptr || next_use_[candidate.last_use] > next_use_[l->last_use]))
            l = &candidate;
        if (l == nullptr) break;
        relent = true;
      }
      l->sym = syms[end];
      l->last_use = end;
      changed.push_back(l);
    }
    if (changed.empty()) return end;
    // A key that changes its symbol keeps the old one until the window has read it.
    if (relent) TOLM_TRY(confirm());
    // Until the change below is made, the lent keys hold what the server has now.
    std::vector<std::pair<int, unsigned long>> recorded;
    for (const Lent& l : lent_) {
      if (l.held != NoSymbol) recorded.emplace_back(l.code, l.held);
      if (l.sym != l.held) recorded.emplace_back(l.code, l.sym);
    }
    held_.keys(std::move(recorded));
    std::vector<KeyCode> codes;
    for (Lent* l : changed) {
      int type = XkbOneLevelIndex;
      XkbMapChangesRec ignored{};
      XkbChangeTypesOfKey(xkb_, l->code, 1, XkbGroup1Mask, &type, &ignored);
      if (KeySym* syms = XkbResizeKeySyms(xkb_, l->code, 1)) syms[0] = l->sym;
      l->held = l->sym;
      codes.push_back(l->code);
    }
    send_key_syms(d_, xkb_, codes);
    // The notice of the change reaches each client before the keys that follow it, and a client
    // fetches the changed map before it looks a key up: nothing to wait for here.
    XSync(d_, False);
    return end;
  }

  // The key to press for a symbol of the current round; one on a lent key needs confirming.
  Key key_to_press(KeySym sym) {
    if (auto key = find(sym)) return *key;
    unconfirmed_ = true;
    return Key{lent_for(sym)->code, false};
  }

 private:
  struct Lent {
    KeyCode code;
    KeySym held;   // what the server has on the key now
    KeySym sym;    // what the key is lent to
    std::size_t last_use;
  };
  Lent* lent_for(KeySym sym) {
    for (Lent& l : lent_)
      if (l.sym == sym) return &l;
    return nullptr;
  }
  KeySym at(int code, int level) const {
    std::size_t i = static_cast<std::size_t>(code - min_) * per_ + level;
    return i < base_.size() ? base_[i] : NoSymbol;
  }
  void settle() const {
    XSync(d_, False);
    std::this_thread::sleep_for(kKeymapSettle);
  }

  Display* d_;
  XkbDescPtr xkb_;
  HeldRecord& held_;
  int min_ = 8, max_ = 8, per_ = 1;
  std::vector<KeySym> base_;  // the core map before the call
  std::vector<KeyCode> spare_;
  std::vector<Lent> lent_;    // in the order of spare_
  std::vector<std::size_t> next_use_;
  std::function<Result<void>()> confirm_;
  bool unconfirmed_ = false;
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
  TOLM_TRY(x11::connected(d));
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
  TOLM_TRY(x11::connected(d));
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
  TOLM_TRY(x11::connected(d));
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
  TOLM_TRY(x11::connected(d));
  return sent;
}

Result<PointerPosition> pointer_position(std::string_view display) {
  auto d = open_display(display, false);
  if (!d) return fail("cannot read the pointer position: " + d.error());
  Window root = DefaultRootWindow(d->get()), root_return = 0, child = 0;
  int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
  unsigned int mask = 0;
  const bool here = XQueryPointer(d->get(), root, &root_return, &child, &root_x, &root_y, &win_x, &win_y, &mask);
  if (auto lost = x11::connected(*d); !lost) return fail("cannot read the pointer position: " + lost.error());
  if (!here) return fail("the pointer is on another screen");
  return PointerPosition{static_cast<double>(root_x), static_cast<double>(root_y)};
}

namespace {

// The text a paste carries for the symbols a text would be typed with: line ends as line feeds, tabs,
// and no other control characters, as typing has them.
std::string paste_text(std::span<const KeySym> syms) {
  std::string out;
  for (KeySym sym : syms) {
    if (sym == XK_Return) out += '\n';
    else if (sym == XK_Tab) out += '\t';
    else append_utf8(out, static_cast<char32_t>(sym & 0x00ffffff));
  }
  return out;
}

// Shift+Insert, the paste key of the primary selection in terminals (and of the clipboard in the
// toolkits, whose windows answer pings and so get their text typed).
Result<void> press_paste_key(Display* d, const x11::XlibDisplay& opened) {
  const KeyCode shift = XKeysymToKeycode(d, XK_Shift_L), insert = XKeysymToKeycode(d, XK_Insert);
  TOLM_TRY(x11::connected(opened));  // a display gone meanwhile has no keys either
  if (shift == 0) return fail("the keyboard map has no Shift key");
  if (insert == 0) return fail("the keyboard map has no Insert key");
  key(d, shift, true);
  key(d, insert, true);
  key(d, insert, false);
  key(d, shift, false);
  XSync(d, False);
  return x11::connected(opened);
}

// Types the symbols one after another with the modifiers held around them. A text (may_paste) is
// pasted instead when typing it could not be confirmed. A text's failure once keys went down says
// how much of it was typed.
Result<TypingWay> type_symbols(const Symbols& text, std::span<const KeyModifier> modifiers,
                               std::string_view display, const std::filesystem::path& record, bool may_paste) {
  // Registered first and gone last: the program's way out waits until the keyboard is given back.
  TypingCall call;
  if (!call.entered()) return fail(std::string(kStopped));
  const std::span<const KeySym> syms = text.syms;
  auto opened = TOLM_TRY(open_display(display, true));
  Display* d = opened.get();
  // The window is asked over its own connection; it outlives the keyboard, which asks it last.
  std::optional<x11::XcbDisplay> confirming;
  HeldRecord held(record, DisplayString(d));
  Keyboard keyboard(d, held);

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

  // Keys lent for the call are read by the window in the map of the moment it gets to them, so a lent
  // key changes only on the window's word that it read the keys before.
  if (keyboard.lacks_any(syms)) {
    auto xcb = x11::XcbDisplay::open(DisplayString(d));
    std::optional<xcb_window_t> client;
    if (xcb) client = x11::focused_client(*xcb);
    if (client && x11::answers_pings(*xcb, *client)) {
      confirming.emplace(std::move(*xcb));
      keyboard.confirm_with([&, window = *client] { return x11::ping(*confirming, window, kConfirmLimit); });
    } else if (xcb && may_paste && modifiers.empty()) {
      TOLM_TRY(x11::paste_through_primary(*xcb, client, paste_text(syms),
                                          [&] { return press_paste_key(d, opened); }, kConfirmLimit));
      return TypingWay::pasted;
    }
    if (!keyboard.has_spare_keys())
      for (KeySym sym : syms)
        if (!keyboard.find(sym))
          return fail("the keyboard map has no free key for the character " + code_point_text(sym));
  }

  PlainKeyboardState plain(d, held);
  const auto shift = keyboard.find(XK_Shift_L);
  std::size_t typed = 0;  // symbols whose keys went down
  auto type_all = [&]() -> Result<void> {
    for (KeyCode code : modifier_codes) key(d, code, true);
    auto release_modifiers = [&] {
      for (auto it = modifier_codes.rbegin(); it != modifier_codes.rend(); ++it) key(d, *it, false);
    };
    while (typed < syms.size()) {
      auto end = keyboard.lend_round(syms, typed);
      if (!end) {
        release_modifiers();
        return fail(end.error());
      }
      for (; typed < *end; ++typed) {
        if (call.stopped()) {
          release_modifiers();
          return fail(std::string(kStopped));
        }
        const auto k = keyboard.key_to_press(syms[typed]);
        const bool add_shift = k.shifted && !shift_held && shift;
        if (add_shift) key(d, shift->code, true);
        key(d, k.code, true);
        key(d, k.code, false);
        if (add_shift) key(d, shift->code, false);
      }
      XFlush(d);
      TOLM_TRY(x11::connected(opened));
    }
    release_modifiers();
    XSync(d, False);
    TOLM_TRY(x11::connected(opened));
    // The last keys are read before their keys are given back, and the answer says whether they were.
    return keyboard.confirm();
  };
  if (auto done = type_all(); !done) {
    if (typed == 0 || text.ends.empty()) return fail(done.error());
    return fail("typed " + std::to_string(text.ends[typed - 1]) + " of " + std::to_string(text.characters) +
                " characters; " + done.error());
  }
  return TypingWay::typed;
}

}  // namespace

bool stop_typing(std::chrono::milliseconds limit) { return TypingCalls::of_process().stop(limit); }

Result<TypingWay> type_characters(std::u32string_view characters, std::span<const KeyModifier> modifiers,
                                  std::string_view display, const std::filesystem::path& lent_keys_record) {
  Symbols text = keysyms_of(characters);
  // A shortcut's key is one key, not a text to count.
  if (!modifiers.empty()) text.ends.clear();
  return type_symbols(text, modifiers, display, lent_keys_record, true);
}

Result<void> press_key(std::uint32_t keysym, std::span<const KeyModifier> modifiers, std::string_view display,
                       const std::filesystem::path& lent_keys_record) {
  const Symbols key{{static_cast<KeySym>(keysym)}, {}, 1};
  TOLM_TRY(type_symbols(key, modifiers, display, lent_keys_record, false));
  return {};
}

Result<std::size_t> return_lent_keys(const std::filesystem::path& record) {
  const auto held = x11::read_lent_keys_record(record);
  if (!held) return std::size_t{0};
  auto opened = open_display(held->display, false);
  if (!opened) return fail("cannot give back the keys lent for typing: " + opened.error());
  Display* d = opened->get();
  XkbDescPtr xkb = XkbGetMap(d, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
  if (xkb == nullptr) return fail("cannot give back the keys lent for typing: the display has no XKB map");
  // Only keys that still carry what was lent: one given another symbol since is not ours any more.
  std::vector<KeyCode> ours;
  for (const auto& [code, sym] : held->keys) {
    if (code < xkb->min_key_code || code > xkb->max_key_code) continue;
    if (XkbKeyNumSyms(xkb, code) != 1 || XkbKeySymsPtr(xkb, code)[0] != sym) continue;
    if (std::find(ours.begin(), ours.end(), code) != ours.end()) continue;
    empty_key(xkb, static_cast<KeyCode>(code));
    ours.push_back(static_cast<KeyCode>(code));
  }
  if (!ours.empty()) send_key_syms(d, xkb, ours);
  XkbFreeKeyboard(xkb, 0, True);
  // The locks the call cleared, unless a group has been locked since (the user chose another layout).
  if (held->locks) {
    XkbStateRec state{};
    x11::KeyboardLocks locks = *held->locks;
    if (XkbGetState(d, XkbUseCoreKbd, &state) == Success && state.locked_group != XkbGroup1Index)
      locks.group = XkbGroup1Index;
    restore_locks(d, locks);
  }
  XSync(d, False);
  TOLM_TRY(x11::connected(*opened));
  std::error_code ignored;
  std::filesystem::remove(record, ignored);
  return ours.size();
}

std::optional<std::uint32_t> key_symbol_named(std::string_view name) {
  std::string lower(name);
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (lower.empty()) return std::nullopt;
  static constexpr std::pair<std::string_view, KeySym> kAliases[] = {
      {"enter", XK_Return},       {"return", XK_Return},        {"esc", XK_Escape},         {"del", XK_Delete},
      {"ins", XK_Insert},         {"pgup", XK_Prior},           {"pageup", XK_Prior},       {"page_up", XK_Prior},
      {"page_down", XK_Next},       {"pgdn", XK_Next},
      {"pgdown", XK_Next},        {"pagedown", XK_Next},        {"up", XK_Up},              {"down", XK_Down},
      {"left", XK_Left},          {"right", XK_Right},          {"arrowup", XK_Up},         {"arrowdown", XK_Down},
      {"arrowleft", XK_Left},     {"arrowright", XK_Right},     {"space", XK_space},        {"plus", XK_plus},
      {"minus", XK_minus},        {"backspace", XK_BackSpace},  {"bksp", XK_BackSpace},     {"super", XK_Super_L},
      {"win", XK_Super_L},         {"cmd", XK_Control_L},      {"command", XK_Control_L},
      {"ctrl", XK_Control_L},     {"control", XK_Control_L},    {"alt", XK_Alt_L},          {"option", XK_Alt_L},
      {"opt", XK_Alt_L},          {"shift", XK_Shift_L},        {"capslock", XK_Caps_Lock}, {"printscreen", XK_Print},
      {"prtsc", XK_Print},        {"apps", XK_Menu},
  };
  for (const auto& [alias, sym] : kAliases)
    if (alias == lower) return static_cast<std::uint32_t>(sym);
  const std::string exact(name);
  if (KeySym sym = XStringToKeysym(exact.c_str()); sym != NoSymbol) return static_cast<std::uint32_t>(sym);
  // X's names are case-sensitive ("Escape", "F5", "Page_Up"); look them up in any letter case among
  // the symbols of the core range and the vendor keys (XF86...).
  auto same = [&](const char* x) {
    if (x == nullptr || std::strlen(x) != lower.size()) return false;
    for (std::size_t i = 0; i < lower.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(x[i])) != lower[i]) return false;
    return true;
  };
  for (KeySym sym = 0x20; sym <= 0xffff; ++sym)
    if (same(XKeysymToString(sym))) return static_cast<std::uint32_t>(sym);
  for (KeySym sym = 0x1008ff00; sym <= 0x1008ffff; ++sym)
    if (same(XKeysymToString(sym))) return static_cast<std::uint32_t>(sym);
  return std::nullopt;
}

}  // namespace tolm::platform
