#include "x_test_window.hpp"

// Our headers first: Xlib's macros (Status, None) would clash with their names.
#include "tolm/common/child_process.hpp"
#include "xvfb_server.hpp"
#include "tolm/common/utf8.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

namespace tolm::test {

namespace {

// Key symbols back to characters: Latin-1 symbols are their code points, Unicode ones carry it.
void append_keysym(std::string& out, unsigned long sym) {
  if (sym == 0xff0d) out += '\n';
  else if (sym == 0xff09) out += '\t';
  else if ((sym >= 0x20 && sym <= 0x7e) || (sym >= 0xa0 && sym <= 0xff)) append_utf8(out, static_cast<char32_t>(sym));
  else if ((sym & 0xff000000) == 0x01000000) append_utf8(out, static_cast<char32_t>(sym & 0xffffff));
}

// A requestor may go away in the middle of a transfer; its window is then simply gone.
int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

// A selection on its way in pieces to one requestor's property.
struct Transfer {
  Window requestor = 0;
  Atom property = 0, target = 0;
  std::string data;
  std::size_t offset = 0;
};

}  // namespace

struct XTestWindow::State {
  Display* display = nullptr;
  mutable std::mutex mutex;
  std::vector<XInputEvent> events;
  std::string selection;
  std::size_t piece = 4000;
  std::vector<Transfer> transfers;
  std::string field;
  std::atomic<bool> stop{false};
  std::atomic<bool> mapped{false};
  Atom utf8 = 0, targets = 0, incr = 0, protocols = 0, ping = 0;
};

XTestWindow::XTestWindow(const std::string& display, const std::string& title, const std::string& wm_class, int x,
                         int y, int width, int height)
    : state_(std::make_unique<State>()) {
  XInitThreads();
  XSetErrorHandler(ignore_x_errors);
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) {
    error_ = "cannot open " + display;
    return;
  }
  state_->display = d;
  state_->utf8 = XInternAtom(d, "UTF8_STRING", False);
  state_->targets = XInternAtom(d, "TARGETS", False);
  state_->incr = XInternAtom(d, "INCR", False);
  state_->protocols = XInternAtom(d, "WM_PROTOCOLS", False);
  state_->ping = XInternAtom(d, "_NET_WM_PING", False);
  int screen = DefaultScreen(d);
  window_ = XCreateSimpleWindow(d, RootWindow(d, screen), x, y, width, height, 0, BlackPixel(d, screen),
                                WhitePixel(d, screen));
  XSelectInput(d, window_,
               KeyPressMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | StructureNotifyMask);
  XSizeHints hints{};
  hints.flags = USPosition | PPosition;
  hints.x = x;
  hints.y = y;
  XSetWMNormalHints(d, window_, &hints);
  XStoreName(d, window_, title.c_str());
  XChangeProperty(d, window_, XInternAtom(d, "_NET_WM_NAME", False), state_->utf8, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
  XClassHint klass{const_cast<char*>(wm_class.c_str()), const_cast<char*>(wm_class.c_str())};
  XSetClassHint(d, window_, &klass);
  // Like the toolkits' windows, it answers pings (in turn with its other events).
  XSetWMProtocols(d, window_, &state_->ping, 1);
  XMapWindow(d, window_);
  XFlush(d);
  thread_ = std::thread([this] { run(); });
  if (!wait_for([this] { return state_->mapped.load(); })) error_ = "the test window was not mapped";
}

XTestWindow::~XTestWindow() {
  state_->stop = true;
  if (thread_.joinable()) thread_.join();
  if (state_->display != nullptr) XCloseDisplay(state_->display);
}

void XTestWindow::run() {
  Display* d = state_->display;
  while (!state_->stop) {
    if (XPending(d) == 0) {
      pollfd p{ConnectionNumber(d), POLLIN, 0};
      ::poll(&p, 1, 20);
      continue;
    }
    XEvent e;
    XNextEvent(d, &e);
    std::lock_guard lock(state_->mutex);
    switch (e.type) {
      case MapNotify: state_->mapped = true; break;
      case MappingNotify: XRefreshKeyboardMapping(&e.xmapping); break;
      case ClientMessage:
        if (e.xclient.message_type == state_->protocols && static_cast<Atom>(e.xclient.data.l[0]) == state_->ping) {
          XEvent pong = e;
          pong.xclient.window = DefaultRootWindow(d);
          XSendEvent(d, pong.xclient.window, False, SubstructureNotifyMask | SubstructureRedirectMask, &pong);
          XFlush(d);
        }
        break;
      case ButtonPress:
      case ButtonRelease:
        state_->events.push_back({e.type == ButtonPress ? XInputEvent::press : XInputEvent::release, e.xbutton.button,
                                  e.xbutton.x, e.xbutton.y, e.xbutton.state, 0});
        break;
      case MotionNotify:
        state_->events.push_back({XInputEvent::motion, 0, e.xmotion.x, e.xmotion.y, e.xmotion.state, 0});
        break;
      case KeyPress: {
        // The server's map as it is now, not a cached copy: keys lent for one call change it.
        KeySym sym = NoSymbol;
        int per = 0;
        if (KeySym* syms = XGetKeyboardMapping(d, static_cast<KeyCode>(e.xkey.keycode), 1, &per)) {
          // The keyboard group of the event (a second layout) picks the pair of symbols, as XKB lays
          // groups out in the core map; a key without that group has its first one.
          const int group = static_cast<int>((e.xkey.state >> 13) & 3);
          const int first = group * 2 + 1 < per && syms[group * 2] != NoSymbol ? group * 2 : 0;
          const bool shift = e.xkey.state & ShiftMask;
          const bool shifted = shift && first + 1 < per && syms[first + 1] != NoSymbol;
          sym = syms[shifted ? first + 1 : first];
          // Caps Lock turns the letter's case round.
          if (e.xkey.state & LockMask) {
            KeySym lower = NoSymbol, upper = NoSymbol;
            XConvertCase(sym, &lower, &upper);
            sym = shift ? lower : upper;
          }
          XFree(syms);
        }
        state_->events.push_back({XInputEvent::key, 0, e.xkey.x, e.xkey.y, e.xkey.state, sym});
        if (!(e.xkey.state & ControlMask)) {
          append_keysym(state_->field, sym);
        } else if (sym == 'a' || sym == 'A') {
          // Select all: the field's text becomes the selection.
          state_->selection = state_->field;
          XSetSelectionOwner(d, XA_PRIMARY, window_, CurrentTime);
          XFlush(d);
        }
        break;
      }
      case PropertyNotify: {
        // The requestor took the last piece: the next one follows, an empty one ends the transfer.
        if (e.xproperty.state != PropertyDelete) break;
        auto& transfers = state_->transfers;
        for (auto it = transfers.begin(); it != transfers.end(); ++it) {
          if (it->requestor != e.xproperty.window || it->property != e.xproperty.atom) continue;
          const std::string piece = it->data.substr(it->offset, state_->piece);
          it->offset += piece.size();
          XChangeProperty(d, it->requestor, it->property, it->target, 8, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(piece.data()), static_cast<int>(piece.size()));
          if (piece.empty()) {
            XSelectInput(d, it->requestor, NoEventMask);
            transfers.erase(it);
          }
          XFlush(d);
          break;
        }
        break;
      }
      case SelectionRequest: {
        const XSelectionRequestEvent& r = e.xselectionrequest;
        XSelectionEvent answer{};
        answer.type = SelectionNotify;
        answer.requestor = r.requestor;
        answer.selection = r.selection;
        answer.target = r.target;
        answer.time = r.time;
        answer.property = None;
        if ((r.target == state_->utf8 || r.target == XA_STRING) && state_->selection.size() > state_->piece) {
          // Too large for one piece: announce the size, then send pieces as the requestor takes them.
          long size = static_cast<long>(state_->selection.size());
          XSelectInput(d, r.requestor, PropertyChangeMask);
          XChangeProperty(d, r.requestor, r.property, state_->incr, 32, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(&size), 1);
          state_->transfers.push_back({r.requestor, r.property, r.target, state_->selection, 0});
          answer.property = r.property;
        } else if (r.target == state_->utf8 || r.target == XA_STRING) {
          XChangeProperty(d, r.requestor, r.property, r.target, 8, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(state_->selection.data()),
                          static_cast<int>(state_->selection.size()));
          answer.property = r.property;
        } else if (r.target == state_->targets) {
          Atom list[] = {state_->targets, state_->utf8, XA_STRING};
          XChangeProperty(d, r.requestor, r.property, XA_ATOM, 32, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(list), 3);
          answer.property = r.property;
        }
        XSendEvent(d, r.requestor, False, 0, reinterpret_cast<XEvent*>(&answer));
        XFlush(d);
        break;
      }
      default: break;
    }
  }
}

std::vector<XInputEvent> XTestWindow::events() const {
  std::lock_guard lock(state_->mutex);
  return state_->events;
}

std::string XTestWindow::typed() const {
  std::string out;
  for (const auto& e : events())
    if (e.kind == XInputEvent::key) append_keysym(out, e.keysym);
  return out;
}

void XTestWindow::clear() {
  std::lock_guard lock(state_->mutex);
  state_->events.clear();
  state_->field.clear();
}

bool XTestWindow::wait_for(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

void XTestWindow::take_focus() {
  XSetInputFocus(state_->display, window_, RevertToParent, CurrentTime);
  XSync(state_->display, False);
}

void XTestWindow::own_selection(const std::string& text, std::size_t piece) {
  {
    std::lock_guard lock(state_->mutex);
    state_->selection = text;
    state_->piece = piece;
  }
  XSetSelectionOwner(state_->display, XA_PRIMARY, window_, CurrentTime);
  XSync(state_->display, False);
}

std::string XTestWindow::field() const {
  std::lock_guard lock(state_->mutex);
  return state_->field;
}

void XTestWindow::minimize() {
  XIconifyWindow(state_->display, window_, DefaultScreen(state_->display));
  XSync(state_->display, False);
}

bool XTestWindow::viewable() const {
  XWindowAttributes attrs{};
  return XGetWindowAttributes(state_->display, window_, &attrs) && attrs.map_state == IsViewable;
}

WindowManager::WindowManager(const std::string& display, const std::string& program) {
  ChildSpec spec;
  spec.argv = {program, "--sm-disable"};
  if (program == "metacity") spec.argv.push_back("--no-composite");
  spec.extra_env = {{"DISPLAY", display}};
  spec.input = ChildInput::null;
  auto child = spawn_child(spec);
  if (!child) {
    error_ = "cannot start " + program + ": " + child.error();
    return;
  }
  child_ = std::move(*child);
  // Ready once it has announced itself on the root window.
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) {
    error_ = "cannot open " + display;
    return;
  }
  Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
  bool ready = XTestWindow::wait_for([&] {
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type, &format, &n, &after, &data);
    if (data) XFree(data);
    return n == 1;
  }, std::chrono::seconds(30));
  // A window manager may announce itself before it handles requests, and what reaches it meanwhile waits for the
  // next event: map probe windows until one gets framed.
  if (ready) {
    // Each probe waits longer than the one before: a busy window manager may take a while to frame one.
    auto wait = std::chrono::milliseconds(100);
    ready = XTestWindow::wait_for([&] {
      Window probe = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
      XMapWindow(d, probe);
      XSync(d, False);
      bool framed = XTestWindow::wait_for(
          [&] {
            Window root = 0, parent = 0, *kids = nullptr;
            unsigned int n = 0;
            XQueryTree(d, probe, &root, &parent, &kids, &n);
            if (kids) XFree(kids);
            return parent != root;
          },
          wait);
      wait = std::min(wait * 2, std::chrono::milliseconds(3000));
      XDestroyWindow(d, probe);
      XSync(d, False);
      return framed;
    }, std::chrono::seconds(40));
  }
  XCloseDisplay(d);
  if (!ready) error_ = program + " did not start";
}

WindowManager::~WindowManager() { stop_server_process(child_.process); }

unsigned long active_window(const std::string& display) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return 0;
  Atom type = None;
  int format = 0;
  unsigned long n = 0, after = 0, id = 0;
  unsigned char* data = nullptr;
  XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_ACTIVE_WINDOW", False), 0, 1, False, XA_WINDOW,
                     &type, &format, &n, &after, &data);
  if (data && n == 1) id = *reinterpret_cast<unsigned long*>(data);
  if (data) XFree(data);
  XCloseDisplay(d);
  return id;
}

}  // namespace tolm::test
