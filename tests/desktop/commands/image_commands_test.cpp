// The image cards' commands through the dispatcher with a stand-in window: data URLs, the save
// dialog's copy and the clipboard.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "../command_harness.hpp"
#include "commands/command_topics.hpp"
#include "test_support.hpp"
#include "tolm/common/hash.hpp"

using namespace tolm;
using namespace tolm::desktop;
using tolm::test::BareContext;
namespace fs = std::filesystem;

namespace {

// The length is given because the literal contains zero bytes, at which a plain conversion would
// stop: 8 bytes of signature, 4 of chunk length and 4 of "IHDR" make 16.
const std::string kPngBytes = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + "rest-of-a-png";

// The image commands answering through a stand-in window (a save dialog, a clipboard).
struct Caller : tolm::test::WindowCaller {
  // Hands the image command table to the shared caller. A context is passed where a test wants one
  // without a window.
  explicit Caller(std::shared_ptr<CommandContext> context = nullptr)
      : WindowCaller(image_commands(), std::move(context)) {}
};

using tolm::test::names_in;

TEST(ReadImageAsDataUrl, AnswersImagesByExtensionOrContent) {
  tolm::test::TempDir dir;
  struct Case {
    std::string name;
    std::string bytes;
    std::string media_type;
  };
  // The first six rows are told by their extension, whatever its case. The last two have no
  // extension or an unknown one, so the leading bytes decide: "GIF87a" in wrong.bin gives
  // image/gif.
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
  Caller system;
  for (const auto& c : cases) {
    tolm::test::write_all(dir / c.name, c.bytes);
    auto url = system.call("read_image_as_data_url", {{"path", (dir / c.name).string()}});
    ASSERT_TRUE(url.has_value()) << c.name << ": " << url.error();
    // The expected text is built from the bytes just written, so the file has to be encoded whole
    // and unchanged.
    EXPECT_EQ(*url, "data:" + c.media_type + ";base64," + base64_encode(c.bytes)) << c.name;
  }
}

TEST(ReadImageAsDataUrl, RefusesWhatIsNoImageOrTooLargeOrMissing) {
  tolm::test::TempDir dir;
  tolm::test::write_all(dir / "notes.txt", "hello");
  tolm::test::write_all(dir / "no_extension", "just text");
  {
    // The inner block closes the stream, so the empty file exists before it is resized.
    std::ofstream big(dir / "huge.png");
  }
  // One byte over the limit: 32 * 1024 * 1024 is 33554432, and the file has 33554433. An
  // off-by-one in the size check would let it through.
  fs::resize_file(dir / "huge.png", 32 * 1024 * 1024 + 1);  // sparse: costs no disk
  const std::string huge = (dir / "huge.png").string();
  struct Case {
    std::string path;
    std::string error;
  };
  // A file of another type is refused by its path, while a missing one gets the system's error
  // even though its name ends in .png. The oversized file is reported with its real size and the
  // limit.
  const Case cases[] = {
      {(dir / "notes.txt").string(), "not an image: " + (dir / "notes.txt").string()},
      {(dir / "no_extension").string(), "not an image: " + (dir / "no_extension").string()},
      {(dir / "missing.png").string(), "No such file or directory (os error 2)"},
      {huge, "image too large to show: " + huge + " (33554433 bytes, at most 33554432)"},
  };
  Caller system;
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
  Caller system;

  // An empty optional stands for a dialog the user closed without choosing. That is no failure:
  // the command answers null.
  system.window->save_choice = std::optional<std::string>();
  EXPECT_EQ(system.call("save_image_as", {{"src_path", (dir / "cat.png").string()}}).value(), nullptr);

  const std::string dest = (dir / "out" / "copy.png").string();
  system.window->save_choice = std::optional<std::string>(dest);
  EXPECT_EQ(system.call("save_image_as", {{"src_path", (dir / "cat.png").string()}}).value(), dest);
  EXPECT_EQ(tolm::test::read_all(dest), kPngBytes);
  EXPECT_EQ(names_in(dir / "out"), std::set<std::string>{"copy.png"}) << "no temporary file is left";

  // An existing file there is replaced.
  tolm::test::write_all(dir / "dog.png", "other image");
  EXPECT_EQ(system.call("save_image_as", {{"src_path", (dir / "dog.png").string()}}).value(), dest);
  EXPECT_EQ(tolm::test::read_all(dest), "other image");

  (void)system.call("save_image_as", {{"src_path", "/some/where/.."}});
  (void)system.call("save_image_as", {{"src_path", "relative/pic.webp/"}});
  // One name is recorded for each of the five calls, the cancelled one included. A path ending in
  // ".." has no usable file name and falls back to image.png; the slash at the end of
  // "relative/pic.webp/" is ignored. The results of those last two calls are dropped because just
  // the proposal matters.
  EXPECT_EQ(system.window->proposed_names,
            (std::vector<std::string>{"cat.png", "cat.png", "dog.png", "image.png", "pic.webp"}));
}

// A copy that emptied the destination before reading the source would destroy the picture here.
// The second round spells the folder with an extra ".", so comparing the two paths as text would
// not notice that they are the same file.
TEST(SaveImageAs, SavingOntoItselfKeepsTheImage) {
  tolm::test::TempDir dir;
  tolm::test::write_all(dir / "cat.png", kPngBytes);
  Caller system;
  system.window->save_choice = std::optional<std::string>((dir / "cat.png").string());
  EXPECT_EQ(system.call("save_image_as", {{"src_path", (dir / "cat.png").string()}}).value(), (dir / "cat.png").string());
  EXPECT_EQ(tolm::test::read_all(dir / "cat.png"), kPngBytes);
  // Through another spelling of the same path as well.
  system.window->save_choice = std::optional<std::string>((dir / "." / "cat.png").string());
  EXPECT_TRUE(system.call("save_image_as", {{"src_path", (dir / "cat.png").string()}}).has_value());
  EXPECT_EQ(tolm::test::read_all(dir / "cat.png"), kPngBytes);
}

TEST(SaveImageAs, FailuresWriteNothingAndKeepWhatWasThere) {
  tolm::test::TempDir dir;
  tolm::test::write_all(dir / "existing.png", "keep me");
  tolm::test::write_all(dir / "cat.png", kPngBytes);
  struct Case {
    const char* name;
    std::string src;
    // Three outcomes fit in here: a chosen path, no choice, and a dialog that could not be shown.
    Result<std::optional<std::string>> choice;
    std::string error;
  };
  // The missing source is aimed at a file that exists, which shows that the destination is not
  // touched before the source could be read. The relative destination is refused by its form,
  // before any copying.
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
    // A new caller for each row, so no choice or recorded name carries over from the row before.
    Caller system;
    system.window->save_choice = c.choice;
    auto saved = system.call("save_image_as", {{"src_path", c.src}});
    ASSERT_FALSE(saved.has_value()) << c.name;
    EXPECT_EQ(saved.error(), c.error) << c.name;
    EXPECT_EQ(tolm::test::read_all(dir / "existing.png"), "keep me") << c.name;
    // The folder's listing is compared as a whole, so a temporary file or a half-written copy left
    // behind by a failed save would show up here.
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"existing.png", "cat.png"})) << c.name;
  }
}

TEST(CopyImageToClipboard, HandsTheFilesBytesToTheWindowsClipboard) {
  tolm::test::TempDir dir;
  // Quotes and spaces in the name check that the path reaches the file system as given, without
  // any quoting or splitting on the way.
  tolm::test::write_all(dir / "a \"quoted\" name.png", kPngBytes);
  Caller system;
  EXPECT_EQ(system.call("copy_image_to_clipboard", {{"path", (dir / "a \"quoted\" name.png").string()}}).value(), nullptr);
  EXPECT_EQ(system.window->clipboard, kPngBytes);

  // Emptied so that the check after the failed read tells something: had the first picture stayed,
  // a clipboard left alone and one written again would look the same.
  system.window->clipboard.reset();
  auto missing = system.call("copy_image_to_clipboard", {{"path", (dir / "gone.png").string()}});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  EXPECT_EQ(system.window->clipboard, std::nullopt);

  // A refusal by the window's clipboard has to come back as the command's error, word for word.
  system.window->clipboard_answer = fail("not an image the clipboard can take: unknown format");
  auto refused = system.call("copy_image_to_clipboard", {{"path", (dir / "a \"quoted\" name.png").string()}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "not an image the clipboard can take: unknown format");
}

TEST(CopyImageToClipboard, WithoutAWindowThereIsNoClipboard) {
  tolm::test::TempDir dir;
  tolm::test::write_all(dir / "a.png", kPngBytes);
  // This context has no window behind it, so the command must answer with an error of its own even
  // though the picture can be read.
  Caller system(std::make_shared<BareContext>());
  auto answer = system.call("copy_image_to_clipboard", {{"path", (dir / "a.png").string()}});
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "no clipboard: this program has no window");
}

}  // namespace
