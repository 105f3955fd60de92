// The media tools against the fake ComfyUI on loopback.
#include "tolm/comfyui/media_tools.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "fake_comfyui.hpp"
#include "test_support.hpp"
#include "tolm/comfyui/comfyui_workflows.hpp"
#include "tolm/dispatch/tool_dispatcher.hpp"

namespace tolm {
// GoogleTest finds this by argument-dependent lookup, so it has to sit in the namespace of
// ToolResult and not in the unnamed one below. With it a failed EXPECT_EQ on two results prints
// their texts.
inline void PrintTo(const ToolResult& r, std::ostream* os) {
  *os << (r.ok ? "success: \"" : "failure: \"") << r.text << "\"";
}

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fakes::comfy_file;
using fakes::FakeComfyui;

// Short intervals and limits, so that a test in which the server never answers or never finishes
// ends in a second or two instead of waiting out limits meant for real runs.
const MediaToolOptions kFast{.readiness = {.interval = 20ms, .limit = 1s},
                             .polling = {.interval = 10ms, .limit = 2s, .request_timeout = 5s}};

// Both {} marks are filled in by image_success, the first with the number of files and the second
// with the model key. The final newline belongs to the text: the first saved path follows directly
// after it.
constexpr std::string_view kImageSuccess =
    "SUCCESS \u2014 generated {} image(s) using {}. STOP HERE: reply to the user with the image path(s) below and a "
    "short confirmation. Do NOT call read_image on your own output, do NOT generate another image unless the user "
    "explicitly asks for a variation, do NOT call any further tools for this request.\n";

// The address is set after the extra settings are moved in, so a test's own settings can't point
// the tool away from the fake.
AppConfig config_for(const FakeComfyui& fake, json extra = json::object()) {
  AppConfig config;
  config.extra = std::move(extra);
  config.extra["comfyui_url"] = fake.base_url();
  return config;
}

// The success text's lines after the first: the saved paths.
std::vector<fs::path> paths_in(const std::string& text) {
  std::vector<fs::path> paths;
  // Each round takes the text between two newlines. For "head\n/a\n/b" the first newline is at 4
  // and the next at 7, which gives "/a"; the search then finds no more and the rest, "/b", is the
  // last path. Text without a newline gives no paths, and a trailing newline would add an empty
  // one.
  std::size_t start = text.find('\n');
  while (start != std::string::npos) {
    std::size_t next = text.find('\n', start + 1);
    paths.emplace_back(text.substr(start + 1, next == std::string::npos ? std::string::npos : next - start - 1));
    start = next;
  }
  return paths;
}

std::string image_success(std::size_t count, std::string_view key) {
  std::string head(kImageSuccess);
  // Order matters: once the count has replaced the first mark, the same search finds the second
  // one for the key.
  head.replace(head.find("{}"), 2, std::to_string(count));
  head.replace(head.find("{}"), 2, key);
  return head;
}

// GoogleTest builds a new fixture object for each test, so every test gets its own project folder.
// It is passed to the tools as the folder that relative output paths start from.
class MediaTools : public ::testing::Test {
 protected:
  test::TempDir project;
};

TEST_F(MediaTools, ImageWithNoArgumentsUsesTheDefaultModelAndTheGeneratedFolder) {
  FakeComfyui fake;
  ASSERT_TRUE(fake.ok());
  ToolResult result = execute_generate_image(json::object(), config_for(fake), project.path(), kFast);
  ASSERT_TRUE(result.ok) << result.text;
  // Only the start is compared, because the saved path after it holds a random-looking part that
  // the test can't know in advance.
  ASSERT_TRUE(result.text.starts_with(image_success(1, "comfyui:sdxl-base"))) << result.text;
  auto paths = paths_in(result.text);
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(paths[0].parent_path(), test::home() / ".tolm" / "generated");
  // The saved name is made of the kind, eight lowercase hex digits and the extension, not of the
  // name the server gave.
  EXPECT_TRUE(std::regex_match(paths[0].filename().string(), std::regex("image-[0-9a-f]{8}\\.png"))) << paths[0];
  EXPECT_TRUE(fs::is_regular_file(paths[0]));

  // The Stable Diffusion graph with the registry's defaults, an empty prompt and the default negative.
  auto queued = fake.queued_workflows();
  ASSERT_EQ(queued.size(), 1u);
  // The nodes are addressed by their ids in the queued graph: 3 holds the sampling settings, 4 the
  // checkpoint, 5 the image size, 6 the prompt, 7 the negative prompt and 9 the file name prefix.
  json expected_inputs = queued[0]["3"]["inputs"];
  EXPECT_EQ(queued[0]["4"]["inputs"]["ckpt_name"], "sd_xl_base_1.0.safetensors");
  EXPECT_EQ(queued[0]["6"]["inputs"]["text"], "");
  EXPECT_EQ(queued[0]["7"]["inputs"]["text"], "blurry, low quality, text, watermark");
  EXPECT_EQ(queued[0]["9"]["inputs"]["filename_prefix"], "tolm");
  EXPECT_EQ(expected_inputs["steps"], 25);
  EXPECT_EQ(expected_inputs["sampler_name"], "dpmpp_2m");
  EXPECT_EQ(queued[0]["5"]["inputs"]["width"], 1024);
}

TEST_F(MediaTools, ImageModelComesFromArgumentThenConfiguration) {
  FakeComfyui fake;
  // The configured model: Flux, so the Flux graph without a negative prompt.
  ToolResult from_config = execute_generate_image({{"prompt", "a fox"}, {"negative", "ugly"}},
                                                  config_for(fake, {{"image_gen_model", "comfyui:flux1-schnell"}}),
                                                  project.path(), kFast);
  ASSERT_TRUE(from_config.ok) << from_config.text;
  EXPECT_TRUE(from_config.text.starts_with(image_success(1, "comfyui:flux1-schnell"))) << from_config.text;
  // An argument wins over the configuration.
  ToolResult from_arg = execute_generate_image({{"model", "comfyui:sd15"}, {"prompt", "a fox"}, {"seed", 7}},
                                               config_for(fake, {{"image_gen_model", "comfyui:flux1-schnell"}}),
                                               project.path(), kFast);
  ASSERT_TRUE(from_arg.ok) << from_arg.text;
  EXPECT_TRUE(from_arg.text.starts_with(image_success(1, "comfyui:sd15"))) << from_arg.text;

  // The two runs share one fake, and their graphs come back in the order of submission: index 0 is
  // the configured model, index 1 the one from the argument.
  auto queued = fake.queued_workflows();
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_EQ(queued[0]["9"]["inputs"]["filename_prefix"], "tolm-flux");
  // The call did pass "ugly" as the negative prompt; the Flux graph drops it and keeps this node's
  // text empty.
  EXPECT_EQ(queued[0]["7"]["inputs"]["text"], "");
  EXPECT_EQ(queued[0]["6"]["inputs"]["text"], "a fox");
  EXPECT_EQ(queued[0]["3"]["inputs"]["steps"], 4);
  EXPECT_EQ(queued[1]["4"]["inputs"]["ckpt_name"], "v1-5-pruned-emaonly.safetensors");
  EXPECT_EQ(queued[1]["3"]["inputs"]["seed"], 7);
  // The size default belongs to the model: 512 here, against 1024 for comfyui:sdxl-base with no
  // size given either.
  EXPECT_EQ(queued[1]["5"]["inputs"]["width"], 512);
}

TEST_F(MediaTools, RefusalsComeBeforeTheServerIsTouched) {
  FakeComfyui fake;
  struct Case {
    const char* tool;
    json args;
    json extra;
    std::string error;
  };
  // The cases cover a model of the wrong kind, an unknown or empty key, a configured model without
  // the ComfyUI prefix, a missing video template and broken templates. An empty model argument
  // counts as given and is refused rather than replaced by the default. Of the broken templates,
  // one keeps the unknown mark {nothing}, which is not valid JSON, and the other lacks its closing
  // brace.
  const Case cases[] = {
      {"image", {{"model", "comfyui:ltx-video"}}, json::object(), "model 'comfyui:ltx-video' is kind 'video', not 'image'"},
      {"video", {{"model", "comfyui:sdxl-base"}}, json::object(), "model 'comfyui:sdxl-base' is kind 'image', not 'video'"},
      {"image", {{"model", "comfyui:nope"}}, json::object(), "unknown model key 'comfyui:nope'"},
      {"image", {{"model", ""}}, json::object(), "unknown model key ''"},
      {"video", json::object(), {{"video_gen_model", "qwen2.5-coder:7b"}}, "model 'qwen2.5-coder:7b' is not a ComfyUI model"},
      {"video", json::object(), json::object(),
       "Video model 'comfyui:ltx-video' needs a ComfyUI workflow template. Pass `workflow_template` or save one at "
       "<comfyui_workflow_dir>/comfyui_ltx-video.json"},
      // A template folder without the model's file is no template either.
      {"video", json::object(), {{"comfyui_workflow_dir", "~/flows"}},
       "Video model 'comfyui:ltx-video' needs a ComfyUI workflow template. Pass `workflow_template` or save one at "
       "<comfyui_workflow_dir>/comfyui_ltx-video.json"},
      {"image", {{"workflow_template", R"({"3": {"inputs": {"seed": {seed}, "x": {nothing}}}})"}}, json::object(),
       "workflow template JSON error: "},
      {"video", {{"workflow_template", "{\"text\": \"{prompt}\""}}, json::object(), "workflow template JSON error: "},
  };
  for (const auto& c : cases) {
    AppConfig config = config_for(fake, c.extra);
    ToolResult r = std::string(c.tool) == "image" ? execute_generate_image(c.args, config, project.path(), kFast)
                                                  : execute_generate_video(c.args, config, project.path(), kFast);
    EXPECT_FALSE(r.ok) << c.args;
    // An expected text ending in ": " is only a prefix, since the JSON parser's own wording
    // follows it. The size check demands that some detail really does follow; the other texts must
    // match in full.
    if (c.error.ends_with(": ")) EXPECT_TRUE(r.text.starts_with(c.error) && r.text.size() > c.error.size()) << r.text;
    else EXPECT_EQ(r.text, c.error);
  }
  // One fake serves the whole table, so an empty log here proves that no case sent even a
  // readiness probe, let alone a prompt.
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(MediaTools, NoServerAndNoInstallAsksForTheInstall) {
  AppConfig config;
  // Nothing is expected to listen on port 1 of the loopback address, so the connection fails, and
  // there is no install folder from which a server could be started.
  config.extra["comfyui_url"] = "http://127.0.0.1:1";
  ToolResult r = execute_generate_image({{"prompt", "x"}}, config, project.path(), kFast);
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.text.starts_with("ComfyUI is not installed. To enable image generation, ask the user")) << r.text;
  EXPECT_NE(r.text.find("`install_comfy`"), std::string::npos);
}

TEST_F(MediaTools, MissingCheckpointOfTheManagedInstallIsAskedForAfterTheServerAnswers) {
  FakeComfyui fake;
  // This folder is what makes the checkpoint check apply. Other image tests run without it and
  // succeed with no weights on disk, as a server that is not managed here keeps its own models.
  fs::create_directories(test::home() / ".tolm" / "comfyui");
  ToolResult r = execute_generate_image({{"prompt", "x"}}, config_for(fake), project.path(), kFast);
  EXPECT_EQ(r, ToolResult::failure(
                   "Checkpoint `sd_xl_base_1.0.safetensors` is not present in the managed install. Ask the user if "
                   "they want to download it (~6.9 GB), then call the `download_image_model` tool with "
                   "model=\"comfyui:sdxl-base\"."));
  // Exactly one readiness probe and no prompt pin the order: the server is asked first, then the
  // checkpoint is looked up, and only then would the workflow be submitted.
  EXPECT_EQ(fake.requests_to("GET", "/system_stats").size(), 1u);
  EXPECT_TRUE(fake.requests_to("POST", "/prompt").empty());

  // With the checkpoint in place the run goes ahead; a folder of that name is not a checkpoint.
  fs::path checkpoints = test::home() / ".tolm" / "comfyui" / "models" / "checkpoints";
  // This creates a folder bearing the checkpoint's file name, so a plain test for existence would
  // wrongly pass; the lookup has to insist on a file.
  fs::create_directories(checkpoints / "v1-5-pruned-emaonly.safetensors");
  ToolResult folder = execute_generate_image({{"model", "comfyui:sd15"}}, config_for(fake), project.path(), kFast);
  EXPECT_TRUE(folder.text.starts_with("Checkpoint `v1-5-pruned-emaonly.safetensors` is not present")) << folder.text;
  EXPECT_NE(folder.text.find("(~4.0 GB)"), std::string::npos) << folder.text;
  // Seven bytes are enough, because neither the size nor the content of the file is checked before
  // the run.
  test::write_all(checkpoints / "sd_xl_base_1.0.safetensors", "weights");
  ToolResult ok = execute_generate_image({{"prompt", "x"}}, config_for(fake), project.path(), kFast);
  EXPECT_TRUE(ok.ok) << ok.text;
  // Videos check no checkpoint.
  ToolResult video = execute_generate_video({{"workflow_template", "{}"}}, config_for(fake), project.path(), kFast);
  EXPECT_TRUE(video.ok) << video.text;
}

TEST_F(MediaTools, OutputFolderFromTheArgument) {
  FakeComfyui fake;
  struct Case {
    std::string output_path;
    fs::path folder;
  };
  // A second temporary folder puts the absolute case outside the project, so it can't pass by
  // being joined to the project path.
  test::TempDir elsewhere;
  // A relative path starts at the project folder, a leading ~ at the home folder, and an absolute
  // path is used as it stands. None of these folders is created by the test itself.
  const Case cases[] = {
      {"renders", project / "renders"},
      {"~/out/imgs", test::home() / "out" / "imgs"},
      {(elsewhere / "abs").string(), elsewhere / "abs"},
  };
  for (const auto& c : cases) {
    ToolResult r = execute_generate_image({{"output_path", c.output_path}}, config_for(fake), project.path(), kFast);
    ASSERT_TRUE(r.ok) << r.text;
    auto paths = paths_in(r.text);
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(paths[0].parent_path(), c.folder) << c.output_path;
    EXPECT_TRUE(fs::is_regular_file(paths[0]));
  }
  // The default folder must not appear as a side effect when the argument names another one.
  EXPECT_FALSE(fs::exists(test::home() / ".tolm" / "generated"));
}

TEST_F(MediaTools, EveryOutputFileIsListedInOrder) {
  // In nlohmann's brace syntax a list of pairs that start with strings becomes an object, so
  // "files" maps each name to its content. The list of images is spelled json::array to keep it a
  // list.
  FakeComfyui fake(json{{"outputs",
                         {{"9", {{"images", json::array({comfy_file("a.png"), comfy_file("b.webp")})}}}}},
                        {"files", {{"a.png", "first"}, {"b.webp", "second"}}}});
  ToolResult r = execute_generate_image({{"prompt", "two"}}, config_for(fake), project.path(), kFast);
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_TRUE(r.text.starts_with(image_success(2, "comfyui:sdxl-base"))) << r.text;
  // A closing newline would make paths_in return a third, empty path.
  EXPECT_FALSE(r.text.ends_with("\n"));
  auto paths = paths_in(r.text);
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(test::read_all(paths[0]), "first");
  EXPECT_EQ(test::read_all(paths[1]), "second");
  // The extension comes from the server's file name, so an image is not forced to be .png.
  EXPECT_EQ(paths[1].extension(), ".webp");
}

TEST_F(MediaTools, ServerFailuresAreAnsweredAsTheyCome) {
  // The scripted answer to the submission is status 400 with a raw JSON body. The user gets told
  // of the rejection, but the body's "bad node" must not show up in the text.
  FakeComfyui fake(json{{"prompt", json::array({{{"status", 400}, {"raw", "{\"error\": \"bad node\"}"}}})}});
  ToolResult r = execute_generate_image(json::object(), config_for(fake), project.path(), kFast);
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.text.starts_with("ComfyUI rejected prompt: ")) << r.text;
  EXPECT_EQ(r.text.find("bad node"), std::string::npos) << r.text;

  // This run completes, but its only output is text. A finished run without media files is a
  // failure, not a success with an empty list.
  FakeComfyui empty(json{{"outputs", {{"9", {{"text", json::array({"hello"})}}}}}});
  ToolResult none = execute_generate_video({{"workflow_template", "{}"}}, config_for(empty), project.path(), kFast);
  EXPECT_EQ(none, ToolResult::failure("ComfyUI completed but produced no image/video outputs"));
}

TEST_F(MediaTools, VideoFromATemplateTextWithFrames) {
  FakeComfyui fake(json{{"outputs", {{"12", {{"videos", json::array({comfy_file("clip.mp4", "vids")})}}}}}});
  // Marks for text stand inside quotes and marks for numbers stand bare, so the template is valid
  // JSON only after the numbers have been filled in.
  std::string tpl = R"({"1": {"class_type": "Gen", "inputs": {"text": "{prompt}", "neg": "{negative}", "seed": {seed},)"
                    R"( "steps": {steps}, "cfg": {cfg}, "w": {width}, "h": {height}, "frames": {frames},)"
                    R"( "sampler": "{sampler}", "scheduler": "{scheduler}", "ckpt": "{checkpoint}"}}})";
  // The quotes in the prompt have to be escaped when it is inserted; put in raw they would end the
  // JSON string early and the template would no longer parse.
  ToolResult r = execute_generate_video(
      {{"workflow_template", tpl}, {"prompt", "a \"quoted\" wave"}, {"seed", 3}, {"frames", 49}, {"cfg", 2.5}},
      config_for(fake), project.path(), kFast);
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_TRUE(r.text.starts_with("Generated 1 video file(s) using comfyui:ltx-video:\n")) << r.text;
  auto paths = paths_in(r.text);
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_TRUE(std::regex_match(paths[0].filename().string(), std::regex("video-[0-9a-f]{8}\\.mp4"))) << paths[0];
  EXPECT_EQ(paths[0].parent_path(), test::home() / ".tolm" / "generated");
  // No "files" entry is scripted for this clip, so the fake serves a body made from the subfolder
  // and name. That shows the subfolder was passed along in the fetch.
  EXPECT_EQ(test::read_all(paths[0]), "fake:vids/clip.mp4");

  auto queued = fake.queued_workflows();
  ASSERT_EQ(queued.size(), 1u);
  // Seed 3, cfg 2.5 and 49 frames come from the arguments. The negative prompt, 30 steps, 768 by
  // 512, sampler, scheduler and checkpoint are defaults.
  EXPECT_EQ(queued[0], json::parse(R"({"1": {"class_type": "Gen", "inputs": {"text": "a \"quoted\" wave",
      "neg": "blurry, low quality, text, watermark", "seed": 3, "steps": 30, "cfg": 2.5, "w": 768, "h": 512,
      "frames": 49, "sampler": "euler", "scheduler": "normal", "ckpt": "ltx-video-2b-v0.9.safetensors"}}})"));
}

TEST_F(MediaTools, TemplateFilesAreFoundPerModelAndFramesDefaultTo25) {
  // Files listed under "gifs" count as video output too, and keep their .gif extension.
  FakeComfyui fake(json{{"outputs", {{"9", {{"gifs", json::array({comfy_file("anim.gif")})}}}}}});
  fs::create_directories(test::home() / "flows");
  // The file name is the model key with its colon turned into an underscore: comfyui:ltx-video is
  // looked up as comfyui_ltx-video.json.
  test::write_all(test::home() / "flows" / "comfyui_ltx-video.json", R"({"f": {frames}, "ckpt": "{checkpoint}"})");
  test::write_all(test::home() / "flows" / "comfyui_sdxl-base.json", R"({"f": {frames}, "p": "{prompt}"})");
  AppConfig config = config_for(fake, {{"comfyui_workflow_dir", "~/flows"}});

  // A negative frame count is not an error; it falls back to the default, so the template receives
  // 25.
  ToolResult video = execute_generate_video({{"frames", -3}}, config, project.path(), kFast);
  ASSERT_TRUE(video.ok) << video.text;
  EXPECT_TRUE(paths_in(video.text)[0].filename().string().starts_with("video-"));
  EXPECT_EQ(paths_in(video.text)[0].extension(), ".gif");
  // Image models have a built-in graph, but a template file for the model takes its place.
  ToolResult image = execute_generate_image({{"prompt", "cat"}}, config, project.path(), kFast);
  ASSERT_TRUE(image.ok) << image.text;
  // A template argument wins over the file.
  ToolResult given = execute_generate_image({{"workflow_template", R"({"given": true})"}}, config, project.path(), kFast);
  ASSERT_TRUE(given.ok) << given.text;

  auto queued = fake.queued_workflows();
  ASSERT_EQ(queued.size(), 3u);
  // The extra parentheses are needed because the preprocessor would split the macro's arguments at
  // the commas inside the braces.
  EXPECT_EQ(queued[0], (json{{"f", 25}, {"ckpt", "ltx-video-2b-v0.9.safetensors"}}));
  // An image run fills the frames mark with 1, not with the video default of 25.
  EXPECT_EQ(queued[1], (json{{"f", 1}, {"p", "cat"}}));
  EXPECT_EQ(queued[2], (json{{"given", true}}));
}

TEST(MediaRefusals, InstallAndDownloadOnlyAskForConfirmation) {
  const std::string install =
      "REQUIRES USER CONFIRMATION. Do not call this tool. Tell the user that installing ComfyUI is a multi-GB "
      "download and ask them to confirm \u2014 they will click 'Install ComfyUI' in the desktop, or run "
      "/install-comfy in the chat. Only those user-initiated paths will actually install.";
  // The key appears twice, in the sentence and in the chat command, and both have to name the
  // model that was resolved from the arguments.
  auto download = [](const std::string& key) {
    return "REQUIRES USER CONFIRMATION. Do not call this tool. Tell the user that downloading `" + key +
           "` is a multi-GB download and ask them to confirm \u2014 they will click 'Download' in the desktop, or "
           "run /download-image-model " + key + " in the chat. Only those user-initiated paths will actually download.";
  };
  EXPECT_EQ(execute_install_comfy(), ToolResult::failure(install));
  struct Case {
    json args;
    std::string key;
  };
  // A missing model, a model that is not a string and arguments that are null all fall back to
  // comfyui:sdxl-base instead of failing with a type error.
  const Case cases[] = {
      {json::object(), "comfyui:sdxl-base"},
      {{{"model", "comfyui:flux1-schnell"}}, "comfyui:flux1-schnell"},
      {{{"model", 5}}, "comfyui:sdxl-base"},
      {json(nullptr), "comfyui:sdxl-base"},
  };
  for (const auto& c : cases) EXPECT_EQ(execute_download_image_model(c.args), ToolResult::failure(download(c.key)));

  // Through the dispatcher, whatever the arguments and configuration; nothing is created.
  test::TempDir cwd;
  AppConfig config;
  // The configured image model must not leak into the download text: the call below still names
  // comfyui:sdxl-base, not comfyui:sd15.
  config.extra["image_gen_model"] = "comfyui:sd15";
  EXPECT_EQ(execute_tool("install_comfy", {{"force", true}}, config, cwd.path()), ToolResult::failure(install));
  EXPECT_EQ(execute_tool("download_image_model", json::object(), config, cwd.path()),
            ToolResult::failure(download("comfyui:sdxl-base")));
  EXPECT_FALSE(fs::exists(test::home() / ".tolm"));
}

TEST(MediaRouting, GenerationToolsAreRouted) {
  test::TempDir cwd;
  // Both calls are refused before a server is needed, so an empty configuration and no fake will
  // do. The exact texts come from the generation tools, which shows that the dispatcher reached
  // the right one.
  EXPECT_EQ(execute_tool("generate_video", json::object(), AppConfig{}, cwd.path()),
            ToolResult::failure("Video model 'comfyui:ltx-video' needs a ComfyUI workflow template. Pass "
                                "`workflow_template` or save one at <comfyui_workflow_dir>/comfyui_ltx-video.json"));
  EXPECT_EQ(execute_tool("generate_image", {{"model", "comfyui:ltx-video"}}, AppConfig{}, cwd.path()),
            ToolResult::failure("model 'comfyui:ltx-video' is kind 'video', not 'image'"));
}

}  // namespace
}  // namespace tolm
