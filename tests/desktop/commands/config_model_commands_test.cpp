// Configuration and model commands through the dispatcher, against a temporary HOME and the fake
// model server on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <set>

#include "../command_harness.hpp"
#include "commands/model_server.hpp"
#include "fake_ollama.hpp"
#include "raw_http_server.hpp"
#include "test_support.hpp"
#include "tolm/config/config.hpp"
#include "tolm/model/model_registry.hpp"

using namespace tolm;
using tolm::fakes::FakeOllama;
using tolm::test::CommandHarness;

namespace {

// Sets (or unsets, for none) OLLAMA_BASE_URL for one test.
class BaseUrl {
 public:
  // No value and an empty one are different cases: the first removes the variable, the second sets
  // it to "", which the commands use as an address.
  explicit BaseUrl(std::optional<std::string> value) {
    if (value) ::setenv("OLLAMA_BASE_URL", value->c_str(), 1);
    else ::unsetenv("OLLAMA_BASE_URL");
  }
  // Leaves the variable unset and does not bring back an earlier value, so these objects can't be
  // nested. The tests declare one before the harness, so the variable outlives the commands that
  // read it.
  ~BaseUrl() { ::unsetenv("OLLAMA_BASE_URL"); }
};

std::filesystem::path config_file() { return test::home() / ".tolm" / "config.json"; }

// A base address where nothing listens: a fake's port after the fake is gone.
std::string closed_base_url() {
  // The address is copied into the result before `gone` is destroyed; its port closes on return,
  // so a later connection is refused.
  FakeOllama gone;
  return gone.base_url();
}

json file_json() { return json::parse(test::read_all(config_file())); }

}  // namespace

TEST(GetConfig, WithoutAFileAnswersTheDefaultsWithEveryDefaultKeyUnderExtra) {
  CommandHarness h;
  auto answer = h.call("get_config");
  ASSERT_TRUE(answer) << answer.error();
  // The two keys with a place of their own in the answer are taken out of the defaults, and what
  // is left must appear under "extra".
  json defaults = json::parse(default_config_text());
  defaults.erase("default_model");
  defaults.erase("ollama_models_path");
  ordered_json expected = ordered_json::object();
  expected["schema_version"] = 1;
  expected["default_model"] = "qwen2.5-coder:7b";
  expected["ollama_models_path"] = "";
  expected["extra"] = ordered_json(defaults);
  // Comparing the dumps makes the order of the keys count as well as their values.
  EXPECT_EQ(dump_compact(*answer), dump_compact(expected));
  EXPECT_FALSE(std::filesystem::exists(config_file()));  // reading writes nothing
}

TEST(SetConfigField, StoresAndAnswersEachKindOfValue) {
  struct Case {
    std::string input;      // the `input` record as JSON
    std::string key;        // where the value shows in the answer: a named key or extra/<key>
    std::string expected;   // that value as compact JSON
  };
  // Keys without a place of their own go under "extra", the empty key included, and may hold null
  // or nested values. The record may also be a sequence of key and value, and unknown fields such
  // as "other" are ignored. A schema_version of 0 is answered as 1, while 4294967295, the largest
  // unsigned 32-bit value, is kept.
  const Case cases[] = {
      {R"({"key":"theme","value":"dark"})", "extra/theme", R"("dark")"},
      {R"({"key":"default_model","value":"llama3.1:8b"})", "default_model", R"("llama3.1:8b")"},
      {R"({"key":"ollama_models_path","value":"/models"})", "ollama_models_path", R"("/models")"},
      {R"({"key":"vision_model","value":null})", "extra/vision_model", "null"},
      {R"({"key":"","value":[1,{"b":2,"a":1}]})", "extra/", R"([1,{"a":1,"b":2}])"},
      {R"({"key":"enable_desktop_tools","value":true,"other":1})", "extra/enable_desktop_tools", "true"},
      {R"(["skills",{"x":[]}])", "extra/skills", R"({"x":[]})"},
      {R"({"key":"schema_version","value":7})", "schema_version", "7"},
      {R"({"key":"schema_version","value":0})", "schema_version", "1"},
      {R"({"key":"schema_version","value":4294967295})", "schema_version", "4294967295"},
      {R"({"key":"default_model","value":""})", "default_model", R"("")"},
  };
  for (const auto& c : cases) {
    // The harness is new for each case but the configuration file is not removed, so each call
    // changes what the cases before it saved. That makes the 0 case stronger: it must give 1
    // although 7 was stored just before.
    CommandHarness h;
    auto answer = h.call("set_config_field", R"({"input":)" + c.input + "}");
    ASSERT_TRUE(answer) << c.input << ": " << answer.error();
    // `substr(6)` cuts off "extra/", so the path "extra/" alone leads to the empty key. Indexing
    // adds a missing key as null, so for vision_model it is the comparison with the reloaded
    // record that proves the key was really answered.
    const ordered_json& value = c.key.starts_with("extra/") ? (*answer)["extra"][c.key.substr(6)] : (*answer)[c.key];
    EXPECT_EQ(dump_compact(value), c.expected) << c.input;
    // What was answered is what was saved: the next load gives the same record.
    auto reloaded = h.call("get_config");
    ASSERT_TRUE(reloaded);
    EXPECT_EQ(dump_compact(*reloaded), dump_compact(*answer)) << c.input;
  }
}

TEST(SetConfigField, PutsExtraKeysFlatInTheFileAndWritesTheNamedKeysOnce) {
  CommandHarness h;
  ASSERT_TRUE(h.call("set_config_field", R"({"input":{"key":"theme","value":"dark"}})"));
  // The second call has to load and keep what the first one saved, or "theme" would be gone from
  // the file below.
  ASSERT_TRUE(h.call("set_config_field", R"({"input":{"key":"schema_version","value":3}})"));
  std::string text = test::read_all(config_file());
  json file = json::parse(text);
  EXPECT_EQ(file["theme"], "dark");
  EXPECT_EQ(file["schema_version"], 3);
  EXPECT_FALSE(file.contains("extra"));
  // Every default key is written too, and "schema_version" stands in the file once.
  EXPECT_EQ(file["comfyui_url"], "http://127.0.0.1:8188");
  // Searched in the text because parsing would hide a repeated key by keeping one value. The first
  // and last match being at the same place means there is one.
  EXPECT_EQ(text.find("\"schema_version\""), text.rfind("\"schema_version\""));
}

TEST(SetConfigField, RefusesValuesOfTheWrongKindAndLeavesTheFileAsItWas) {
  struct Case {
    std::string input, error;
  };
  // Null is refused for the named keys although it is a valid value for an extra key. 4294967296
  // is one more than an unsigned 32-bit integer can hold and must be refused, not wrapped to 0.
  const Case cases[] = {
      {R"({"key":"default_model","value":5})", "default_model must be a string"},
      {R"({"key":"default_model","value":null})", "default_model must be a string"},
      {R"({"key":"ollama_models_path","value":["a"]})", "ollama_models_path must be a string"},
      {R"({"key":"schema_version","value":"2"})", "schema_version must be an unsigned 32-bit integer"},
      {R"({"key":"schema_version","value":-1})", "schema_version must be an unsigned 32-bit integer"},
      {R"({"key":"schema_version","value":1.5})", "schema_version must be an unsigned 32-bit integer"},
      {R"({"key":"schema_version","value":4294967296})", "schema_version must be an unsigned 32-bit integer"},
      {R"({"key":"schema_version","value":null})", "schema_version must be an unsigned 32-bit integer"},
  };
  // Holds just two keys in its own layout, so even a rewrite with unchanged settings would add the
  // default keys and fail the comparison.
  const std::string before = "{\n  \"default_model\": \"mine\",\n  \"theme\": \"light\"\n}\n";
  for (const auto& c : cases) {
    CommandHarness h;
    test::write_all(config_file(), before);
    EXPECT_EQ(h.text("set_config_field", R"({"input":)" + c.input + "}"), "err:" + c.error) << c.input;
    EXPECT_EQ(test::read_all(config_file()), before) << c.input;
  }
}

TEST(SetConfigField, RefusesAnIllFormedRecordAtTheBridge) {
  struct Case {
    std::string args, answer;
  };
  // This prefix comes from argument decoding, which runs before the command's body; the refusals
  // in the test above come from the body and have no prefix.
  const std::string prefix = "err:invalid args `input` for command `set_config_field`: ";
  // A missing `value` is an error, unlike a `value` of null, which is stored. A sequence must have
  // exactly two elements, since its fields are matched by position.
  const Case cases[] = {
      {R"({"input":{"key":"theme"}})", prefix + "missing field `value`"},
      {R"({"input":{"value":1}})", prefix + "missing field `key`"},
      {R"({"input":{"key":5,"value":1}})", prefix + "invalid type: integer `5`, expected a string"},
      {R"({"input":["theme"]})", prefix + "invalid length 1, expected 2 elements"},
      {R"({"input":["theme",1,2]})", prefix + "invalid length 3, expected 2 elements"},
  };
  CommandHarness h;
  for (const auto& c : cases) EXPECT_EQ(h.text("set_config_field", c.args), c.answer) << c.args;
  EXPECT_FALSE(std::filesystem::exists(config_file()));
}

TEST(ConfigCommands, AnswerTheLoadersTextForAFileThatIsNotJsonAndWriteNothing) {
  CommandHarness h;
  const std::string broken = "{\"default_model\": ";
  test::write_all(config_file(), broken);
  // The expected text is taken from the loader itself, so the test holds whatever words the JSON
  // parser uses for the broken file.
  auto loader = load_config();
  ASSERT_FALSE(loader);
  const std::string expected = "err:" + loader.error();
  EXPECT_EQ(h.text("get_config"), expected);
  EXPECT_EQ(h.text("active_model"), expected);
  // Both setters load the configuration before they save. If they went on with defaults after a
  // failed load, they would overwrite the user's broken but repairable file.
  EXPECT_EQ(h.text("set_active_model", R"({"model":"m"})"), expected);
  EXPECT_EQ(h.text("set_config_field", R"({"input":{"key":"theme","value":"dark"}})"), expected);
  EXPECT_EQ(test::read_all(config_file()), broken);
}

TEST(ConfigCommands, AnswerTheWritersTextWhenTheFileCannotBeWritten) {
  CommandHarness h;
  // ~/.tolm is a plain file: loading sees no configuration, saving cannot create the folder.
  test::write_all(test::home() / ".tolm", "not a folder");
  // As with the loader above, the writer is called directly to get the expected text. Default
  // settings will do, because the failure lies in the folder and not in what is written.
  auto writer = save_config(AppConfig{});
  ASSERT_FALSE(writer);
  EXPECT_EQ(h.text("set_active_model", R"({"model":"m"})"), "err:" + writer.error());
  EXPECT_EQ(h.text("set_config_field", R"({"input":{"key":"theme","value":"dark"}})"), "err:" + writer.error());
}

TEST(ActiveModel, AnswersTheDefaultThenWhateverWasSetTheEmptyTextIncluded) {
  CommandHarness h;
  EXPECT_EQ(h.text("active_model"), R"(ok:"qwen2.5-coder:7b")");
  // Setting a model does not check that it is installed. The empty text is stored and answered as
  // it is, and does not bring back the default.
  for (std::string model : {"not-installed:1b", "", "llama3.1:8b"}) {
    EXPECT_EQ(h.text("set_active_model", ordered_json{{"model", model}}), "ok:null");
    EXPECT_EQ(h.text("active_model"), "ok:" + dump_compact(json(model)));
    EXPECT_EQ(file_json()["default_model"], model);
  }
}

TEST(ListModels, AnswersTheServersModelsInOrder) {
  // The first model is given by name alone and the fake fills in its size and date; the second
  // gives its own. Both kinds must come through unchanged and in the server's order.
  FakeOllama server(json{{"models", json::array({"qwen2.5-coder:7b",
                                                 {{"name", "llama3.1:8b"}, {"size", 42}, {"modified_at", "then"}}})}});
  BaseUrl base(server.base_url());
  CommandHarness h;
  EXPECT_EQ(h.text("list_models"),
            R"(ok:[{"name":"qwen2.5-coder:7b","size":4683087332,"modified_at":"2026-01-01T00:00:00.000000Z"},)"
            R"({"name":"llama3.1:8b","size":42,"modified_at":"then"}])");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].method, "GET");
  EXPECT_EQ(server.requests()[0].path, "/api/tags");
}

TEST(ListModels, LeavesOutNamelessElementsAndDefaultsOddFields) {
  struct Case {
    std::string body, answer;
  };
  // Elements with no name, an empty name or a name that isn't text are left out, and so is the
  // bare 7. A named one stays whatever its other fields hold: sizes of -3 and 1.5 become 0 and a
  // date of 9 becomes "". A reply without a "models" array gives an empty list and no error.
  const Case cases[] = {
      {R"({"models":[{"size":1},{"name":""},{"name":5},7,{"name":"a","size":-3,"modified_at":9},)"
       R"({"name":"b","size":1.5},{"name":"c","size":18446744073709551615,"modified_at":"t"}]})",
       R"(ok:[{"name":"a","size":0,"modified_at":""},{"name":"b","size":0,"modified_at":""},)"
       R"({"name":"c","size":18446744073709551615,"modified_at":"t"}])"},
      {R"({"models":{"name":"a"}})", "ok:[]"},
      {R"({"other":[]})", "ok:[]"},
      {R"([{"name":"a"}])", "ok:[]"},
  };
  for (const auto& c : cases) {
    FakeOllama server(json{{"tags", {{"raw", c.body}}}});
    BaseUrl base(server.base_url());
    CommandHarness h;
    EXPECT_EQ(h.text("list_models"), c.answer) << c.body;
  }
}

TEST(ListModels, FailsWithTheHttpClientsText) {
  {
    // The error names the status and the address but leaves out the server's body, unlike a failed
    // pull, which quotes it.
    FakeOllama server(json{{"tags", {{"status", 404}, {"raw", R"({"error":"no"})"}}}});
    BaseUrl base(server.base_url());
    EXPECT_EQ(CommandHarness().text("list_models"),
              "err:server answered 404 Not Found for url (" + server.base_url() + "/api/tags)");
  }
  {
    FakeOllama server(json{{"tags", {{"status", 503}, {"raw", "busy"}}}});
    BaseUrl base(server.base_url());
    EXPECT_EQ(CommandHarness().text("list_models"),
              "err:server answered 503 Service Unavailable for url (" + server.base_url() + "/api/tags)");
  }
  {
    FakeOllama server(json{{"tags", {{"raw", "not json"}}}});
    BaseUrl base(server.base_url());
    auto answer = CommandHarness().text("list_models");
    // Only the start is checked, since what follows is the JSON parser's own wording.
    EXPECT_TRUE(answer.starts_with("err:error decoding response body: ")) << answer;
  }
  {
    std::string closed = closed_base_url();
    BaseUrl base(closed);
    auto answer = CommandHarness().text("list_models");
    EXPECT_TRUE(answer.starts_with("err:error sending request for url (" + closed + "/api/tags): ")) << answer;
  }
  {
    // A variable that is set but empty is used as the address, so the URL has no host and the
    // request fails. It does not fall back to the local server as an unset variable does.
    BaseUrl base(std::string(""));
    auto answer = CommandHarness().text("list_models");
    EXPECT_TRUE(answer.starts_with("err:error sending request for url (/api/tags): ")) << answer;
  }
}

TEST(ListModels, UsesTheBaseAddressUnchangedATrailingSlashIncluded) {
  FakeOllama server(json{{"models", json::array({"a"})}});
  BaseUrl base(server.base_url() + "/");
  CommandHarness h;
  (void)h.call("list_models");
  ASSERT_EQ(server.requests().size(), 1u);
  // The path is appended to the base as plain text, so a base ending in "/" gives two slashes.
  EXPECT_EQ(server.requests()[0].path, "//api/tags");
}

TEST(ListModels, WithoutAUsableVariableAsksTheLocalServerOnItsPort) {
  // OLLAMA_HOST has to be out of the way, because the commands turn to it when the base variable
  // can't be used.
  test::ScopedEnv host("OLLAMA_HOST", nullptr);
  // The second value ends in a byte that is not valid UTF-8, and it is treated as if the variable
  // were unset.
  for (std::optional<std::string> value : {std::optional<std::string>(), std::optional<std::string>("http://x\xff")}) {
    BaseUrl base(value);
    auto answer = CommandHarness().text("list_models");
    // Whatever runs there (usually nothing), the request went to the default address.
    if (answer.starts_with("err:error sending request")) {
      EXPECT_TRUE(answer.starts_with("err:error sending request for url (http://127.0.0.1:11434/api/tags): ")) << answer;
    }
  }
}

// Ollama's own variable alone: the list and the pull go to the server the chats go to.
TEST(ModelCommands, WithoutTheBaseVariableUseTheChatServerAddress) {
  FakeOllama server(json{{"models", json::array({"m:1"})}});
  BaseUrl base(std::nullopt);
  test::ScopedEnv host("OLLAMA_HOST", server.base_url().substr(std::string("http://").size()));
  CommandHarness h;
  EXPECT_TRUE(h.text("list_models").starts_with("ok:")) << h.text("list_models");
  EXPECT_EQ(h.text("pull_ollama_model", R"({"model":"m:1"})"), R"(ok:"Pulled m:1.")");
  // At least two and not exactly two, because the failure message of the list check would ask the
  // server once more. The first and last requests stay the same either way.
  ASSERT_GE(server.requests().size(), 2u);
  EXPECT_EQ(server.requests().front().path, "/api/tags");
  EXPECT_EQ(server.requests().back().path, "/api/pull");
}

TEST(PullOllamaModel, StreamsEveryProgressLineInOrderAndAnswersPulled) {
  FakeOllama server;
  BaseUrl base(server.base_url());
  CommandHarness h;
  EXPECT_EQ(h.text("pull_ollama_model", R"({"model":"qwen2.5-coder:7b"})"), R"(ok:"Pulled qwen2.5-coder:7b.")");
  // The opening and closing lines are made by the command; those between follow the server's
  // records, with a percentage added where a record carries sizes.
  EXPECT_EQ(h.progress_lines(), (std::vector<std::string>{
                                    "Pulling qwen2.5-coder:7b via Ollama…",
                                    "pulling manifest",
                                    "pulling bbbbbbbbbbbb — 0%",
                                    "pulling bbbbbbbbbbbb — 50%",
                                    "pulling bbbbbbbbbbbb — 100%",
                                    "verifying sha256 digest",
                                    "writing manifest",
                                    "success",
                                    "Pulled qwen2.5-coder:7b.",
                                }));
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].method, "POST");
  EXPECT_EQ(server.requests()[0].path, "/api/pull");
  // Compared as exact text, so the order and number of the fields count too.
  EXPECT_EQ(server.requests()[0].body, R"({"name":"qwen2.5-coder:7b","stream":true})");
  // progress_lines() leaves out events with other names, so this loop is what shows that nothing
  // else was emitted.
  for (const auto& [event, payload] : h.context->events()) EXPECT_EQ(event, "tolm://install-progress");
}

TEST(PullOllamaModel, TurnsEachRecordIntoAtMostOneLine) {
  struct Case {
    json line;
    std::vector<std::string> sent;  // between the opening and the closing line
  };
  // A percentage is added when total is a whole number above 0 and completed one of at least 0.
  // Halves round up: 505 of 1000 is 50.5 and gives 51, 1 of 8 is 12.5 and gives 13. It isn't
  // capped, so 150 of 100 gives 150. A total of 10.0 is floating point and doesn't count. A blank
  // status sends nothing by itself, but an empty one with a percentage still sends " — 25%". Lines
  // that are not JSON objects are skipped, and an "error" that isn't text is ignored.
  const Case cases[] = {
      {{{"status", "pulling manifest"}}, {"pulling manifest"}},
      {{{"status", "s"}, {"total", 1000}, {"completed", 505}}, {"s — 51%"}},
      {{{"status", "s"}, {"total", 8}, {"completed", 1}}, {"s — 13%"}},
      {{{"status", "s"}, {"total", 8}, {"completed", 0}}, {"s — 0%"}},
      {{{"status", "s"}, {"total", 100}, {"completed", 150}}, {"s — 150%"}},
      {{{"status", "s"}, {"total", 0}, {"completed", 0}}, {"s"}},
      {{{"status", "s"}, {"total", -5}, {"completed", 1}}, {"s"}},
      {{{"status", "s"}, {"total", 10}, {"completed", -1}}, {"s"}},
      {{{"status", "s"}, {"total", 10.0}, {"completed", 1}}, {"s"}},
      {{{"status", "s"}, {"completed", 1}}, {"s"}},
      {{{"status", ""}}, {}},
      {{{"status", "   "}}, {}},
      {{{"status", ""}, {"total", 200}, {"completed", 50}}, {" — 25%"}},
      {{{"status", 5}, {"total", 4}, {"completed", 1}}, {" — 25%"}},
      {{{"digest", "sha256:x"}}, {}},
      {{{"error", 5}, {"status", "s"}}, {"s"}},
      {json::array({1, 2}), {}},
      {"not json", {}},
      {"", {}},
      {" \t ", {}},
      {{{"status", "  padded  "}}, {"  padded  "}},
      {{{"status", "s"}, {"total", 18446744073709551615ULL}, {"completed", 18446744073709551615ULL}}, {"s — 100%"}},
  };
  for (const auto& c : cases) {
    // The "downloading" record after each case shows that the odd line did not end the stream.
    FakeOllama server(json{{"pull", {{"lines", json::array({c.line, {{"status", "downloading"}}})}}}});
    BaseUrl base(server.base_url());
    CommandHarness h;
    EXPECT_EQ(h.text("pull_ollama_model", R"({"model":"m"})"), R"(ok:"Pulled m.")") << c.line.dump();
    std::vector<std::string> expected{"Pulling m via Ollama…"};
    expected.insert(expected.end(), c.sent.begin(), c.sent.end());
    // The last record's status is not "success": the end of the stream still counts as success.
    expected.insert(expected.end(), {"downloading", "Pulled m."});
    EXPECT_EQ(h.progress_lines(), expected) << c.line.dump();
  }
}

// A failure ends the lines with its own text, so the page's progress message ends as a failure and
// not on the last step.
TEST(PullOllamaModel, FailuresKeepTheLinesAlreadySentAndEndOnTheFailure) {
  struct Case {
    json pull;
    std::string error;                // exact, or a prefix when it ends in "*"
    std::vector<std::string> sent;   // after the opening line
  };
  // An error record ends the pull at once, so "b" is not sent after it. An HTTP failure comes
  // before the first record and leaves just the opening line. A line that is not UTF-8 fails the
  // pull, while one that is merely not JSON is skipped. A connection dropped after two records is
  // a failure too, unlike a stream that simply ends.
  const Case cases[] = {
      {{{"lines", json::array({{{"status", "a"}}, {{"error", "pull model manifest: file does not exist"}},
                               {{"status", "b"}}})}},
       "pull model manifest: file does not exist",
       {"a"}},
      {{{"status", 404}, {"error", "model not found"}}, R"(Ollama pull failed (404 Not Found): {"error":"model not found"})",
       {}},
      {{{"status", 500}, {"error", "boom"}}, R"(Ollama pull failed (500 Internal Server Error): {"error":"boom"})", {}},
      {{{"lines", json::array({{{"status", "a"}}, "\u00ff\u00fe", {{"status", "b"}}})}},
       "stream did not contain valid UTF-8",
       {"a"}},
      {{{"lines", json::array({{{"status", "a"}}, {{"status", "b"}}, {{"status", "c"}}})}, {"drop_after", 2}},
       "error sending request for url (*",
       {"a", "b"}},
  };
  for (const auto& c : cases) {
    FakeOllama server(json{{"pull", c.pull}});
    BaseUrl base(server.base_url());
    CommandHarness h;
    auto answer = h.call("pull_ollama_model", R"({"model":"m"})");
    ASSERT_FALSE(answer) << c.pull.dump();
    // The last character is the "*" marker itself, so it is cut off before the prefix is compared.
    if (c.error.ends_with("*")) {
      EXPECT_TRUE(answer.error().starts_with(c.error.substr(0, c.error.size() - 1))) << answer.error();
    } else {
      EXPECT_EQ(answer.error(), c.error) << c.pull.dump();
    }
    std::vector<std::string> expected{"Pulling m via Ollama…"};
    expected.insert(expected.end(), c.sent.begin(), c.sent.end());
    // The failure line takes the place of "Pulled m.", and its text is the command's own error
    // after "[error] ".
    expected.push_back("[error] " + answer.error());
    EXPECT_EQ(h.progress_lines(), expected) << c.pull.dump();
  }
}

// The status is worded by the standard table, whatever phrase (or none) the server's status line had.
TEST(PullOllamaModel, AFailedStatusIsNamedWithItsStandardPhrase) {
  for (std::string status_line : {"HTTP/1.1 404 Nope", "HTTP/1.1 404", "HTTP/1.1 404 Not Found"}) {
    // The body "gone" is four bytes long, matching Content-Length, and must be quoted after the
    // status.
    test::RawHttpServer server(status_line + "\r\nContent-Length: 4\r\nConnection: close\r\n\r\ngone");
    BaseUrl base(server.base_url());
    auto answer = CommandHarness().call("pull_ollama_model", R"({"model":"m"})");
    ASSERT_FALSE(answer) << status_line;
    EXPECT_EQ(answer.error(), "Ollama pull failed (404 Not Found): gone") << status_line;
  }
}

// A pull ends once the server sends nothing for the idle limit; one that keeps sending, however slowly,
// goes on.
TEST(PullOllamaModel, AServerThatStallsMidPullEndsItAfterTheIdleLimit) {
  const json lines = json::array({{{"status", "a"}}, {{"status", "b"}}, {{"status", "c"}}});
  struct Case {
    json pull;
    std::chrono::milliseconds idle;
    Result<std::string> answer;
    std::vector<std::string> sent;
  };
  // In the first case the server goes quiet after "a", so the pull gives up after 300 ms and "b"
  // is never seen. In the second the server is slow, but its delay of 100 ms is well within the
  // limit of 2,000 ms and the pull completes.
  const Case cases[] = {
      {{{"lines", lines}, {"stall_after", 1}}, std::chrono::milliseconds(300),
       fail("Ollama pull stalled: no data from the server for 300 ms"), {"Pulling m via Ollama…", "a"}},
      {{{"lines", lines}, {"delay_ms", 100}}, std::chrono::milliseconds(2'000), "Pulled m.",
       {"Pulling m via Ollama…", "a", "b", "c", "Pulled m."}},
  };
  for (const auto& c : cases) {
    FakeOllama server(json{{"pull", c.pull}});
    std::vector<std::string> sent;
    // Called directly, because the command takes no idle limit. No "[error]" line is expected
    // here: pull_model returns the failure, and the command around it adds that line.
    auto answer = desktop::pull_model(server.base_url(), "m", [&](const std::string& line) { sent.push_back(line); },
                                      c.idle);
    EXPECT_EQ(answer, c.answer) << c.pull.dump();
    EXPECT_EQ(sent, c.sent) << c.pull.dump();
  }
}

TEST(PullOllamaModel, AnUnreachableServerIsNamedWithItsBaseAddress) {
  std::string closed = closed_base_url();
  // With an empty base the message reads "at . Is the", as the address is put in unchanged.
  for (const std::string& base_url : {closed, std::string("")}) {
    BaseUrl base(base_url);
    CommandHarness h;
    auto answer = h.call("pull_ollama_model", R"({"model":"m"})");
    ASSERT_FALSE(answer);
    // The HTTP client's text stands in parentheses after the hint, which is why the whole error
    // must end in ")". list_models passes that same text on without the hint.
    const std::string head = "Could not reach Ollama at " + base_url + ". Is the Ollama server running (`ollama serve`)? (" +
                             "error sending request for url (" + base_url + "/api/pull): ";
    EXPECT_TRUE(answer.error().starts_with(head)) << answer.error();
    EXPECT_TRUE(answer.error().ends_with(")")) << answer.error();
    EXPECT_EQ(h.progress_lines(), (std::vector<std::string>{"Pulling m via Ollama…", "[error] " + answer.error()}));
  }
}

TEST(ListModelRegistry, AnswersEveryEntrySortedByKeyWithItsNineFields) {
  // The registry read directly serves as the expected data, so new entries need no change to the
  // row checks below.
  auto registry = load_model_registry();
  ASSERT_TRUE(registry) << registry.error();
  CommandHarness h;
  auto answer = h.call("list_model_registry");
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_EQ(answer->size(), registry->size());
  std::string previous;
  std::set<std::string> sources;
  for (const auto& row : *answer) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : row.items()) keys.push_back(key);
    // Comparing lists checks the order of the fields and rules out extra ones.
    EXPECT_EQ(keys, (std::vector<std::string>{"key", "summary", "size_gb", "use_cases", "tool_support", "vision",
                                              "source", "min_ram_gb", "recommended_ram_gb"}));
    const std::string key = row["key"].get<std::string>();
    // Strictly less, so a repeated key fails as well as a misplaced one. `previous` starts empty,
    // which sorts before any key that has text.
    EXPECT_LT(previous, key);
    previous = key;
    // `at` throws for a key the registry lacks. Together with the equal sizes and the strict
    // order, this means each entry is answered exactly once.
    const ModelInfo& info = registry->at(key);
    EXPECT_EQ(row["summary"], info.summary);
    EXPECT_EQ(row["size_gb"].get<double>(), info.size_gb);
    EXPECT_EQ(row["use_cases"].get<std::vector<std::string>>(), info.use_cases);
    EXPECT_EQ(row["tool_support"], info.tool_support);
    EXPECT_EQ(row["vision"], info.vision);
    EXPECT_EQ(row["source"], info.source);
    EXPECT_EQ(row["min_ram_gb"], info.min_ram_gb);
    EXPECT_EQ(row["recommended_ram_gb"], info.recommended_ram_gb);
    sources.insert(info.source);
  }
  // Fails when a registry entry brings a new source or the last entry of one of these goes away,
  // so this set has to follow the registry.
  EXPECT_EQ(sources, (std::set<std::string>{"comfyui", "gguf", "ollama"}));
}
