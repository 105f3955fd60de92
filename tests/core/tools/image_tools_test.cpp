/*
 * Checks how an image file becomes a chat request to a vision model, and how a loop screenshot
 * takes the same route. A test puts a file on disk, starts a fake Ollama server and calls
 * execute_read_image or capture_screenshot_for_loop, then compares the result and the requests the
 * fake recorded. The server is found through the OLLAMA_HOST environment variable, which belongs
 * to the whole process, so a FakeServer has to exist before the call under test. Bad arguments,
 * refused paths and read errors must come back before a request is sent.
 */
#include "tolm/tools/image_tools.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "fake_ollama.hpp"
#include "quick_vision.hpp"
#include "test_support.hpp"
#include "tool_result_print.hpp"
#include "tolm/common/hash.hpp"
#include "tolm/dispatch/tool_dispatcher.hpp"
#include "tolm/model/ollama_client.hpp"
#include "xvfb_server.hpp"

namespace tolm {

namespace {

namespace fs = std::filesystem;
using fakes::FakeOllama;

using test::quick_vision;

// Points OLLAMA_HOST at a fake for the life of the object.
struct FakeServer {
  FakeOllama fake;
  // The address is known once the fake is built, so the variable is set in the body, after the
  // member. The script can make the server fail, as with a 404 status under after_chat.
  explicit FakeServer(nlohmann::json script = nlohmann::json::object()) : fake(std::move(script)) {
    ::setenv("OLLAMA_HOST", fake.base_url().c_str(), 1);
  }
  // Unsets the variable and does not put an earlier value back. Two live objects would therefore
  // not nest: when the inner one ends, the outer one can no longer be reached through OLLAMA_HOST.
  ~FakeServer() { ::unsetenv("OLLAMA_HOST"); }
};

// Puts the given settings, such as vision_model, into the extra object and leaves the other fields
// at their defaults.
AppConfig config_with(json extra = json::object()) {
  AppConfig config;
  config.extra = std::move(extra);
  return config;
}

TEST(EncodeImage, EncodesWholeFilesOrNamesTheFailure) {
  test::TempDir dir;
  struct Case {
    const char* label;
    std::string bytes;
    std::string expected;
  };
  // The texts are standard base64 with padding: "ab" is the bits 011000 010110 0010, filled up to
  // 24, 22 and 8, which gives "YWI" and one "=". The binary case passes its length of 10 because a
  // zero byte inside it would otherwise end the string early.
  const std::vector<Case> cases = {
      {"empty", "", ""},
      {"padding", "ab", "YWI="},
      {"binary", std::string("\x89PNG\r\n\x1a\n\0\xff", 10), "iVBORw0KGgoA/w=="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::write_all(dir / "f", c.bytes);
    auto encoded = encode_image_b64(dir / "f");
    ASSERT_TRUE(encoded) << encoded.error();
    EXPECT_EQ(*encoded, c.expected);
  }
  auto missing = encode_image_b64(dir / "missing.png");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "failed to read " + (dir / "missing.png").string() + ": No such file or directory (os error 2)");
  // On Linux a directory can be opened for reading and the error comes from the read itself, so
  // checking the open alone would miss this case.
  auto directory = encode_image_b64(dir.path());
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error(), "failed to read " + dir.path().string() + ": Is a directory (os error 21)");
}

TEST(ReadImage, SendsOneImageWithThePromptAndModel) {
  test::TempDir project;
  test::write_all(project / "pic.png", "PNGDATA");
  const std::string image = base64_encode("PNGDATA");
  struct Case {
    const char* label;
    json args;
    json extra;
    std::string model;
    std::string prompt;
  };
  // The model comes from the "model" argument, else from vision_model in the configuration if that
  // is not blank, else from the default. A prompt is replaced by the default text when it is
  // absent or not a string; an empty string is still a prompt. Relative paths are resolved against
  // the project directory passed to the call.
  const std::vector<Case> cases = {
      {"defaults", {{"path", "pic.png"}}, json::object(), "qwen2.5vl:7b", std::string(kReadImagePrompt)},
      {"configured vision model", {{"path", "pic.png"}}, {{"vision_model", "llava:7b"}}, "llava:7b",
       std::string(kReadImagePrompt)},
      {"blank vision model counts as unset", {{"path", "pic.png"}}, {{"vision_model", "  "}}, "qwen2.5vl:7b",
       std::string(kReadImagePrompt)},
      {"prompt taken as given, even empty", {{"path", (project / "pic.png").string()}, {"prompt", ""}},
       {{"vision_model", "llava:7b"}}, "llava:7b", ""},
      {"prompt of another type counts as absent", {{"path", "pic.png"}, {"prompt", 3}, {"model", "m"}},
       json::object(), "m", std::string(kReadImagePrompt)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A new server for each case starts with no recorded requests, so the count of one below
    // belongs to this call. The reply has to be queued before the call that will consume it.
    FakeServer server;
    server.fake.push_text("A small picture.");
    ToolResult result = execute_read_image(c.args, config_with(c.extra), project.path(), quick_vision);
    EXPECT_EQ(result, ToolResult::success("A small picture."));
    auto requests = server.fake.chat_requests();
    ASSERT_EQ(requests.size(), 1u);
    auto body = requests[0].body_json();
    EXPECT_EQ(body["model"], c.model);
    ASSERT_EQ(body["messages"].size(), 1u);
    EXPECT_EQ(body["messages"][0]["role"], "user");
    EXPECT_EQ(body["messages"][0]["content"], c.prompt);
    EXPECT_EQ(body["messages"][0]["images"], json::array({image}));
    EXPECT_FALSE(body.contains("tools"));
  }
}

// An empty "model" argument still wins over the configured model. This differs from a blank
// vision_model in the configuration, which counts as unset.
TEST(ReadImage, EmptyModelIsSentAsGiven) {
  test::TempDir project;
  test::write_all(project / "pic.png", "PNG");
  FakeServer server;
  server.fake.push_text("ok");
  execute_read_image({{"path", "pic.png"}, {"model", ""}}, config_with({{"vision_model", "llava:7b"}}), project.path(),
                     quick_vision);
  ASSERT_FALSE(server.fake.chat_requests().empty());
  EXPECT_EQ(server.fake.chat_requests()[0].body_json()["model"], "");
}

TEST(ReadImage, RefusalsAndFailures) {
  test::TempDir project;
  // The file really exists here, so the refusal for it cannot be a read error in disguise.
  const fs::path generated = test::home() / ".tolm" / "generated";
  fs::create_directories(generated);
  test::write_all(generated / "out.png", "IMG");
  fs::create_directories(test::home() / ".tolm" / "generated-old");
  const std::string refusal =
      "Refusing to read_image on your own generated output. The user already sees the image in the UI \u2014 produce "
      "a final response with the image path instead of calling more tools.";
  auto missing_text = [](const fs::path& p) {
    return "failed to read " + p.string() + ": No such file or directory (os error 2)";
  };
  struct Case {
    const char* label;
    json args;
    fs::path cwd;
    ToolResult expected;
  };
  // The refusal compares path components after "~" and the working directory are applied, but
  // without collapsing "..". So ~/.tolm/generated/../nothing.png is refused because "generated"
  // follows ".tolm", while ~/.tolm/other/../generated/none.png has "other" in that place and goes
  // on to the read. A plain string prefix test would also refuse generated-old.
  const std::vector<Case> cases = {
      {"no path", json::object(), project.path(), ToolResult::failure("read_image requires 'path'")},
      {"path not a string", {{"path", 5}}, project.path(), ToolResult::failure("read_image requires 'path'")},
      {"generated output", {{"path", (generated / "out.png").string()}}, project.path(), ToolResult::failure(refusal)},
      {"generated, file missing: refused before reading", {{"path", "~/.tolm/generated/none.png"}}, project.path(),
       ToolResult::failure(refusal)},
      {"relative path resolved first", {{"path", "generated/out.png"}}, test::home() / ".tolm",
       ToolResult::failure(refusal)},
      {"sibling with the same beginning is not refused", {{"path", "~/.tolm/generated-old/x.png"}}, project.path(),
       ToolResult::failure(missing_text(test::home() / ".tolm/generated-old/x.png"))},
      {"components compared as written", {{"path", "~/.tolm/generated/../nothing.png"}}, project.path(),
       ToolResult::failure(refusal)},
      {"reached only through '..' is not refused", {{"path", "~/.tolm/other/../generated/none.png"}}, project.path(),
       ToolResult::failure(missing_text(test::home() / ".tolm/other/../generated/none.png"))},
      {"unreadable file", {{"path", "nothing.png"}}, project.path(),
       ToolResult::failure(missing_text(project / "nothing.png"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    FakeServer server;
    EXPECT_EQ(execute_read_image(c.args, AppConfig{}, c.cwd, quick_vision), c.expected);
    // The server is running, so a request sent by mistake would be recorded and fail the case.
    EXPECT_TRUE(server.fake.chat_requests().empty());
  }
}

TEST(ReadImage, ModelFailuresAreTheVisionTexts) {
  test::TempDir project;
  test::write_all(project / "pic.png", "PNG");
  {
    // A 404 from the server is turned into advice that names the requested model and how to pull
    // it. Other errors, such as the 500 below, keep the general "vision call failed: " beginning.
    FakeServer server(nlohmann::json{{"after_chat", {{"status", 404}, {"error", "model \"llava\" not found"}}}});
    auto result = execute_read_image({{"path", "pic.png"}, {"model", "llava"}}, AppConfig{}, project.path(), quick_vision);
    EXPECT_EQ(result, ToolResult::failure("Vision model `llava` is not installed in Ollama. Pull it first: `ollama pull "
                                          "llava`. Or pick another vision model in Settings → Models → Vision model "
                                          "(e.g. moondream:1.8b, qwen2.5vl:7b, llama3.2-vision:11b)."));
  }
  {
    FakeServer server(nlohmann::json{{"after_chat", {{"status", 500}, {"error", "out of memory"}}}});
    auto result = execute_read_image({{"path", "pic.png"}}, AppConfig{}, project.path(), quick_vision);
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.text.starts_with("vision call failed: ")) << result.text;
  }
}

// Tokyo is nine hours ahead of UTC, so a name built from local time would show 140607 where 050607
// is expected. The nanoseconds are padded to nine digits, 89 becoming 000000089, which keeps the
// names the same length and in time order when sorted.
TEST(LoopScreenshot, FileNameIsUtcWithNanoseconds) {
  ::setenv("TZ", "Asia/Tokyo", 1);
  ::tzset();
  // 2026-03-04T05:06:07.000000089Z
  TimePoint t = TimePoint(std::chrono::seconds(1772600767)) + std::chrono::nanoseconds(89);
  EXPECT_EQ(loop_screenshot_file_name(t), "loop-20260304-050607-000000089.png");
  ::unsetenv("TZ");
  ::tzset();
}

TEST(LoopScreenshot, CapturesTheXScreenAndHasItDescribed) {
  test::XvfbServer xvfb;
  ASSERT_TRUE(xvfb.ok()) << xvfb.error();
  ::setenv("DISPLAY", xvfb.display().c_str(), 1);
  FakeServer server;
  server.fake.push_text("A black screen.");

  std::vector<std::chrono::milliseconds> slept;
  // The capture option stays unset so that the real capture runs against the Xvfb display. The
  // sleep is replaced by one that records the requested pause, which lets the test check the 250
  // ms without waiting for it.
  LoopScreenshotOptions options;
  options.sleep = [&](std::chrono::milliseconds d) { slept.push_back(d); };
  options.vision = quick_vision;
  auto shot = capture_screenshot_for_loop(config_with({{"vision_model", "moondream:1.8b"}}), options);
  ::unsetenv("DISPLAY");

  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->description, "A black screen.");
  EXPECT_EQ(slept, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(250)});
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(test::home() / ".tolm" / "screenshots")) files.push_back(e.path());
  // Counts every file in the folder, so a screenshot left there earlier would break this check.
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(files[0].filename().string().starts_with("loop-"));
  // The returned image has to be the encoding of the saved file, so that the file on disk and the
  // picture the model saw are the same.
  EXPECT_EQ(shot->image_b64, base64_encode(test::read_all(files[0])));
  EXPECT_TRUE(test::read_all(files[0]).starts_with("\x89PNG"));

  auto requests = server.fake.chat_requests();
  ASSERT_EQ(requests.size(), 1u);
  auto body = requests[0].body_json();
  EXPECT_EQ(body["model"], "moondream:1.8b");
  EXPECT_EQ(body["messages"][0]["content"], std::string(kLoopScreenshotPrompt));
  EXPECT_EQ(body["messages"][0]["images"], json::array({shot->image_b64}));

  // The same file read as an image sends the same picture.
  server.fake.push_text("Still black.");
  // The screenshots folder lies beside "generated", not inside it, so reading the file back is not
  // refused. The path is absolute, which makes the working directory "/" irrelevant.
  auto read = execute_read_image({{"path", files[0].string()}}, AppConfig{}, "/", quick_vision);
  EXPECT_EQ(read, ToolResult::success("Still black."));
  // The first request is still in the list, so the new one is taken from the back.
  EXPECT_EQ(server.fake.chat_requests().back().body_json()["messages"][0]["images"], json::array({shot->image_b64}));
}

// A failed model call does not lose the screenshot: the error goes into the description in
// parentheses and the encoded image is returned as usual.
TEST(LoopScreenshot, FailedDescriptionKeepsTheImage) {
  FakeServer server(nlohmann::json{{"after_chat", {{"status", 500}, {"error", "boom"}}}});
  LoopScreenshotOptions options;
  options.sleep = [](std::chrono::milliseconds) {};
  options.capture = [](const fs::path& p) -> Status {
    test::write_all(p, "PNGBYTES");
    return {};
  };
  options.vision = quick_vision;
  auto shot = capture_screenshot_for_loop(AppConfig{}, options);
  ASSERT_TRUE(shot);
  EXPECT_TRUE(shot->description.starts_with("(vision describe failed: vision call failed: ")) << shot->description;
  EXPECT_TRUE(shot->description.ends_with(")"));
  EXPECT_EQ(shot->image_b64, base64_encode("PNGBYTES"));
  EXPECT_EQ(server.fake.chat_requests()[0].body_json()["model"], "qwen2.5vl:7b");
}

TEST(LoopScreenshot, NothingWhenTheCaptureFails) {
  FakeServer server;
  // The capture option is unset for the first half, which selects the real capture, and replaced
  // by a stub for the second. Both halves share one server, so the last check covers them
  // together.
  LoopScreenshotOptions options;
  options.sleep = [](std::chrono::milliseconds) {};
  options.vision = quick_vision;

  // Without a display the real capture answers an error and nothing is sent to the model.
  ::unsetenv("DISPLAY");
  EXPECT_FALSE(capture_screenshot_for_loop(AppConfig{}, options));

  // A capture that reports failure is not read, even when it left a file behind.
  options.capture = [](const fs::path& p) -> Status {
    test::write_all(p, "half");
    return fail("exit status 1");
  };
  EXPECT_FALSE(capture_screenshot_for_loop(AppConfig{}, options));
  EXPECT_TRUE(server.fake.chat_requests().empty());
}

}  // namespace
}  // namespace tolm

namespace tolm {
namespace {

// Both calls end before the vision step, one for want of a path and one at the file read, so no
// fake server is needed to show that the tool name reaches execute_read_image.
TEST(ReadImage, TheDispatcherRoutesToIt) {
  test::TempDir project;
  EXPECT_EQ(execute_tool_with_callbacks("read_image", json::object(), AppConfig{}, project.path()),
            ToolResult::failure("read_image requires 'path'"));
  EXPECT_EQ(execute_tool_with_callbacks("read_image", {{"path", "x.png"}}, AppConfig{}, project.path()),
            ToolResult::failure("failed to read " + (project / "x.png").string() + ": No such file or directory (os error 2)"));
}

}  // namespace
}  // namespace tolm
