#pragma once
// A small X client for desktop tests: one top-level window that records the input it receives, acts
// as a one-line text field (typed characters collect; Control+A selects them all, which makes the
// window own PRIMARY with them) and can own the PRIMARY selection; plus a real window manager
// (openbox or metacity) on a test display.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tolm/common/child_process.hpp"

namespace tolm::test {

// Modifier bits of an event's state, as the X protocol defines them.
inline constexpr unsigned int kShiftMask = 1u << 0;
inline constexpr unsigned int kControlMask = 1u << 2;
inline constexpr unsigned int kButton1Mask = 1u << 8;

struct XInputEvent {
  enum Kind { press, release, motion, key } kind;
  unsigned int button = 0;  // press, release
  int x = 0, y = 0;         // in the window
  unsigned int state = 0;   // modifier mask at the event
  unsigned long keysym = 0; // key
};

class XTestWindow {
 public:
  XTestWindow(const std::string& display, const std::string& title, const std::string& wm_class, int x, int y,
              int width, int height);
  ~XTestWindow();
  XTestWindow(const XTestWindow&) = delete;
  XTestWindow& operator=(const XTestWindow&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  unsigned long id() const { return window_; }

  std::vector<XInputEvent> events() const;
  // The characters of the key presses so far, as UTF-8.
  std::string typed() const;
  // Forgets the events so far and empties the text field.
  void clear();
  // Polls pred every 10 ms until it holds or the limit passes.
  static bool wait_for(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(30));

  // Takes the input focus directly (no window manager needed).
  void take_focus();
  // Owns PRIMARY with this text and answers requests for it as UTF8_STRING or STRING. A text longer
  // than one piece goes in pieces of that size (the INCR protocol), as toolkits send large ones.
  void own_selection(const std::string& text, std::size_t piece = 4000);
  // The text field's characters so far, as UTF-8 (control keys are not added).
  std::string field() const;
  // Asks the window manager to minimise the window (ICCCM WM_CHANGE_STATE).
  void minimize();
  // Whether the window is mapped on the screen now.
  bool viewable() const;

 private:
  void run();
  struct State;
  std::unique_ptr<State> state_;
  unsigned long window_ = 0;
  std::string error_;
  std::thread thread_;
};

// A window manager on the display (openbox or metacity), started and stopped with the object.
class WindowManager {
 public:
  explicit WindowManager(const std::string& display, const std::string& program = "openbox");
  ~WindowManager();
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

 private:
  SpawnedChild child_;
  std::string error_;
};

// The window _NET_ACTIVE_WINDOW names on the display's root, or 0.
unsigned long active_window(const std::string& display);

}  // namespace tolm::test
