/*
 * Checks how a ComfyUI workflow is prepared before it is submitted. A model key is looked up in
 * the registry, the spec found there is merged with the caller's JSON arguments into one set of
 * parameters, and these fill either a built-in graph or a template text loaded from a configured
 * folder. The tests call each step on its own and mostly compare exact values and texts. Several
 * expectations repeat data of the built-in registry, so changing an entry there means changing it
 * here too. The template file tests write into the test home folder, to which "~" in the setting
 * must resolve.
 */
#include "tolm/comfyui/comfyui_workflows.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>

#include "test_support.hpp"

namespace tolm {
namespace {

// The table mirrors four registry entries. The video model is the one that requires a workflow;
// the three image models do not.
TEST(ComfySpecFor, AnswersTheRegistryEntriesComfyPart) {
  struct Case {
    std::string key, checkpoint, kind;
    unsigned steps, width, height;
    bool workflow_required;
  };
  const Case cases[] = {
      {"comfyui:sdxl-base", "sd_xl_base_1.0.safetensors", "image", 25, 1024, 1024, false},
      {"comfyui:sd15", "v1-5-pruned-emaonly.safetensors", "image", 20, 512, 512, false},
      {"comfyui:flux1-schnell", "flux1-schnell-fp8.safetensors", "image", 4, 1024, 1024, false},
      {"comfyui:ltx-video", "ltx-video-2b-v0.9.safetensors", "video", 30, 768, 512, true},
  };
  for (const auto& c : cases) {
    auto spec = comfy_spec_for(c.key);
    ASSERT_TRUE(spec.has_value()) << c.key << ": " << spec.error();
    EXPECT_EQ(spec->checkpoint, c.checkpoint) << c.key;
    EXPECT_EQ(spec->kind, c.kind) << c.key;
    EXPECT_EQ(spec->default_steps, c.steps) << c.key;
    EXPECT_EQ(spec->default_width, c.width) << c.key;
    EXPECT_EQ(spec->default_height, c.height) << c.key;
    EXPECT_EQ(spec->workflow_required, c.workflow_required) << c.key;
    // Asserted before the next line dereferences it. The slash in that check makes the checkpoint
    // the whole last path segment, so a longer file name that merely ends the same way does not
    // pass.
    ASSERT_TRUE(spec->download_url) << c.key;
    EXPECT_TRUE(spec->download_url->ends_with("/" + c.checkpoint)) << c.key;
  }
  auto sdxl = comfy_spec_for("comfyui:sdxl-base");
  ASSERT_TRUE(sdxl);
  EXPECT_EQ(sdxl->default_cfg, 7.0);
  EXPECT_EQ(sdxl->default_sampler, "dpmpp_2m");
  EXPECT_EQ(sdxl->default_scheduler, "karras");
}

// Two refusals are told apart: a key the registry does not have, and a key it has for a model that
// ComfyUI does not run. The text quotes the key as given, so a leading space stays visible.
TEST(ComfySpecFor, RefusesKeysWithItsTexts) {
  struct Case {
    std::string key, error;
  };
  const Case cases[] = {
      {"comfyui:nope", "unknown model key 'comfyui:nope'"},
      // Used exactly as given: no trimming, no case folding.
      {" comfyui:sd15", "unknown model key ' comfyui:sd15'"},
      {"ComfyUI:sd15", "unknown model key 'ComfyUI:sd15'"},
      {"", "unknown model key ''"},
      {"qwen2.5-coder:7b", "model 'qwen2.5-coder:7b' is not a ComfyUI model"},
  };
  for (const auto& c : cases) {
    auto spec = comfy_spec_for(c.key);
    ASSERT_FALSE(spec.has_value()) << c.key;
    EXPECT_EQ(spec.error(), c.error);
  }
}

// comfy_spec_for_in takes the registry text as an argument, which lets broken registries be tried.
// The first entry lacks a field of its own; the second is complete outside but lacks the
// checkpoint inside "comfyui". Only the start of each message is compared, so more detail may
// follow it.
TEST(ComfySpecFor, NamesAnUnreadableRegistry) {
  auto spec = comfy_spec_for_in(R"({"m": {"summary": "s"}})", "m");
  ASSERT_FALSE(spec.has_value());
  EXPECT_TRUE(spec.error().starts_with("model registry: missing field `size_gb`")) << spec.error();

  auto bad_comfy = comfy_spec_for_in(
      R"({"m": {"summary": "s", "size_gb": 1, "use_cases": [], "tool_support": false, "min_ram_gb": 1,
               "recommended_ram_gb": 1, "source": "comfyui", "comfyui": {"kind": "image"}}})",
      "m");
  ASSERT_FALSE(bad_comfy.has_value());
  EXPECT_TRUE(bad_comfy.error().starts_with("model registry: missing field `checkpoint`")) << bad_comfy.error();
}

// ASSERT_* returns without a value and cannot be used in a function that returns one. A failed
// lookup is therefore recorded by EXPECT_TRUE, and the test goes on with a default spec.
ComfyuiSpec spec_of(std::string_view key) {
  auto spec = comfy_spec_for(key);
  EXPECT_TRUE(spec.has_value()) << key;
  return spec.value_or(ComfyuiSpec{});
}

// Has to use the same clock and unit as the seed, nanoseconds of the system clock since its epoch,
// or the range checks on seeds would mean nothing.
std::int64_t now_nanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The clock reading a seed was made from.
std::uint64_t seed_reading(std::uint64_t seed) { return seed ^ 0x9e3779b97f4a7c15ULL; }

TEST(BuildComfyParams, RegistryDefaultsFillWhatTheArgumentsLeaveOut) {
  auto before = now_nanos();
  ComfyParams p = build_comfy_params(json::object(), spec_of("comfyui:sdxl-base"));
  auto after = now_nanos();
  EXPECT_EQ(p.prompt, "");
  EXPECT_EQ(p.negative, "blurry, low quality, text, watermark");
  EXPECT_EQ(p.steps, 25u);
  EXPECT_EQ(p.cfg, 7.0);
  EXPECT_EQ(p.sampler, "dpmpp_2m");
  EXPECT_EQ(p.scheduler, "karras");
  EXPECT_EQ(p.width, 1024u);
  EXPECT_EQ(p.height, 1024u);
  // XOR with the same constant undoes itself, so seed_reading gives back the time that went into
  // the seed. It must lie between the readings taken just before and just after the call.
  EXPECT_GE(seed_reading(p.seed), static_cast<std::uint64_t>(before));
  EXPECT_LE(seed_reading(p.seed), static_cast<std::uint64_t>(after));

  // A null in place of the arguments works like an empty object.
  ComfyParams sd15 = build_comfy_params(json(nullptr), spec_of("comfyui:sd15"));
  EXPECT_EQ(sd15.width, 512u);
  EXPECT_EQ(sd15.height, 512u);
}

// The last fallback, behind the arguments and the spec. Just the checkpoint is set, so steps, cfg,
// size, sampler and scheduler come from fixed constants.
TEST(BuildComfyParams, ConstantsFillWhatTheSpecLeavesOut) {
  ComfyuiSpec bare{.checkpoint = "x.safetensors"};
  ComfyParams p = build_comfy_params(json::object(), bare);
  EXPECT_EQ(p.steps, 20u);
  EXPECT_EQ(p.cfg, 7.0);
  EXPECT_EQ(p.width, 1024u);
  EXPECT_EQ(p.height, 1024u);
  EXPECT_EQ(p.sampler, "euler");
  EXPECT_EQ(p.scheduler, "normal");
}

// An empty negative prompt is a given value and replaces the default text. The whole number 4 is
// accepted for cfg and becomes 4.0.
TEST(BuildComfyParams, ArgumentsWinOverSpecAndConstants) {
  json args = {{"prompt", "a cat"}, {"negative", ""},  {"seed", 42},       {"steps", 10},
               {"cfg", 4},          {"width", 640},    {"height", 480},    {"sampler", "dpmpp_sde"},
               {"scheduler", "exponential"}};
  ComfyParams p = build_comfy_params(args, spec_of("comfyui:sdxl-base"));
  EXPECT_EQ(p, (ComfyParams{.prompt = "a cat",
                            .negative = "",
                            .sampler = "dpmpp_sde",
                            .scheduler = "exponential",
                            .seed = 42,
                            .cfg = 4.0,
                            .steps = 10,
                            .width = 640,
                            .height = 480}));
}

// A value of the wrong type is neither converted nor reported; the default takes its place. "10"
// is not parsed, -1 does not wrap to a huge unsigned number, and 1.5 is not cut to 1. For the seed
// the default is a new clock reading, hence the range check in each round.
TEST(BuildComfyParams, ArgumentsOfTheWrongTypeCountAsAbsent) {
  const ComfyuiSpec spec = spec_of("comfyui:sdxl-base");
  struct Case {
    const char* what;
    json args;
  };
  const Case cases[] = {
      {"texts for numbers", {{"steps", "10"}, {"cfg", "4"}, {"width", "1"}, {"height", "1"}, {"seed", "5"}}},
      {"negative and fractional integers", {{"steps", -1}, {"width", 1.5}, {"height", -640}, {"seed", -1}}},
      {"numbers for texts", {{"prompt", 3}, {"negative", 4}, {"sampler", 5}, {"scheduler", false}}},
      {"nulls", {{"prompt", nullptr}, {"steps", nullptr}, {"cfg", nullptr}, {"negative", nullptr}}},
  };
  for (const auto& c : cases) {
    auto before = now_nanos();
    ComfyParams p = build_comfy_params(c.args, spec);
    auto after = now_nanos();
    EXPECT_EQ(p.prompt, "") << c.what;
    EXPECT_EQ(p.negative, kDefaultNegativePrompt) << c.what;
    EXPECT_EQ(p.steps, 25u) << c.what;
    EXPECT_EQ(p.cfg, 7.0) << c.what;
    EXPECT_EQ(p.width, 1024u) << c.what;
    EXPECT_EQ(p.height, 1024u) << c.what;
    EXPECT_EQ(p.sampler, "dpmpp_2m") << c.what;
    EXPECT_EQ(p.scheduler, "karras") << c.what;
    EXPECT_GE(seed_reading(p.seed), static_cast<std::uint64_t>(before)) << c.what;
    EXPECT_LE(seed_reading(p.seed), static_cast<std::uint64_t>(after)) << c.what;
  }
  // A fractional seed is not a seed either.
  auto seeded = build_comfy_params(json{{"seed", 1.5}}, spec);
  // Cutting off the fraction would give 1.
  EXPECT_NE(seeded.seed, 1u);
}

// 4294967297 is 2^32 + 1 and leaves 1 in 32 bits; 2^32 + 7 leaves 7. A width of 0 is kept, since
// it is a valid integer and not an absent one. The seed has 64 bits, so the largest value passes
// unchanged.
TEST(BuildComfyParams, IntegersKeepTheirLow32BitsAndNoRangeIsChecked) {
  json args = {{"steps", 4294967297ULL}, {"width", 0}, {"height", 4294967296ULL + 7}, {"seed", 18446744073709551615ULL}};
  ComfyParams p = build_comfy_params(args, spec_of("comfyui:sd15"));
  EXPECT_EQ(p.steps, 1u);
  EXPECT_EQ(p.width, 0u);
  EXPECT_EQ(p.height, 7u);
  EXPECT_EQ(p.seed, std::numeric_limits<std::uint64_t>::max());
}

// A negative reading, from a clock set before the epoch, counts as 0 and so gives the bare
// constant. Reading 1 flips its lowest bit, turning the final 15 into 14. Different readings of 0
// or more give different seeds, because XOR with a constant maps no two values to one.
TEST(ClockSeed, MixesTheReadingWithTheConstant) {
  EXPECT_EQ(clock_seed_from(0), 0x9e3779b97f4a7c15ULL);
  EXPECT_EQ(clock_seed_from(-5), 0x9e3779b97f4a7c15ULL);
  EXPECT_EQ(clock_seed_from(1), 0x9e3779b97f4a7c14ULL);
  EXPECT_NE(clock_seed_from(1000), clock_seed_from(1001));
}

// Case does not matter, and "flux" may follow a dash, as in my-flux1-model. Inside a longer word,
// as in myflux, it does not count. An empty name is not flux.
TEST(FluxChoice, FollowsTheCheckpointName) {
  struct Case {
    const char* checkpoint;
    bool flux;
  };
  const Case cases[] = {
      {"flux1-dev.safetensors", true},        {"FLUX-schnell.safetensors", true},
      {"my-flux1-model.safetensors", true},   {"flux1-schnell-fp8.safetensors", true},
      {"fluffy.safetensors", false},          {"myflux.safetensors", false},
      {"sd_xl_base_1.0.safetensors", false},  {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_flux_checkpoint(c.checkpoint), c.flux) << c.checkpoint;
}

// Width and height differ, so a swap of the two would show in the graphs and templates below.
const ComfyParams kParams{.prompt = "a red fox",
                          .negative = "ugly",
                          .sampler = "euler_a",
                          .scheduler = "karras",
                          .seed = 1234,
                          .cfg = 6.5,
                          .steps = 30,
                          .width = 832,
                          .height = 1216};

// A link such as ["4", 1] means output 1 of node "4". The checkpoint loader feeds all the rest:
// output 0 is the model for the sampler, 1 the text encoder for both prompts, 2 the decoder for
// the final image. Data runs from 4 through 6 and 7 into 3, which also takes the blank latent of
// 5, then through 8 to 9.
TEST(BuiltInGraphs, StableDiffusionGraphNodeByNode) {
  json graph = comfy_sd_workflow("Model.safetensors", kParams);
  json expected = json::parse(R"({
    "3": {"class_type": "KSampler", "inputs": {"seed": 1234, "steps": 30, "cfg": 6.5, "sampler_name": "euler_a",
          "scheduler": "karras", "denoise": 1.0, "model": ["4", 0], "positive": ["6", 0], "negative": ["7", 0],
          "latent_image": ["5", 0]}},
    "4": {"class_type": "CheckpointLoaderSimple", "inputs": {"ckpt_name": "Model.safetensors"}},
    "5": {"class_type": "EmptyLatentImage", "inputs": {"width": 832, "height": 1216, "batch_size": 1}},
    "6": {"class_type": "CLIPTextEncode", "inputs": {"text": "a red fox", "clip": ["4", 1]}},
    "7": {"class_type": "CLIPTextEncode", "inputs": {"text": "ugly", "clip": ["4", 1]}},
    "8": {"class_type": "VAEDecode", "inputs": {"samples": ["3", 0], "vae": ["4", 2]}},
    "9": {"class_type": "SaveImage", "inputs": {"filename_prefix": "tolm", "images": ["8", 0]}}
  })");
  // JSON equality treats 1 and 1.0 as the same number, so this comparison cannot tell whether cfg
  // and denoise are floating-point. The checks on type and dumped text below do that.
  EXPECT_EQ(graph, expected) << graph.dump(2);
  // The sent text: sorted keys, cfg and denoise as floating-point numbers.
  EXPECT_NE(graph.dump().find(R"("inputs":{"cfg":6.5,"denoise":1.0,"latent_image":["5",0])"), std::string::npos)
      << graph.dump();
  // 6.5 could not be written as an integer anyway; a whole value such as 7.0 shows that the type
  // is kept.
  ComfyParams whole = kParams;
  whole.cfg = 7.0;
  EXPECT_TRUE(comfy_sd_workflow("m", whole)["3"]["inputs"]["cfg"].is_number_float());
  EXPECT_NE(comfy_sd_workflow("m", whole).dump().find(R"("cfg":7.0)"), std::string::npos);
}

// Both graphs get the same checkpoint and parameters, so what differs comes from the builders
// alone. Node "7" stays in place with an empty text, because the sampler still links to it as its
// negative input.
TEST(BuiltInGraphs, FluxGraphDropsTheNegativePromptAndHasItsOwnPrefix) {
  json sd = comfy_sd_workflow("flux1-dev.safetensors", kParams);
  json flux = comfy_flux_workflow("flux1-dev.safetensors", kParams);
  EXPECT_EQ(flux["7"]["inputs"]["text"], "");
  EXPECT_EQ(flux["9"]["inputs"]["filename_prefix"], "tolm-flux");
  EXPECT_EQ(flux["4"]["class_type"], "CheckpointLoaderSimple");
  EXPECT_EQ(flux["3"]["inputs"]["sampler_name"], "euler_a");
  // Everything else is the same graph.
  sd["7"]["inputs"]["text"] = "";
  sd["9"]["inputs"]["filename_prefix"] = "tolm-flux";
  EXPECT_EQ(flux, sd);
}

// Filling is plain text replacement: the template writes the quotes around texts and leaves them
// off around numbers. Repeated placeholders are all replaced, and an unknown one stays as it is.
// The frame count and the checkpoint are separate arguments, not part of the parameters.
TEST(WorkflowTemplate, FillsEveryPlaceholderInItsForm) {
  std::string tpl = R"({"a": "{prompt}", "b": "{negative}", "c": {seed}, "d": {steps}, "e": {cfg}, "f": {width},)"
                    R"( "g": {height}, "h": {frames}, "i": "{sampler}", "j": "{scheduler}", "k": "{checkpoint}",)"
                    R"( "l": "{prompt}{prompt}", "m": "{unknown}"})";
  std::string out = render_workflow_template(tpl, kParams, "ckpt.safetensors", 25);
  EXPECT_EQ(out,
            R"({"a": "a red fox", "b": "ugly", "c": 1234, "d": 30, "e": 6.5, "f": 832, "g": 1216, "h": 25,)"
            R"( "i": "euler_a", "j": "karras", "k": "ckpt.safetensors", "l": "a red foxa red fox", "m": "{unknown}"})");
}

// The prompts are escaped for use inside a JSON string but get no quotes of their own, since the
// template has them. Parsing the result must give back the original quote, backslash, newline and
// tab. Sampler and checkpoint go in as they are, quotes included.
TEST(WorkflowTemplate, PromptsAreEscapedAndOtherTextsAreNot) {
  ComfyParams p = kParams;
  p.prompt = "say \"hi\"\\\nnow";
  p.negative = "tab\there";
  p.sampler = "eu\"ler";
  std::string out = render_workflow_template(R"({"t": "{prompt}", "n": "{negative}"})", p, "c", 1);
  auto parsed = parse_json(out);
  ASSERT_TRUE(parsed.has_value()) << out;
  EXPECT_EQ((*parsed)["t"], p.prompt);
  EXPECT_EQ((*parsed)["n"], p.negative);
  EXPECT_EQ(render_workflow_template("{sampler}|{checkpoint}", p, "a\"b", 1), "eu\"ler|a\"b");
}

// Placeholders are replaced one after another over the whole text. "{prompt}/{negative}" first
// becomes "seed {seed}/{negative}", then "seed {seed}/not {prompt}", and the later pass for the
// seed gives "seed 1234/not {prompt}". The prompt's turn is over by then, so its placeholder
// inside the negative text remains. Changing the order of the passes changes this result.
TEST(WorkflowTemplate, LaterPlaceholdersAreReplacedInsideEarlierValues) {
  ComfyParams p = kParams;
  p.prompt = "seed {seed}";
  p.negative = "not {prompt}";
  EXPECT_EQ(render_workflow_template("{prompt}/{negative}", p, "c", 1), "seed 1234/not {prompt}");
}

// Whole values lose the fraction and no exponent is used, however large or small the number: 1e21
// is written out in full. This differs from the built-in graphs, where 7.0 is sent as 7.0 and not
// as 7.
TEST(WorkflowTemplate, CfgInShortestDecimalForm) {
  struct Case {
    double cfg;
    const char* text;
  };
  const Case cases[] = {{7.0, "7"}, {1.5, "1.5"}, {0.1, "0.1"}, {3.0, "3"}, {1e21, "1000000000000000000000"},
                        {0.000001, "0.000001"}, {-2.25, "-2.25"}, {0.0, "0"}};
  for (const auto& c : cases) {
    ComfyParams p = kParams;
    p.cfg = c.cfg;
    EXPECT_EQ(render_workflow_template("{cfg}", p, "c", 1), c.text) << c.cfg;
  }
}

// Each colon of the key becomes an underscore and ".json" is added. The setting may be an absolute
// path or start with "~". The text comes back as stored, its placeholders still unfilled, and a
// missing file gives no value, not an error.
TEST(WorkflowTemplate, FileIsFoundByModelKeyInTheConfiguredFolder) {
  EXPECT_EQ(workflow_template_file_name("comfyui:ltx-video"), "comfyui_ltx-video.json");
  EXPECT_EQ(workflow_template_file_name("a:b:c"), "a_b_c.json");

  std::filesystem::create_directories(test::home() / "flows");
  test::write_all(test::home() / "flows" / "comfyui_ltx-video.json", "{\"x\": \"{prompt}\"}");

  AppConfig config;
  config.extra["comfyui_workflow_dir"] = "~/flows";
  EXPECT_EQ(load_workflow_template_for("comfyui:ltx-video", config), "{\"x\": \"{prompt}\"}");
  EXPECT_EQ(load_workflow_template_for("comfyui:sd15", config), std::nullopt);

  config.extra["comfyui_workflow_dir"] = (test::home() / "flows").string();
  EXPECT_EQ(load_workflow_template_for("comfyui:ltx-video", config), "{\"x\": \"{prompt}\"}");
}

TEST(WorkflowTemplate, NothingWithoutAFolderOrAReadableTextFile) {
  std::filesystem::create_directories(test::home() / "flows");
  // The bytes 0xff and 0xfe never occur in valid UTF-8, so the file exists but does not count as
  // text.
  test::write_all(test::home() / "flows" / "comfyui_sd15.json", "\xff\xfe not text");
  // The name matches a template exactly, so a check for mere existence would accept this folder.
  std::filesystem::create_directories(test::home() / "flows" / "comfyui_sdxl-base.json");  // a folder
  // A template in the home folder itself must not be picked up when the setting is absent or blank.
  test::write_all(test::home() / "comfyui_ltx-video.json", "{}");

  AppConfig config;
  EXPECT_EQ(load_workflow_template_for("comfyui:ltx-video", config), std::nullopt);
  // A setting of spaces, or one that is not a text such as the 5 below, works like no setting at
  // all.
  config.extra["comfyui_workflow_dir"] = "  ";
  EXPECT_EQ(load_workflow_template_for("comfyui:ltx-video", config), std::nullopt);
  config.extra["comfyui_workflow_dir"] = 5;
  EXPECT_EQ(load_workflow_template_for("comfyui:ltx-video", config), std::nullopt);
  config.extra["comfyui_workflow_dir"] = "~/flows";
  EXPECT_EQ(load_workflow_template_for("comfyui:sd15", config), std::nullopt);
  EXPECT_EQ(load_workflow_template_for("comfyui:sdxl-base", config), std::nullopt);
}

}  // namespace
}  // namespace tolm
