#include "tolm/tools/video_reading.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "fake_ollama.hpp"
#include "test_support.hpp"
#include "tolm/agent/ollama_client.hpp"
#include "tolm/common/child_process.hpp"
#include "tolm/common/hash.hpp"
#include "tolm/tools/tool_dispatcher.hpp"
#include "tool_result_print.hpp"

namespace tolm {
using tolm::test::ScopedEnv;

namespace {

namespace fs = std::filesystem;
using fakes::FakeOllama;

// The real vision call to the fake server, without the pauses between its three attempts.
Result<std::string> quick_vision(std::string_view model, std::string_view prompt, std::vector<std::string> images) {
  OllamaRetry retry;
  retry.sleep = [](std::chrono::milliseconds) {};
  return vision_chat(model, prompt, std::move(images), retry);
}

const ReadVideoOptions kQuick{.vision = quick_vision};

// Every test gets its own temporary root, so a frame folder left behind would show.
class ReadVideo : public ::testing::Test {
 protected:
  test::TempDir root;
  fs::path tmp = root / "tmp";
  std::optional<ScopedEnv> tmpdir;
  std::optional<FakeOllama> ollama;
  std::optional<ScopedEnv> ollama_host;

  void SetUp() override {
    fs::create_directories(tmp);
    tmpdir.emplace("TMPDIR", tmp.string());
    ollama.emplace();
    ASSERT_TRUE(ollama->ok());
    ollama_host.emplace("OLLAMA_HOST", ollama->base_url());
  }

  bool tmp_is_empty() const { return fs::is_empty(tmp); }

  // A short test-pattern video made by ffmpeg itself, once for the suite: 400 frames, so its thumbnail
  // filter yields several.
  static void SetUpTestSuite() {
    video_dir = new test::TempDir;
    fs::path out = *video_dir / "clip.mp4";
    auto made = run_child({.argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                    "testsrc=duration=4:size=64x48:rate=100", "-pix_fmt", "yuv420p", out.string()},
                           .input = ChildInput::null});
    ASSERT_TRUE(made && made->exit_code == 0) << (made ? made->err.text() : made.error());
  }
  static void TearDownTestSuite() {
    delete video_dir;
    video_dir = nullptr;
  }
  static inline test::TempDir* video_dir = nullptr;

  fs::path make_video(const std::string& name) {
    fs::path out = root / name;
    fs::copy_file(*video_dir / "clip.mp4", out);
    return out;
  }

  // The images of the one vision request.
  std::vector<std::string> sent_images() {
    auto requests = ollama->chat_requests();
    EXPECT_EQ(requests.size(), 1u);
    std::vector<std::string> images;
    if (requests.empty()) return images;
    json body = requests[0].body_json();
    for (const auto& image : body["messages"][0]["images"]) images.push_back(image);
    return images;
  }
};

TEST_F(ReadVideo, DescribesFramesExtractedByFfmpeg) {
  fs::path video = make_video("clip.mp4");
  ollama->push_text("A colour test pattern with a moving counter.");

  ToolResult result = execute_read_video({{"path", "clip.mp4"}, {"frames", 2}}, AppConfig{}, root.path(), kQuick);

  EXPECT_EQ(result, ToolResult::success("[analysed 2 frame(s)]\nA colour test pattern with a moving counter."));
  auto requests = ollama->chat_requests();
  ASSERT_EQ(requests.size(), 1u);
  json body = requests[0].body_json();
  EXPECT_EQ(body["model"], "qwen2.5vl:7b");
  EXPECT_EQ(body["messages"][0]["content"], "Summarize what happens across these video frames in order.");
  auto images = sent_images();
  ASSERT_EQ(images.size(), 2u);
  for (const auto& image : images) {
    auto bytes = base64_decode(image);
    ASSERT_TRUE(bytes && bytes->size() > 100);
    EXPECT_EQ(bytes->substr(0, 2), "\xff\xd8");  // JPEG
  }
  EXPECT_TRUE(tmp_is_empty());
}

TEST_F(ReadVideo, AMissingVideoIsFfmpegsFailureAndLeavesNothing) {
  ToolResult result = execute_read_video({{"path", "~/nowhere.mp4"}}, AppConfig{}, root.path(), kQuick);
  EXPECT_FALSE(result.ok);
  EXPECT_TRUE(result.text.starts_with("ffmpeg failed: ")) << result.text;
  EXPECT_NE(result.text.find((test::home() / "nowhere.mp4").string()), std::string::npos) << result.text;
  EXPECT_TRUE(ollama->chat_requests().empty());
  EXPECT_TRUE(tmp_is_empty());
}

TEST_F(ReadVideo, RefusalsBeforeAnyWork) {
  struct Case {
    json args;
    std::string error;
  };
  const Case cases[] = {
      {json::object(), "read_video requires 'path'"},
      {{{"path", 5}}, "read_video requires 'path'"},
      {json(nullptr), "read_video requires 'path'"},
  };
  for (const auto& c : cases) EXPECT_EQ(execute_read_video(c.args, AppConfig{}, root.path(), kQuick), ToolResult::failure(c.error));
  // The dispatcher routes the tool here.
  EXPECT_EQ(execute_tool("read_video", json::object(), AppConfig{}, root.path()),
            ToolResult::failure("read_video requires 'path'"));

  test::write_all(root / "not-a-dir", "x");
  ScopedEnv bad_tmp("TMPDIR", (root / "not-a-dir").string());
  EXPECT_EQ(execute_read_video({{"path", "v.mp4"}}, AppConfig{}, root.path(), kQuick),
            ToolResult::failure("temp dir: Not a directory (os error 20)"));
}

TEST_F(ReadVideo, VisionFailureIsAnsweredUnchanged) {
  fs::path video = make_video("clip.mp4");
  for (int attempt = 0; attempt < 3; ++attempt) ollama->push_error(404, "model 'tiny' not found");
  ToolResult result = execute_read_video({{"path", video.string()}, {"frames", 1}, {"model", "tiny"}}, AppConfig{},
                                         root.path(), kQuick);
  EXPECT_FALSE(result.ok);
  EXPECT_TRUE(result.text.starts_with("Vision model `tiny` is not installed in Ollama.")) << result.text;
  EXPECT_TRUE(tmp_is_empty());
}

// A stand-in ffmpeg on PATH that records its arguments and acts as $STUB_MODE says.
class ReadVideoWithStub : public ReadVideo {
 protected:
  fs::path bin = root / "bin";
  fs::path args_file = root / "args.txt";
  std::optional<ScopedEnv> path;
  std::optional<ScopedEnv> args_env;

  // No real video needed here.
  static void SetUpTestSuite() {}
  static void TearDownTestSuite() {}

  void SetUp() override {
    ReadVideo::SetUp();
    fs::create_directories(bin);
    test::write_all(bin / "ffmpeg", R"(#!/bin/sh
[ "$1" = "-version" ] && exit 0
for a in "$@"; do printf '%s\n' "$a"; done > "$STUB_ARGS"
for out in "$@"; do :; done
dir="${out%/*}"
stat -c %a "$dir" > "$STUB_ARGS.mode"
case "$STUB_MODE" in
  frames)
    printf 'two' > "$dir/frame_002.jpg"; printf 'one' > "$dir/frame_001.jpg"
    printf 'upper' > "$dir/frame_003.JPG"; printf 'png' > "$dir/frame_004.png"; printf 'x' > "$dir/jpg" ;;
  fail) printf 'clip.mp4: Invalid data found when processing input\n' >&2; exit 1 ;;
  hang) exec sleep 30 ;;
esac
exit 0
)");
    ::chmod((bin / "ffmpeg").c_str(), 0755);
    path.emplace("PATH", bin.string() + ":/usr/bin:/bin");
    args_env.emplace("STUB_ARGS", args_file.string());
  }

  std::vector<std::string> recorded_args() {
    std::vector<std::string> lines;
    std::string text = test::read_all(args_file);
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
      lines.push_back(text.substr(start, nl - start));
    return lines;
  }
};

TEST_F(ReadVideoWithStub, SendsOnlyLowerCaseJpgFramesInNameOrder) {
  ScopedEnv mode("STUB_MODE", "frames");
  ollama->push_text("two frames");
  ToolResult result = execute_read_video({{"path", "clip.mp4"}, {"frames", 3}}, AppConfig{}, root.path(), kQuick);
  EXPECT_EQ(result, ToolResult::success("[analysed 2 frame(s)]\ntwo frames"));
  EXPECT_EQ(sent_images(), (std::vector<std::string>{base64_encode("one"), base64_encode("two")}));
  EXPECT_TRUE(tmp_is_empty());
}

TEST_F(ReadVideoWithStub, ArgumentsInTheirOrder) {
  ScopedEnv mode("STUB_MODE", "none");
  ollama->push_text("nothing");
  ASSERT_TRUE(execute_read_video({{"path", "clips/a b.mp4"}, {"frames", 4}}, AppConfig{}, root.path(), kQuick).ok);
  auto args = recorded_args();
  ASSERT_EQ(args.size(), 11u);
  const std::vector<std::string> head = {"-y",  "-hide_banner", "-loglevel", "error", "-i", (root / "clips/a b.mp4").string(),
                                         "-vf", "thumbnail,fps=1/max(1\\,(4/4)),scale=720:-2", "-frames:v", "4"};
  EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 10), head);
  fs::path pattern = args[10];
  EXPECT_EQ(pattern.filename(), "frame_%03d.jpg");
  EXPECT_EQ(pattern.parent_path().parent_path(), tmp);
  EXPECT_TRUE(pattern.parent_path().filename().string().starts_with("tolm-vid-"));
  EXPECT_EQ(pattern.parent_path().filename().string().size(), std::string("tolm-vid-").size() + 36);
  // Only the user can look at the frames while they exist.
  EXPECT_EQ(test::read_all(args_file.string() + ".mode"), "700\n");
}

TEST_F(ReadVideoWithStub, FrameCountModelAndPromptResolution) {
  ScopedEnv mode("STUB_MODE", "none");
  struct Case {
    json args;
    json config;
    std::string frames, model, prompt;
  };
  // The fake refuses an empty model name as the real server does; the tool passes it on regardless.
  const std::string kNoModel = "vision call failed: server answered 400 Bad Request for url (" +
                               ollama->base_url() + "/api/chat): model is required";
  const Case cases[] = {
      {{{"frames", 0}}, json::object(), "1", "qwen2.5vl:7b", std::string(kReadVideoPrompt)},
      {{{"frames", 100}}, {{"video_frame_count", 2}}, "24", "qwen2.5vl:7b", std::string(kReadVideoPrompt)},
      {{{"frames", 3.5}}, {{"video_frame_count", 40}}, "40", "qwen2.5vl:7b", std::string(kReadVideoPrompt)},
      {{{"frames", -2}}, json::object(), "6", "qwen2.5vl:7b", std::string(kReadVideoPrompt)},
      {{{"frames", "5"}}, {{"video_frame_count", 0}}, "0", "qwen2.5vl:7b", std::string(kReadVideoPrompt)},
      {json::object(), {{"video_frame_count", 4294967296ULL}}, "6", "qwen2.5vl:7b", std::string(kReadVideoPrompt)},
      {{{"model", ""}, {"prompt", "What colour?"}}, {{"vision_model", "moondream:1.8b"}}, "6", "", "What colour?"},
      {json::object(), {{"vision_model", "moondream:1.8b"}}, "6", "moondream:1.8b", std::string(kReadVideoPrompt)},
      {json::object(), {{"vision_model", "  "}}, "6", "qwen2.5vl:7b", std::string(kReadVideoPrompt)},
  };
  for (const auto& c : cases) {
    json args = c.args;
    args["path"] = "clip.mp4";
    AppConfig config;
    config.extra = c.config;
    ollama->push_text("ok");
    ToolResult result = execute_read_video(args, config, root.path(), kQuick);
    if (c.model.empty()) EXPECT_EQ(result, ToolResult::failure(kNoModel));
    else EXPECT_EQ(result, ToolResult::success("[analysed 0 frame(s)]\nok")) << c.args;
    auto recorded = recorded_args();
    ASSERT_EQ(recorded.size(), 11u);
    EXPECT_EQ(recorded[9], c.frames) << c.args << c.config;
    EXPECT_EQ(recorded[7], "thumbnail,fps=1/max(1\\,(" + c.frames + "/" + c.frames + ")),scale=720:-2");
    auto requests = ollama->chat_requests();
    ASSERT_FALSE(requests.empty());
    json body = requests.back().body_json();
    EXPECT_EQ(body["model"], c.model) << c.args << c.config;
    EXPECT_EQ(body["messages"][0]["content"], c.prompt);
    EXPECT_FALSE(body["messages"][0].contains("images") && !body["messages"][0]["images"].empty());
  }
  EXPECT_TRUE(tmp_is_empty());
}

TEST_F(ReadVideoWithStub, FfmpegFailuresAndTimeLimit) {
  {
    ScopedEnv mode("STUB_MODE", "fail");
    EXPECT_EQ(execute_read_video({{"path", "clip.mp4"}}, AppConfig{}, root.path(), kQuick),
              ToolResult::failure("ffmpeg failed: clip.mp4: Invalid data found when processing input\n"));
  }
  {
    ScopedEnv mode("STUB_MODE", "hang");
    ReadVideoOptions quick{.ffmpeg_timeout = std::chrono::milliseconds(300), .vision = quick_vision};
    EXPECT_EQ(execute_read_video({{"path", "clip.mp4"}}, AppConfig{}, root.path(), quick),
              ToolResult::failure("ffmpeg timed out after 0.3 s"));
  }
  EXPECT_TRUE(ollama->chat_requests().empty());
  EXPECT_TRUE(tmp_is_empty());
}

TEST_F(ReadVideoWithStub, NoFfmpegOnPath) {
  fs::create_directories(root / "empty");
  ScopedEnv no_ffmpeg("PATH", (root / "empty").string());
  EXPECT_EQ(execute_read_video({{"path", "clip.mp4"}}, AppConfig{}, root.path(), kQuick),
            ToolResult::failure("ffmpeg not found on PATH (required for read_video)"));
  EXPECT_TRUE(tmp_is_empty());
}

}  // namespace
}  // namespace tolm
