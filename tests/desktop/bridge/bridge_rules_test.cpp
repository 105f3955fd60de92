#include <gtest/gtest.h>

#include <set>

#include "bridge/bridge_script.hpp"
#include "bridge/framework_commands.hpp"
#include "bridge/interface_files.hpp"
#include "bridge/navigation_policy.hpp"

using namespace tolm;
using namespace tolm::desktop;

TEST(InterfaceFiles, ResolvesWithTheIndexFallback) {
  const std::set<std::string> files = {"/index.html", "/assets/index-a1.js", "/about.html", "/docs/index.html",
                                       "/brand/tolm-mark-transparent.svg"};
  auto exists = [&](const std::string& p) { return files.contains(p); };
  struct Case {
    std::string_view path, file;
  };
  const Case cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/assets/index-a1.js", "/assets/index-a1.js"},
      {"/about", "/about.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"/settings", "/index.html"},
      {"/assets/missing.js", "/index.html"},
      {"assets/index-a1.js", "/assets/index-a1.js"},
      {"/assets/../index.html", "/index.html"},
      {"/../../etc/passwd", "/index.html"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_interface_file(c.path, exists), c.file) << c.path;
  EXPECT_EQ(resolve_interface_file("/x", [](const std::string&) { return false; }), std::nullopt);
}

TEST(InterfaceFiles, GivesContentTypesByExtension) {
  struct Case {
    std::string_view path, type;
  };
  const Case cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/index-x.js", "text/javascript; charset=utf-8"},
      {"/assets/index-x.CSS", "text/css; charset=utf-8"},
      {"/brand/tolm-mark-transparent.svg", "image/svg+xml"},
      {"/a.woff2", "font/woff2"},
      {"/a.wasm", "application/wasm"},
      {"/a.json", "application/json"},
      {"/noext", "application/octet-stream"},
      {"/dir.v2/noext", "application/octet-stream"},
      {"/.hidden", "application/octet-stream"},
      {"/a.unknown", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
}

TEST(NavigationPolicy, KeepsTheWindowOnOurOwnPages) {
  struct Case {
    std::string_view uri, dev;
    Navigation expected;
  };
  const Case cases[] = {
      {"tolm://localhost/index.html", "", Navigation::load},
      {"tolm://localhost/settings?x=1", "", Navigation::load},
      {"https://example.com/", "", Navigation::open_externally},
      {"HTTP://example.com/", "", Navigation::open_externally},
      {"mailto:someone@example.com", "", Navigation::open_externally},
      {"file:///etc/passwd", "", Navigation::refuse},
      {"about:blank", "", Navigation::refuse},
      {"data:text/html,<p>x</p>", "", Navigation::refuse},
      {"javascript:alert(1)", "", Navigation::refuse},
      {"tel:+123", "", Navigation::refuse},
      {"", "", Navigation::refuse},
      // The development server loads only in development runs, and only its own origin.
      {"http://127.0.0.1:7777/", "", Navigation::open_externally},
      {"http://127.0.0.1:7777/", "http://127.0.0.1:7777", Navigation::load},
      {"http://127.0.0.1:7777", "http://127.0.0.1:7777", Navigation::load},
      {"http://127.0.0.1:77770/", "http://127.0.0.1:7777", Navigation::open_externally},
      {"http://127.0.0.1:7777.evil.example/", "http://127.0.0.1:7777", Navigation::open_externally},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_navigation(c.uri, c.dev), c.expected) << c.uri;
}

TEST(FrameworkCommands, GrantsOnlyTheOnesTheInterfaceUses) {
  for (std::string_view name : {"plugin:event|listen", "plugin:event|unlisten", "plugin:dialog|open",
                                "plugin:dialog|message", "plugin:window|start_dragging",
                                "plugin:window|internal_toggle_maximize", "plugin:window|minimize",
                                "plugin:window|close"}) {
    EXPECT_TRUE(granted_framework_command(name).has_value()) << name;
  }
  for (std::string_view name : {"plugin:window|set_focus", "plugin:window|destroy", "plugin:shell|open",
                                "plugin:opener|open_url", "plugin:event|LISTEN", "plugin:event|listen ",
                                "plugin:dialog|save"}) {
    EXPECT_FALSE(granted_framework_command(name).has_value()) << name;
  }
  EXPECT_EQ(not_allowed_text("plugin:window|set_focus"), "Command plugin:window|set_focus not allowed by ACL");
  EXPECT_TRUE(is_framework_command_name("plugin:x"));
  EXPECT_FALSE(is_framework_command_name("get_config"));
}

TEST(FrameworkCommands, ListenersComeAndGoByEventAndId) {
  EventListeners listeners;
  auto a = listeners.listen("tolm://new-chat");
  auto b = listeners.listen("tolm://new-chat");
  auto c = listeners.listen("tolm://install-progress");
  EXPECT_NE(a, b);
  EXPECT_NE(b, c);
  listeners.unlisten("tolm://new-chat", c);  // an id of another event changes nothing
  listeners.unlisten("tolm://new-chat", a);
  EXPECT_TRUE(listeners.has_listeners("tolm://new-chat"));
  listeners.unlisten("tolm://new-chat", b);
  EXPECT_FALSE(listeners.has_listeners("tolm://new-chat"));
  EXPECT_TRUE(listeners.has_listeners("tolm://install-progress"));
  listeners.clear();
  EXPECT_FALSE(listeners.has_listeners("tolm://install-progress"));
  EXPECT_GT(listeners.listen("x"), c);  // ids are never reused within a run
}

TEST(FrameworkCommands, ReadsDialogRequests) {
  auto folder = read_folder_dialog_request(json::parse(R"({"options":{"directory":true,"title":"Open project"}})"));
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->title, "Open project");
  EXPECT_FALSE(read_folder_dialog_request(json::parse(R"({"options":{"directory":false}})")));
  EXPECT_FALSE(read_folder_dialog_request(json::parse(R"({"options":{"directory":true,"multiple":true}})")));
  auto message = read_message_dialog_request(json::parse(R"({"message":"Saved","kind":"warning"})"));
  ASSERT_TRUE(message);
  EXPECT_EQ(message->message, "Saved");
  EXPECT_EQ(message->kind, "warning");
  EXPECT_FALSE(read_message_dialog_request(json::parse(R"({"title":"no message"})")));
}

TEST(BridgeScript, CarriesTheTokenOnceAndNothingElseOfOurs) {
  std::string script = bridge_script("0123abcd");
  EXPECT_NE(script.find("const token = \"0123abcd\";"), std::string::npos);
  EXPECT_EQ(script.find("@TOKEN@"), std::string::npos);
  EXPECT_EQ(script.find("0123abcd", script.find("0123abcd") + 1), std::string::npos);
}
