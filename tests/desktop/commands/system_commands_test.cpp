// Editor events, images and the desktop settings, through the dispatcher with a stand-in window.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "../command_harness.hpp"
#include "commands/register_commands.hpp"
#include "test_support.hpp"
#include "tolm/common/child_process.hpp"
#include "tolm/common/hash.hpp"
#include "tolm/config/config.hpp"
#include "tolm/tools/editor_events.hpp"

using namespace tolm;
using namespace tolm::desktop;
using tolm::test::BareContext;
using tolm::test::CommandHarness;
using tolm::test::FakeWindowContext;
namespace fs = std::filesystem;

namespace {

// The first 16 bytes are given with their length because they contain NULs. It is a PNG signature
// with the start of its header and no decodable picture, which is enough where files are
// recognised by their first bytes or copied.
const std::string kPngBytes = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + "rest-of-a-png";

// Joins the system commands with a window that the test can steer and inspect. Each object has its
// own registry and window, so choices and records do not carry over from one to the next.
struct System {
  std::shared_ptr<CommandRegistry> registry = std::make_shared<CommandRegistry>();
  std::shared_ptr<FakeWindowContext> window = std::make_shared<FakeWindowContext>();
  std::unique_ptr<CommandHarness> caller;
  // Without a context the fake window is used. When another one is passed, the window member still
  // exists but is not connected to the commands. The commands are registered before the harness
  // receives the registry.
  explicit System(std::shared_ptr<CommandContext> context = nullptr) {
    register_system_commands(*registry);
    caller = std::make_unique<CommandHarness>(registry, context ? context : window);
  }
  Result<ordered_json> call(std::string_view name, const ordered_json& args = ordered_json::object()) {
    return caller->call(name, args);
  }
};

// A set makes the comparison independent of the order in which the directory is read.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// Nothing has been emitted yet, so the missing folder must read as an empty list and not as an
// error.
TEST(DrainEditorEvents, NoFolderIsNoEvents) {
  System system;
  EXPECT_EQ(system.call("drain_editor_events").value(), ordered_json::array());
}

// The kind of an event is its file name without ".json". Files that are taken disappear from the
// folder, and what remains afterwards is compared by name, so a wrongly removed file shows as well
// as a forgotten one.
TEST(DrainEditorEvents, TakesEventFilesAndLeavesEverythingElse) {
  const fs::path dir = tolm_events_dir();
  emit_editor_event("open_in_editor", json{{"path", "/p/src/main.rs"}, {"focus", true}});
  // The name fits but it is a folder, so it has to stay.
  fs::create_directories(dir / "folder.json");
  tolm::test::write_all(dir / "notes.txt", "plain text");
  // Valid JSON that is not an object still counts as an event: it is delivered with a null payload
  // and an empty time, and its file is removed.
  tolm::test::write_all(dir / "array.json", "[1,2]");
  tolm::test::write_all(dir / "odd_ts.json", R"({"payload":{"z":1,"a":2},"ts":5})");
  tolm::test::write_all(dir / "broken.json", "{not json");
  // The ending is matched by case, so this one is left alone, and ".json" on the next line is left
  // too, having no name before the ending.
  tolm::test::write_all(dir / "SHOUT.JSON", R"({"payload":1,"ts":"x"})");
  tolm::test::write_all(dir / ".json", R"({"payload":1,"ts":"x"})");

  System system;
  auto answer = system.call("drain_editor_events");
  ASSERT_TRUE(answer.has_value()) << answer.error();
  std::map<std::string, std::string> by_kind;
  // Keyed by kind because the order of the events is not what this test checks. Two events of one
  // kind would fall together here, which the size check then reports if a kind is missing.
  for (const auto& event : *answer) by_kind[event["kind"].get<std::string>()] = dump_compact(event);
  ASSERT_EQ(by_kind.size(), 3u) << dump_compact(*answer);
  // The payload was built as json, which sorts its keys, so "focus" comes before "path" although
  // it was written second. The time is the current one, so just its first two digits are compared.
  EXPECT_TRUE(by_kind["open_in_editor"].starts_with(
      R"({"kind":"open_in_editor","payload":{"focus":true,"path":"/p/src/main.rs"},"ts":"20)"))
      << by_kind["open_in_editor"];
  EXPECT_EQ(by_kind["array"], R"({"kind":"array","payload":null,"ts":""})");
  // The payload keeps the file's key order; a "ts" that is no text is the empty text.
  EXPECT_EQ(by_kind["odd_ts"], R"({"kind":"odd_ts","payload":{"z":1,"a":2},"ts":""})");

  // broken.json stays because it cannot be parsed; the others were not candidates.
  const std::set<std::string> left = {"folder.json", "notes.txt", "broken.json", "SHOUT.JSON", ".json"};
  EXPECT_EQ(names_in(dir), left);
  // The malformed file stays through every later drain.
  EXPECT_EQ(system.call("drain_editor_events").value(), ordered_json::array());
  EXPECT_EQ(names_in(dir), left);
  EXPECT_EQ(tolm::test::read_all(dir / "broken.json"), "{not json");
}

TEST(DrainEditorEvents, TheTimeStampIsTheWritersAndANewerEventReplacesAnUnreadOne) {
  // Both events have the same kind and so share one file; the second write replaces the first. The
  // explicit times, one and two seconds after the epoch, show that the time comes from the writer
  // and not from the drain.
  emit_editor_event("show_in_explorer", json{{"path", "/old"}}, TimePoint{} + std::chrono::seconds(1));
  emit_editor_event("show_in_explorer", json{{"path", "/new"}}, TimePoint{} + std::chrono::seconds(2));
  System system;
  EXPECT_EQ(dump_compact(system.call("drain_editor_events").value()),
            R"([{"kind":"show_in_explorer","payload":{"path":"/new"},"ts":"1970-01-01T00:00:02+00:00"}])");
}

TEST(DrainEditorEvents, AFileLeftAsideByAnInterruptedDrainIsDelivered) {
  const fs::path dir = tolm_events_dir();
  fs::create_directories(dir);
  // A drain first sets a file aside under this ending. If it stops there, the next drain has to
  // pick the file up and drop both endings to get the kind, open_in_editor.
  tolm::test::write_all(dir / "open_in_editor.json.draining", R"({"payload":{"path":"/a"},"ts":"t"})");
  System system;
  EXPECT_EQ(dump_compact(system.call("drain_editor_events").value()),
            R"([{"kind":"open_in_editor","payload":{"path":"/a"},"ts":"t"}])");
  // The recovered file is removed too, otherwise it would be delivered again on every drain.
  EXPECT_TRUE(names_in(dir).empty());
}

// A writer thread emits 120 distinct kinds and, in between, one kind again and again. Distinct
// kinds must arrive exactly once; of the repeated one, older events may be lost, but the order
// must hold and the last must arrive.
TEST(DrainEditorEvents, EventsWrittenWhileDrainsRunAreAllDeliveredOnce) {
  constexpr int kKinds = 120;
  // Atomic because the writer sets it while this thread polls it.
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < kKinds; ++i) {
      emit_editor_event("kind_" + std::to_string(i), json{{"n", i}});
      emit_editor_event("same", json{{"n", i}});  // only the newest of one kind needs to arrive
    }
    done = true;
  });
  System system;
  std::map<std::string, int> delivered;
  // Starts below the first number, 0, so that the first event also passes the greater-than check.
  int last_same = -1;
  auto drain_once = [&] {
    const ordered_json events = system.call("drain_editor_events").value();
    for (const auto& event : events) {
      const auto kind = event["kind"].get<std::string>();
      if (kind == "same") {
        // Strictly greater covers two faults at once: an event delivered twice and an older one
        // delivered after a newer one.
        EXPECT_GT(event["payload"]["n"].get<int>(), last_same) << "an older event came after a newer one";
        last_same = event["payload"]["n"].get<int>();
      } else {
        ++delivered[kind];
      }
    }
  };
  while (!done) drain_once();
  // The loop may end with events written after its last drain began. Joining first and draining
  // once more collects them.
  writer.join();
  drain_once();
  EXPECT_EQ(delivered.size(), static_cast<std::size_t>(kKinds));
  for (const auto& [kind, count] : delivered) EXPECT_EQ(count, 1) << kind;
  // The last number written is 119; being replaced is allowed for every earlier one.
  EXPECT_EQ(last_same, kKinds - 1);
  // Nothing may be left over, neither an event file nor one set aside by a drain.
  EXPECT_TRUE(names_in(tolm_events_dir()).empty());
}

// A known extension decides, whatever its case. With no extension or an unknown one the first
// bytes do: "wrong.bin" is a GIF by its content.
TEST(ReadImageAsDataUrl, AnswersImagesByExtensionOrContent) {
  tolm::test::TempDir dir;
  struct Case {
    std::string name;
    std::string bytes;
    std::string media_type;
  };
  const Case cases[] = {
      {"shot.PNG", kPngBytes, "image/png"},
      {"photo.jpeg", "\xff\xd8\xff\xe0jfif", "image/jpeg"},
      {"photo.JPE", "\xff\xd8\xff\xe0jfif", "image/jpeg"},
      {"anim.gif", "GIF89a....", "image/gif"},
      {"pic.webp", "RIFF\x10\0\0\0WEBPVP8 ", "image/webp"},
      {"drawing.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>", "image/svg+xml"},
      {"no_extension", kPngBytes, "image/png"},
      {"wrong.bin", "GIF87a....", "image/gif"},
  };
  System system;
  for (const auto& c : cases) {
    tolm::test::write_all(dir / c.name, c.bytes);
    auto url = system.call("read_image_as_data_url", {{"path", (dir / c.name).string()}});
    ASSERT_TRUE(url.has_value()) << c.name << ": " << url.error();
    // The expected text is encoded from the same bytes that were written, so the file has to come
    // through unchanged.
    EXPECT_EQ(*url, "data:" + c.media_type + ";base64," + base64_encode(c.bytes)) << c.name;
  }
}

TEST(ReadImageAsDataUrl, RefusesWhatIsNoImageOrTooLargeOrMissing) {
  tolm::test::TempDir dir;
  tolm::test::write_all(dir / "notes.txt", "hello");
  tolm::test::write_all(dir / "no_extension", "just text");
  {
    // Creates the empty file; the block closes the stream before the file is resized by name.
    std::ofstream big(dir / "huge.png");
  }
  // 32 * 1024 * 1024 is 33,554,432 bytes, the largest size allowed, so one byte more is the
  // smallest size refused.
  fs::resize_file(dir / "huge.png", 32 * 1024 * 1024 + 1);  // sparse: costs no disk
  const std::string huge = (dir / "huge.png").string();
  struct Case {
    std::string path;
    std::string error;
  };
  // A text file is refused with its path, whether or not it has an extension. A missing file gives
  // the system's error instead, even though its name looks like an image.
  const Case cases[] = {
      {(dir / "notes.txt").string(), "not an image: " + (dir / "notes.txt").string()},
      {(dir / "no_extension").string(), "not an image: " + (dir / "no_extension").string()},
      {(dir / "missing.png").string(), "No such file or directory (os error 2)"},
      {huge, "image too large to show: " + huge + " (33554433 bytes, at most 33554432)"},
  };
  System system;
  for (const auto& c : cases) {
    auto url = system.call("read_image_as_data_url", {{"path", c.path}});
    ASSERT_FALSE(url.has_value()) << c.path;
    EXPECT_EQ(url.error(), c.error);
  }
}

TEST(SaveImageAs, ProposesTheSourceNameAndCopiesToTheChosenPlace) {
  tolm::test::TempDir dir;
  tolm::test::write_all(dir / "cat.png", kPngBytes);
  fs::create_directories(dir / "out");
  System system;

  // An empty optional stands for a dialog closed without a choice. The command succeeds and
  // answers null, which the page can tell from a path.
  system.window->save_choice = std::optional<std::string>();
  EXPECT_EQ(system.call("save_image_as", {{"src_path", (dir / "cat.png").string()}}).value(), nullptr);

  const std::string dest = (dir / "out" / "copy.png").string();
  system.window->save_choice = std::optional<std::string>(dest);
  // The answer is the place that was chosen, so the caller learns where the copy went.
  EXPECT_EQ(system.call("save_image_as", {{"src_path", (dir / "cat.png").string()}}).value(), dest);
  EXPECT_EQ(tolm::test::read_all(dest), kPngBytes);
  EXPECT_EQ(names_in(dir / "out"), std::set<std::string>{"copy.png"}) << "no temporary file is left";

  // An existing file there is replaced.
  tolm::test::write_all(dir / "dog.png", "other image");
  EXPECT_EQ(system.call("save_image_as", {{"src_path", (dir / "dog.png").string()}}).value(), dest);
  EXPECT_EQ(tolm::test::read_all(dest), "other image");

  // These two calls are made for the name they propose; their results are not looked at. A path
  // ending in ".." has no usable name and gets "image.png", while a trailing slash is ignored and
  // gives "pic.webp".
  system.call("save_image_as", {{"src_path", "/some/where/.."}});
  system.call("save_image_as", {{"src_path", "relative/pic.webp/"}});
  // One entry for each of the five calls, in order, the cancelled one included: the name is
  // proposed before the choice is known.
  EXPECT_EQ(system.window->proposed_names,
            (std::vector<std::string>{"cat.png", "cat.png", "dog.png", "image.png", "pic.webp"}));
}

// Opening the destination for writing before the source is read would empty the very file that is
// to be copied.
TEST(SaveImageAs, SavingOntoItselfKeepsTheImage) {
  tolm::test::TempDir dir;
  tolm::test::write_all(dir / "cat.png", kPngBytes);
  System system;
  system.window->save_choice = std::optional<std::string>((dir / "cat.png").string());
  EXPECT_EQ(system.call("save_image_as", {{"src_path", (dir / "cat.png").string()}}).value(), (dir / "cat.png").string());
  EXPECT_EQ(tolm::test::read_all(dir / "cat.png"), kPngBytes);
  // Through another spelling of the same path as well.
  system.window->save_choice = std::optional<std::string>((dir / "." / "cat.png").string());
  EXPECT_TRUE(system.call("save_image_as", {{"src_path", (dir / "cat.png").string()}}).has_value());
  EXPECT_EQ(tolm::test::read_all(dir / "cat.png"), kPngBytes);
}

// Each case ends with the same two checks: the existing picture keeps its content, and the folder
// holds the same two names, so no half-written or temporary file remains.
TEST(SaveImageAs, FailuresWriteNothingAndKeepWhatWasThere) {
  tolm::test::TempDir dir;
  tolm::test::write_all(dir / "existing.png", "keep me");
  tolm::test::write_all(dir / "cat.png", kPngBytes);
  struct Case {
    const char* name;
    std::string src;
    // Can hold a chosen path, an empty choice or the failure of the dialog itself.
    Result<std::optional<std::string>> choice;
    std::string error;
  };
  // In the first case the destination exists and the source does not, so the old file must not be
  // touched before the source has been read. The failure of the dialog is passed on without a
  // prefix.
  const Case cases[] = {
      {"missing source", (dir / "gone.png").string(), std::optional<std::string>((dir / "existing.png").string()),
       "Failed to write file: No such file or directory (os error 2)"},
      {"folder that does not exist", (dir / "cat.png").string(),
       std::optional<std::string>((dir / "no-such-folder" / "x.png").string()),
       "Failed to write file: No such file or directory (os error 2)"},
      {"relative destination", (dir / "cat.png").string(), std::optional<std::string>("x.png"),
       "Bad save destination: not an absolute path: x.png"},
      {"no dialog", (dir / "cat.png").string(), fail("no window to show a save dialog in"),
       "no window to show a save dialog in"},
  };
  for (const auto& c : cases) {
    // A new object for each case, so that no earlier choice is left in the window.
    System system;
    system.window->save_choice = c.choice;
    auto saved = system.call("save_image_as", {{"src_path", c.src}});
    ASSERT_FALSE(saved.has_value()) << c.name;
    EXPECT_EQ(saved.error(), c.error) << c.name;
    EXPECT_EQ(tolm::test::read_all(dir / "existing.png"), "keep me") << c.name;
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"existing.png", "cat.png"})) << c.name;
  }
}

TEST(CopyImageToClipboard, HandsTheFilesBytesToTheWindowsClipboard) {
  tolm::test::TempDir dir;
  // Quotes and blanks in the name would break a path that was put into a command line or script
  // without escaping.
  tolm::test::write_all(dir / "a \"quoted\" name.png", kPngBytes);
  System system;
  EXPECT_EQ(system.call("copy_image_to_clipboard", {{"path", (dir / "a \"quoted\" name.png").string()}}).value(), nullptr);
  EXPECT_EQ(system.window->clipboard, kPngBytes);

  // Cleared so that the following check can tell "nothing was handed over" from the bytes of the
  // first copy.
  system.window->clipboard.reset();
  auto missing = system.call("copy_image_to_clipboard", {{"path", (dir / "gone.png").string()}});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  EXPECT_EQ(system.window->clipboard, std::nullopt);

  // Here the file can be read and the clipboard itself refuses; its text must reach the caller
  // unchanged.
  system.window->clipboard_answer = fail("not an image the clipboard can take: unknown format");
  auto refused = system.call("copy_image_to_clipboard", {{"path", (dir / "a \"quoted\" name.png").string()}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "not an image the clipboard can take: unknown format");
}

// The file exists, so the refusal comes from the context, which offers no clipboard of its own.
TEST(CopyImageToClipboard, WithoutAWindowThereIsNoClipboard) {
  tolm::test::TempDir dir;
  tolm::test::write_all(dir / "a.png", kPngBytes);
  System system(std::make_shared<BareContext>());
  auto answer = system.call("copy_image_to_clipboard", {{"path", (dir / "a.png").string()}});
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "no clipboard: this program has no window");
}

// All cases are errors, but of two sorts. Pane names must match exactly, so a capital letter or a
// hyphen makes them unknown; the three known names get an explanation of why there is nothing to
// open.
TEST(OpenSystemSettingsPane, LinuxHasNoPrivacyPanesAndSaysWhy) {
  struct Case {
    std::string pane;
    std::string error;
  };
  const Case cases[] = {
      {"Accessibility", "unknown pane: Accessibility"},
      {"", "unknown pane: "},
      {"screen-recording", "unknown pane: screen-recording"},
      {"accessibility", "Linux has no accessibility settings pane: on X11 any program on the display may move the "
                        "pointer and type through the XTest extension, so there is nothing to grant"},
      {"screen_recording", "Linux has no screen recording settings pane: on X11 any program on the display may "
                           "capture it, so there is nothing to grant"},
      {"automation",
       "Linux has no automation settings pane: controlling other applications needs no permission there"},
  };
  System system;
  for (const auto& c : cases) {
    auto answer = system.call("open_system_settings_pane", {{"pane", c.pane}});
    ASSERT_FALSE(answer.has_value()) << c.pane;
    EXPECT_EQ(answer.error(), c.error);
  }
}

// A private X server for one test; DISPLAY points at it while the object lives.
class Xvfb {
 public:
  // With "-displayfd 1" the server picks a free display number itself and writes it to its
  // standard output once it is ready. Reading that line therefore both finds the display and waits
  // for the start. On failure the display stays empty, which the test checks.
  Xvfb() {
    auto child = spawn_child(ChildSpec{.argv = {"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "640x480x24"},
                                       .input = ChildInput::null});
    if (!child) return;
    child_ = *child;
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The number may arrive in pieces, so the text is collected until its newline. The deadline
    // keeps a server that hangs from blocking the test run.
    while (out.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{.fd = child_.stdout_fd, .events = POLLIN};
      // A wait of at most 200 ms, so the deadline is looked at regularly; a timeout or an
      // interrupted poll simply tries again.
      if (::poll(&p, 1, 200) <= 0) continue;
      char buf[64];
      ssize_t n = ::read(child_.stdout_fd, buf, sizeof buf);
      // End of output or a read error: the server is gone and no number will follow.
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    // "99\n" becomes ":99". Without a newline the number may be incomplete and is not used.
    if (out.find('\n') != std::string::npos) display_ = ":" + out.substr(0, out.find('\n'));
  }
  // The server is stopped first and then waited for, so no zombie process stays behind. The check
  // skips this when no child was started.
  ~Xvfb() {
    if (child_.pid > 0) {
      kill_child_group(child_.pid);
      (void)wait_child(child_, RunLimits{.timeout = std::chrono::seconds(10)});
    }
  }
  const std::string& display() const { return display_; }

 private:
  SpawnedChild child_;
  std::string display_;
};

// "supported" is true even here: it speaks of the platform, while the other two flags say what is
// possible at the moment.
TEST(CheckDesktopPermissions, WithoutADisplayNothingIsAvailable) {
  ::unsetenv("DISPLAY");
  System system;
  EXPECT_EQ(dump_compact(system.call("check_desktop_permissions").value()),
            R"({"accessibility":false,"screen_recording":false,"platform":"linux","supported":true})");
}

TEST(CheckDesktopPermissions, ADisplayWithXTestOffersBoth) {
  Xvfb xvfb;
  // Stops before DISPLAY is changed, so a server that failed to start does not leave a wrong value
  // for later tests in this process.
  ASSERT_FALSE(xvfb.display().empty()) << "Xvfb did not start";
  ::setenv("DISPLAY", xvfb.display().c_str(), 1);
  System system;
  EXPECT_EQ(dump_compact(system.call("check_desktop_permissions").value()),
            R"({"accessibility":true,"screen_recording":true,"platform":"linux","supported":true})");
  ::unsetenv("DISPLAY");
}

}  // namespace
