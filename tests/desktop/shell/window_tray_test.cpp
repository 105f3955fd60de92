// The status-bar item on a desktop with no status-notifier host: it docks in an X system tray instead
// (trayer here), and a click on it opens its menu.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>

#include "e2e.hpp"
#include "test_support.hpp"

// Last: Xlib's macros (None, Status, Bool) would rename what the headers above declare.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

using namespace std::chrono_literals;
using namespace tolm;
using namespace tolm::e2e;

namespace {

using DisplayPtr = std::unique_ptr<Display, decltype(&XCloseDisplay)>;

// Polls `found` until it gives a window or the limit passes.
Window wait_for_window(const std::function<Window()>& found, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (Window w = found()) return w;
    std::this_thread::sleep_for(50ms);
  }
  return None;
}

// The first window under `top`, depth first, that `matches`.
Window find_window(Display* display, Window top, const std::function<bool(Window)>& matches) {
  if (matches(top)) return top;
  Window root, parent, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, top, &root, &parent, &children, &count)) return None;
  Window hit = None;
  for (unsigned int i = 0; i < count && !hit; ++i) hit = find_window(display, children[i], matches);
  if (children) XFree(children);
  return hit;
}

bool named(Display* display, Window w, const char* name) {
  char* text = nullptr;
  bool same = XFetchName(display, w, &text) && text && std::string(text) == name;
  if (text) XFree(text);
  return same;
}

Window parent_of(Display* display, Window w) {
  Window root, parent, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, w, &root, &parent, &children, &count)) return None;
  if (children) XFree(children);
  return parent;
}

bool is_popup_menu(Display* display, Window w) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, w, &attributes) || attributes.map_state != IsViewable) return false;
  Atom type;
  int format;
  unsigned long items, rest;
  unsigned char* value = nullptr;
  Atom window_type = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
  bool menu = XGetWindowProperty(display, w, window_type, 0, 1, False, XA_ATOM, &type, &format, &items, &rest,
                                 &value) == Success &&
              items == 1 &&
              *reinterpret_cast<Atom*>(value) == XInternAtom(display, "_NET_WM_WINDOW_TYPE_POPUP_MENU", False);
  if (value) XFree(value);
  return menu;
}

}  // namespace

TEST(WindowTray, DocksInAnXTrayAndAClickOpensItsMenu) {
  auto desktop = Desktop::start(tolm::test::home());
  ASSERT_TRUE(desktop) << desktop.error();
  DisplayPtr display(XOpenDisplay(desktop->display().c_str()), XCloseDisplay);
  ASSERT_TRUE(display);
  Display* x = display.get();
  Window root = DefaultRootWindow(x);

  auto tray = Child::start({"trayer", "--edge", "bottom", "--align", "left", "--height", "32"}, desktop->env);
  ASSERT_TRUE(tray) << tray.error();
  Atom tray_selection = XInternAtom(x, "_NET_SYSTEM_TRAY_S0", False);
  ASSERT_TRUE(wait_for_window([&] { return XGetSelectionOwner(x, tray_selection); }, 60s)) << "trayer did not start";

  auto program = Child::start({desktop_program().string()}, desktop->env);
  ASSERT_TRUE(program) << program.error();
  // Docked: a window of the item's, reparented away from the root into the tray.
  Window item = wait_for_window(
      [&] {
        return find_window(x, root, [&](Window w) { return named(x, w, "Tolm") && parent_of(x, w) != root; });
      },
      60s);
  ASSERT_TRUE(item) << "the item did not dock in the tray";

  // Some trays map a new icon before giving it its size: click once it has one.
  XWindowAttributes attributes{};
  wait_for_window([&] { return XGetWindowAttributes(x, item, &attributes) && attributes.height > 1 ? item : None; },
                  60s);
  int item_x = 0, item_y = 0;
  Window child;
  XTranslateCoordinates(x, item, root, 0, 0, &item_x, &item_y, &child);
  ASSERT_TRUE(pointer_click(desktop->display(), item_x + attributes.width / 2, item_y + attributes.height / 2));
  Window menu = wait_for_window([&] { return find_window(x, root, [&](Window w) { return is_popup_menu(x, w); }); },
                                60s);
  EXPECT_TRUE(menu) << "no menu opened on a click";
}
