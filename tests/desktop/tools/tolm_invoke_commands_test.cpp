// The configuration, model, chat-transcript and project commands run by the real tolm-invoke program,
// as the window's end-to-end harness runs them: same answers, events on standard error in order.
#include <gtest/gtest.h>

#include "fake_comfyui_install.hpp"
#include "fake_ollama.hpp"
#include "test_support.hpp"
#include "tolm/agent/transcripts.hpp"
#include "tolm/base/json.hpp"
#include "tolm/common/child_process.hpp"

using namespace tolm;
namespace fs = std::filesystem;

namespace {

// Each test starts tolm-invoke as a new process through invoke() and checks the exit code and the
// two output streams it brings back in an InvokeRun. No state stays in memory between two calls:
// what one command changes (configuration, active project, transcripts) reaches the next only
// through the HOME they share, so the order of calls within a test matters. Where a model or an
// installer is needed, a fake held by the test stands in, and the program is pointed at it through
// environment variables.
struct InvokeRun {
  int code = -1;
  std::string out, err;
};

// Taken by value because HOME is appended before the list is moved into the spec. If run_child
// fails, the result is a default InvokeRun, code -1 with both texts empty, so an expected code of
// 0 or 1 fails with nothing in its message.
InvokeRun invoke(const std::string& name, const std::string& args,
           std::vector<std::pair<std::string, std::string>> env = {}) {
  env.emplace_back("HOME", test::home().string());
  // An OLLAMA_BASE_URL inherited from the developer's shell must not steer a run.
  // ListsModelsAndPrintsPullProgressAsEvents passes the same variable in extra_env, so it relies
  // on the unsetting leaving that entry alone.
  ChildSpec spec{.argv = {(test::binary_dir() / "desktop" / "tolm-invoke").string(), name, args},
                 .extra_env = std::move(env),
                 .unset_env = {"OLLAMA_BASE_URL"},
                 .input = ChildInput::null};
  auto outcome = run_child(spec, RunLimits{.timeout = std::chrono::seconds(60)});
  if (!outcome) return {};
  // A program that ended without an exit code also gives -1, but keeps what it printed.
  return {outcome->exit_code.value_or(-1), outcome->out.text(), outcome->err.text()};
}

}  // namespace

TEST(TolmInvokeCommands, ChangesAndReadsTheConfigurationAndTheActiveProject) {
  InvokeRun set = invoke("set_config_field", R"({"input":{"key":"theme","value":"dark"}})");
  EXPECT_EQ(set.code, 0) << set.err;
  EXPECT_EQ(json::parse(set.out)["extra"]["theme"], "dark");
  EXPECT_EQ(invoke("set_active_model", R"({"model":"llama3.1:8b"})").out, "null\n");
  EXPECT_EQ(invoke("active_model", "{}").out, "\"llama3.1:8b\"\n");

  // Unlike theme, which is stored under "extra", default_model has its type checked. A refusal
  // leaves standard output empty, so a caller never parses an error as an answer.
  InvokeRun refused = invoke("set_config_field", R"({"input":{"key":"default_model","value":5}})");
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "default_model must be a string\n");

  test::TempDir tmp;
  // The answers are compared as text, so the path must already be free of symbolic links.
  fs::path dir = fs::canonical(tmp.path());
  test::write_all(dir / "Cargo.toml", "");
  InvokeRun scan = invoke("scan_project", json{{"path", dir.string()}}.dump());
  // ordered_json keeps the order of insertion, so the comparison also pins the order of the keys
  // in the answer; plain json would sort them.
  ordered_json expected_scan = ordered_json::object();
  expected_scan["path"] = dir.string();
  expected_scan["name"] = dir.filename().string();
  expected_scan["ecosystems"] = {"rust"};
  expected_scan["has_code"] = true;
  EXPECT_EQ(scan.out, expected_scan.dump() + "\n");
  InvokeRun active = invoke("set_active_project", json{{"path", dir.string()}}.dump());
  EXPECT_EQ(active.code, 0) << active.err;
  EXPECT_EQ(invoke("get_active_project", "{}").out, active.out);
  InvokeRun cleared = invoke("clear_active_project", "{}");
  EXPECT_EQ(json::parse(cleared.out)["active"], nullptr);
  EXPECT_EQ(invoke("forget_recent_project", json{{"path", dir.string()}}.dump()).out,
            "{\"active\":null,\"recent\":[]}\n");
  EXPECT_EQ(invoke("scan_project", R"({"path":"/no/such"})").err, "Not a directory: /no/such\n");
}

TEST(TolmInvokeCommands, ListsModelsAndPrintsPullProgressAsEvents) {
  fakes::FakeOllama server(json{{"models", {"qwen2.5-coder:7b"}},
                                {"pull", {{"lines", json::array({{{"status", "pulling manifest"}},
                                                                 {{"status", "pulling x"}, {"total", 8}, {"completed", 1}},
                                                                 {{"status", "success"}}})}}}});
  std::vector<std::pair<std::string, std::string>> env{{"OLLAMA_BASE_URL", server.base_url()}};
  InvokeRun listed = invoke("list_models", "{}", env);
  EXPECT_EQ(listed.code, 0) << listed.err;
  EXPECT_EQ(json::parse(listed.out)[0]["name"], "qwen2.5-coder:7b");

  InvokeRun pulled = invoke("pull_ollama_model", R"({"model":"m"})", env);
  EXPECT_EQ(pulled.code, 0) << pulled.err;
  EXPECT_EQ(pulled.out, "\"Pulled m.\"\n");
  // The first and last events are the command's own, the three between come from the fake's lines.
  // A line with total and completed gains a percentage: 1 of 8 is 12.5, shown as 13%.
  EXPECT_EQ(pulled.err,
            "event tolm://install-progress \"Pulling m via Ollama…\"\n"
            "event tolm://install-progress \"pulling manifest\"\n"
            "event tolm://install-progress \"pulling x — 13%\"\n"
            "event tolm://install-progress \"success\"\n"
            "event tolm://install-progress \"Pulled m.\"\n");

  // Run without env, so this list cannot come from the fake server.
  InvokeRun registry = invoke("list_model_registry", "{}");
  EXPECT_EQ(registry.code, 0) << registry.err;
  EXPECT_GT(json::parse(registry.out).size(), 10u);
}

TEST(TolmInvokeCommands, ListsLoadsAndDeletesTranscripts) {
  // Saved from the test process itself, then read by the program. The title comes from the user's
  // message and the label from the last part of the project path.
  ASSERT_TRUE(save_transcript("20260101_000000_abcdef", {ChatMessage{.role = "user", .content = "Hello there"}},
                              json{{"model", "m"}, {"mode", "agent"}, {"project", "/home/me/app"}}));
  InvokeRun listed = invoke("list_transcripts", "{}");
  EXPECT_EQ(listed.code, 0) << listed.err;
  json rows = json::parse(listed.out);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["title"], "Hello there");
  EXPECT_EQ(rows[0]["project_label"], "app");

  InvokeRun loaded = invoke("load_transcript", R"({"session_id":"20260101_000000_abcdef"})");
  EXPECT_EQ(json::parse(loaded.out)["messages"], json::parse(R"([{"role":"user","content":"Hello there"}])"));
  EXPECT_EQ(invoke("delete_transcript", R"({"session_id":"20260101_000000_abcdef"})").out, "null\n");
  EXPECT_EQ(invoke("list_transcripts", "{}").out, "[]\n");

  InvokeRun id = invoke("new_session_id", "{}");
  EXPECT_EQ(id.out.size(), 25u) << id.out;  // quotes, 22 characters, line feed
  InvokeRun usage = invoke("token_usage", R"({"input":{"model":"qwen2.5-coder:7b","messages":[]}})");
  EXPECT_EQ(json::parse(usage.out)["used"], 0);
}

TEST(TolmInvokeCommands, RunsAWholeTurnAndStoresItsTranscript) {
  fakes::FakeOllama fake;
  // Replies are used in the order pushed: the tool call first, then the text that ends the turn.
  // One send_message uses up both.
  fake.push_tool_calls(json::array({fakes::tool_call("write_file", {{"path", "out.txt"}, {"content", "done\n"}})}));
  fake.push_text("All written.");
  test::TempDir project;
  const fs::path dir = fs::canonical(project.path());
  // Must come before the turn: the model's relative path out.txt is resolved against the active
  // project.
  ASSERT_EQ(invoke("set_active_project", json{{"path", dir.string()}}.dump()).code, 0);

  InvokeRun turn = invoke("send_message", R"({"input":{"messages":[{"role":"user","content":"Write out.txt"}]}})",
                          {{"OLLAMA_HOST", fake.base_url()}});
  ASSERT_EQ(turn.code, 0) << turn.err;
  EXPECT_EQ(turn.err, "");  // nothing streams while a turn runs
  json answer = json::parse(turn.out);
  EXPECT_EQ(answer["message"], json::parse(R"({"role":"assistant","content":"All written."})"));
  EXPECT_EQ(test::read_all(dir / "out.txt"), "done\n");
  json rows = json::parse(invoke("list_transcripts", "{}").out);
  // Holds only if the home had no transcripts before this turn.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["session_id"], answer["session_id"]);
  EXPECT_EQ(rows[0]["title"], "Write out.txt");
}

// The installer's programs talk on the program's standard error, so standard output holds the answer alone.
TEST(TolmInvokeCommands, InstallingComfyuiKeepsTheProgramsOutputOffTheAnswer) {
  test::TempDir tmp;
  tolm::fakes::FakeComfyuiInstall fake(tmp.path());
  // PATH and the repository address both lead to the fake, so its programs and its repository are
  // used for the install.
  InvokeRun run = invoke("install_comfyui_cmd", "{}",
                         {{"PATH", fake.path_with_system()}, {"TOLM_COMFYUI_REPO", fake.repository_url()}});
  ASSERT_EQ(run.code, 0) << run.err;
  // Parses the whole of standard output, so one stray line from an installer program would make it
  // throw and fail the test. The search in run.err below shows that such output was really
  // produced.
  json lines = json::parse(run.out);
  ASSERT_TRUE(lines.is_array()) << run.out;
  EXPECT_EQ(lines.back(), "Done.");
  EXPECT_NE(run.err.find("Successfully ran pip install -r requirements.txt"), std::string::npos) << run.err;
}
