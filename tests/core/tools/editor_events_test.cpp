#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "tolm/tools/editor_events.hpp"

using namespace tolm;
namespace fs = std::filesystem;

namespace {

fs::path events_dir() { return test::home() / ".tolm" / "events"; }

std::vector<std::string> event_files() {
  std::vector<std::string> names;
  if (!fs::exists(events_dir())) return names;
  for (const auto& e : fs::directory_iterator(events_dir())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST(EditorEvents, FirstEventCreatesThePrivateFolderAndOneCompactFile) {
  ASSERT_FALSE(fs::exists(test::home() / ".tolm"));
  using namespace std::chrono;
  TimePoint t = sys_days{year{2026} / 3 / 4} + hours{5} + minutes{6} + seconds{7};
  emit_editor_event("open_in_editor", json{{"path", "/p/src/main.rs"}, {"line", 12}}, t);
  EXPECT_EQ(event_files(), std::vector<std::string>{"open_in_editor.json"});
  EXPECT_EQ(test::read_all(events_dir() / "open_in_editor.json"),
            R"({"payload":{"line":12,"path":"/p/src/main.rs"},"ts":"2026-03-04T05:06:07+00:00"})");
  struct stat st{};
  ASSERT_EQ(::stat(events_dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(EditorEvents, LatestEventOfAKindReplacesAnUndrainedOne) {
  emit_editor_event("open_in_editor", json{{"path", "/a"}});
  emit_editor_event("show_in_explorer", json{{"path", "/dir"}});
  emit_editor_event("open_in_editor", json{{"path", "/b"}});
  EXPECT_EQ(event_files(), (std::vector<std::string>{"open_in_editor.json", "show_in_explorer.json"}));
  auto open = json::parse(test::read_all(events_dir() / "open_in_editor.json"));
  EXPECT_EQ(open["payload"]["path"], "/b");
  EXPECT_TRUE(open["ts"].is_string());
}

TEST(EditorEvents, TimestampFractions) {
  using namespace std::chrono;
  const TimePoint second = sys_days{year{2026} / 12 / 31} + hours{23} + minutes{59} + seconds{59};
  struct Case {
    nanoseconds past;
    const char* ts;
  };
  const std::vector<Case> cases = {
      {nanoseconds{0}, "2026-12-31T23:59:59+00:00"},
      {milliseconds{250}, "2026-12-31T23:59:59.250+00:00"},
      {microseconds{12500}, "2026-12-31T23:59:59.012500+00:00"},
      {nanoseconds{1}, "2026-12-31T23:59:59.000000001+00:00"},
  };
  for (const auto& c : cases) {
    auto text = editor_event_text(nullptr, second + duration_cast<system_clock::duration>(c.past));
    EXPECT_EQ(json::parse(text)["ts"], c.ts);
    EXPECT_TRUE(text.starts_with(R"({"payload":null,"ts":)")) << text;
  }
}

TEST(EditorEvents, UnwritableFolderIsSilent) {
  test::write_all(test::home() / ".tolm", "not a folder");
  emit_editor_event("open_in_editor", json{{"path", "/a"}});  // must neither throw nor crash
  EXPECT_TRUE(fs::is_regular_file(test::home() / ".tolm"));
}

TEST(EditorEventPath, ResolvesAgainstTheWorkingDirectory) {
  const fs::path cwd = "/work/project";
  struct Case {
    const char* args;
    std::string expected;  // empty: the failure
  };
  const std::vector<Case> cases = {
      {R"({"path":"/abs/file.txt"})", "/abs/file.txt"},
      {R"({"path":"src/lib.rs"})", "/work/project/src/lib.rs"},
      {R"({"path":"~/notes.md"})", "/work/project/~/notes.md"},
      {R"({"path":"../up/./x"})", "/work/project/../up/./x"},
      {R"({"path":5})", ""},
      {R"({"path":null})", ""},
      {R"({"file":"a"})", ""},
      {R"([])", ""},
  };
  for (const auto& c : cases) {
    auto r = editor_event_path(json::parse(c.args), cwd);
    if (c.expected.empty()) {
      ASSERT_FALSE(r) << c.args;
      EXPECT_EQ(r.error(), "missing required string 'path'");
    } else {
      ASSERT_TRUE(r) << c.args;
      EXPECT_EQ(r->native(), c.expected) << c.args;
    }
  }
}
