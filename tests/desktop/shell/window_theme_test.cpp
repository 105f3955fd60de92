// Both colour themes in the real window: every piece of text shown in the chat, in each Settings tab
// and in the Marketplace reads at WCAG contrast (4.5:1, large text 3:1) against what it is drawn on,
// measured from the page's computed styles.
#include <gtest/gtest.h>

#include "fake_ollama.hpp"
#include "interface_window.hpp"

using namespace tolm;
using namespace tolm::e2e;
using tolm::fakes::FakeOllama;

namespace {

std::string js(const std::string& text) { return dump_compact(json(text)); }

// Answers {checked, failures}: each visible element with text of its own, its colour laid over the
// backgrounds of its ancestors down to the nearest opaque one (a gradient counts with its first and
// with its last colour, the worse of the two), with the opacity of the element and its ancestors
// applied to the text. Disabled controls are exempt, as WCAG exempts inactive parts of the interface.
// Views fade in: the measurement waits until `settled` (the view that was opened) shows at full
// opacity, it and its ancestors, and no finite animation of the page runs any more (endless ones, such
// as a pulsing dot, never end and do not count). Past the limit it measures anyway, so a view that never
// settles fails with the faint texts listed.
constexpr const char* kContrast = R"JS(
  const [scope, settled, done] = arguments;
  const probe = document.createElement('canvas').getContext('2d');
  // Any CSS colour as [r, g, b, a], through the canvas so every notation the engine prints is understood.
  const rgba = (css) => {
    probe.clearRect(0, 0, 1, 1);
    probe.fillStyle = '#000';
    probe.fillStyle = css;
    probe.fillRect(0, 0, 1, 1);
    const [r, g, b, a] = probe.getImageData(0, 0, 1, 1).data;
    return [r, g, b, a / 255];
  };
  const over = (top, bottom) => [0, 1, 2].map((i) => top[i] * top[3] + bottom[i] * (1 - top[3])).concat(1);
  const lum = ([r, g, b]) => {
    const f = (c) => { c /= 255; return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4; };
    return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
  };
  const ratio = (a, b) => { const [x, y] = [lum(a), lum(b)].sort((p, q) => q - p); return (x + 0.05) / (y + 0.05); };
  const COLOUR = /(rgba?\([^)]*\)|#[0-9a-f]{3,8}\b|color\([^)]*\))/gi;
  // The backdrop with every gradient at its first (pick 0) or last (pick 1) colour.
  const backdrop = (el, pick) => {
    const layers = [];
    for (let e = el; e; e = e.parentElement) {
      const style = getComputedStyle(e);
      const stops = style.backgroundImage.includes('gradient') ? style.backgroundImage.match(COLOUR) : null;
      if (stops) layers.push(rgba(pick ? stops[stops.length - 1] : stops[0]));
      const c = rgba(style.backgroundColor);
      if (c[3] > 0) layers.push(c);
      if (c[3] >= 1) break;
    }
    let colour = [255, 255, 255, 1];  // the web view's own canvas under a fully transparent page
    for (let i = layers.length - 1; i >= 0; --i) colour = over(layers[i], colour);
    return colour;
  };
  const opacity = (el) => { let o = 1; for (let e = el; e; e = e.parentElement) o *= Number(getComputedStyle(e).opacity); return o; };
  const measure = () => {
    const root = document.querySelector(scope);
    if (!root) return { checked: 0, failures: ['nothing matches ' + scope] };
    let checked = 0;
    const failures = [];
    for (const el of root.querySelectorAll('*')) {
      const own = [...el.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim() !== '');
      if (!own || el.getClientRects().length === 0 || el.closest('[disabled], [aria-disabled=true]')) continue;
      const style = getComputedStyle(el);
      const alpha = opacity(el);
      if (style.visibility !== 'visible' || alpha < 0.05) continue;
      const size = parseFloat(style.fontSize);
      const large = size >= 24 || (size >= 18.66 && Number(style.fontWeight) >= 700);
      const need = large ? 3 : 4.5;
      const fg = rgba(style.color);
      fg[3] *= alpha;
      ++checked;
      for (const pick of [0, 1]) {
        const bg = backdrop(el, pick);
        const r = ratio(over(fg, bg), bg);
        if (r < need) {
          failures.push(`${r.toFixed(2)} < ${need}: "${el.textContent.trim().slice(0, 40)}" ${style.color}` +
                        ` at opacity ${alpha.toFixed(2)} on rgb(${bg.slice(0, 3).map(Math.round).join(',')})` +
                        ` <${el.tagName.toLowerCase()} class="${el.className}">`);
          break;
        }
      }
    }
    return { checked, failures };
  };
  const running = () => document.getAnimations().filter(
      (a) => (a.playState === 'running' || a.pending) && a.effect?.getComputedTiming().iterations !== Infinity);
  const still = () => {
    const view = document.querySelector(settled);
    return !!view && opacity(view) === 1 && running().length === 0;
  };
  const deadline = Date.now() + 30000;
  const step = () => {
    if (still() || Date.now() > deadline) done(measure());
    else requestAnimationFrame(step);
  };
  step();
)JS";

// Answers how many visible elements with text of their own under `scope` are set in a monospace face
// at 11.5 px or less: the captions the small-print checks are about.
constexpr const char* kSmallMonospace = R"JS(
  const root = document.querySelector(arguments[0]);
  if (!root) return 0;
  return [...root.querySelectorAll('*')].filter((el) => {
    const own = [...el.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim() !== '');
    const style = getComputedStyle(el);
    return own && el.getClientRects().length > 0 && /mono/i.test(style.fontFamily) && parseFloat(style.fontSize) <= 11.5;
  }).length;
)JS";

// Answers the distinct colours of the highlighted tokens in the editor's text.
constexpr const char* kTokenColours = R"JS(
  const spans = document.querySelectorAll('.cm-content .cm-line span');
  return [...new Set([...spans].map((s) => getComputedStyle(s).color))];
)JS";

class WindowTheme : public DrivenWindowTest {
 protected:
  void SetUp() override {
    ollama_.emplace(json{{"models", json::array({"qwen2.5-coder:7b"})},
                         {"after_chat", {{"content", "Here is **the answer**, with `code` and a list:\n\n- one\n- two"}}}});
    ASSERT_TRUE(ollama_->ok());
    ASSERT_NO_FATAL_FAILURE(start_window(ollama_->base_url()));
    project_ = dir_.path() / "theme-project";
    std::filesystem::create_directories(project_);
  }

  void switch_theme(const std::string& to) {
    InterfaceWindow& w = *window_;
    ASSERT_OK(w.click("#titlebar button[aria-label=\"User menu\"]"));
    ASSERT_OK(w.click_text("[role=menuitem]", to == "light" ? "Switch to light" : "Switch to dark"));
    ASSERT_OK(w.wait("return document.documentElement.getAttribute('data-theme') === " + js(to) + ";"));
    // A press outside closes the menu.
    ASSERT_OK(w.click("textarea[aria-label=Message]"));
    ASSERT_OK(w.wait("return !document.querySelector('[role=menuitem]');"));
  }

  // Checks every text under `scope` once the view `settled` shows in full; `where` names the place in the
  // failure message.
  void expect_readable(const std::string& scope, const std::string& settled, const std::string& where) {
    auto r = window_->session().execute_async(kContrast, json::array({scope, settled}));
    ASSERT_TRUE(r) << r.error();
    EXPECT_GT((*r)["checked"].get<int>(), 3) << where << ": too little text found under " << scope;
    std::string listed;
    for (const auto& f : (*r)["failures"]) listed += "\n  " + f.get<std::string>();
    EXPECT_TRUE((*r)["failures"].empty()) << where << ":" << listed;
  }

  void check_every_view(const std::string& theme) {
    InterfaceWindow& w = *window_;
    SCOPED_TRACE(theme + " theme");
    expect_readable("body", "[role=log]", "chat in the " + theme + " theme");

    ASSERT_OK(w.click("#titlebar button[aria-label=Settings]"));
    ASSERT_OK(w.wait("return !!document.querySelector('section[aria-label=Settings] [role=tabpanel]');"));
    auto tabs = w.session().execute("return [...document.querySelectorAll('[role=tab]')].map((t) => t.textContent);");
    ASSERT_TRUE(tabs && tabs->size() >= 3);
    for (const auto& tab : *tabs) {
      const std::string label = tab.get<std::string>();
      ASSERT_OK(w.click_text("[role=tab]", label));
      ASSERT_OK(w.wait("const t = [...document.querySelectorAll('[role=tab]')].find((e) => e.textContent === " +
                         js(label) + "); const p = document.querySelector('[role=tabpanel]');"
                         "return !!p && p.getAttribute('aria-labelledby') === t.id;"));
      expect_readable("body", "[role=tabpanel]", "Settings tab " + label + " in the " + theme + " theme");
    }

    ASSERT_OK(w.click("nav[aria-label=Views] button[aria-label=Marketplace]"));
    ASSERT_OK(w.wait("return !!document.querySelector('section[aria-label=Marketplace]');"));
    expect_readable("body", "section[aria-label=Marketplace]", "Marketplace in the " + theme + " theme");

    ASSERT_OK(w.click("nav[aria-label=Views] button[aria-label=Chat]"));
    ASSERT_OK(w.wait("return !!document.querySelector('textarea[aria-label=Message]');"));
  }

  // Checks the page as expect_readable does, after making sure 11 px monospace captions are among its text.
  void expect_small_monospace_readable(const std::string& settled, const std::string& where) {
    auto n = window_->session().execute(kSmallMonospace, json::array({"body"}));
    ASSERT_TRUE(n) << n.error();
    EXPECT_GT(n->get<int>(), 0) << where << ": no small monospace caption on screen";
    expect_readable("body", settled, where);
  }

  std::optional<FakeOllama> ollama_;
  std::filesystem::path project_;
};

}  // namespace

TEST_F(WindowTheme, TextReadsInBothThemesAcrossChatSettingsAndMarketplace) {
  ASSERT_NO_FATAL_FAILURE(
      open_in_project(project_, "return !!document.querySelector('textarea[aria-label=Message]');"));
  InterfaceWindow& w = *window_;
  // A conversation on screen: a question, an answer with markdown, and the conversation listed.
  ASSERT_OK(w.type("textarea[aria-label=Message]", "Explain the theme\uE007"));
  ASSERT_OK(w.wait("const log = document.querySelector('[role=log]');"
                     "return !!log && log.textContent.includes('the answer') && !log.querySelector('[role=status]');"));
  ASSERT_OK(w.wait("return document.querySelector('nav[aria-label=Conversations]').textContent.includes('Explain the theme');"));

  ASSERT_NO_FATAL_FAILURE(check_every_view("dark"));
  ASSERT_NO_FATAL_FAILURE(switch_theme("light"));
  ASSERT_NO_FATAL_FAILURE(check_every_view("light"));
}

// The light theme's small print: the 11 px monospace captions (an MCP server's command line, the
// Marketplace's package names) and the editor's syntax colours over its lines, the current one included.
TEST_F(WindowTheme, SmallCaptionsAndEditorSyntaxReadInTheLightTheme) {
  tolm::test::write_all(dir_.path() / ".tolm/config.json",
                        dump_compact(json{{"mcp_servers",
                                           {{"files",
                                             {{"command", "sh"},
                                              {"args", {"-c", "cat > /dev/null"}},
                                              {"auto_connect", false}}}}}}));
  // Keywords, a type, a class, definitions, properties, strings, a regular expression with an escape,
  // numbers, booleans, a comment and something invalid.
  tolm::test::write_all(project_ / "tokens.ts",
                        "// A comment line\n"
                        "import { readFile } from \"node:fs\";\n"
                        "type Mode = \"light\" | \"dark\";\n"
                        "export class Palette<T extends Mode> {\n"
                        "  private count: number = 42;\n"
                        "  readonly pattern = /^#[0-9a-f]{6}\\n$/i;\n"
                        "  enabled = true && null === undefined;\n"
                        "  describe(mode: T): string { return `mode ${mode}` + this.count.toFixed(2); }\n"
                        "}\n"
                        "const broken = 0x;\n");
  ASSERT_NO_FATAL_FAILURE(
      open_in_project(project_, "return !!document.querySelector('button[aria-label=\"Show file explorer\"]');"));
  ASSERT_NO_FATAL_FAILURE(switch_theme("light"));
  InterfaceWindow& w = *window_;

  ASSERT_OK(w.click("nav[aria-label=Views] button[aria-label=Marketplace]"));
  ASSERT_OK(w.wait("return !!document.querySelector('section[aria-label=Marketplace] li');"));
  expect_small_monospace_readable("section[aria-label=Marketplace]", "Marketplace captions");

  ASSERT_OK(w.click("#titlebar button[aria-label=Settings]"));
  ASSERT_OK(w.click_text("[role=tab]", "MCP"));
  ASSERT_OK(w.wait("return !!document.querySelector('ul[aria-label=\"MCP servers\"]');"));
  expect_small_monospace_readable("[role=tabpanel]", "MCP server command line");

  ASSERT_OK(w.click("nav[aria-label=Views] button[aria-label=Chat]"));
  ASSERT_OK(w.click("button[aria-label=\"Show file explorer\"]"));
  ASSERT_OK(w.click_text("[role=treeitem]", "tokens.ts"));
  ASSERT_OK(w.wait("const c = document.querySelector('.cm-content'); return !!c && c.textContent.includes('const broken');"));
  // The caret on the class's line puts the current line's tint under a keyword, a class and a type name.
  ASSERT_OK(w.click_text(".cm-content .cm-line", "export class"));
  ASSERT_OK(w.wait("const l = document.querySelector('.cm-activeLine'); return !!l && l.textContent.includes('export class');"));
  // The editor highlights as its parser gets to the text, in idle time: waited for, not sampled.
  const std::string highlighted = "return (() => {" + std::string(kTokenColours) + "})().length >= 6;";
  EXPECT_TRUE(w.wait(highlighted)) << "too few token kinds highlighted: "
                                   << w.session().execute(kTokenColours).value_or(json()).dump();
  expect_readable(".cm-editor", "section[aria-label=\"File explorer\"]", "the light editor");
}

// A configured light theme reaches the page before it loads: the window hands it over, the head's
// blocking script (allowed by the page's policy) is fetched and applies it, and the window behind the
// page is the light surface, so no dark frame shows while the configuration is still on its way.
TEST_F(WindowTheme, AConfiguredLightThemeIsKnownBeforeThePageLoads) {
  tolm::test::write_all(dir_.path() / ".tolm/config.json", dump_compact(json{{"theme", "light"}}));
  ASSERT_TRUE(window_->open());
  auto r = window_->session().execute_async(R"JS(
    const done = arguments[arguments.length - 1];
    const head = [...document.head.querySelectorAll('script')].map((s) => s.getAttribute('src'));
    fetch('/theme-start.js').then((answer) => answer.text()).catch(() => '').then((served) => done({
      handed: window.__TOLM_THEME__,
      first_in_head: head[0] === '/theme-start.js',
      served: served.includes('__TOLM_THEME__'),
      theme: document.documentElement.getAttribute('data-theme'),
      canvas: getComputedStyle(document.documentElement).backgroundColor,
    }));)JS", json::array());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (json{{"handed", "light"}, {"first_in_head", true}, {"served", true}, {"theme", "light"},
                      {"canvas", "rgb(244, 241, 249)"}}));
}
