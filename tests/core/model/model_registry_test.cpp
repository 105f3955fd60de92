/*
 * Checks the model registry and the reader that builds one from JSON text. The first tests call
 * load_model_registry and compare the result with counts and values written out here, so a change
 * to the catalogue has to be matched in these numbers. The later ones give parse_model_registry
 * small documents, many of them assembled by entry_with from the shared fragment kEntry. Both
 * functions return either a map from key to ModelInfo or an error text, so each test asserts which
 * of the two it got before reading it.
 */
#include "tolm/model/model_registry.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tolm {
namespace {

TEST(ModelRegistry, HoldsFortyEntriesInByteOrder) {
  auto registry = load_model_registry();
  // The streamed message is evaluated only when the assertion fails, so error() is not called on a
  // result that holds a value.
  ASSERT_TRUE(registry.has_value()) << registry.error();
  ASSERT_EQ(registry->size(), 40u);
  EXPECT_EQ(registry->begin()->first, "anubis-70b-local");
  EXPECT_EQ(registry->rbegin()->first, "strawberry-lemonade-local");

  // One counter per source, plus one for the vision models within ollama. The source totals 21 +
  // 15 + 4 make up the 40 entries asserted above, so adding an entry means changing both the size
  // and one of these totals.
  int ollama = 0, ollama_vision = 0, gguf = 0, comfyui = 0;
  for (const auto& [key, info] : *registry) {
    if (info.source == "ollama") {
      ++ollama;
      if (info.vision) ++ollama_vision;
      EXPECT_FALSE(info.gguf || info.comfyui) << key;
    } else if (info.source == "gguf") {
      ++gguf;
      // Fatal, because the next two lines dereference the optional. A failure leaves the whole
      // test, so the totals after the loop are then not checked.
      ASSERT_TRUE(info.gguf) << key;
      EXPECT_TRUE(info.gguf->file.ends_with("Q4_K_M.gguf")) << key;
      // The slash makes the file name match a complete last path segment, not just the tail of a
      // longer name.
      EXPECT_TRUE(info.gguf->url.ends_with("/" + info.gguf->file)) << key;
    } else if (info.source == "comfyui") {
      ++comfyui;
      ASSERT_TRUE(info.comfyui) << key;
      EXPECT_TRUE(key.starts_with("comfyui:")) << key;
      ASSERT_TRUE(info.comfyui->download_url) << key;
      EXPECT_TRUE(info.comfyui->download_url->ends_with("/" + info.comfyui->checkpoint)) << key;
    } else {
      // Non-fatal, so the loop goes on and reports further entries with an unknown source in the
      // same run.
      ADD_FAILURE() << key << " has source " << info.source;
    }
  }
  EXPECT_EQ(ollama, 21);
  EXPECT_EQ(ollama_vision, 12);
  EXPECT_EQ(gguf, 15);
  EXPECT_EQ(comfyui, 4);
}

TEST(ModelRegistry, EntriesCarryTheirCatalogueValues) {
  auto registry = load_model_registry();
  ASSERT_TRUE(registry.has_value()) << registry.error();

  // at() throws for an absent key, which GoogleTest reports as a failure. The reference points
  // into the registry, so it is valid only while the local result lives.
  const ModelInfo& coder = registry->at("qwen2.5-coder:7b");
  EXPECT_EQ(coder.summary, "Fast default coding model");
  EXPECT_EQ(coder.size_gb, 4.7);
  EXPECT_EQ(coder.use_cases, (std::vector<std::string>{"coding", "agent loops", "everyday edits"}));
  EXPECT_TRUE(coder.tool_support);
  EXPECT_FALSE(coder.vision);
  EXPECT_EQ(coder.min_ram_gb, 8u);
  EXPECT_EQ(coder.recommended_ram_gb, 12u);
  EXPECT_EQ(coder.source, "ollama");
  EXPECT_FALSE(coder.gguf);
  EXPECT_FALSE(coder.comfyui);

  const ModelInfo& vl = registry->at("qwen2.5vl:7b");
  EXPECT_EQ(vl.summary, "Strong open vision-language model (OCR, charts, UI)");
  EXPECT_EQ(vl.use_cases.size(), 4u);
  EXPECT_TRUE(vl.vision);
  EXPECT_FALSE(vl.tool_support);

  EXPECT_EQ(registry->at("llama3.2-vision:90b").recommended_ram_gb, 96u);
  EXPECT_EQ(registry->at("comfyui:flux1-schnell").summary, "Flux.1 [schnell] — 4-step image generation (Apache-2.0)");
}

TEST(ModelRegistry, GgufPromptsHaveTheirCatalogueLengths) {
  // size() counts bytes, so a character outside ASCII counts as two or more. The 15 rows equal the
  // gguf total in the first test; a new gguf entry is covered here only once it has a row.
  const std::map<std::string, std::size_t> lengths = {
      {"anubis-70b-local", 130}, {"cydonia-local", 109},       {"deepseek-coder-local", 113},
      {"dolphin-local", 230},    {"gemma-heretic-local", 221}, {"gemma2-2b-local", 292},
      {"gemma4-31b-local", 31},  {"llama3.1-70b-lorablated-local", 148}, {"magidonia-local", 123},
      {"magistry-local", 207},   {"nemomix-local", 221},       {"phi3-local", 72},
      {"qwen-9b-uncensored-local", 292}, {"qwen-coder-local", 108}, {"strawberry-lemonade-local", 225},
  };
  auto registry = load_model_registry();
  ASSERT_TRUE(registry.has_value()) << registry.error();
  for (const auto& [key, length] : lengths) {
    ASSERT_TRUE(registry->at(key).gguf) << key;
    EXPECT_EQ(registry->at(key).gguf->prompt.size(), length) << key;
  }
}

TEST(ModelRegistry, ComfyuiEntriesCarryTheirSettings) {
  // The rows below are aggregate-initialised, so the order of these fields must stay in step with
  // the order of their values.
  struct Row {
    std::string key, checkpoint, kind;
    std::uint32_t steps;
    double cfg;
    std::string sampler, scheduler;
    std::uint32_t width, height;
    bool workflow_required;
  };
  const Row rows[] = {
      {"comfyui:flux1-schnell", "flux1-schnell-fp8.safetensors", "image", 4, 1.0, "euler", "simple", 1024, 1024, false},
      {"comfyui:ltx-video", "ltx-video-2b-v0.9.safetensors", "video", 30, 3.0, "euler", "normal", 768, 512, true},
      {"comfyui:sd15", "v1-5-pruned-emaonly.safetensors", "image", 20, 7.0, "euler", "normal", 512, 512, false},
      {"comfyui:sdxl-base", "sd_xl_base_1.0.safetensors", "image", 25, 7.0, "dpmpp_2m", "karras", 1024, 1024, false},
  };
  auto registry = load_model_registry();
  ASSERT_TRUE(registry.has_value()) << registry.error();
  for (const Row& row : rows) {
    // Adds the key to each failure reported in this iteration, which is why the checks below carry
    // no message of their own.
    SCOPED_TRACE(row.key);
    const auto& spec = registry->at(row.key).comfyui;
    ASSERT_TRUE(spec);
    EXPECT_EQ(spec->checkpoint, row.checkpoint);
    EXPECT_EQ(spec->kind, row.kind);
    EXPECT_EQ(spec->default_steps, row.steps);
    EXPECT_EQ(spec->default_cfg, row.cfg);
    EXPECT_EQ(spec->default_sampler, row.sampler);
    EXPECT_EQ(spec->default_scheduler, row.scheduler);
    EXPECT_EQ(spec->default_width, row.width);
    EXPECT_EQ(spec->default_height, row.height);
    EXPECT_EQ(spec->workflow_required, row.workflow_required);
  }
}

// The closing brace is left off on purpose, so that further members can be appended before
// entry_with closes the object.
const char* kEntry =
    R"({"summary":"s","size_gb":1,"use_cases":["a"],"tool_support":false,"min_ram_gb":4,"recommended_ram_gb":8,"source":"ollama")";

// The tail must be empty or begin with a comma: the tail ,"gguf":null yields an entry ending in
// "source":"ollama","gguf":null}.
std::string entry_with(const std::string& tail) { return std::string(kEntry) + tail + "}"; }

TEST(ModelRegistry, ReaderAcceptsOptionalForms) {
  struct Case {
    const char* name;
    std::string text;
  };
  // An unknown member is ignored, and an explicit null for gguf or comfyui reads the same as
  // leaving the member out.
  const Case cases[] = {
      {"extra key", "{\"m\":" + entry_with(",\"colour\":\"blue\"") + "}"},
      {"gguf null", "{\"m\":" + entry_with(",\"gguf\":null") + "}"},
      {"comfyui null", "{\"m\":" + entry_with(",\"comfyui\":null") + "}"},
      {"trailing white space", "{\"m\":" + entry_with("") + "} \n\t"},
  };
  for (const Case& c : cases) {
    auto registry = parse_model_registry(c.text);
    ASSERT_TRUE(registry.has_value()) << c.name << ": " << registry.error();
    const ModelInfo& info = registry->at("m");
    EXPECT_FALSE(info.gguf) << c.name;
    EXPECT_FALSE(info.comfyui) << c.name;
    // kEntry has no vision member, so false here is what an absent one reads as.
    EXPECT_FALSE(info.vision) << c.name;
    EXPECT_EQ(info.size_gb, 1.0) << c.name;
  }
}

TEST(ModelRegistry, ComfyuiPartDefaultsItsKindAndOptionals) {
  auto registry = parse_model_registry("{\"m\":" + entry_with(R"(,"comfyui":{"checkpoint":"c.safetensors","default_cfg":null})") + "}");
  ASSERT_TRUE(registry.has_value()) << registry.error();
  // Only the checkpoint is set, so the other fields hold the struct's own defaults. Equality then
  // shows that absent members, and the null default_cfg, leave those defaults alone. Comparing the
  // optional with a plain value also requires it to be engaged.
  ComfyuiSpec expected;
  expected.checkpoint = "c.safetensors";
  EXPECT_EQ(registry->at("m").comfyui, expected);
  EXPECT_EQ(expected.kind, "image");
}

TEST(ModelRegistry, ReaderRefusalsNameTheFault) {
  struct Case {
    const char* name;
    std::string text;
    std::string error_part;
  };
  const std::string without_min =
      R"({"m":{"summary":"s","size_gb":1,"use_cases":[],"tool_support":false,"recommended_ram_gb":8,"source":"ollama"}})";
  // The two bad RAM numbers fail differently: -1 is an integer outside the range of u32, so it is
  // an invalid value, while 1.5 is not an integer, so it is an invalid type.
  const Case cases[] = {
      {"missing field", without_min, "missing field `min_ram_gb` in `m`"},
      {"wrong type", "{\"m\":" + entry_with(",\"vision\":\"yes\"") + "}", "invalid type: string \"yes\", expected a boolean"},
      {"negative ram",
       R"({"m":{"summary":"s","size_gb":1,"use_cases":[],"tool_support":false,"min_ram_gb":-1,"recommended_ram_gb":8,"source":"ollama"}})",
       "invalid value: integer `-1`, expected u32"},
      {"fractional ram",
       R"({"m":{"summary":"s","size_gb":1,"use_cases":[],"tool_support":false,"min_ram_gb":1.5,"recommended_ram_gb":8,"source":"ollama"}})",
       "invalid type: floating point `1.5`, expected u32"},
      {"use case not text",
       R"({"m":{"summary":"s","size_gb":1,"use_cases":[3],"tool_support":false,"min_ram_gb":1,"recommended_ram_gb":8,"source":"ollama"}})",
       "invalid type: integer `3`, expected a string"},
      {"gguf without prompt", "{\"m\":" + entry_with(R"(,"gguf":{"url":"u","file":"f"})") + "}", "missing field `prompt`"},
      {"comfyui not object", "{\"m\":" + entry_with(R"(,"comfyui":"x")") + "}", "expected struct ComfyuiSpec"},
      {"comfyui without checkpoint", "{\"m\":" + entry_with(R"(,"comfyui":{"kind":"image"})") + "}",
       "missing field `checkpoint`"},
      {"entry not object", R"({"m":[]})", "invalid type: sequence, expected struct ModelInfo"},
      {"document not object", "[]", "invalid type: sequence, expected a map"},
      {"duplicate key", "{\"m\":" + entry_with("") + ",\"m\":" + entry_with("") + "}", "duplicate field `m`"},
      {"text after the object", "{\"m\":" + entry_with("") + "} x", "parse error"},
  };
  for (const Case& c : cases) {
    auto registry = parse_model_registry(c.text);
    ASSERT_FALSE(registry.has_value()) << c.name;
    // Only a part of the text is required, so wording around it, such as a position, may change
    // without breaking the row.
    EXPECT_NE(registry.error().find(c.error_part), std::string::npos) << c.name << ": " << registry.error();
  }
}

}  // namespace
}  // namespace tolm
