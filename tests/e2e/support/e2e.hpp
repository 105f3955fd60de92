#pragma once
// Driving the real tolm-desktop window: a private Xvfb display, child processes with a chosen
// environment, WebKitWebDriver with a plain W3C WebDriver client, and a grab of the screen's pixels.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tolm/base/json.hpp"
#include "tolm/base/result.hpp"

namespace tolm::e2e {

// The window program of this build tree.
inline std::filesystem::path desktop_program() {
  const char* dir = std::getenv("TOLM_BINARY_DIR");
  return std::filesystem::path(dir ? dir : ".") / "desktop" / "tolm-desktop";
}

using Env = std::map<std::string, std::string>;

// A child process in its own process group; killed (the whole group) and reaped when destroyed.
class Child {
 public:
  // Starts argv[0] (searched on PATH) with exactly `env`. With `capture_stdout`, its standard output
  // is readable through read_line(); otherwise it goes to this process's standard error.
  static Result<Child> start(const std::vector<std::string>& argv, const Env& env, bool capture_stdout = false);
  Child(Child&& other) noexcept;
  Child& operator=(Child&&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }
  // One line of standard output without its line break; nullopt at end of output or time-out.
  std::optional<std::string> read_line(std::chrono::milliseconds limit);
  // The exit code (128 + signal for a signal); nullopt when it has not ended within `limit`.
  std::optional<int> wait(std::chrono::milliseconds limit);

 private:
  friend class Xvfb;
  Child(pid_t pid, int out) : pid_(pid), out_(out) {}
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
  std::optional<int> status_;
};

// An Xvfb server on a display number it picks itself.
class Xvfb {
 public:
  static Result<Xvfb> start(int width = 1600, int height = 1000);
  const std::string& display() const { return display_; }

 private:
  Xvfb(Child child, std::string display) : child_(std::move(child)), display_(std::move(display)) {}
  Child child_;
  std::string display_;
};

// A private D-Bus session bus without activatable services, so nothing the program does on the bus
// (status-bar item, accessibility) starts processes that outlive the test.
class SessionBus {
 public:
  static Result<SessionBus> start(const std::filesystem::path& dir);
  const std::string& address() const { return address_; }

 private:
  SessionBus(Child child, std::string address) : child_(std::move(child)), address_(std::move(address)) {}
  Child child_;
  std::string address_;
};

// The environment for running tolm-desktop under `display` with its own HOME and data folders and
// the given session bus.
Env window_env(const std::string& display, const std::filesystem::path& home, const SessionBus& bus);

// Everything a test needs around one tolm-desktop run: a display, a session bus, a folder for HOME
// and the test-hook FIFO (see desktop/src/shell/test_hooks.cpp). `env` is ready for the program or
// for WebKitWebDriver; add TOLM_AUTOMATION=1 to it for driven runs.
class Desktop {
 public:
  static Result<Desktop> start(const std::filesystem::path& home);
  const std::string& display() const { return xvfb_.display(); }
  Env env;
  // Writes one hook line; false when the program has not opened the FIFO (yet).
  bool hook(const std::string& line) const;
  // Waits until the program has set itself up and opened the FIFO.
  bool wait_for_hooks(std::chrono::milliseconds limit) const;
  // What the program reported to the test so far (TOLM_TEST_REPORT), one line each.
  std::string report() const;
  // Starts gnome-keyring on this desktop's session bus with an unlocked default collection, and
  // waits until it serves the Secret Service.
  Status start_keyring();

 private:
  Desktop(Xvfb xvfb, SessionBus bus, std::filesystem::path fifo)
      : xvfb_(std::move(xvfb)), bus_(std::move(bus)), fifo_(std::move(fifo)) {}
  Xvfb xvfb_;
  SessionBus bus_;
  std::filesystem::path fifo_;
  std::optional<Child> keyring_;
};

// A free loopback TCP port (best effort: free when asked).
int free_port();

// WebKitWebDriver on a free port; sessions start the given program with the driver's environment.
class WebDriver {
 public:
  static Result<WebDriver> start(const Env& env);
  const std::string& base_url() const { return base_; }

 private:
  WebDriver(Child child, std::string base) : child_(std::move(child)), base_(std::move(base)) {}
  Child child_;
  std::string base_;
};

// One W3C WebDriver session.
class Session {
 public:
  static Result<Session> create(const WebDriver& driver, const std::filesystem::path& binary,
                                std::chrono::milliseconds limit = std::chrono::seconds(60));
  Session(Session&& other) noexcept : base_(std::move(other.base_)), id_(std::move(other.id_)) { other.id_.clear(); }
  Session& operator=(Session&&) = delete;
  ~Session();

  Result<std::string> url();
  Status navigate(const std::string& url);
  // The script's return value (the body of a function; arguments in `arguments`).
  Result<json> execute(const std::string& script, const json& args = json::array());
  // The value passed to the callback that is the last element of `arguments`.
  Result<json> execute_async(const std::string& script, const json& args = json::array());
  // Clicks the first element that matches the CSS selector, as the user would.
  Status click(const std::string& css);
  // Types `text` into the first element that matches the CSS selector, key by key ("\uE007" is Enter).
  Status type(const std::string& css, const std::string& text);
  // Runs `script` until it returns a truthy value, and answers it; failure when `limit` passes first.
  Result<json> wait_for(const std::string& script, std::chrono::milliseconds limit, const json& args = json::array());
  // Asks for the window's outer size in CSS pixels (W3C "Set Window Rect"); the page takes it a moment later.
  Status set_window_size(int width, int height);
  // Ends the session (the driver closes the program).
  Status close();

 private:
  Session(std::string base, std::string id) : base_(std::move(base)), id_(std::move(id)) {}
  Result<json> command(const char* method, const std::string& path, const json* body);
  std::string base_;
  std::string id_;
};

// Plain HTTP with a JSON body; the parsed answer.
Result<json> http_json(const char* method, const std::string& url, const json* body,
                       std::chrono::milliseconds limit = std::chrono::seconds(60));

// RGB pixels of the whole screen of `display`.
struct Screen {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;  // 3 bytes per pixel, rows top to bottom
  std::uint32_t at(int x, int y) const {
    auto i = static_cast<std::size_t>((y * width + x) * 3);
    return (std::uint32_t{rgb[i]} << 16) | (std::uint32_t{rgb[i + 1]} << 8) | rgb[i + 2];
  }
};
Result<Screen> grab_screen(const std::string& display);

// Real pointer input through XTest: press the main button at `from`, move to `to` in steps, release.
// `clicks` > 1 presses and releases that many times at `from` first (a double click with 2).
Status pointer_drag(const std::string& display, int from_x, int from_y, int to_x, int to_y);
Status pointer_click(const std::string& display, int x, int y, int clicks = 1);

// How many top-level windows are shown on `display` now (a dialog opening adds one).
Result<int> shown_windows(const std::string& display);

// The content of the CLIPBOARD selection of `display` converted to `target` (a type such as "image/png",
// or "TARGETS" for the list of types, one per line); failure when nobody owns it or it cannot convert.
Result<std::string> read_clipboard(const std::string& display, const std::string& target,
                                   std::chrono::milliseconds limit = std::chrono::seconds(20));

// The bounding box of the pixels of one colour (0xRRGGBB); width 0 when there are none.
struct Box {
  int x = 0, y = 0, width = 0, height = 0;
};
Box find_colour(const Screen& screen, std::uint32_t rgb);

}  // namespace tolm::e2e
