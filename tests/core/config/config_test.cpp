#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "test_support.hpp"
#include "tolm/config/config.hpp"

using namespace tolm;
namespace fs = std::filesystem;

namespace {

fs::path config_file() { return test::home() / ".tolm" / "config.json"; }

void write_config(const std::string& text) {
  fs::create_directories(config_file().parent_path());
  test::write_all(config_file(), text);
}

AppConfig load_ok() {
  auto loaded = load_config();
  EXPECT_TRUE(loaded) << loaded.error();
  return loaded ? *loaded : AppConfig{};
}

const std::vector<std::string> kDefaultExtraKeys = {
    "comfyui_url",     "comfyui_workflow_dir", "command_timeout", "command_usage",   "confirm_destructive",
    "hooks",           "image_gen_model", "max_tool_rounds", "mcp_servers",          "permissions",
    "video_frame_count", "video_gen_model", "vision_model"};

}  // namespace

TEST(DefaultConfig, DocumentIsTheBuiltInText) {
  auto text = default_config_text();
  EXPECT_EQ(text.size(), 516u);
  EXPECT_TRUE(text.ends_with("}\n"));
  auto doc = parse_ordered_json(text);
  ASSERT_TRUE(doc) << doc.error();
  std::vector<std::string> keys;
  for (const auto& [key, value] : doc->items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"default_model", "ollama_models_path", "max_tool_rounds", "command_timeout",
                                            "confirm_destructive", "vision_model", "image_gen_model", "video_gen_model",
                                            "comfyui_url", "comfyui_workflow_dir", "video_frame_count", "mcp_servers",
                                            "command_usage", "permissions", "hooks"}));
  EXPECT_EQ((*doc)["comfyui_url"], "http://127.0.0.1:8188");
  EXPECT_EQ(dump_pretty(*doc) + "\n", std::string(text));
}

TEST(LoadConfig, NoFileGivesDefaultsAndCreatesNothing) {
  AppConfig c = load_ok();
  EXPECT_EQ(c.schema_version, 1u);
  EXPECT_EQ(c.default_model, "qwen2.5-coder:7b");
  EXPECT_EQ(c.ollama_models_path, "");
  std::vector<std::string> keys;
  for (const auto& [key, value] : c.extra.items()) keys.push_back(key);
  EXPECT_EQ(keys, kDefaultExtraKeys);
  EXPECT_EQ(c.extra["permissions"], json::parse(R"({"always_allow":[],"always_deny":[],"confirm":[]})"));
  EXPECT_EQ(c.command_timeout_secs(), 120u);
  EXPECT_FALSE(fs::exists(test::home() / ".tolm"));
}

TEST(LoadConfig, FileIsLaidOverDefaults) {
  struct Case {
    const char* file;
    const char* key;
    const char* expected;  // JSON of extra[key] after loading
  };
  const std::vector<Case> cases = {
      {R"({"permissions":{"always_deny":["run_command:rm"]}})", "permissions",
       R"({"always_allow":[],"always_deny":["run_command:rm"],"confirm":[]})"},
      {R"({"hooks":null})", "hooks", "null"},
      {R"({"permissions":{"confirm":"x"}})", "permissions", R"({"always_allow":[],"always_deny":[],"confirm":"x"})"},
      {R"({"mcp_servers":{"fs":{"command":"npx"}}})", "mcp_servers", R"({"fs":{"command":"npx"}})"},
      {R"({"zeta":1,"alpha":[1,2]})", "alpha", "[1,2]"},
      {R"({"comfyui_url":"a","comfyui_url":"b"})", "comfyui_url", R"("b")"},
      {"{}", "vision_model", R"("qwen2.5vl:7b")"},
  };
  for (const auto& c : cases) {
    write_config(c.file);
    AppConfig loaded = load_ok();
    EXPECT_EQ(dump_compact(loaded.extra[c.key]), c.expected) << c.file;
    EXPECT_FALSE(loaded.extra.contains("default_model")) << c.file;
  }
}

TEST(LoadConfig, NamedKeys) {
  struct Case {
    const char* file;
    std::uint32_t schema_version;
    const char* default_model;
  };
  const std::vector<Case> cases = {
      {R"({"schema_version":0})", 1, "qwen2.5-coder:7b"},
      {R"({"schema_version":1})", 1, "qwen2.5-coder:7b"},
      {R"({"schema_version":7,"default_model":"llama3:8b"})", 7, "llama3:8b"},
      {R"({"schema_version":4294967295})", 4294967295u, "qwen2.5-coder:7b"},
      {R"({"default_model":""})", 1, ""},
  };
  for (const auto& c : cases) {
    write_config(c.file);
    AppConfig loaded = load_ok();
    EXPECT_EQ(loaded.schema_version, c.schema_version) << c.file;
    EXPECT_EQ(loaded.default_model, c.default_model) << c.file;
  }
}

TEST(LoadConfig, FailuresNameTheFault) {
  struct Case {
    std::string file;
    std::string error_part;  // the whole error when exact is true, else a part of it
    bool exact;
  };
  const std::vector<Case> cases = {
      {"", "line 1, column 1", false},
      {"null", "invalid type: null, expected struct AppConfig", true},
      {"[1,2]", "invalid type: sequence, expected struct AppConfig", true},
      {"42", "invalid type: integer `42`, expected struct AppConfig", true},
      {"\xEF\xBB\xBF{}", "byte-order mark", false},
      {"{} {}", "line 1, column 4", false},
      {"{\"a\":1 // note\n}", "line 1", false},
      {"{\"default_model\":\"caf\xE9\"}", "stream did not contain valid UTF-8", false},
      {R"({"default_model":5})", "invalid type: integer `5`, expected a string", true},
      {R"({"ollama_models_path":null})", "invalid type: null, expected a string", true},
      {R"({"schema_version":-1})", "invalid value: integer `-1`, expected u32", true},
      {R"({"schema_version":4294967296})", "invalid value: integer `4294967296`, expected u32", true},
      {R"({"schema_version":1.0})", "invalid type: floating point `1.0`, expected u32", true},
      {R"({"schema_version":"1"})", R"(invalid type: string "1", expected u32)", true},
  };
  for (const auto& c : cases) {
    write_config(c.file);
    auto loaded = load_config();
    ASSERT_FALSE(loaded) << c.file;
    if (c.exact) {
      EXPECT_EQ(loaded.error(), c.error_part) << c.file;
    } else {
      EXPECT_NE(loaded.error().find(c.error_part), std::string::npos) << c.file << " -> " << loaded.error();
      EXPECT_EQ(loaded.error().find("json.exception"), std::string::npos) << loaded.error();
    }
  }
}

// A file that does not parse is named in front of the fault, so the user knows which file to mend.
TEST(LoadConfig, ParseFaultsNameTheFile) {
  const std::string cases[] = {
      R"({"default_model": "m",, "x": 1})",
      "\xEF\xBB\xBF{}",
      "{\"default_model\":\"caf\xE9\"}",
      "",
  };
  for (const auto& file : cases) {
    write_config(file);
    auto loaded = load_config();
    ASSERT_FALSE(loaded) << file;
    EXPECT_TRUE(loaded.error().starts_with(config_file().string() + ": ")) << loaded.error();
  }
  // A NUL byte after a whole document: the rule after it is not dropped without a word.
  write_config(std::string("{\"default_model\": \"m\"}\0{\"permissions\": {\"always_deny\": [\"run_command\"]}}", 72));
  auto with_nul = load_config();
  ASSERT_FALSE(with_nul);
  EXPECT_EQ(with_nul.error(), config_file().string() + ": parse error at line 1, column 23: NUL byte");
  write_config(R"({"default_model": "m",, "x": 1})");
  EXPECT_TRUE(load_config().error().starts_with(config_file().string() + ": parse error at line 1, column 23"))
      << load_config().error();
}

TEST(LoadConfig, UnreadableFileIsTheSystemError) {
  fs::create_directories(config_file());  // a directory where the file should be
  auto loaded = load_config();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "Is a directory (os error 21)");
}

TEST(SaveConfig, DefaultsWriteSixteenKeysFlat) {
  ASSERT_TRUE(save_config(load_ok()));
  const std::string text = test::read_all(config_file());
  EXPECT_EQ(text,
            "{\n"
            "  \"schema_version\": 1,\n"
            "  \"default_model\": \"qwen2.5-coder:7b\",\n"
            "  \"ollama_models_path\": \"\",\n"
            "  \"comfyui_url\": \"http://127.0.0.1:8188\",\n"
            "  \"comfyui_workflow_dir\": \"\",\n"
            "  \"command_timeout\": 120,\n"
            "  \"command_usage\": {},\n"
            "  \"confirm_destructive\": true,\n"
            "  \"hooks\": {},\n"
            "  \"image_gen_model\": \"comfyui:sdxl-base\",\n"
            "  \"max_tool_rounds\": 30,\n"
            "  \"mcp_servers\": {},\n"
            "  \"permissions\": {\n"
            "    \"always_allow\": [],\n"
            "    \"always_deny\": [],\n"
            "    \"confirm\": []\n"
            "  },\n"
            "  \"video_frame_count\": 6,\n"
            "  \"video_gen_model\": \"comfyui:ltx-video\",\n"
            "  \"vision_model\": \"qwen2.5vl:7b\"\n"
            "}");
  // A second save of the unchanged record writes identical bytes.
  ASSERT_TRUE(save_config(load_ok()));
  EXPECT_EQ(test::read_all(config_file()), text);
}

TEST(SaveConfig, PrivateDirectoryAndNoTemporaryLeftBehind) {
  ASSERT_TRUE(save_config(AppConfig{}));
  struct stat st{};
  ASSERT_EQ(::stat((test::home() / ".tolm").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(test::home() / ".tolm")) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"config.json"});
}

TEST(SaveConfig, UnknownKeysAndNestedValuesSurviveInKeyOrder) {
  write_config(R"({"zeta":{"b":[{"y":1,"x":"é\n"}],"a":null},"alpha":1.5,"schema_version":7,"default_model":"m"})");
  ASSERT_TRUE(save_config(load_ok()));
  const std::string text = test::read_all(config_file());
  EXPECT_NE(text.find("  \"alpha\": 1.5,\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  \"zeta\": {\n    \"a\": null,\n    \"b\": [\n      {\n        \"x\": \"é\\n\",\n"
                      "        \"y\": 1\n      }\n    ]\n  }\n}"),
            std::string::npos)
      << text;
  EXPECT_TRUE(text.starts_with("{\n  \"schema_version\": 7,\n  \"default_model\": \"m\",\n"));
  EXPECT_LT(text.find("\"alpha\""), text.find("\"command_timeout\""));
  AppConfig again = load_ok();
  EXPECT_EQ(again.schema_version, 7u);
  EXPECT_EQ(again.extra["zeta"]["b"][0]["x"], "é\n");
}

TEST(SaveConfig, ExtraEntryUnderNamedKeyWinsAtNextLoad) {
  AppConfig c = load_ok();
  c.extra["default_model"] = "from-extra";
  ASSERT_TRUE(save_config(c));
  const std::string text = test::read_all(config_file());
  auto first = text.find("\"default_model\": \"qwen2.5-coder:7b\"");
  auto second = text.find("\"default_model\": \"from-extra\"");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  EXPECT_LT(first, second);
  AppConfig again = load_ok();
  EXPECT_EQ(again.default_model, "from-extra");
  EXPECT_FALSE(again.extra.contains("default_model"));
}

TEST(SaveConfig, LinkedFileStaysALink) {
  const fs::path real = test::home() / "dotfiles" / "tolm.json";
  fs::create_directories(real.parent_path());
  test::write_all(real, R"({"theme":"dark"})");
  fs::create_directories(config_file().parent_path());
  fs::create_symlink(real, config_file());
  AppConfig c = load_ok();
  EXPECT_EQ(c.extra["theme"], "dark");
  c.extra["theme"] = "light";
  ASSERT_TRUE(save_config(c));
  EXPECT_TRUE(fs::is_symlink(config_file()));
  EXPECT_EQ(load_ok().extra["theme"], "light");
  EXPECT_EQ(json::parse(test::read_all(real))["theme"], "light");
}

TEST(SaveConfig, FailureIsTheSystemError) {
  test::write_all(test::home() / ".tolm", "a file, not a folder");
  auto saved = save_config(AppConfig{});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "Not a directory (os error 20)");
}

TEST(SaveConfig, CompletedSaveIsWhatTheNextLoadReads) {
  AppConfig c = load_ok();
  for (int i = 0; i < 5; ++i) {
    c.extra["active_project"] = "/p/" + std::to_string(i);
    ASSERT_TRUE(save_config(c));
    EXPECT_EQ(load_ok(), c);
  }
}

TEST(UpdateConfig, ChangesMadeSideBySideAllLand) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 10;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int round = 0; round < kRounds; ++round) {
        auto saved = update_config([&](AppConfig& c) -> Status {
          c.extra["counter"] = c.extra.value("counter", 0) + 1;
          c.extra["thread" + std::to_string(t)] = round;
          return {};
        });
        EXPECT_TRUE(saved) << saved.error();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  AppConfig c = load_ok();
  EXPECT_EQ(c.extra["counter"], kThreads * kRounds);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(c.extra["thread" + std::to_string(t)], kRounds - 1);
}

TEST(UpdateConfig, AnswersTheSavedRecordAndAFailingChangeSavesNothing) {
  write_config(R"({"default_model": "before"})");
  const std::string before = test::read_all(config_file());
  auto refused = update_config([](AppConfig& c) -> Status {
    c.default_model = "half-done";
    return fail("no such key");
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "no such key");
  EXPECT_EQ(test::read_all(config_file()), before);

  auto saved = update_config([](AppConfig& c) -> Status {
    c.default_model = "after";
    return {};
  });
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->default_model, "after");
  EXPECT_EQ(load_ok(), *saved);

  write_config("{broken");
  auto unreadable = update_config([](AppConfig&) -> Status { return {}; });
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error(), load_config().error());
  EXPECT_EQ(test::read_all(config_file()), "{broken");
}

TEST(MergeJson, ObjectsMergeOthersReplace) {
  struct Case {
    const char* base;
    const char* overlay;
    const char* merged;
  };
  const std::vector<Case> cases = {
      {R"({"a":{"x":1,"y":2},"b":3})", R"({"a":{"y":20,"z":30}})", R"({"a":{"x":1,"y":20,"z":30},"b":3})"},
      {R"({"a":[1,2]})", R"({"a":[3]})", R"({"a":[3]})"},
      {R"({"a":{"x":1}})", R"({"a":null})", R"({"a":null})"},
      {R"({"a":1})", R"({"a":{"x":1}})", R"({"a":{"x":1}})"},
      {R"({"a":1})", "[1]", "[1]"},
      {"[1]", R"({"a":1})", R"({"a":1})"},
      {R"({"a":{"b":{"c":1,"d":2}}})", R"({"a":{"b":{"d":3}}})", R"({"a":{"b":{"c":1,"d":3}}})"},
      {R"({"a":1})", "{}", R"({"a":1})"},
  };
  for (const auto& c : cases) {
    json base = json::parse(c.base);
    merge_json(base, json::parse(c.overlay));
    EXPECT_EQ(dump_compact(base), c.merged) << c.base << " + " << c.overlay;
  }
}

TEST(ConfigValues, ConfigString) {
  AppConfig c;
  c.extra = json::parse(R"({"blank":"   ","wide":"\u3000\t","num":5,"nil":null,"model":"llava:7b ","obj":{}})");
  EXPECT_EQ(config_string(c, "blank"), std::nullopt);
  EXPECT_EQ(config_string(c, "wide"), std::nullopt);
  EXPECT_EQ(config_string(c, "num"), std::nullopt);
  EXPECT_EQ(config_string(c, "nil"), std::nullopt);
  EXPECT_EQ(config_string(c, "obj"), std::nullopt);
  EXPECT_EQ(config_string(c, "absent"), std::nullopt);
  EXPECT_EQ(config_string(c, "model"), "llava:7b ");
}

TEST(ConfigValues, CommandTimeout) {
  struct Case {
    const char* value;  // nullptr: key absent
    std::uint64_t secs;
  };
  const std::vector<Case> cases = {{"0", 0},       {"300", 300}, {"18446744073709551615", 18446744073709551615u},
                                   {"\"300\"", 120}, {"300.0", 120}, {"3e2", 120},
                                   {"-5", 120},    {"null", 120}, {"true", 120},
                                   {nullptr, 120}};
  for (const auto& c : cases) {
    AppConfig config;
    if (c.value) config.extra["command_timeout"] = json::parse(c.value);
    EXPECT_EQ(config.command_timeout_secs(), c.secs) << (c.value ? c.value : "absent");
  }
}

TEST(ConfigValues, AnswerFormNestsExtra) {
  AppConfig c;
  c.extra = json::parse(R"({"b":1,"a":{"d":1,"c":2}})");
  EXPECT_EQ(dump_compact(app_config_to_json(c)),
            R"({"schema_version":1,"default_model":"qwen2.5-coder:7b","ollama_models_path":"","extra":{"a":{"c":2,"d":1},"b":1}})");
}

TEST(Paths, UnderHome) {
  const fs::path home = test::home();
  EXPECT_EQ(home_dir(), home);
  EXPECT_EQ(tolm_config_dir(), home / ".tolm");
  EXPECT_EQ(tolm_events_dir(), home / ".tolm" / "events");
  EXPECT_EQ(tolm_transcripts_dir(), home / ".tolm" / "transcripts");
  EXPECT_EQ(tolm_generated_dir(), home / ".tolm" / "generated");
  EXPECT_FALSE(fs::exists(home / ".tolm"));  // only the screenshots folder is created on asking
  EXPECT_EQ(tolm_screenshots_dir(), home / ".tolm" / "screenshots");
  EXPECT_TRUE(fs::is_directory(home / ".tolm" / "screenshots"));
  EXPECT_FALSE(fs::exists(home / ".tolm" / "events"));
}

TEST(Paths, ScreenshotsFolderFailureIsIgnored) {
  test::write_all(test::home() / ".tolm", "blocker");
  EXPECT_EQ(tolm_screenshots_dir(), test::home() / ".tolm" / "screenshots");
}

TEST(Paths, EmptyHomeFallsBackToTheAccount) {
  ::setenv("HOME", "", 1);
  const struct passwd* account = ::getpwuid(::getuid());
  if (account && account->pw_dir && *account->pw_dir) {
    EXPECT_EQ(home_dir(), fs::path(account->pw_dir));
    EXPECT_EQ(tolm_config_dir(), fs::path(account->pw_dir) / ".tolm");
  } else {  // containers may run under a user with no account entry
    EXPECT_EQ(home_dir(), std::nullopt);
    EXPECT_EQ(tolm_config_dir(), fs::path("~/.tolm"));
    EXPECT_EQ(expand_home("~/x"), fs::path("~/x"));
  }
}

TEST(ExpandHome, TildeForms) {
  const fs::path home = test::home();
  struct Case {
    const char* input;
    fs::path expected;
  };
  const std::vector<Case> cases = {
      {"~", home},
      {"~/", home / ""},
      {"~/notes/a.md", home / "notes/a.md"},
      {"~//etc/hosts", "/etc/hosts"},
      {"~alice/x", "~alice/x"},
      {"a/~/b", "a/~/b"},
      {"/tmp/~", "/tmp/~"},
      {"rel/path", "rel/path"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(expand_home(c.input), c.expected) << c.input;
  // Bytes that are not UTF-8 after "~/" are kept as they are.
  EXPECT_EQ(expand_home("~/caf\xE9").native(), (home / "caf\xE9").native());
}
