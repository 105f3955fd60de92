// The status-bar item on a desktop with no status-notifier host: it docks in an X system tray instead
// (trayer here), and a click on it opens its menu.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "e2e.hpp"
#include "test_support.hpp"

// Last: Xlib's macros (None, Status, Bool) would rename what the headers above declare.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace std::chrono_literals;
using namespace tolm;
using namespace tolm::e2e;
using test::wait_until;

namespace {

using DisplayPtr = std::unique_ptr<Display, decltype(&XCloseDisplay)>;

// The first window under `top`, depth first, that `matches` (given the window and its parent).
Window find_window(Display* display, Window top, const std::function<bool(Window, Window)>& matches,
                   Window parent = None) {
  if (matches(top, parent)) return top;
  Window root, up, *children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, top, &root, &up, &children, &count)) return None;
  Window hit = None;
  for (unsigned int i = 0; i < count && !hit; ++i) hit = find_window(display, children[i], matches, top);
  if (children) XFree(children);
  return hit;
}

bool named(Display* display, Window w, const char* name) {
  char* text = nullptr;
  bool same = XFetchName(display, w, &text) && text && std::string(text) == name;
  if (text) XFree(text);
  return same;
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
  // Windows come and go while the tree is walked: a query about one that just went fails, and must not
  // end the test the way Xlib's default handler would.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  DisplayPtr display(XOpenDisplay(desktop->display().c_str()), XCloseDisplay);
  ASSERT_TRUE(display);
  Display* x = display.get();
  Window root = DefaultRootWindow(x);

  auto tray = Child::start({"trayer", "--edge", "bottom", "--align", "left", "--height", "32"}, desktop->env);
  ASSERT_TRUE(tray) << tray.error();
  Atom tray_selection = XInternAtom(x, "_NET_SYSTEM_TRAY_S0", False);
  ASSERT_TRUE(wait_until([&] { return XGetSelectionOwner(x, tray_selection) != None; }, 20s)) << "trayer did not start";

  auto program = Child::start({desktop_program().string()}, desktop->env);
  ASSERT_TRUE(program) << program.error();
  // Docked and laid out: a window of the item's, reparented away from the root into the tray, that
  // fills its socket. Until then the icon can still sit outside it or change size (trayer changes the
  // width of its icons more than once), so the click goes in its first column, which every width
  // covers. The item is looked up afresh each time: a window the tray was given and that went since
  // must not hold the test.
  Window item = None;
  XWindowAttributes attributes{};
  bool docked = false;
  ASSERT_TRUE(wait_until(
      [&] {
        Window socket = None;
        item = find_window(x, root, [&](Window w, Window parent) {
          if (parent == root || !named(x, w, "Tolm")) return false;
          socket = parent;
          return true;
        });
        docked = docked || item != None;
        XWindowAttributes around{};
        return item != None && XGetWindowAttributes(x, item, &attributes) &&
               XGetWindowAttributes(x, socket, &around) && attributes.x == 0 && attributes.y == 0 &&
               attributes.height == around.height && attributes.width == around.width && attributes.height > 1;
      },
      20s))
      << (docked ? "the tray did not lay the item out" : "the item did not dock in the tray");
  // The item's class is its identifier, whatever window GTK made for it last.
  std::string klass;
  EXPECT_TRUE(wait_until(
      [&] {
        XClassHint hint{};
        if (!XGetClassHint(x, item, &hint)) return false;
        klass = std::string(hint.res_name) + "/" + hint.res_class;
        XFree(hint.res_name);
        XFree(hint.res_class);
        return klass == "tolm-tray/tolm-tray";
      },
      20s))
      << klass;

  int item_x = 0, item_y = 0;
  Window child;
  XTranslateCoordinates(x, item, root, 0, 0, &item_x, &item_y, &child);
  ASSERT_TRUE(pointer_click(desktop->display(), item_x, item_y + attributes.height / 2));
  EXPECT_TRUE(wait_until(
      [&] { return find_window(x, root, [&](Window w, Window) { return is_popup_menu(x, w); }) != None; }, 20s))
      << "no menu opened on a click";
}
