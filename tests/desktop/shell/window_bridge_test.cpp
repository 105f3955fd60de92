// The real tolm-desktop window under a private Xvfb, driven through WebKitWebDriver; one program serves
// the whole suite. The window program is built with the sanitizers like everything else and runs with
// leak detection off (GTK and WebKitGTK keep allocations until exit by design).
#include <gtest/gtest.h>

#include <httplib.h>

#include <atomic>
#include <set>
#include <sstream>
#include <thread>

#include "e2e.hpp"
#include "fake_server.hpp"
#include "test_support.hpp"

using namespace std::chrono_literals;
using namespace tolm;
using namespace tolm::e2e;

namespace {


// The default application for web and mail addresses, as the desktop knows it: it writes each
// address it is given to the file "opened".
void install_fake_opener(const std::filesystem::path& home) {
  auto apps = home / ".local/share/applications";
  std::filesystem::create_directories(apps);
  std::filesystem::create_directories(home / ".config");
  tolm::test::write_all(apps / "tolm-test-opener.desktop",
                        "[Desktop Entry]\nType=Application\nName=Opener\nExec=sh -c 'echo \"$1\" >> " +
                            (home / "opened").string() +
                            "' sh %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;\n");
  tolm::test::write_all(home / ".config/mimeapps.list",
                        "[Default Applications]\nx-scheme-handler/http=tolm-test-opener.desktop\n"
                        "x-scheme-handler/https=tolm-test-opener.desktop\nx-scheme-handler/mailto=tolm-test-opener.desktop\n");
}

// One Xvfb, driver and program for the suite; each test starts from a fresh load of the page.
class WindowTest : public ::testing::Test {
 protected:
  struct Shared {
    tolm::test::TempDir dir;
    std::optional<Desktop> desktop;
    std::optional<WebDriver> driver;
    std::optional<Session> session;
    std::string failure;
  };
  static inline Shared* shared_ = nullptr;

  static void SetUpTestSuite() {
    shared_ = new Shared;
    auto desktop = Desktop::start(shared_->dir.path());
    if (!desktop) return void(shared_->failure = desktop.error());
    shared_->desktop.emplace(std::move(*desktop));
    shared_->desktop->env["TOLM_AUTOMATION"] = "1";
    install_fake_opener(shared_->dir.path());
    auto d = WebDriver::start(shared_->desktop->env);
    if (!d) return void(shared_->failure = d.error());
    shared_->driver.emplace(std::move(*d));
    auto s = Session::create(*shared_->driver, desktop_program());
    if (!s) return void(shared_->failure = s.error());
    shared_->session.emplace(std::move(*s));
  }
  static void TearDownTestSuite() {
    delete shared_;
    shared_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(shared_->failure.empty()) << shared_->failure;
    session_ = &*shared_->session;
    desktop_ = &*shared_->desktop;
    ASSERT_TRUE(session_->navigate("tolm://localhost/index.html"));
    auto ready = session_->wait_for("return document.readyState === 'complete' && typeof window.__TOLM__ === 'object'", 60s);
    ASSERT_TRUE(ready && *ready == true) << (ready ? dump_compact(*ready) : ready.error());
  }

  // Calls a command from the page: "ok:<json>" or "err:<text>".
  std::string invoke(const std::string& name, const json& args) {
    auto r = session_->execute_async(
        "const done = arguments[2];"
        "window.__TOLM__.invoke(arguments[0], arguments[1])"
        "  .then((v) => done('ok:' + JSON.stringify(v)), (e) => done('err:' + (typeof e === 'string' ? e : 'not a text: ' + e)));",
        json::array({name, args}));
    return r ? r->get<std::string>() : "driver: " + r.error();
  }

  Session* session_ = nullptr;
  Desktop* desktop_ = nullptr;
  void hook(const std::string& line) { ASSERT_TRUE(desktop_->hook(line)) << line; }
};

}  // namespace

TEST_F(WindowTest, LoadsTheInterfaceFromItsOwnScheme) {
  auto url = session_->url();
  ASSERT_TRUE(url);
  EXPECT_EQ(*url, "tolm://localhost/index.html");
  auto title = session_->execute("return document.title;");
  ASSERT_TRUE(title);
  EXPECT_EQ(*title, "Tolm");
}

TEST_F(WindowTest, AnswersCallsFromThePageWithTheBridgeTexts) {
  struct Case {
    std::string name;
    json args;
    std::string answer;
  };
  const Case cases[] = {
      {"nope", json::object(), "err:Command nope not found"},
      {"Get_Config", json::object(), "err:Command Get_Config not found"},
      {"plugin:window|set_focus", json::object(), "err:Command plugin:window|set_focus not allowed by ACL"},
      {"plugin:window|destroy", json::object(), "err:Command plugin:window|destroy not allowed by ACL"},
      {"set_active_model", json::object(),
       "err:invalid args `model` for command `set_active_model`: command set_active_model missing required key model"},
      {"read_project_file", {{"path", 5}},
       "err:invalid args `path` for command `read_project_file`: invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(invoke(c.name, c.args), c.answer) << c.name;
}

TEST_F(WindowTest, NewChatFromTheStatusMenuReachesListenersWithANullPayload) {
  auto listening = session_->execute_async(
      "const done = arguments[0]; window.__got = [];"
      "window.__TOLM__.listen('tolm://new-chat', (e) => window.__got.push([e.event, e.payload]))"
      "  .then((unlisten) => { window.__unlisten = unlisten; done(true); }, (e) => done('err:' + e));");
  ASSERT_TRUE(listening && *listening == true) << (listening ? dump_compact(*listening) : listening.error());
  hook("menu new_chat");
  auto got = session_->wait_for("return window.__got.length > 0 && window.__got;", 10s);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, json::parse(R"([["tolm://new-chat", null]])"));

  // After unlistening, nothing more arrives: a second listener, added afterwards, is the sentinel that
  // the event has been delivered to whoever still listens.
  auto sentinel = session_->execute_async(
      "const done = arguments[0]; window.__unlisten(); window.__got = []; window.__sentinel = 0;"
      "window.__TOLM__.listen('tolm://new-chat', () => { window.__sentinel += 1; })"
      "  .then(() => done(true), (e) => done('err:' + e));");
  ASSERT_TRUE(sentinel && *sentinel == true) << (sentinel ? dump_compact(*sentinel) : sentinel.error());
  hook("menu new_chat");
  hook("menu show");
  ASSERT_TRUE(session_->wait_for("return window.__sentinel > 0;", 10s));
  auto after = session_->execute("return window.__got.length;");
  ASSERT_TRUE(after);
  EXPECT_EQ(*after, 0);
}

TEST_F(WindowTest, ServesFilesWithTheirTypesAndFallsBackToIndex) {
  auto r = session_->execute_async(R"JS(
    const done = arguments[0];
    (async () => {
      const get = async (p) => { const res = await fetch(p); return [res.status, res.headers.get('content-type'), await res.text()]; };
      const index = await get('/index.html');
      const out = { index: index[1] };
      for (const p of ['/', '/no/such/path', '/settings', '/assets/missing.js']) {
        const [status, type, text] = await get(p);
        out[p] = status === 200 && type === index[1] && text === index[2];
      }
      const scripts = [...document.querySelectorAll('script[src]')].map((s) => s.getAttribute('src'));
      const styles = [...document.querySelectorAll('link[rel=stylesheet]')].map((s) => s.getAttribute('href'));
      out.script = scripts.length ? (await get(scripts[0]))[1] : 'text/javascript; charset=utf-8';
      out.style = styles.length ? (await get(styles[0]))[1] : 'text/css; charset=utf-8';
      return out;
    })().then(done, (e) => done('err:' + e));
  )JS");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, json::parse(R"({"index":"text/html; charset=utf-8","/":true,"/no/such/path":true,"/settings":true,
    "/assets/missing.js":true,"script":"text/javascript; charset=utf-8","style":"text/css; charset=utf-8"})"));
}

TEST_F(WindowTest, NavigationsAwayFromTheInterfaceAreRefused) {
  ASSERT_TRUE(session_->execute("window.__marker = 42; return true;"));
  // What a file dropped on the view or a script would ask for; none of it may replace our page.
  const std::vector<std::string> uris = {"file:///etc/hostname", "about:blank", "data:text/html,<p>x</p>",
                                         "ftp://example.invalid/"};
  auto refused = [&](const std::string& uri) {
    return desktop_->report().find("navigation refused " + uri + "\n") != std::string::npos;
  };
  for (const auto& uri : uris) hook("load " + uri);
  // The hooks' loads must be over before the next driver call: a driver call that sees a navigation
  // start waits for its end, which a refused navigation never reaches.
  ASSERT_TRUE(tolm::test::wait_until([&] { return std::all_of(uris.begin(), uris.end(), refused); }, 60s))
      << desktop_->report();
  // Later than the driver's call: the driver would otherwise wait for a navigation that never comes.
  ASSERT_TRUE(session_->execute("setTimeout(() => { location.href = 'https://example.invalid/'; }, 0); return true;"));
  ASSERT_TRUE(tolm::test::wait_until([&] { return refused("https://example.invalid/"); }, 60s)) << desktop_->report();
  auto url = session_->url();
  ASSERT_TRUE(url);
  EXPECT_EQ(*url, "tolm://localhost/index.html");
  auto marker = session_->execute("return window.__marker;");
  ASSERT_TRUE(marker);
  EXPECT_EQ(*marker, 42);
}

TEST_F(WindowTest, BridgeReachesOnlyTheTopFrame) {
  auto r = session_->execute_async(R"JS(
    const done = arguments[0];
    const frame = document.createElement('iframe');
    frame.src = '/index.html';
    frame.onload = () => {
      const w = frame.contentWindow;
      const tolm = typeof w.__TOLM__;
      // A frame posting to the handler directly is refused: it has no token.
      w.webkit.messageHandlers.tolm.postMessage(JSON.stringify({ cmd: 'nope', args: '{}' }))
        .then((reply) => done([tolm, JSON.parse(reply)]), (e) => done([tolm, 'rejected ' + e]));
    };
    document.body.appendChild(frame);
  )JS");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, json::parse(R"(["undefined", {"err":"call refused: not from the interface page"}])"));
}

// A script element someone adds to the page, remote or inline, neither loads nor runs, and the page
// reaches no remote server: the policy on the interface's responses allows its own scheme only.
TEST_F(WindowTest, ForeignScriptsAreNeitherFetchedNorRun) {
  httplib::Server server;
  std::atomic<int> requests{0};
  server.Get(".*", [&](const httplib::Request&, httplib::Response& res) {
    ++requests;
    res.set_content("window.__foreign = 1;", "text/javascript");
  });
  fakes::ServingThread serving;
  int port = serving.start(server);
  ASSERT_GT(port, 0);
  const std::string base = "http://127.0.0.1:" + std::to_string(port);

  auto r = session_->execute_async(R"JS(
    const base = arguments[0], done = arguments[1];
    const seen = [];
    document.addEventListener('securitypolicyviolation', (e) => {
      seen.push(e.effectiveDirective);
      if (seen.length === 4) done(seen.sort());
    });
    const remote = document.createElement('script');
    remote.src = base + '/remote.js';
    document.head.appendChild(remote);
    const inline = document.createElement('script');
    inline.textContent = 'window.__inline = 1;';
    document.head.appendChild(inline);
    fetch(base + '/fetched').catch(() => {});
    new Image().src = base + '/image.png';
  )JS", json::array({base}));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, json::parse(R"(["connect-src", "img-src", "script-src-elem", "script-src-elem"])"));
  auto globals = session_->execute("return [typeof window.__foreign, typeof window.__inline, typeof window.__TOLM__];");
  ASSERT_TRUE(globals) << globals.error();
  EXPECT_EQ(*globals, json::parse(R"(["undefined", "undefined", "object"])"));
  serving.stop();
  EXPECT_EQ(requests.load(), 0);
}

TEST_F(WindowTest, ThePagePaintsTheWholeWindowWithoutATitleBar) {
  ASSERT_TRUE(session_->execute(
      "document.documentElement.style.background = 'rgb(255, 0, 255)';"
      "document.body.style.visibility = 'hidden'; return true;"));
  // Look at the screen itself: the page's colour must cover exactly the window's 1200 x 800 content.
  int min_x = 0, min_y = 0, max_x = -1, max_y = -1;
  long count = 0;
  std::optional<Screen> screen;
  for (int attempt = 0; attempt < 100 && count < 1200L * 800L; ++attempt) {
    std::this_thread::sleep_for(100ms);
    auto grabbed = grab_screen(desktop_->display());
    ASSERT_TRUE(grabbed) << grabbed.error();
    screen.emplace(std::move(*grabbed));
    min_x = screen->width, min_y = screen->height, max_x = -1, max_y = -1, count = 0;
    for (int y = 0; y < screen->height; ++y) {
      for (int x = 0; x < screen->width; ++x) {
        if (screen->at(x, y) != 0xFF00FF) continue;
        ++count;
        min_x = std::min(min_x, x), max_x = std::max(max_x, x);
        min_y = std::min(min_y, y), max_y = std::max(max_y, y);
      }
    }
  }
  EXPECT_EQ(count, 1200L * 800L);
  EXPECT_EQ(max_x - min_x + 1, 1200);
  EXPECT_EQ(max_y - min_y + 1, 800);
  // Between the window's top edge and the page there is only the thin frame, no title bar (the
  // theme's title bar would take 30 px and more).
  const int mid_x = (min_x + max_x) / 2;
  const std::uint32_t bare = screen->at(screen->width - 1, screen->height - 1);  // no window there
  int top = min_y;
  while (top > 0 && screen->at(mid_x, top - 1) != bare) --top;
  EXPECT_LE(min_y - top, 8) << "the window's top edge at " << top << ", the page at " << min_y;
}


TEST_F(WindowTest, AnswersTheNativeDialogsWhenTheUserClosesThem) {
  auto folder = tolm::test::home() / "project";
  std::filesystem::create_directories(folder);
  // A call that waits for the user: started here, answered after the hook closes the dialog.
  auto start = [&](const std::string& name, const json& args) {
    auto r = session_->execute(
        "window.__answer = undefined;"
        "window.__TOLM__.invoke(arguments[0], arguments[1])"
        "  .then((v) => { window.__answer = 'ok:' + JSON.stringify(v); }, (e) => { window.__answer = 'err:' + e; });"
        "return true;",
        json::array({name, args}));
    ASSERT_TRUE(r) << r.error();
  };
  auto answer = [&] {
    auto r = session_->wait_for("return window.__answer;", 10s);
    return r ? r->get<std::string>() : r.error();
  };
  struct Case {
    std::string name;
    json args;
    std::string hook, answer;
  };
  const Case cases[] = {
      {"plugin:dialog|open", {{"options", {{"directory", true}, {"title", "Open project"}}}}, "dialog cancel", "ok:null"},
      {"plugin:dialog|open", {{"options", {{"directory", true}}}}, "dialog accept " + folder.string(),
       "ok:" + dump_compact(json(folder.string()))},
      {"plugin:dialog|message", {{"message", "Saved"}, {"kind", "info"}}, "dialog accept", "ok:true"},
  };
  const auto shown = shown_windows(desktop_->display());
  ASSERT_TRUE(shown) << shown.error();
  for (const auto& c : cases) {
    start(c.name, c.args);
    // The dialog opens beside the window; until it is answered, so is the call not.
    ASSERT_TRUE(tolm::test::wait_until([&] { return shown_windows(desktop_->display()) == *shown + 1; }, 60s)) << c.name;
    auto pending = session_->execute("return window.__answer === undefined;");
    ASSERT_TRUE(pending);
    EXPECT_EQ(*pending, true) << c.name;
    hook(c.hook);
    EXPECT_EQ(answer(), c.answer) << c.name << " " << c.hook;
    ASSERT_TRUE(tolm::test::wait_until([&] { return shown_windows(desktop_->display()) == *shown; }, 60s)) << c.name;
  }
  EXPECT_EQ(invoke("plugin:dialog|open", {{"options", {{"directory", false}}}}), "err:only folders can be picked");
}

TEST_F(WindowTest, ThePagesAlertIsTheNativeMessageDialog) {
  const auto shown = shown_windows(desktop_->display());
  ASSERT_TRUE(shown) << shown.error();
  ASSERT_TRUE(session_->execute("window.__after = false; setTimeout(() => { alert('Hello'); window.__after = true; }, 0); return true;"));
  // No driver call while the alert is open: the driver would see and dismiss an alert of its own. The X
  // server tells when the dialog is there and when it has gone.
  ASSERT_TRUE(tolm::test::wait_until([&] { return shown_windows(desktop_->display()) == *shown + 1; }, 60s));
  hook("dialog accept");
  ASSERT_TRUE(tolm::test::wait_until([&] { return shown_windows(desktop_->display()) == *shown; }, 60s));
  // The alert returns once the dialog is answered.
  auto after = session_->wait_for("return window.__after;", 60s);
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(*after, true);
}

TEST_F(WindowTest, LinksTheUserFollowsOpenInTheDefaultApplication) {
  auto opened = shared_->dir.path() / "opened";
  std::filesystem::remove(opened);
  ASSERT_TRUE(session_->execute(R"JS(
    for (const [id, href, target] of [['web', 'https://example.invalid/page', ''], ['mail', 'mailto:a@example.invalid', ''],
                                      ['blank', 'http://example.invalid/new', '_blank'], ['file', 'file:///etc/hostname', ''],
                                      ['last', 'https://example.invalid/last', '']]) {
      const a = document.createElement('a');
      a.id = id; a.href = href; a.textContent = id; a.target = target;
      a.style.cssText = 'display:block;position:relative;z-index:10;visibility:visible';
      document.body.style.visibility = 'visible';
      document.body.appendChild(a);
    }
    return true;)JS"));
  for (const char* id : {"#web", "#mail", "#blank", "#file"}) ASSERT_TRUE(session_->click(id)) << id;
  // A script cannot send the user anywhere.
  ASSERT_TRUE(session_->execute("window.open('https://example.invalid/popup'); return true;"));
  // A last link the user follows is the sentinel: once it and the three before it are opened, so would
  // the popup have been.
  ASSERT_TRUE(session_->click("#last"));
  tolm::test::wait_until([&] {
    std::string lines = tolm::test::read_all(opened);
    return lines.find("https://example.invalid/last\n") != std::string::npos && std::count(lines.begin(), lines.end(), '\n') >= 4;
  }, 60s);
  std::multiset<std::string> got;
  std::istringstream in(tolm::test::read_all(opened));
  for (std::string line; std::getline(in, line);) got.insert(line);
  EXPECT_EQ(got, (std::multiset<std::string>{"https://example.invalid/page", "mailto:a@example.invalid",
                                              "http://example.invalid/new", "https://example.invalid/last"}));
  auto url = session_->url();
  ASSERT_TRUE(url);
  EXPECT_EQ(*url, "tolm://localhost/index.html");
}

TEST_F(WindowTest, DragRegionsMoveTheWindowAndTheirClickablesDoNot) {
  // A magenta drag region along the top with a button in it; the rest of the page stays dark.
  ASSERT_TRUE(session_->execute(R"JS(
    document.body.style.visibility = 'hidden';
    const bar = document.createElement('div');
    bar.setAttribute('data-tolm-drag-region', 'deep');
    bar.style.cssText = 'position:fixed;left:0;top:0;width:100%;height:60px;background:rgb(255,0,255);visibility:visible;z-index:50';
    const button = document.createElement('button');
    button.style.cssText = 'position:absolute;right:0;top:0;width:100px;height:60px;background:rgb(0,255,0);border:0';
    bar.appendChild(button);
    document.documentElement.appendChild(bar);
    return true;)JS"));
  auto where = [&]() -> Box {
    for (int i = 0; i < 50; ++i) {
      std::this_thread::sleep_for(100ms);
      auto screen = grab_screen(desktop_->display());
      if (!screen) continue;
      Box box = find_colour(*screen, 0xFF00FF);
      if (box.width > 0) return box;
    }
    return {};
  };
  Box before = where();
  ASSERT_EQ(before.width, 1200 - 100);  // the button covers the bar's right end
  ASSERT_EQ(before.height, 60);
  // Pressing the button and moving does not drag.
  ASSERT_TRUE(pointer_drag(desktop_->display(), before.x + before.width + 50, before.y + 30,
                           before.x + before.width + 150, before.y + 130));
  // Pressing the free bar and moving moves the window with the pointer, by exactly this drag: had the
  // press on the button moved it too, the window would end further off.
  ASSERT_TRUE(pointer_drag(desktop_->display(), before.x + 300, before.y + 30, before.x + 400, before.y + 130));
  Box moved;
  tolm::test::wait_until([&] {
    moved = where();
    return moved.x == before.x + 100 && moved.y == before.y + 100;
  }, 60s);
  EXPECT_EQ(moved.x, before.x + 100);
  EXPECT_EQ(moved.y, before.y + 100);
}

TEST_F(WindowTest, EventsFromAWorkerReachTheListenersInOrder) {
  auto listening = session_->execute_async(
      "const done = arguments[0]; window.__lines = [];"
      "window.__TOLM__.listen('tolm://install-progress', (e) => window.__lines.push(e.payload))"
      "  .then(() => done(true), (e) => done('err:' + e));");
  ASSERT_TRUE(listening && *listening == true);
  hook("progress sdxl");
  auto lines = session_->wait_for("return window.__lines.length >= 3 && window.__lines;", 10s);
  ASSERT_TRUE(lines) << lines.error();
  EXPECT_EQ(*lines, json::parse(R"(["sdxl 1/3", "sdxl 2/3", "sdxl 3/3"])"));
}

namespace {

// A 3 x 2 PNG: a red, a green and a blue column.
constexpr std::string_view kPng{
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x03\x00\x00\x00\x02\x08\x02\x00\x00"
    "\x00\x12\x16\xf1\x4d\x00\x00\x00\x10\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf\xc0\xc0\x00\xc1\x70\x16\x00\x3b\xd8\x05"
    "\xfb\xde\x10\x37\x65\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
    73};

std::uint32_t le32(const std::string& b, std::size_t at) {
  return std::uint32_t(std::uint8_t(b[at])) | std::uint32_t(std::uint8_t(b[at + 1])) << 8 |
         std::uint32_t(std::uint8_t(b[at + 2])) << 16 | std::uint32_t(std::uint8_t(b[at + 3])) << 24;
}

// The pixels of an uncompressed BMP as 0xRRGGBB, rows top to bottom.
std::vector<std::uint32_t> bmp_pixels(const std::string& bmp, int& width, int& height) {
  std::vector<std::uint32_t> out;
  if (bmp.size() < 54 || bmp.substr(0, 2) != "BM") return out;
  std::uint32_t offset = le32(bmp, 10);
  width = static_cast<int>(le32(bmp, 18));
  auto raw_height = static_cast<std::int32_t>(le32(bmp, 22));
  height = std::abs(raw_height);
  int bytes = (std::uint8_t(bmp[28]) | std::uint8_t(bmp[29]) << 8) / 8;
  std::size_t stride = (static_cast<std::size_t>(width * bytes) + 3) / 4 * 4;
  for (int y = 0; y < height; ++y) {
    int row = raw_height > 0 ? height - 1 - y : y;
    for (int x = 0; x < width; ++x) {
      std::size_t at = offset + static_cast<std::size_t>(row) * stride + static_cast<std::size_t>(x * bytes);
      if (at + 2 >= bmp.size()) return {};
      out.push_back(std::uint32_t(std::uint8_t(bmp[at + 2])) << 16 | std::uint32_t(std::uint8_t(bmp[at + 1])) << 8 |
                    std::uint8_t(bmp[at]));
    }
  }
  return out;
}

}  // namespace

TEST_F(WindowTest, CopiesAnImageToTheSystemClipboard) {
  auto png = shared_->dir.path() / "three.png";
  tolm::test::write_all(png, std::string(kPng));
  ASSERT_EQ(invoke("copy_image_to_clipboard", {{"path", png.string()}}), "ok:null");
  // Another X client asks the clipboard's owner for the image, as a paste would.
  auto targets = read_clipboard(desktop_->display(), "TARGETS");
  ASSERT_TRUE(targets) << targets.error();
  EXPECT_NE(targets->find("image/png\n"), std::string::npos) << *targets;
  auto bmp = read_clipboard(desktop_->display(), "image/bmp");
  ASSERT_TRUE(bmp) << bmp.error();
  int width = 0, height = 0;
  auto pixels = bmp_pixels(*bmp, width, height);
  EXPECT_EQ(width, 3);
  EXPECT_EQ(height, 2);
  EXPECT_EQ(pixels, (std::vector<std::uint32_t>{0xFF0000, 0x00FF00, 0x0000FF, 0xFF0000, 0x00FF00, 0x0000FF}));

  // What is no image leaves the clipboard as it was.
  auto text = shared_->dir.path() / "notes.png";
  tolm::test::write_all(text, "just some words\n");
  EXPECT_TRUE(invoke("copy_image_to_clipboard", {{"path", text.string()}}).starts_with("err:Failed to decode image: "));
  auto still = read_clipboard(desktop_->display(), "image/bmp");
  ASSERT_TRUE(still) << still.error();
  // Each paste converts anew, and the converter leaves its row padding as it finds it: the pixels count.
  int still_width = 0, still_height = 0;
  EXPECT_EQ(bmp_pixels(*still, still_width, still_height), pixels);
  EXPECT_EQ(still_width, width);
  EXPECT_EQ(still_height, height);
}
