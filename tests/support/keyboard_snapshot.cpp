#include "keyboard_snapshot.hpp"

#include <cstdio>
#include <sstream>

// X last: its macros would clash with the names above.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace tolm::test {

KeyboardSnapshot keyboard_snapshot(const std::string& display) {
  KeyboardSnapshot out;
  if (FILE* dump = ::popen(("xkbcomp -xkb " + display + " - 2>/dev/null").c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, dump)) > 0;) out.keymap.append(buf, n);
    if (::pclose(dump) != 0) out.keymap.clear();
  }
  if (Display* d = XOpenDisplay(display.c_str())) {
    XkbStateRec state{};
    if (XkbGetState(d, XkbUseCoreKbd, &state) == Success) {
      out.locked_mods = state.locked_mods;
      out.locked_group = state.locked_group;
    }
    XCloseDisplay(d);
  }
  return out;
}

void PrintTo(const KeyboardSnapshot& s, std::ostream* out) {
  *out << "locked mods " << s.locked_mods << ", group " << s.locked_group << ", keymap of " << s.keymap.size()
       << " bytes with keys:";
  std::istringstream lines(s.keymap);
  for (std::string line; std::getline(lines, line);)
    if (line.find("key <") != std::string::npos && line.find('[') != std::string::npos) *out << "\n" << line;
}

void lock_keyboard(const std::string& display, unsigned int mods, unsigned int group) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return;
  XkbLockModifiers(d, XkbUseCoreKbd, 0xff, mods);
  XkbLockGroup(d, XkbUseCoreKbd, group);
  XSync(d, False);
  XCloseDisplay(d);
}

}  // namespace tolm::test
