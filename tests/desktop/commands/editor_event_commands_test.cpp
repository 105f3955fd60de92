// The editor requests the agent's tools leave, drained through the dispatcher.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>
#include <thread>

#include "../command_harness.hpp"
#include "commands/command_topics.hpp"
#include "test_support.hpp"
#include "tolm/config/config.hpp"
#include "tolm/tools/editor_events.hpp"

using namespace tolm;
using namespace tolm::desktop;
namespace fs = std::filesystem;

namespace {

// The editor-event commands answering through a stand-in window.
struct Caller : tolm::test::WindowCaller {
  // Hands the editor-event command table to the shared caller; the tests in this suite leave the
  // context at its null default.
  explicit Caller(std::shared_ptr<CommandContext> context = nullptr)
      : WindowCaller(editor_event_commands(), std::move(context)) {}
};

using tolm::test::names_in;

TEST(DrainEditorEvents, NoFolderIsNoEvents) {
  Caller system;
  EXPECT_EQ(system.call("drain_editor_events").value(), ordered_json::array());
}

// Besides the emitted event the folder holds files that differ from an event in one respect each,
// so the test fixes what counts as one: a regular file with a lower-case ".json" extension whose
// text parses as JSON. Three of them qualify: the emitted one, array.json and odd_ts.json.
TEST(DrainEditorEvents, TakesEventFilesAndLeavesEverythingElse) {
  const fs::path dir = tolm_events_dir();
  emit_editor_event("open_in_editor", json{{"path", "/p/src/main.rs"}, {"focus", true}});
  fs::create_directories(dir / "folder.json");
  tolm::test::write_all(dir / "notes.txt", "plain text");
  tolm::test::write_all(dir / "array.json", "[1,2]");
  tolm::test::write_all(dir / "odd_ts.json", R"({"payload":{"z":1,"a":2},"ts":5})");
  tolm::test::write_all(dir / "broken.json", "{not json");
  tolm::test::write_all(dir / "SHOUT.JSON", R"({"payload":1,"ts":"x"})");
  tolm::test::write_all(dir / ".json", R"({"payload":1,"ts":"x"})");

  Caller system;
  auto answer = system.call("drain_editor_events");
  ASSERT_TRUE(answer.has_value()) << answer.error();
  std::map<std::string, std::string> by_kind;
  // Keyed by kind because the order of the events in the answer is not what this test fixes.
  for (const auto& event : *answer) by_kind[event["kind"].get<std::string>()] = dump_compact(event);
  ASSERT_EQ(by_kind.size(), 3u) << dump_compact(*answer);
  // The payload was built with path first but arrives as focus, path, since the plain json type
  // sorts its keys. The time is the current clock, so the comparison stops at "20".
  EXPECT_TRUE(by_kind["open_in_editor"].starts_with(
      R"({"kind":"open_in_editor","payload":{"focus":true,"path":"/p/src/main.rs"},"ts":"20)"))
      << by_kind["open_in_editor"];
  // An array is valid JSON, so the file is taken although it has no members: the payload becomes
  // null and the time the empty text.
  EXPECT_EQ(by_kind["array"], R"({"kind":"array","payload":null,"ts":""})");
  // The payload keeps the file's key order; a "ts" that is no text is the empty text.
  EXPECT_EQ(by_kind["odd_ts"], R"({"kind":"odd_ts","payload":{"z":1,"a":2},"ts":""})");

  // ".json" stays because a name that is just a dot and letters has no extension for
  // std::filesystem.
  const std::set<std::string> left = {"folder.json", "notes.txt", "broken.json", "SHOUT.JSON", ".json"};
  EXPECT_EQ(names_in(dir), left);
  // The malformed file stays through every later drain.
  EXPECT_EQ(system.call("drain_editor_events").value(), ordered_json::array());
  EXPECT_EQ(names_in(dir), left);
  EXPECT_EQ(tolm::test::read_all(dir / "broken.json"), "{not json");
}

TEST(DrainEditorEvents, TheTimeStampIsTheWritersAndANewerEventReplacesAnUnreadOne) {
  // Both emits use the same kind and so the same file. With the epoch plus 1 s and plus 2 s as
  // times, the one event left must carry 00:00:02, which also shows that the drain does not stamp
  // its own time.
  emit_editor_event("show_in_explorer", json{{"path", "/old"}}, TimePoint{} + std::chrono::seconds(1));
  emit_editor_event("show_in_explorer", json{{"path", "/new"}}, TimePoint{} + std::chrono::seconds(2));
  Caller system;
  EXPECT_EQ(dump_compact(system.call("drain_editor_events").value()),
            R"([{"kind":"show_in_explorer","payload":{"path":"/new"},"ts":"1970-01-01T00:00:02+00:00"}])");
}

TEST(DrainEditorEvents, AFileLeftAsideByAnInterruptedDrainIsDelivered) {
  const fs::path dir = tolm_events_dir();
  fs::create_directories(dir);
  // The name an event file bears while a drain holds it. Both suffixes have to come off to get the
  // kind: "open_in_editor.json.draining" gives "open_in_editor".
  tolm::test::write_all(dir / "open_in_editor.json.draining", R"({"payload":{"path":"/a"},"ts":"t"})");
  Caller system;
  EXPECT_EQ(dump_compact(system.call("drain_editor_events").value()),
            R"([{"kind":"open_in_editor","payload":{"path":"/a"},"ts":"t"}])");
  EXPECT_TRUE(names_in(dir).empty());
}

TEST(DrainEditorEvents, EventsWrittenWhileDrainsRunAreAllDeliveredOnce) {
  constexpr int kKinds = 120;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < kKinds; ++i) {
      emit_editor_event("kind_" + std::to_string(i), json{{"n", i}});
      emit_editor_event("same", json{{"n", i}});  // only the newest of one kind needs to arrive
    }
    done = true;
  });
  Caller system;
  std::map<std::string, int> delivered;
  // Below the first n, which is 0, so that the strict comparison in the drain accepts it. Being
  // strict, it also fails when the same event arrives twice.
  int last_same = -1;
  auto drain_once = [&] {
    const ordered_json events = system.call("drain_editor_events").value();
    for (const auto& event : events) {
      const auto kind = event["kind"].get<std::string>();
      if (kind == "same") {
        EXPECT_GT(event["payload"]["n"].get<int>(), last_same) << "an older event came after a newer one";
        last_same = event["payload"]["n"].get<int>();
      } else {
        ++delivered[kind];
      }
    }
  };
  while (!done) drain_once();
  writer.join();
  // The flag can turn true after a drain has looked at the folder but before the loop tests it
  // again. This drain, run after the writer has ended, picks up what was written in between.
  drain_once();
  EXPECT_EQ(delivered.size(), static_cast<std::size_t>(kKinds));
  for (const auto& [kind, count] : delivered) EXPECT_EQ(count, 1) << kind;
  EXPECT_EQ(last_same, kKinds - 1);
  EXPECT_TRUE(names_in(tolm_events_dir()).empty());
}

}  // namespace
