/*
 * Runs a full desktop for end-to-end tests and drives a WebKitGTK program on it from outside.
 * spawn forks the helpers and Child owns each process; on these stand the X server, the session
 * bus, the keyring daemon and the WebDriver server. The display and the bus must be up before the
 * environment is built, because it carries both their addresses, and the programs of the test then
 * run with it. Page-level work goes through Session, which sends JSON over HTTP to the driver,
 * while the free functions at the end talk to the X server directly to fake the pointer, take
 * pictures and read the clipboard. Failures travel as Result or Status values that carry a
 * message.
 */
#include "e2e.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#undef Status  // Xlib's macro would hide tolm::Status
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "tolm/base/os_error.hpp"

extern char** environ;

namespace tolm::e2e {

namespace {

using namespace std::chrono;

// How long a helper server may take to come up. Generous: on a busy two-core machine Xvfb's keymap
// compile or the driver's start can take many seconds; the waits end as soon as the server answers.
constexpr seconds kStartLimit{60};

// Starts a child in its own process group. `out_fd` becomes its standard output when >= 0;
// `keep_fd` stays open in the child under the same number.
Result<pid_t> spawn(const std::vector<std::string>& argv, const Env& env, int out_fd, int keep_fd) {
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  // These arrays only point into argv and env_strings, so neither may change before execve has
  // used them. execve finds the end of each array by its null pointer.
  std::vector<char*> cargv, cenv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  for (auto& e : env_strings) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  // Every path to try is made here: between fork and exec the child may not allocate, since another
  // thread (a fake server, a reader) may hold the allocator's lock at the moment of the fork.
  std::vector<std::string> candidates;
  // A name with a slash is used as it stands. Any other is looked up along the PATH of the child's
  // environment, not the test's own: "Xvfb" with "/usr/bin:/bin" gives "/usr/bin/Xvfb" and then
  // "/bin/Xvfb".
  if (argv[0].find('/') != std::string::npos) {
    candidates.push_back(argv[0]);
  } else {
    std::string path_list = env.contains("PATH") ? env.at("PATH") : "/usr/bin:/bin";
    std::size_t start = 0;
    // The last entry has no colon after it, so its end is set to the size and start then moves one
    // past that, which stops the loop. For "/usr/bin:/bin", 13 characters long, start goes 0, 9,
    // 14.
    while (start <= path_list.size()) {
      auto end = path_list.find(':', start);
      if (end == std::string::npos) end = path_list.size();
      candidates.push_back(path_list.substr(start, end - start) + "/" + argv[0]);
      start = end + 1;
    }
  }
  // The death signal requested in the child is tied to the thread that forks, so a helper also
  // dies when that thread ends. Start helpers from a thread that outlives their use.
  pid_t pid = fork();
  if (pid < 0) return fail("fork: " + os_error_text(errno));
  if (pid == 0) {
    setpgid(0, 0);
    // A test killed for its time limit takes its display, bus and driver with it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Reading standard input gives end of file at once, so a helper can't take or wait for the
    // test's own input.
    int null_in = open("/dev/null", O_RDONLY);
    dup2(null_in, 0);
    // Without a pipe, the child's output joins the test's standard error and stays out of its
    // standard output.
    dup2(out_fd >= 0 ? out_fd : 2, 1);
    // Descriptors without the close-on-exec flag would otherwise leak into the helper and could
    // hold a pipe open after its owner closed it. null_in and out_fd go too, but their copies at 0
    // and 1 remain. A keep_fd of -1 matches nothing.
    for (int fd = 3; fd < 1024; ++fd) {
      if (fd != keep_fd) close(fd);
    }
    // An ignored signal stays ignored across execve, so the default is put back in case the test
    // process ignores SIGPIPE.
    signal(SIGPIPE, SIG_DFL);
    // execve returns only when it fails, so the loop moves on to the next candidate. If none can
    // be run the child exits with 127, as a shell would; the parent still gets a valid pid and
    // learns of it only through the exit status.
    for (const auto& candidate : candidates) execve(candidate.c_str(), cargv.data(), cenv.data());
    _exit(127);
  }
  // Parent and child both set the group, because either may run first after the fork. Whichever
  // wins, the group exists before anyone sends a signal to -pid.
  setpgid(pid, pid);
  return pid;
}

// Write callback for libcurl, which may call it several times for one answer. Returning any other
// number than the bytes it was given would make libcurl abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

}  // namespace

// Success means only that the fork worked. A program that can't be found shows up later, as status
// 127 from wait() or as end of output in read_line().
Result<Child> Child::start(const std::vector<std::string>& argv, const Env& env, bool capture_stdout) {
  int pipe_fds[2] = {-1, -1};
  if (capture_stdout && pipe2(pipe_fds, O_CLOEXEC) != 0) return fail("pipe: " + os_error_text(errno));
  auto pid = spawn(argv, env, capture_stdout ? pipe_fds[1] : -1, -1);
  // The parent's copy of the write end has to go, or read_line() would never see end of file after
  // the child exits.
  if (capture_stdout) close(pipe_fds[1]);
  if (!pid) {
    if (capture_stdout) close(pipe_fds[0]);
    return fail(pid.error());
  }
  return Child(*pid, capture_stdout ? pipe_fds[0] : -1);
}

// Both numbers are set to -1 in the source, so its destructor neither kills the process nor closes
// the pipe that now belong to this object.
Child::Child(Child&& other) noexcept
    : pid_(other.pid_), out_(other.out_), buffer_(std::move(other.buffer_)), status_(other.status_) {
  other.pid_ = -1;
  other.out_ = -1;
}

Child::~Child() {
  // Once status_ is set the process has been reaped and its number may belong to another one, so
  // no signal may be sent. Otherwise the whole group is killed, and the blocking waitpid keeps the
  // child from staying behind as a zombie.
  if (pid_ > 0 && !status_) {
    kill(-pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  if (out_ >= 0) close(out_);
}

// Gives the next line without its newline. Bytes after it stay in buffer_ for later calls: after
// reading "a\nb" the call returns "a" and keeps "b". An empty result stands for both a timeout and
// the end of output, and a last line that lacks its newline is not returned.
std::optional<std::string> Child::read_line(milliseconds limit) {
  auto deadline = steady_clock::now() + limit;
  for (;;) {
    if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return line;
    }
    if (out_ < 0) return std::nullopt;
    auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd p{out_, POLLIN, 0};
    // A timeout and an interrupted poll both go round again, where the deadline decides.
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char chunk[4096];
    ssize_t n = read(out_, chunk, sizeof chunk);
    // At end of file or on an error the pipe is closed for good. The next turn finds no newline in
    // the buffer and returns empty, and later calls can still drain nothing more than the buffer.
    if (n <= 0) {
      close(out_);
      out_ = -1;
      continue;
    }
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

std::optional<int> Child::wait(milliseconds limit) {
  // waitpid can report a child's end only once, so the answer is kept and later calls repeat it.
  if (status_) return status_;
  auto deadline = steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      // A normal exit keeps its code, and death by a signal becomes 128 plus its number: exit 3
      // gives 3, SIGKILL (9) gives 137.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      kill(-pid_, SIGKILL);  // whatever it left behind in its group
      return status_;
    }
    // The deadline is checked after waitpid, so a limit of 0 still makes one check without
    // sleeping. The start loops use this to ask whether a helper has died.
    if (steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(milliseconds(20));
  }
}

// The server picks a free display number itself and writes it to the descriptor named by
// -displayfd when it is ready. Tests running side by side therefore need not agree on numbers.
Result<Xvfb> Xvfb::start(int width, int height) {
  int fds[2];
  if (pipe(fds) != 0) return fail("pipe: " + os_error_text(errno));
  // Only the read end is closed on exec. The write end must reach Xvfb under the same number that
  // stands in its arguments, which is why spawn gets it as keep_fd.
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  Env env{{"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"}};
  auto pid = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen, "-nolisten", "tcp", "-noreset"},
                   env, -1, fds[1]);
  // With this copy closed, an Xvfb that dies early gives end of file on the pipe, and the loop
  // below stops at once instead of running to its limit.
  close(fds[1]);
  if (!pid) {
    close(fds[0]);
    return fail(pid.error());
  }
  // From here on the Child owns the process, so each early return below also kills the server.
  Child child(*pid, -1);
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  auto deadline = steady_clock::now() + kStartLimit;
  while (steady_clock::now() < deadline) {
    // Reads byte by byte up to the newline: "99\n" becomes the display ":99". The short poll lets
    // the loop look at its deadline.
    if (poll(&p, 1, 100) > 0) {
      char c;
      ssize_t n = read(fds[0], &c, 1);
      if (n <= 0 || c == '\n') break;
      number += c;
    }
  }
  close(fds[0]);
  if (number.empty()) {
    if (auto status = child.wait(milliseconds(0))) return fail("Xvfb ended at start (status " + std::to_string(*status) + ")");
    return fail("Xvfb did not report a display");
  }
  return Xvfb(std::move(child), ":" + number);
}

Result<SessionBus> SessionBus::start(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  auto config = dir / "session-bus.conf";
  {
    FILE* f = std::fopen(config.c_str(), "w");
    if (!f) return fail("cannot write " + config.string());
    std::fprintf(f,
                 "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                 "<busconfig><type>session</type><listen>unix:dir=%s</listen>"
                 "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                 "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n",
                 dir.c_str());
    // The file has to be closed before the daemon starts, since buffered text might otherwise not
    // be on disk when it reads its configuration.
    std::fclose(f);
  }
  Env env{{"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"}};
  // --nofork keeps the daemon as our direct child, so Child can kill and reap it.
  // --print-address=1 sends the address to the captured standard output, where its first line is
  // read.
  auto child = Child::start({"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--print-address=1"}, env,
                            true);
  if (!child) return fail(child.error());
  auto address = child->read_line(kStartLimit);
  if (!address || address->empty()) return fail("dbus-daemon did not report its address");
  return SessionBus(std::move(*child), *address);
}

// Builds the environment from nothing, taking only PATH from the test process. Settings, caches
// and data then land under home, and the user's own desktop neither affects a test nor is changed
// by it.
Env window_env(const std::string& display, const std::filesystem::path& home, const SessionBus& bus) {
  std::filesystem::create_directories(home / "run");
  // The XDG base directory standard asks that the runtime directory be open to its owner only,
  // mode 0700.
  std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all);
  return {
      {"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"},
      {"HOME", home.string()},
      {"XDG_DATA_HOME", (home / ".local/share").string()},
      {"XDG_CACHE_HOME", (home / ".cache").string()},
      {"XDG_CONFIG_HOME", (home / ".config").string()},
      {"XDG_RUNTIME_DIR", (home / "run").string()},
      {"DISPLAY", display},
      {"DBUS_SESSION_BUS_ADDRESS", bus.address()},
      {"GDK_BACKEND", "x11"},
      {"LANG", "C.UTF-8"},
      {"NO_AT_BRIDGE", "1"},
      {"GSETTINGS_BACKEND", "memory"},
      // GTK and WebKitGTK keep allocations until exit by design; leak reports of them say nothing of ours.
      {"ASAN_OPTIONS", "detect_leaks=0:halt_on_error=1:abort_on_error=0"},
      {"UBSAN_OPTIONS", "halt_on_error=1:print_stacktrace=1"},
  };
}

Result<Desktop> Desktop::start(const std::filesystem::path& home) {
  auto xvfb = Xvfb::start();
  if (!xvfb) return fail(xvfb.error());
  // This also creates home itself when it is missing, and the mkfifo below relies on that.
  auto bus = SessionBus::start(home / "bus");
  if (!bus) return fail(bus.error());
  auto fifo = home / "hooks";
  // mkfifo fails if the name exists, so one left by an earlier run in the same home is removed
  // first.
  std::filesystem::remove(fifo);
  if (mkfifo(fifo.c_str(), 0600) != 0) return fail("mkfifo: " + os_error_text(errno));
  Desktop desktop(std::move(*xvfb), std::move(*bus), fifo);
  desktop.env = window_env(desktop.display(), home, desktop.bus_);
  desktop.env["TOLM_TEST_HOOKS"] = fifo.string();
  desktop.env["TOLM_TEST_REPORT"] = (home / "test-report").string();
  // Without this, report() could return the text of an earlier run.
  std::filesystem::remove(home / "test-report");
  return desktop;
}

// Returns the whole report as it is on disk. A file that doesn't exist yet gives an empty string,
// the same as an empty file.
std::string Desktop::report() const {
  const auto it = env.find("TOLM_TEST_REPORT");
  if (it == env.end()) return {};
  std::ifstream in(it->second, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Sends one line and returns without blocking. It gives false when nobody reads the FIFO or when
// the line doesn't fit into it whole.
bool Desktop::hook(const std::string& line) const {
  // The program holds the FIFO open for reading, so a non-blocking open only succeeds once it runs.
  int fd = open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  std::string text = line + "\n";
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

// Probes the FIFO by opening and closing it without writing, until a reader is there. A limit of 0
// returns false without a single try.
bool Desktop::wait_for_hooks(milliseconds limit) const {
  auto deadline = steady_clock::now() + limit;
  while (steady_clock::now() < deadline) {
    int fd = open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      close(fd);
      return true;
    }
    std::this_thread::sleep_for(milliseconds(50));
  }
  return false;
}

Status Desktop::start_keyring() {
  // --unlock reads the password from standard input and creates the default collection.
  auto daemon = Child::start({"sh", "-c",
                              "printf tolm-test-keyring | exec gnome-keyring-daemon --foreground --unlock "
                              "--components=secrets >/dev/null 2>&1"},
                             env);
  // The child is the shell, whose pipeline ends when the daemon does. That is why wait() on it
  // below tells that the daemon has gone.
  if (!daemon) return fail(daemon.error());
  keyring_.emplace(std::move(*daemon));
  auto deadline = steady_clock::now() + kStartLimit;
  while (steady_clock::now() < deadline) {
    // Each turn asks the bus, through a new dbus-send, whether the secrets name has an owner yet.
    // A dbus-send that fails prints no "boolean true" and so counts as not yet.
    auto ask = Child::start({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                             "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                             "string:org.freedesktop.secrets"},
                            env, true);
    if (!ask) return fail(ask.error());
    std::string out;
    while (auto line = ask->read_line(seconds(10))) out += *line;
    (void)ask->wait(seconds(10));
    if (out.find("boolean true") != std::string::npos) return {};
    if (keyring_->wait(milliseconds(0))) return fail("gnome-keyring-daemon ended at start");
    std::this_thread::sleep_for(milliseconds(100));
  }
  return fail("no Secret Service on the session bus after 60 s");
}

// Port 0 makes the kernel choose, and getsockname tells which one it took. The socket is closed
// before returning, so the number is not reserved and should be used soon. A return of 0 means
// failure.
int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  int port = 0;
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  if (fd >= 0) close(fd);
  return port;
}

// Only transport errors and unreadable JSON fail here. An HTTP error status still returns its
// parsed body, which value_of then turns into a failure. libcurl takes a limit of 0 as no limit at
// all.
Result<json> http_json(const char* method, const std::string& url, const json* body, milliseconds limit) {
  CURL* curl = curl_easy_init();
  if (!curl) return fail("curl_easy_init failed");
  std::string response;
  // libcurl doesn't copy the data given as CURLOPT_POSTFIELDS, so payload must live until the
  // transfer is over.
  std::string payload = body ? dump_compact(*body) : std::string();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
  // Keeps libcurl from using signals for its timeouts, which would be unsound in a process with
  // several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response);
  // Setting the fields is what makes libcurl send a body; the custom request only replaces the
  // method's name. Without a body, DELETE goes out like a GET under another name.
  if (body) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, payload.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(payload.size()));
  }
  CURLcode code = curl_easy_perform(curl);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (code != CURLE_OK) return fail(std::string("http: ") + curl_easy_strerror(code));
  return parse_json(response);
}

Result<WebDriver> WebDriver::start(const Env& env) {
  int port = free_port();
  if (port == 0) return fail("no free port");
  auto child = Child::start({"WebKitWebDriver", "--port=" + std::to_string(port)}, env);
  if (!child) return fail(child.error());
  std::string base = "http://127.0.0.1:" + std::to_string(port);
  auto deadline = steady_clock::now() + kStartLimit;
  while (steady_clock::now() < deadline) {
    // Until the server listens the connection is refused, which just means another turn. The limit
    // of 2 s per request lets the loop notice a dead child or the deadline even if the server
    // hangs.
    auto status = http_json("GET", base + "/status", nullptr, seconds(2));
    if (status && status->contains("value")) return WebDriver(std::move(*child), base);
    if (child->wait(milliseconds(0))) return fail("WebKitWebDriver ended at start");
    std::this_thread::sleep_for(milliseconds(50));
  }
  return fail("WebKitWebDriver did not answer");
}

namespace {

// Unwraps a WebDriver answer, whose payload sits under "value". {"value": null} succeeds with
// null, while {"value": {"error": "no such element", "message": "x"}} fails with "no such element:
// x". A script that returns an object with an "error" key is taken for a failure as well.
Result<json> value_of(Result<json> answer) {
  if (!answer) return answer;
  if (!answer->is_object() || !answer->contains("value")) return fail("no value in " + dump_compact(*answer));
  json value = (*answer)["value"];
  if (value.is_object() && value.contains("error")) {
    return fail(value["error"].get<std::string>() + ": " + value.value("message", std::string()));
  }
  return value;
}

}  // namespace

// The driver launches the program while it answers this request, so limit has to cover the
// program's start as well.
Result<Session> Session::create(const WebDriver& driver, const std::filesystem::path& binary, milliseconds limit) {
  json body = {{"capabilities",
                {{"alwaysMatch", {{"webkitgtk:browserOptions", {{"binary", binary.string()}, {"args", json::array()}}}}}}}};
  auto value = value_of(http_json("POST", driver.base_url() + "/session", &body, limit));
  if (!value) return fail(value.error());
  return Session(driver.base_url(), (*value)["sessionId"].get<std::string>());
}

// A destructor can't report an error, so a test that cares about the result calls close() itself.
// That empties id_, and nothing is sent a second time.
Session::~Session() {
  if (!id_.empty()) (void)close();
}

// The path is what follows the session's id: "/url" for session "ab" goes to "/session/ab/url" on
// the driver.
Result<json> Session::command(const char* method, const std::string& path, const json* body) {
  return value_of(http_json(method, base_ + "/session/" + id_ + path, body));
}

Result<std::string> Session::url() {
  auto v = command("GET", "/url", nullptr);
  if (!v) return fail(v.error());
  return v->get<std::string>();
}

Status Session::navigate(const std::string& url) {
  json body = {{"url", url}};
  auto v = command("POST", "/url", &body);
  if (!v) return fail(v.error());
  return {};
}

// By the WebDriver standard the script is the body of a function: it needs a return to give a
// value, and finds args, a JSON array, in its arguments.
Result<json> Session::execute(const std::string& script, const json& args) {
  json body = {{"script", script}, {"args", args}};
  return command("POST", "/execute/sync", &body);
}

// Here the driver adds a callback as the script's last argument, and the answer is what the script
// passes to it rather than what it returns.
Result<json> Session::execute_async(const std::string& script, const json& args) {
  json body = {{"script", script}, {"args", args}};
  return command("POST", "/execute/async", &body);
}

Status Session::click(const std::string& css) {
  json find = {{"using", "css selector"}, {"value", css}};
  auto element = command("POST", "/element", &find);
  if (!element) return fail(element.error());
  if (!element->is_object() || element->empty()) return fail("no element " + css);
  // An element reference is an object with one member, whose key is a fixed identifier in the
  // standard. Taking the first member's value spares spelling out that key.
  std::string id = element->begin().value().get<std::string>();
  // The standard wants a JSON object as the body of a POST, even for a command without parameters.
  json none = json::object();
  auto clicked = command("POST", "/element/" + id + "/click", &none);
  if (!clicked) return fail(clicked.error());
  return {};
}

// Finds the element as click() does, then sends the text as key presses. Nothing is cleared first,
// so what the field already holds stays.
Status Session::type(const std::string& css, const std::string& text) {
  json find = {{"using", "css selector"}, {"value", css}};
  auto element = command("POST", "/element", &find);
  if (!element) return fail(element.error());
  if (!element->is_object() || element->empty()) return fail("no element " + css);
  std::string id = element->begin().value().get<std::string>();
  json keys = {{"text", text}};
  auto typed = command("POST", "/element/" + id + "/value", &keys);
  if (!typed) return fail(typed.error());
  return {};
}

// Runs the script at least once, then every 50 ms or so until its answer counts as true. A script
// counting list items that answers 0, 0, 3 ends with 3. The time is checked only between tries, so
// a slow command can exceed the limit.
Result<json> Session::wait_for(const std::string& script, milliseconds limit, const json& args) {
  auto deadline = steady_clock::now() + limit;
  Result<json> last = fail("not run");
  do {
    last = execute(script, args);
    // null, false, 0 and "" mean not yet, but an empty array or object ends the wait. A script
    // error is tried again too, and the last one appears in the timeout message.
    if (last && !last->is_null() && *last != false && *last != 0 && *last != "") return last;
    std::this_thread::sleep_for(milliseconds(50));
  } while (steady_clock::now() < deadline);
  return fail("timed out waiting; last answer: " + (last ? dump_compact(*last) : last.error()));
}

Status Session::set_window_size(int width, int height) {
  json body = {{"width", width}, {"height", height}};
  auto v = command("POST", "/window/rect", &body);
  if (!v) return fail(v.error());
  return {};
}

Status Session::close() {
  // The id is taken out before the request, so a second call or the destructor does nothing even
  // when the DELETE fails. This is also why the request is built here: command() would read the
  // emptied id_.
  std::string id = std::move(id_);
  id_.clear();
  if (id.empty()) return {};
  auto v = value_of(http_json("DELETE", base_ + "/session/" + id, nullptr, seconds(20)));
  if (!v) return fail(v.error());
  return {};
}

Result<Screen> grab_screen(const std::string& display) {
  Display* dpy = XOpenDisplay(display.c_str());
  if (!dpy) return fail("cannot open display " + display);
  Window root = DefaultRootWindow(dpy);
  XWindowAttributes attrs;
  XGetWindowAttributes(dpy, root, &attrs);
  // The picture of the root window includes the windows shown on top of it.
  XImage* image = XGetImage(dpy, root, 0, 0, static_cast<unsigned>(attrs.width), static_cast<unsigned>(attrs.height),
                            AllPlanes, ZPixmap);
  if (!image) {
    XCloseDisplay(dpy);
    return fail("XGetImage failed");
  }
  Screen screen;
  screen.width = attrs.width;
  screen.height = attrs.height;
  // Three bytes for each pixel, row by row. At a width of 800, pixel (2, 1) starts at (1 * 800 +
  // 2) * 3 = 2406.
  screen.rgb.resize(static_cast<std::size_t>(screen.width * screen.height * 3));
  for (int y = 0; y < screen.height; ++y) {
    for (int x = 0; x < screen.width; ++x) {
      unsigned long p = XGetPixel(image, x, y);
      auto i = static_cast<std::size_t>((y * screen.width + x) * 3);
      // Each mask picks out one colour and its count of trailing zeros shifts it down: with a red
      // mask of 0xff0000 the shift is 16, and pixel 0x123456 gives 0x12. The masks must not be 0,
      // for which __builtin_ctzl is undefined.
      screen.rgb[i] = static_cast<std::uint8_t>((p & image->red_mask) >> __builtin_ctzl(image->red_mask));
      screen.rgb[i + 1] = static_cast<std::uint8_t>((p & image->green_mask) >> __builtin_ctzl(image->green_mask));
      screen.rgb[i + 2] = static_cast<std::uint8_t>((p & image->blue_mask) >> __builtin_ctzl(image->blue_mask));
    }
  }
  XDestroyImage(image);
  XCloseDisplay(dpy);
  return screen;
}

namespace {

// Runs f on a connection of its own and closes it afterwards. The result tells only whether the
// display and XTest were there; what f returns is dropped.
template <class F>
Status with_display(const std::string& display, F&& f) {
  Display* dpy = XOpenDisplay(display.c_str());
  if (!dpy) return fail("cannot open display " + display);
  int event, error, major, minor;
  if (!XTestQueryExtension(dpy, &event, &error, &major, &minor)) {
    XCloseDisplay(dpy);
    return fail("no XTest on " + display);
  }
  f(dpy);
  // Waits until the server has handled all that f sent before the connection goes away.
  XSync(dpy, False);
  XCloseDisplay(dpy);
  return {};
}

// The sync comes first so that the events have reached the server before the sleep begins.
// Otherwise they could sit in Xlib's buffer and arrive together, without the gap.
void pause_ms(Display* dpy, int ms) {
  XSync(dpy, False);
  std::this_thread::sleep_for(milliseconds(ms));
}

}  // namespace

Status pointer_drag(const std::string& display, int from_x, int from_y, int to_x, int to_y) {
  return with_display(display, [&](Display* dpy) {
    XTestFakeMotionEvent(dpy, -1, from_x, from_y, CurrentTime);
    pause_ms(dpy, 100);
    XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
    pause_ms(dpy, 200);
    constexpr int kSteps = 10;
    for (int i = 1; i <= kSteps; ++i) {
      // Multiplying before dividing makes the last step land exactly on the target. From 100 to
      // 205 the first step is 100 + 105 * 1 / 10 = 110 and the tenth is 205, where dividing first
      // would stop at 200.
      XTestFakeMotionEvent(dpy, -1, from_x + (to_x - from_x) * i / kSteps, from_y + (to_y - from_y) * i / kSteps,
                           CurrentTime);
      pause_ms(dpy, 30);
    }
    pause_ms(dpy, 100);
    XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
    pause_ms(dpy, 100);
  });
}

// Counts the root's direct children that are viewable and larger than one pixel each way. Windows
// with override_redirect, such as menus and tooltips, are left out.
Result<int> shown_windows(const std::string& display) {
  int shown = 0;
  TOLM_TRY(with_display(display, [&](Display* dpy) {
    // A window may go between the listing and the question about it: that error is no failure.
    auto before = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &count)) count = 0;
    for (unsigned int i = 0; i < count; ++i) {
      XWindowAttributes a;
      // GTK keeps small helper windows of its own; a window of one pixel is none of the user's.
      if (XGetWindowAttributes(dpy, children[i], &a) != 0 && a.map_state == IsViewable && !a.override_redirect &&
          a.width > 1 && a.height > 1) {
        ++shown;
      }
    }
    if (children) XFree(children);
    // Brings in any late error while the quiet handler is still set. The handler holds for the
    // whole process, so the old one must be put back, and Xlib's default one would end the
    // program.
    XSync(dpy, False);
    XSetErrorHandler(before);
  }));
  return shown;
}

// Presses follow each other after about 20 + 60 = 80 ms, so clicks = 2 can pass for a double
// click.
Status pointer_click(const std::string& display, int x, int y, int clicks) {
  return with_display(display, [&](Display* dpy) {
    XTestFakeMotionEvent(dpy, -1, x, y, CurrentTime);
    pause_ms(dpy, 100);
    for (int i = 0; i < clicks; ++i) {
      XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
      pause_ms(dpy, 20);
      XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
      pause_ms(dpy, 60);
    }
  });
}

Result<std::string> read_clipboard(const std::string& display, const std::string& target, milliseconds limit) {
  Display* dpy = XOpenDisplay(display.c_str());
  if (!dpy) return fail("cannot open display " + display);
  // This window is never shown. It exists to hold the property the owner writes to and to receive
  // the notice that it is done.
  Window me = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
  Atom clipboard = XInternAtom(dpy, "CLIPBOARD", False);
  Atom wanted = XInternAtom(dpy, target.c_str(), False);
  Atom property = XInternAtom(dpy, "TOLM_CLIPBOARD", False);
  XConvertSelection(dpy, clipboard, wanted, property, me, CurrentTime);
  XFlush(dpy);
  Result<std::string> out = fail("no answer from the clipboard's owner");
  auto deadline = steady_clock::now() + limit;
  while (steady_clock::now() < deadline) {
    // XNextEvent blocks when nothing is queued, so it is called only after XPending has seen an
    // event. That keeps the deadline in force when the owner never answers.
    if (!XPending(dpy)) {
      std::this_thread::sleep_for(milliseconds(20));
      continue;
    }
    XEvent event;
    XNextEvent(dpy, &event);
    if (event.type != SelectionNotify) continue;
    // No property means that the owner refused this target, or that the clipboard has no owner at
    // all.
    if (event.xselection.property == None) {
      out = fail("the clipboard cannot give " + target);
      break;
    }
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    // Small selections come in one piece; a test asks for nothing large enough to need INCR.
    XGetWindowProperty(dpy, me, property, 0, 1 << 24, True, AnyPropertyType, &type, &format, &items, &after, &data);
    std::string text;
    // The answer to TARGETS is a list of atoms, which Xlib hands over as an array of Atom. It
    // becomes one name per line.
    if (data && wanted == XInternAtom(dpy, "TARGETS", False)) {
      auto* atoms = reinterpret_cast<Atom*>(data);
      for (unsigned long i = 0; i < items; ++i) {
        char* name = XGetAtomName(dpy, atoms[i]);
        if (name) text += std::string(name) + "\n";
        XFree(name);
      }
    } else if (data) {
      // items counts units of format bits, not bytes: "hello" at format 8 is 5 units of 1 byte.
      text.assign(reinterpret_cast<char*>(data), items * static_cast<unsigned long>(format / 8));
    }
    if (data) XFree(data);
    out = text;
    break;
  }
  XDestroyWindow(dpy, me);
  XCloseDisplay(dpy);
  return out;
}

// Gives the smallest box around all pixels of exactly this colour, connected or not. Pixels at
// (10, 5) and (14, 8) give x 10, y 5, width 5, height 4; the + 1 is there because both edges
// belong to the box.
Box find_colour(const Screen& screen, std::uint32_t rgb) {
  int min_x = screen.width, min_y = screen.height, max_x = -1, max_y = -1;
  for (int y = 0; y < screen.height; ++y) {
    for (int x = 0; x < screen.width; ++x) {
      if (screen.at(x, y) != rgb) continue;
      min_x = std::min(min_x, x), max_x = std::max(max_x, x);
      min_y = std::min(min_y, y), max_y = std::max(max_y, y);
    }
  }
  // max_x still at its start value of -1 means that no pixel matched.
  if (max_x < 0) return {};
  return {min_x, min_y, max_x - min_x + 1, max_y - min_y + 1};
}

}  // namespace tolm::e2e
