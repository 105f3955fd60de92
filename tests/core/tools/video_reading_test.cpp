#include "tolm/tools/video_reading.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "fake_ollama.hpp"
#include "quick_vision.hpp"
#include "test_support.hpp"
#include "tolm/common/child_process.hpp"
#include "tolm/common/hash.hpp"
#include "tolm/dispatch/tool_dispatcher.hpp"
#include "tolm/model/ollama_client.hpp"
#include "tool_result_print.hpp"

namespace tolm {
using tolm::test::ScopedEnv;

namespace {

namespace fs = std::filesystem;
using fakes::FakeOllama;

using test::quick_vision;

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

  // Videos made by ffmpeg itself, once for the suite: a short test pattern; a minute whose frames show
  // their own time as a bar (the first T of 60 sixtieths of the width bright at T seconds); and three
  // frames whose bars are 0, 1/3 and 2/3 of the width.
  static void SetUpTestSuite() {
    video_dir = new test::TempDir;
    auto make = [](const std::string& source, const std::string& filter, const fs::path& out) {
      std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", source};
      if (!filter.empty()) argv.insert(argv.end(), {"-vf", filter});
      argv.insert(argv.end(), {"-pix_fmt", "yuv420p", out.string()});
      auto made = run_child({.argv = argv, .input = ChildInput::null});
      ASSERT_TRUE(made && made->exit_code == 0) << (made ? made->err.text() : made.error());
    };
    make("testsrc=duration=4:size=64x48:rate=100", "", *video_dir / "clip.mp4");
    make("color=c=black:s=120x16:r=5:d=60", "geq=lum='if(lt(X\\,W*T/60)\\,235\\,16)':cb=128:cr=128",
         *video_dir / "minute.mp4");
    make("color=c=black:s=120x16:r=5:d=0.6", "geq=lum='if(lt(X\\,W*N/3)\\,235\\,16)':cb=128:cr=128",
         *video_dir / "three.mp4");
    // The minute's bar in containers that mislead: 10 s of picture with a minute of sound, an MPEG
    // transport stream with keyframes 20 s apart, and a raw MJPEG stream with no duration at all.
    const std::string bar = "geq=lum='if(lt(X\\,W*T/60)\\,235\\,16)':cb=128:cr=128";
    auto run = [](std::vector<std::string> argv) {
      auto made = run_child({.argv = argv, .input = ChildInput::null});
      ASSERT_TRUE(made && made->exit_code == 0) << (made ? made->err.text() : made.error());
    };
    const std::vector<std::string> head = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i"};
    auto with = [&](std::vector<std::string> tail) {
      std::vector<std::string> argv = head;
      argv.insert(argv.end(), tail.begin(), tail.end());
      return argv;
    };
    run(with({"color=c=black:s=120x16:r=5:d=10", "-f", "lavfi", "-i", "sine=d=60", "-map", "0", "-map", "1", "-vf", bar,
              "-pix_fmt", "yuv420p", "-c:a", "aac", (*video_dir / "sound60.mp4").string()}));
    run(with({"color=c=black:s=120x16:r=5:d=60", "-vf", bar, "-pix_fmt", "yuv420p", "-c:v", "libx264", "-g", "100",
              "-f", "mpegts", (*video_dir / "minute.ts").string()}));
    run(with({"color=c=black:s=120x16:r=5:d=60", "-vf", bar, "-pix_fmt", "yuvj420p", "-c:v", "mjpeg", "-f", "mjpeg",
              (*video_dir / "minute.mjpeg").string()}));
  }
  static void TearDownTestSuite() {
    delete video_dir;
    video_dir = nullptr;
  }
  static inline test::TempDir* video_dir = nullptr;

  fs::path make_video(const std::string& name, const std::string& source = "clip.mp4") {
    fs::path out = root / name;
    fs::copy_file(*video_dir / source, out);
    return out;
  }

  // The length of the bright bar of a JPEG frame, in sixtieths of its width.
  int bar_of(const std::string& jpeg_b64) {
    auto bytes = base64_decode(jpeg_b64);
    EXPECT_TRUE(bytes);
    if (!bytes) return -1;
    fs::path file = root / "frame.jpg";
    test::write_all(file, *bytes);
    auto row = run_child({.argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-i", file.string(), "-vf",
                                   "scale=60:1,format=gray", "-f", "rawvideo", "-"},
                          .input = ChildInput::null});
    EXPECT_TRUE(row && row->exit_code == 0);
    if (!row) return -1;
    int bright = 0;
    for (unsigned char c : row->out.text()) bright += c > 128;
    return bright;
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

TEST_F(ReadVideo, AMissingVideoIsFfprobesFailureAndLeavesNothing) {
  ToolResult result = execute_read_video({{"path", "~/nowhere.mp4"}}, AppConfig{}, root.path(), kQuick);
  EXPECT_FALSE(result.ok);
  EXPECT_TRUE(result.text.starts_with("ffprobe failed: ")) << result.text;
  EXPECT_NE(result.text.find((test::home() / "nowhere.mp4").string()), std::string::npos) << result.text;
  EXPECT_TRUE(ollama->chat_requests().empty());
  EXPECT_TRUE(tmp_is_empty());
}

// The frames sent cover the whole minute in order, one from the middle of each sixth of it.
TEST_F(ReadVideo, FramesSpreadOverTheWholeVideoInOrder) {
  fs::path video = make_video("minute.mp4", "minute.mp4");
  ollama->push_text("a growing bar");
  ToolResult result = execute_read_video({{"path", "minute.mp4"}, {"frames", 6}}, AppConfig{}, root.path(), kQuick);
  EXPECT_EQ(result, ToolResult::success("[analysed 6 frame(s)]\na growing bar"));
  auto images = sent_images();
  ASSERT_EQ(images.size(), 6u);
  for (std::size_t i = 0; i < images.size(); ++i) EXPECT_NEAR(bar_of(images[i]), 5 + 10 * static_cast<int>(i), 1) << i;
  EXPECT_TRUE(tmp_is_empty());
}

// Whatever the container says, the frames are spread over the picture itself.
TEST_F(ReadVideo, FramesCoverThePictureWhateverTheContainer) {
  struct Case {
    const char* file;
    double seconds;  // of picture
  };
  for (const Case& c : {Case{"sound60.mp4", 10}, Case{"minute.ts", 60}, Case{"minute.mjpeg", 60}}) {
    make_video(c.file, c.file);
    ollama->push_text("a growing bar");
    ToolResult result = execute_read_video({{"path", c.file}, {"frames", 6}}, AppConfig{}, root.path(), kQuick);
    EXPECT_EQ(result, ToolResult::success("[analysed 6 frame(s)]\na growing bar")) << c.file;
    auto requests = ollama->chat_requests();
    ASSERT_FALSE(requests.empty());
    const json images = requests.back().body_json()["messages"][0]["images"];
    ASSERT_EQ(images.size(), 6u) << c.file;
    for (std::size_t i = 0; i < images.size(); ++i)
      EXPECT_NEAR(bar_of(images[i]), c.seconds * (static_cast<double>(i) + 0.5) / 6, 1.5) << c.file << " " << i;
  }
  EXPECT_TRUE(tmp_is_empty());
}

// A video with fewer frames than asked gives each of its frames once.
TEST_F(ReadVideo, AShortVideoGivesWhatItHas) {
  fs::path video = make_video("three.mp4", "three.mp4");
  ollama->push_text("three steps");
  ToolResult result = execute_read_video({{"path", "three.mp4"}, {"frames", 6}}, AppConfig{}, root.path(), kQuick);
  EXPECT_EQ(result, ToolResult::success("[analysed 3 frame(s) of 6 asked, from 0.0 s to 0.3 s of its 0.6 s]\nthree steps"));
  auto images = sent_images();
  ASSERT_EQ(images.size(), 3u);
  for (std::size_t i = 0; i < images.size(); ++i) EXPECT_NEAR(bar_of(images[i]), 20 * static_cast<int>(i), 1) << i;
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

// Stand-ins for ffmpeg and ffprobe on PATH. Each run appends its program name and arguments, one a
// line, to $STUB_ARGS; ffprobe answers $STUB_PROBE (a 10 s video of 250 frames when unset), or
// $STUB_COUNT when asked to count frames; ffmpeg acts as $STUB_MODE says, and by default writes a
// single frame it is asked for ("at" the time asked).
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
name="${0##*/}"
[ "$1" = "-version" ] && exit 0
{ echo "$name"; for a in "$@"; do printf '%s\n' "$a"; done; } >> "$STUB_ARGS"
if [ "$name" = ffprobe ]; then
  case " $* " in *" -count_packets "*) printf '%s\n' "$STUB_COUNT"; exit 0 ;; esac
  [ "$STUB_MODE" = probe_fail ] && { printf 'clip.mp4: Invalid data found when processing input\n' >&2; exit 1; }
  probe='{"streams":[{"nb_frames":"250","avg_frame_rate":"25/1"}],"format":{"duration":"10.000000"}}'
  printf '%s' "${STUB_PROBE:-$probe}"
  exit 0
fi
for out in "$@"; do :; done
dir="${out%/*}"
stat -c %a "$dir" > "$STUB_ARGS.mode"
at=""; prev=""
for a in "$@"; do [ "$prev" = "-ss" ] && at="$a"; prev="$a"; done
case "$STUB_MODE" in
  frames)
    printf 'at %s' "$at" > "$out"
    printf 'upper' > "$dir/frame_999.JPG"; printf 'png' > "$dir/frame_000.png"; printf 'x' > "$dir/jpg" ;;
  fail) printf 'clip.mp4: Invalid data found when processing input\n' >&2; exit 1 ;;
  hang) exec sleep 30 ;;
  noframe) ;;
  *) case "$out" in *%*) ;; *) printf 'at %s' "$at" > "$out" ;; esac ;;
esac
exit 0
)");
    ::chmod((bin / "ffmpeg").c_str(), 0755);
    fs::create_symlink("ffmpeg", bin / "ffprobe");
    path.emplace("PATH", bin.string() + ":/usr/bin:/bin");
    args_env.emplace("STUB_ARGS", args_file.string());
  }

  // The runs so far: each its program and arguments.
  std::vector<std::vector<std::string>> recorded_runs() {
    std::vector<std::vector<std::string>> runs;
    std::string text = test::read_all(args_file);
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
      std::string line = text.substr(start, nl - start);
      if (line == "ffmpeg" || line == "ffprobe") runs.emplace_back();
      if (!runs.empty()) runs.back().push_back(line);
    }
    return runs;
  }
  void forget_runs() { fs::remove(args_file); }
};

TEST_F(ReadVideoWithStub, SendsOnlyLowerCaseJpgFramesInTimeOrder) {
  ScopedEnv mode("STUB_MODE", "frames");
  ollama->push_text("three frames");
  ToolResult result = execute_read_video({{"path", "clip.mp4"}, {"frames", 3}}, AppConfig{}, root.path(), kQuick);
  EXPECT_EQ(result, ToolResult::success("[analysed 3 frame(s)]\nthree frames"));
  EXPECT_EQ(sent_images(), (std::vector<std::string>{base64_encode("at 1.630000"), base64_encode("at 4.990000"),
                                                      base64_encode("at 8.310000")}));
  EXPECT_TRUE(tmp_is_empty());
}

TEST_F(ReadVideoWithStub, ArgumentsInTheirOrder) {
  ScopedEnv mode("STUB_MODE", "write");
  ollama->push_text("nothing");
  ASSERT_TRUE(execute_read_video({{"path", "clips/a b.mp4"}, {"frames", 4}}, AppConfig{}, root.path(), kQuick).ok);
  const std::string video = (root / "clips/a b.mp4").string();
  auto runs = recorded_runs();
  ASSERT_EQ(runs.size(), 5u);
  EXPECT_EQ(runs[0], (std::vector<std::string>{"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                               "format=duration,format_name:stream=duration,nb_frames,avg_frame_rate", "-of",
                                               "json", video}));
  // The frames at the slots' middles (31, 93, 156 and 218 of 250), a quarter frame early.
  const char* times[] = {"1.230000", "3.710000", "6.230000", "8.710000"};
  for (std::size_t i = 1; i < runs.size(); ++i) {
    ASSERT_EQ(runs[i].size(), 14u);
    const std::vector<std::string> head = {"ffmpeg",    "-y", "-hide_banner", "-loglevel", "error", "-ss", times[i - 1],
                                           "-i",        video, "-frames:v",   "1",         "-vf",   "scale=720:-2"};
    EXPECT_EQ(std::vector<std::string>(runs[i].begin(), runs[i].begin() + 13), head);
    fs::path frame = runs[i][13];
    EXPECT_EQ(frame.filename(), fmt::format("frame_{:03}.jpg", i));
    EXPECT_EQ(frame.parent_path().parent_path(), tmp);
    EXPECT_TRUE(frame.parent_path().filename().string().starts_with("tolm-vid-"));
    EXPECT_EQ(frame.parent_path().filename().string().size(), std::string("tolm-vid-").size() + 36);
  }
  // Only the user can look at the frames while they exist.
  EXPECT_EQ(test::read_all(args_file.string() + ".mode"), "700\n");
}

// What ffprobe knows decides the times: a frame count below the one asked caps it; a frame rate
// stands in for a missing count; the video stream's duration comes before the container's; an MPEG
// transport stream is sought by decoding; without a duration the frames are counted and taken by
// their numbers, and without a count the first frames at one a second are taken.
TEST_F(ReadVideoWithStub, FrameTimesFollowWhatTheProbeKnows) {
  ScopedEnv mode("STUB_MODE", "write");
  const std::string video = (root / "v.mp4").string();
  struct Case {
    std::string probe;
    std::string count;               // what counting the frames answers
    std::vector<std::string> times;  // empty: the frames are taken by number or from the start
    bool by_decoding = false;
    std::vector<std::string> pass;   // the ffmpeg arguments of that pass after the head
  };
  const Case cases[] = {
      {R"({"streams":[{"nb_frames":"3"}],"format":{"duration":"0.6"}})", "", {"0.000000", "0.150000", "0.350000"}},
      {R"({"streams":[{"avg_frame_rate":"5/1","duration":"0.4"}],"format":{}})", "", {"0.000000", "0.150000"}},
      {R"({"streams":[{"avg_frame_rate":"0/0","nb_frames":"N/A"}],"format":{"duration":"12"}})", "",
       {"1.000000", "3.000000", "5.000000", "7.000000", "9.000000", "11.000000"}},
      // A 10 s picture with a minute of sound.
      {R"({"streams":[{"avg_frame_rate":"25/1","duration":"10.000000","nb_frames":"250"}],"format":{"duration":"60.000000"}})",
       "", {"0.790000", "2.470000", "4.150000", "5.790000", "7.470000", "9.150000"}},
      {R"({"streams":[{"avg_frame_rate":"5/1","duration":"60"}],"format":{"duration":"60","format_name":"mpegts"}})", "",
       {"4.950000", "14.950000", "24.950000", "34.950000", "44.950000", "54.950000"}, true},
      {R"({"streams":[{"avg_frame_rate":"25/1"}],"format":{"duration":"N/A"}})", "300", {}, false,
       {"-i", video, "-vf", "select=eq(n\\,25)+eq(n\\,75)+eq(n\\,125)+eq(n\\,175)+eq(n\\,225)+eq(n\\,275),scale=720:-2",
        "-fps_mode", "passthrough", "-frames:v", "6"}},
      {R"({"streams":[{"avg_frame_rate":"25/1"}],"format":{"duration":"N/A"}})", "", {}, false,
       {"-i", video, "-vf", "fps=1,scale=720:-2", "-frames:v", "6"}},
      {"not json", "N/A", {}, false, {"-i", video, "-vf", "fps=1,scale=720:-2", "-frames:v", "6"}},
  };
  for (const auto& c : cases) {
    ScopedEnv probe("STUB_PROBE", c.probe);
    ScopedEnv count("STUB_COUNT", c.count);
    forget_runs();
    ollama->push_text("ok");
    ASSERT_TRUE(execute_read_video({{"path", "v.mp4"}, {"frames", 6}}, AppConfig{}, root.path(), kQuick).ok) << c.probe;
    auto runs = recorded_runs();
    ASSERT_FALSE(runs.empty());
    runs.erase(runs.begin());  // ffprobe
    if (c.times.empty()) {
      ASSERT_EQ(runs.size(), 2u) << c.probe;
      EXPECT_EQ(runs[0], (std::vector<std::string>{"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets",
                                                   "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0", video}));
      std::vector<std::string> head = {"ffmpeg", "-y", "-hide_banner", "-loglevel", "error"};
      head.insert(head.end(), c.pass.begin(), c.pass.end());
      ASSERT_EQ(runs[1].size(), head.size() + 1) << c.probe;
      EXPECT_EQ(std::vector<std::string>(runs[1].begin(), runs[1].end() - 1), head) << c.probe;
      EXPECT_EQ(fs::path(runs[1].back()).filename(), "frame_%03d.jpg");
      continue;
    }
    std::vector<std::string> times;
    for (const auto& run : runs) {
      ASSERT_GE(run.size(), 9u);
      EXPECT_EQ(run[5], c.by_decoding ? "-i" : "-ss") << c.probe;
      times.push_back(run.at(c.by_decoding ? 8 : 6));
    }
    EXPECT_EQ(times, c.times) << c.probe;
  }
}

// A time that yields no frame gives the nearest frame before it, and the answer says what the frames
// cover when fewer than asked came out.
TEST_F(ReadVideoWithStub, ATimeWithoutAFrameTakesTheOneBefore) {
  ScopedEnv mode("STUB_MODE", "noframe");
  ollama->push_text("ok");
  EXPECT_EQ(execute_read_video({{"path", "v.mp4"}, {"frames", 2}}, AppConfig{}, root.path(), kQuick),
            ToolResult::success("[analysed 0 frame(s) of 2 asked, from 2.5 s to 7.5 s of its 10.0 s]\nok"));
  auto runs = recorded_runs();
  ASSERT_EQ(runs.size(), 5u);
  const std::string video = (root / "v.mp4").string();
  // Each frame run is followed by one that keeps the last frame of the 5 s before the time.
  EXPECT_EQ(std::vector<std::string>(runs[2].begin(), runs[2].end() - 1),
            (std::vector<std::string>{"ffmpeg", "-y", "-hide_banner", "-loglevel", "error", "-ss", "0.000000", "-i",
                                      video, "-t", "2.471000", "-vf", "scale=720:-2", "-update", "1"}));
  EXPECT_EQ(runs[2].back(), runs[1].back());
  EXPECT_EQ(std::vector<std::string>(runs[4].begin() + 5, runs[4].begin() + 11),
            (std::vector<std::string>{"-ss", "2.470000", "-i", video, "-t", "5.001000"}));
}

TEST_F(ReadVideoWithStub, FrameCountModelAndPromptResolution) {
  ScopedEnv mode("STUB_MODE", "write");
  ScopedEnv probe("STUB_PROBE", R"({"format":{"duration":"100"}})");
  struct Case {
    json args;
    json config;
    std::size_t frames;
    std::string model, prompt;
  };
  // The fake refuses an empty model name as the real server does; the tool passes it on regardless.
  const std::string kNoModel = "vision call failed: server answered 400 Bad Request for url (" +
                               ollama->base_url() + "/api/chat): model is required";
  const Case cases[] = {
      {{{"frames", 0}}, json::object(), 1, "qwen2.5vl:7b", std::string(kReadVideoPrompt)},
      {{{"frames", 100}}, {{"video_frame_count", 2}}, 24, "qwen2.5vl:7b", std::string(kReadVideoPrompt)},
      {{{"frames", 3.5}}, {{"video_frame_count", 40}}, 40, "qwen2.5vl:7b", std::string(kReadVideoPrompt)},
      {{{"frames", -2}}, json::object(), 6, "qwen2.5vl:7b", std::string(kReadVideoPrompt)},
      {{{"frames", "5"}}, {{"video_frame_count", 0}}, 0, "qwen2.5vl:7b", std::string(kReadVideoPrompt)},
      {json::object(), {{"video_frame_count", 4294967296ULL}}, 6, "qwen2.5vl:7b", std::string(kReadVideoPrompt)},
      {{{"model", ""}, {"prompt", "What colour?"}}, {{"vision_model", "moondream:1.8b"}}, 6, "", "What colour?"},
      {json::object(), {{"vision_model", "moondream:1.8b"}}, 6, "moondream:1.8b", std::string(kReadVideoPrompt)},
      {json::object(), {{"vision_model", "  "}}, 6, "qwen2.5vl:7b", std::string(kReadVideoPrompt)},
  };
  for (const auto& c : cases) {
    json args = c.args;
    args["path"] = "clip.mp4";
    AppConfig config;
    config.extra = c.config;
    forget_runs();
    ollama->push_text("ok");
    ToolResult result = execute_read_video(args, config, root.path(), kQuick);
    if (c.model.empty()) EXPECT_EQ(result, ToolResult::failure(kNoModel));
    else EXPECT_EQ(result, ToolResult::success(fmt::format("[analysed {} frame(s)]\nok", c.frames))) << c.args;
    // ffprobe, then one ffmpeg run per frame.
    EXPECT_EQ(recorded_runs().size(), 1 + c.frames) << c.args << c.config;
    auto requests = ollama->chat_requests();
    ASSERT_FALSE(requests.empty());
    json body = requests.back().body_json();
    EXPECT_EQ(body["model"], c.model) << c.args << c.config;
    EXPECT_EQ(body["messages"][0]["content"], c.prompt);
    EXPECT_EQ(body["messages"][0].value("images", json::array()).size(), c.frames) << c.args << c.config;
  }
  EXPECT_TRUE(tmp_is_empty());
}

TEST_F(ReadVideoWithStub, FfmpegFailuresAndTimeLimit) {
  struct Case {
    const char* mode;
    std::string error;
  };
  const Case cases[] = {
      {"probe_fail", "ffprobe failed: clip.mp4: Invalid data found when processing input\n"},
      {"fail", "ffmpeg failed: clip.mp4: Invalid data found when processing input\n"},
  };
  for (const auto& c : cases) {
    ScopedEnv mode("STUB_MODE", c.mode);
    EXPECT_EQ(execute_read_video({{"path", "clip.mp4"}}, AppConfig{}, root.path(), kQuick), ToolResult::failure(c.error));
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
  {
    ScopedEnv no_ffmpeg("PATH", (root / "empty").string());
    EXPECT_EQ(execute_read_video({{"path", "clip.mp4"}}, AppConfig{}, root.path(), kQuick),
              ToolResult::failure("ffmpeg not found on PATH (required for read_video)"));
  }
  fs::remove(bin / "ffprobe");
  ScopedEnv only_ffmpeg("PATH", bin.string());
  EXPECT_EQ(execute_read_video({{"path", "clip.mp4"}}, AppConfig{}, root.path(), kQuick),
            ToolResult::failure("ffprobe not found on PATH (required for read_video)"));
  EXPECT_TRUE(tmp_is_empty());
}

}  // namespace
}  // namespace tolm
