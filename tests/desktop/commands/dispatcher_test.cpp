/*
 * Drives command dispatch end to end: a call names a command and passes JSON text, the dispatcher
 * looks up the row and decodes the arguments, a body runs on a worker thread, and its answer is
 * posted to a main queue. The test thread plays the main thread, so an answer from a body is
 * delivered while the test pumps that queue with run_until. Most tests swap the real bodies for
 * small lambdas that echo, fail, throw or block at a gate. The gate holds bodies in a known state,
 * so worker limits and shutdown can be checked without sleeping.
 */
#include "commands/dispatcher.hpp"
#include "../command_harness.hpp"
#include "bridge/main_queue.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "commands/command_topics.hpp"
#include "tolm/config/config.hpp"

using namespace tolm;
using namespace tolm::desktop;

namespace {

// Collects emitted events in place of a real front end. Bodies emit from worker threads, so the
// list is guarded by the mutex. Both are public because a test reads the events directly and must
// take the lock itself.
class RecordingContext : public CommandContext {
 public:
  void emit(std::string_view event, const ordered_json& payload) override {
    std::lock_guard lock(mutex);
    events.emplace_back(std::string(event), payload);
  }
  std::mutex mutex;
  std::vector<std::pair<std::string, ordered_json>> events;
};

using tolm::desktop::MainQueue;
using tolm::test::registry_of;
using tolm::test::rows_with;

// Echoes its decoded arguments, so tests see exactly what a body receives.
CommandBody echo() {
  // Returning the decoded values as the answer makes defaults, nulls and dropped keys visible as
  // JSON. The lambda captures nothing, so one echo body can serve any number of rows and threads
  // at once.
  return [](const CommandArgs& args, CommandContext&) -> Result<ordered_json> { return args.values(); };
}

// Every command as its topic declares it, each answering with its decoded arguments.
std::shared_ptr<const CommandRegistry> echoing_registry() {
  CommandTable rows = all_commands();
  // Only the body is replaced. Name, mode and argument declarations stay as the topics wrote them,
  // so decoding is tested against the real declarations without touching files or servers.
  for (auto& row : rows) row.body = echo();
  return registry_of(std::move(rows));
}

// The member order matters: the dispatcher's initializer reads registry, context and queue, and
// members are initialized in declaration order. It is also destroyed first, while the other three
// are still there.
struct Harness {
  std::shared_ptr<const CommandRegistry> registry = echoing_registry();
  std::shared_ptr<RecordingContext> context = std::make_shared<RecordingContext>();
  std::shared_ptr<MainQueue> queue = std::make_shared<MainQueue>();
  // The post function holds its own shared pointer to the queue, so a worker that finishes late
  // still has a live queue to post to.
  Dispatcher dispatcher{registry, context, [q = queue](std::function<void()> t) { q->post(std::move(t)); }};

  // Dispatches and waits for the one answer; the string is "ok:<json>" or "err:<text>".
  std::string call(std::string_view name, std::string_view args) {
    int replies = 0;
    std::string out;
    // The lambda writes to locals of call by reference, which works because call pumps the queue
    // below until the answer has come.
    bool handled = dispatcher.dispatch(name, args, value_reply([&](Result<ordered_json> a) {
      ++replies;
      out = a ? "ok:" + dump_compact(*a) : "err:" + a.error();
    }));
    // An unknown name gets no reply, so waiting here would never see replies rise above zero.
    if (!handled) return "unhandled";
    // Refused arguments are answered inside dispatch itself, so for them the condition already
    // holds here. Answers from bodies arrive while the queue is being pumped.
    EXPECT_TRUE(queue->run_until([&] { return replies > 0; }));
    EXPECT_EQ(replies, 1);
    return out;
  }
};

}  // namespace

TEST(CommandTopics, HoldTheFortySevenNamesWithTheirModes) {
  auto registry = build_command_registry();
  ASSERT_TRUE(registry) << registry.error();
  const auto& table = (*registry)->commands();
  std::set<std::string_view> names;
  std::set<std::string_view> peer;
  for (const auto& c : table) {
    names.insert(c.name);
    if (c.mode == CommandMode::peer) peer.insert(c.name);
  }
  EXPECT_EQ(table.size(), 47u);
  // The set keeps one copy of each name, so a size equal to the table's shows that no name occurs
  // twice.
  EXPECT_EQ(names.size(), 47u);
  // Everything that talks to a server, the keychain, an MCP server, a child process, the X server or
  // the user; the rest only touches files.
  EXPECT_EQ(peer, (std::set<std::string_view>{
                      "get_credential", "save_credential", "delete_credential", "sign_in", "sign_up", "sign_out",
                      "list_models", "pull_ollama_model", "send_message", "run_slash_text", "list_mcp_servers",
                      "add_mcp_server", "remove_mcp_server", "save_image_as", "copy_image_to_clipboard",
                      "check_desktop_permissions", "start_comfyui_cmd", "stop_comfyui_cmd", "install_comfyui_cmd",
                      "download_image_model_cmd"}));
  // Comparing addresses shows that find returns the row stored in the table itself and not a copy
  // of it.
  for (const auto& c : table) EXPECT_EQ((*registry)->find(c.name), &c);
}

TEST(CommandRegistry, RefusesANameDeclaredTwiceAndRowsWithoutBodies) {
  // A second topic declaring a name that another topic has already.
  CommandTable twice = all_commands();
  // The mode differs from nothing that matters here: a repeated name is enough for the refusal,
  // even when the second row carries a valid body.
  twice.push_back(CommandSpec{"get_config", CommandMode::peer, {}, echo()});
  auto built = CommandRegistry::build(std::move(twice));
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error(), "command get_config is declared twice");

  struct Case {
    CommandTable rows;
    std::string error;
  };
  // In the first case the two rows named a have b between them, so a check of neighbouring rows
  // alone would miss the repeat. The other cases pair a valid name with an empty body, and an
  // empty name with a valid body.
  const Case cases[] = {
      {{{"a", CommandMode::quick, {}, echo()}, {"b", CommandMode::quick, {}, echo()}, {"a", CommandMode::peer, {}, echo()}},
       "command a is declared twice"},
      {{{"a", CommandMode::quick, {}, echo()}, {"b", CommandMode::quick, {}, CommandBody{}}}, "command b has no body"},
      {{{"", CommandMode::quick, {}, echo()}}, "a command without a name"},
  };
  for (const auto& c : cases) {
    auto refused = CommandRegistry::build(c.rows);
    ASSERT_FALSE(refused) << c.error;
    EXPECT_EQ(refused.error(), c.error);
  }

  // Bodies are attached by name, so a misspelt name must fail here. Otherwise the intended command
  // would be left without its body.
  auto unknown = with_bodies(all_commands(), {{"nope", echo()}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "no command named nope");
}

TEST(Dispatcher, LeavesNamesOutsideTheTableUnhandledAndRunsNothing) {
  Harness h;
  // Lookup is exact: these names cover wrong case, a trailing space, a mere prefix of a real name
  // and the empty string. None may be trimmed or folded into get_config.
  for (std::string_view name : {"nope", "Get_Config", "get_config ", "get", "", "plugin:event|listen"}) {
    bool replied = false;
    // The generic lambda accepts whatever answer type dispatch passes. It only has to show that a
    // false return comes without a reply, so the caller remains free to answer.
    EXPECT_FALSE(h.dispatcher.dispatch(name, "{}", [&](auto) { replied = true; })) << name;
    EXPECT_FALSE(replied);
  }
  // The two spaces are intended: one belongs to the name and one to the sentence, so the text
  // shows the name exactly as it was given.
  EXPECT_EQ(not_found_text("get_config "), "Command get_config  not found");
}

TEST(Dispatcher, RefusesArgumentsWithTheExactTexts) {
  struct Case {
    std::string_view name, args, answer;
  };
  // The texts distinguish a missing key, a wrong type, a value out of range and a wrong element
  // count. Keys must match exactly: sessionId does not satisfy session_id. With several keys
  // absent the first declared one is reported, so write_project_file with no arguments complains
  // about path, and about content only once path is there. For errors inside a record, the
  // argument named is still the outer one, such as input.
  const Case cases[] = {
      {"set_active_model", "{}",
       "err:invalid args `model` for command `set_active_model`: command set_active_model missing required key model"},
      {"set_active_model", R"({"model":null})",
       "err:invalid args `model` for command `set_active_model`: invalid type: null, expected a string"},
      {"load_transcript", R"({"sessionId":"x"})",
       "err:invalid args `session_id` for command `load_transcript`: command load_transcript missing required key "
       "session_id"},
      {"read_project_file", R"({"path":5})",
       "err:invalid args `path` for command `read_project_file`: invalid type: integer `5`, expected a string"},
      {"write_project_file", "{}",
       "err:invalid args `path` for command `write_project_file`: command write_project_file missing required key "
       "path"},
      {"write_project_file", R"({"path":"a"})",
       "err:invalid args `content` for command `write_project_file`: command write_project_file missing required "
       "key content"},
      {"list_transcripts", R"({"limit":-1})",
       "err:invalid args `limit` for command `list_transcripts`: invalid value: integer `-1`, expected a "
       "non-negative integer"},
      {"list_transcripts", R"({"limit":2.5})",
       "err:invalid args `limit` for command `list_transcripts`: invalid type: floating point `2.5`, expected a "
       "non-negative integer"},
      {"list_transcripts", R"({"limit":"5"})",
       "err:invalid args `limit` for command `list_transcripts`: invalid type: string \"5\", expected a "
       "non-negative integer"},
      {"list_project_files", R"({"path":true})",
       "err:invalid args `path` for command `list_project_files`: invalid type: boolean `true`, expected a string"},
      {"set_config_field", R"({"input":{"value":1}})",
       "err:invalid args `input` for command `set_config_field`: missing field `key`"},
      {"set_config_field", R"({"input":{"key":1,"value":1}})",
       "err:invalid args `input` for command `set_config_field`: invalid type: integer `1`, expected a string"},
      {"set_config_field", R"({"input":["k"]})",
       "err:invalid args `input` for command `set_config_field`: invalid length 1, expected 2 elements"},
      {"set_config_field", R"({"input":"k=v"})",
       "err:invalid args `input` for command `set_config_field`: invalid type: string \"k=v\", expected a map or a "
       "sequence"},
      {"save_user_profile", R"({"profile":["a","b","c",false,"x"]})",
       "err:invalid args `profile` for command `save_user_profile`: invalid length 5, expected 0 to 4 elements"},
      {"save_user_profile", R"({"profile":{"email":"a","email":"b"}})",
       "err:invalid args `profile` for command `save_user_profile`: duplicate field `email`"},
      {"save_user_profile", R"({"profile":{"signed_in":"yes"}})",
       "err:invalid args `profile` for command `save_user_profile`: invalid type: string \"yes\", expected a "
       "boolean"},
      {"sign_in", R"({"input":{"email":"e","remember":true}})",
       "err:invalid args `input` for command `sign_in`: missing field `password`"},
      {"add_mcp_server", R"({"input":{"name":"n","command":"c","args":["a",1]}})",
       "err:invalid args `input` for command `add_mcp_server`: invalid type: integer `1`, expected a string"},
      {"forget_project_memory", R"({"input":{"index":-3}})",
       "err:invalid args `input` for command `forget_project_memory`: invalid value: integer `-3`, expected a "
       "non-negative integer"},
      {"send_message", "{}",
       "err:invalid args `input` for command `send_message`: command send_message missing required key input"},
  };
  // One harness serves all the cases, so a refused call must also leave the dispatcher fit for the
  // next one.
  Harness h;
  for (const auto& c : cases) EXPECT_EQ(h.call(c.name, c.args), c.answer) << c.name << " " << c.args;
  // Only the start is compared, because what follows is the JSON parser's own wording. No argument
  // is named, since the text fails before any key can be looked up.
  EXPECT_TRUE(h.call("get_config", "{not json").starts_with("err:invalid args for command `get_config`: parse error"));
}

TEST(Dispatcher, DecodesArgumentsAsTheBodySeesThem) {
  struct Case {
    std::string_view name, args, answer;
  };
  // Expected answers are compared as text, so they also fix the key order: declaration order, not
  // input order. For example, value before key in the input comes back as key before value. Fields
  // left out appear with their defaults: an empty string, false, an empty list or null.
  const Case cases[] = {
      // Keys no argument reads are ignored; no-argument commands take any object, or nothing.
      {"get_config", R"({"x":1})", "ok:{}"},
      {"get_config", "", "ok:{}"},
      {"set_active_model", R"({"model":"m","other":[1]})", R"(ok:{"model":"m"})"},
      // Optional arguments: absent and null are the same.
      {"list_transcripts", "{}", R"(ok:{"limit":null})"},
      {"list_transcripts", R"({"limit":null})", R"(ok:{"limit":null})"},
      {"list_transcripts", R"({"limit":50})", R"(ok:{"limit":50})"},
      {"list_project_memory", "{}", R"(ok:{"project_path":null})"},
      {"list_project_memory", R"({"project_path":null})", R"(ok:{"project_path":null})"},
      // Records: the object form ignores foreign keys; the array form follows declaration order.
      {"set_config_field", R"({"input":{"value":null,"key":"k","extra":3}})",
       R"(ok:{"input":{"key":"k","value":null}})"},
      {"set_config_field", R"({"input":["k",{"a":1}]})", R"(ok:{"input":{"key":"k","value":{"a":1}}})"},
      {"save_user_profile", R"({"profile":["Ann"]})",
       R"(ok:{"profile":{"display_name":"Ann","email":"","auth_endpoint":"","signed_in":false}})"},
      {"save_user_profile", R"({"profile":{"signed_in":true,"email":"a@b"}})",
       R"(ok:{"profile":{"display_name":"","email":"a@b","auth_endpoint":"","signed_in":true}})"},
      {"sign_in", R"({"input":["e","p",true]})",
       R"(ok:{"input":{"email":"e","password":"p","remember":true,"endpoint":null}})"},
      {"add_mcp_server", R"({"input":["n","c"]})", R"(ok:{"input":{"name":"n","command":"c","args":[]}})"},
      {"run_slash_text", R"({"input":{"command":"/tree"}})", R"(ok:{"input":{"command":"/tree","args":""}})"},
      {"forget_project_memory", R"({"input":[2]})", R"(ok:{"input":{"index":2,"project_path":null}})"},
      // A key given twice outside any argument's value does not matter.
      {"set_active_model", R"({"model":"m","x":{"a":1,"a":2}})", R"(ok:{"model":"m"})"},
      // Arguments that are not an object have no keys.
      {"get_config", "[1,2]", "ok:{}"},
      {"set_active_model", R"(["m"])",
       "err:invalid args `model` for command `set_active_model`: command set_active_model missing required key "
       "model"},
  };
  Harness h;
  for (const auto& c : cases) EXPECT_EQ(h.call(c.name, c.args), c.answer) << c.name << " " << c.args;
}

TEST(Dispatcher, AnswersBodyFailures) {
  // Three ways to fail: a returned error passes through word for word, while an exception is
  // caught on the worker and wrapped with the command's name. The third body asks for an argument
  // that was never declared, which also ends as a wrapped error.
  auto registry = registry_of(rows_with({
      {"get_config", [](const CommandArgs&, CommandContext&) -> Result<ordered_json> { return fail("config: unreadable"); }},
      {"active_model", [](const CommandArgs&, CommandContext&) -> Result<ordered_json> { throw std::runtime_error("boom"); }},
      {"send_message",
       [](const CommandArgs& args, CommandContext&) -> Result<ordered_json> {
         return args.text("no such key");  // a programming fault inside a worker
       }},
  }));
  auto queue = std::make_shared<MainQueue>();
  Dispatcher d(registry, std::make_shared<RecordingContext>(), [queue](auto t) { queue->post(std::move(t)); });
  auto call = [&](std::string_view name, std::string_view args) {
    // The outer optional says whether an answer has arrived, the inner result whether it
    // succeeded. Hence the two has_value checks, one on each level.
    std::optional<Result<ordered_json>> answer;
    EXPECT_TRUE(d.dispatch(name, args, value_reply([&](Result<ordered_json> a) { answer = std::move(a); })));
    EXPECT_TRUE(queue->run_until([&] { return answer.has_value(); }));
    return answer->has_value() ? std::string("ok") : answer->error();
  };
  EXPECT_EQ(call("get_config", "{}"), "config: unreadable");
  EXPECT_EQ(call("active_model", "{}"), "command `active_model` failed: boom");
  EXPECT_EQ(call("send_message", R"({"input":{"messages":[]}})"),
            "command `send_message` failed: no argument `no such key`");
  // Only the registry's commands are handled.
  EXPECT_FALSE(d.dispatch("list_models", "{}", [](auto) {}));
}

TEST(Dispatcher, CarriesATextAnswerAsItStands) {
  // Written as no dump would write it: a parse or a dump on the way would show.
  const std::string text = R"({"b" : 1E2, "a":"\u00e9\/"})";
  // Bodies may return either kind of answer: ready JSON text or a JSON value. The first lambda can
  // capture text by reference because text is declared before the dispatcher and so outlives it.
  auto registry = registry_of(rows_with({
      {"get_config", [&](const CommandArgs&, CommandContext&) -> Result<Answer> { return RawJson{text}; }},
      {"active_model",
       [](const CommandArgs&, CommandContext&) -> Result<ordered_json> { return ordered_json{{"b", 1}, {"a", "x"}}; }},
  }));
  auto queue = std::make_shared<MainQueue>();
  Dispatcher d(registry, std::make_shared<RecordingContext>(), [queue](auto t) { queue->post(std::move(t)); });
  auto call = [&](std::string_view name) {
    std::optional<Result<Answer>> answer;
    EXPECT_TRUE(d.dispatch(name, "{}", [&](Result<Answer> a) { answer = std::move(a); }));
    EXPECT_TRUE(queue->run_until([&] { return answer.has_value(); }));
    // The move is needed because this returns the content of the optional, not a local variable,
    // and would otherwise be copied.
    return std::move(*answer);
  };
  auto raw = call("get_config");
  ASSERT_TRUE(raw);
  EXPECT_TRUE(raw->is_raw());
  EXPECT_EQ(std::move(*raw).text(), text);
  auto value = call("active_model");
  ASSERT_TRUE(value);
  EXPECT_FALSE(value->is_raw());
  // A value is dumped when its text is asked for. Key b stays ahead of a, since ordered_json keeps
  // insertion order instead of sorting.
  EXPECT_EQ(std::move(*value).text(), R"({"b":1,"a":"x"})");

  // A caller that takes values gets the text parsed, keys in their written order.
  std::optional<Result<ordered_json>> parsed;
  // The same command now goes through value_reply, which turns the raw text into a value on the
  // receiving side.
  ASSERT_TRUE(d.dispatch("get_config", "{}", value_reply([&](Result<ordered_json> a) { parsed = std::move(a); })));
  ASSERT_TRUE(queue->run_until([&] { return parsed.has_value(); }));
  ASSERT_TRUE(*parsed);
  // Here the parse is meant to show: 1E2 becomes 100.0, the escaped letter becomes the character
  // itself and the escaped slash a plain one.
  EXPECT_EQ(dump_compact(**parsed), "{\"b\":100.0,\"a\":\"\u00e9/\"}");
}

// A gate that bodies wait at until the test opens it.
class Gate {
 public:
  // Counts the arrival under the lock, then sleeps until the gate is open. The predicate guards
  // against spurious wakeups and lets a body that arrives after open pass straight through.
  void wait() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    // Waiting bodies and reached_by share one condition variable. Notifying just one could wake
    // another body, which would sleep again, and the test would miss the arrival.
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
  }
  // The gate never closes again, so a test that needs a closed one makes a new Gate.
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Waits until `n` bodies wait at the gate.
  bool reached_by(int n) {
    // The time limit turns a body that never arrives into a failed assertion instead of a hung
    // test run.
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return waiting_ >= n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  // Counts arrivals and is never lowered, so it is the total that has reached the gate, not the
  // number still blocked there.
  int waiting_ = 0;
  bool open_ = false;
};

TEST(Dispatcher, AnswersQuickCallsWhilePeerWaitingBodiesHang) {
  // Everything the bodies capture by reference is declared before the dispatcher. Locals are
  // destroyed in reverse order, so the workers end before the gate, mutex and set go away.
  Gate peer_gate;
  std::mutex ids_mutex;
  std::set<std::thread::id> body_threads;
  auto note_thread = [&] {
    std::lock_guard lock(ids_mutex);
    body_threads.insert(std::this_thread::get_id());
  };
  auto registry = registry_of(rows_with({
      {"list_mcp_servers",
       [&](const CommandArgs&, CommandContext& ctx) -> Result<ordered_json> {
         note_thread();
         ctx.emit(kInstallProgressEvent, "waiting");
         peer_gate.wait();
         return "servers";
       }},
      {"get_config",
       [&](const CommandArgs&, CommandContext&) -> Result<ordered_json> {
         note_thread();
         return "config";
       }},
  }));
  auto context = std::make_shared<RecordingContext>();
  auto queue = std::make_shared<MainQueue>();
  // The last argument is the number of quick workers. With two of them, five hung calls would
  // block every quick call if both kinds shared the same threads.
  Dispatcher d(registry, context, [queue](auto t) { queue->post(std::move(t)); }, 2);

  // More hung peers than there are quick workers.
  constexpr int kHung = 5;
  // Needs no lock: the replies that fill it run on this thread, while the queue is pumped.
  std::vector<std::thread::id> peer_answered_on;
  for (int i = 0; i < kHung; ++i) {
    ASSERT_TRUE(d.dispatch("list_mcp_servers", "{}", value_reply([&](Result<ordered_json> a) {
      EXPECT_TRUE(a && *a == "servers");
      peer_answered_on.push_back(std::this_thread::get_id());
    })));
  }
  // All five must be blocked before the quick calls start. Otherwise those could succeed simply
  // because the peers had not begun.
  ASSERT_TRUE(peer_gate.reached_by(kHung));
  // Calls count as running until they are answered, and the closed gate keeps all five at that
  // stage.
  EXPECT_EQ(d.running(), std::size_t{kHung});

  for (int i = 0; i < 10; ++i) {
    std::optional<std::thread::id> answered_on;
    ASSERT_TRUE(d.dispatch("get_config", "{}", value_reply([&](Result<ordered_json> a) {
      EXPECT_TRUE(a && *a == "config");
      answered_on = std::this_thread::get_id();
    })));
    EXPECT_FALSE(answered_on.has_value());  // the body runs on a worker; the answer comes through the queue
    ASSERT_TRUE(queue->run_until([&] { return answered_on.has_value(); }));
    EXPECT_EQ(answered_on, std::this_thread::get_id());
  }
  // The queue was pumped ten times by now, so an empty list shows that the quick answers overtook
  // the hung calls.
  EXPECT_TRUE(peer_answered_on.empty());

  peer_gate.open();
  // The calls were made in order, but no order is expected of the answers, so the test waits for
  // their number.
  ASSERT_TRUE(queue->run_until([&] { return peer_answered_on.size() == kHung; }));
  for (auto id : peer_answered_on) EXPECT_EQ(id, std::this_thread::get_id());  // answered on the main thread
  EXPECT_EQ(d.running(), 0u);
  // Five peer threads of their own, at most two quick workers, none of them the calling thread.
  EXPECT_GE(body_threads.size(), std::size_t{kHung + 1});
  // Together with the check above this allows 6 or 7 threads: five for the peers, plus one or two,
  // since a single quick worker may happen to take all ten calls.
  EXPECT_LE(body_threads.size(), std::size_t{kHung + 2});
  EXPECT_FALSE(body_threads.contains(std::this_thread::get_id()));
  std::lock_guard lock(context->mutex);
  EXPECT_EQ(context->events.size(), std::size_t{kHung});
}

// Peer calls beyond the cap wait for a thread of the few: each runs once one is free, or, when none is
// free within its limit, is answered with that failure; quick calls go on all the while.
TEST(Dispatcher, PeerCallsBeyondTheCapWaitForAThreadWithinTheirLimit) {
  struct Case {
    const char* label;
    // How long a call beyond the cap may wait for a free thread before it is answered with a
    // failure.
    std::chrono::milliseconds queue_wait;
    std::string queued_answer;  // what the calls beyond the cap get
  };
  // The first limit is short enough to run out while the gate is shut. The second is ten minutes,
  // far longer than the test needs, so there the queued calls must be served by threads that
  // become free.
  const Case cases[] = {
      {"limit reached", std::chrono::milliseconds(50),
       "command `list_mcp_servers` failed: no worker was free within 50 ms"},
      {"a thread frees in time", std::chrono::milliseconds(600'000), "servers"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Built anew for each case, because a gate opened in the first would let the bodies of the
    // second run straight through.
    Gate gate;
    std::mutex ids_mutex;
    std::set<std::thread::id> body_threads;
    auto registry = registry_of(rows_with({
        {"list_mcp_servers",
         [&](const CommandArgs&, CommandContext&) -> Result<ordered_json> {
           {
             // The inner braces release this lock before the body waits at the gate. Held any
             // longer, it would block the other bodies here, and the gate would never see three
             // arrivals.
             std::lock_guard lock(ids_mutex);
             body_threads.insert(std::this_thread::get_id());
           }
           gate.wait();
           return "servers";
         }},
        {"get_config", [](const CommandArgs&, CommandContext&) -> Result<ordered_json> { return "config"; }},
    }));
    auto queue = std::make_shared<MainQueue>();
    constexpr int kCap = 3;
    // With a cap of 3, 40 calls leave 37 waiting for a thread.
    constexpr int kCalls = 40;
    Dispatcher d(registry, std::make_shared<RecordingContext>(), [queue](auto t) { queue->post(std::move(t)); }, 2,
                 PeerLimits{.threads = kCap, .queue_wait = c.queue_wait});
    std::vector<std::string> answers;
    for (int i = 0; i < kCalls; ++i) {
      // Success and failure go into one list as plain text, so both cases can be checked by
      // counting.
      ASSERT_TRUE(d.dispatch("list_mcp_servers", "{}", value_reply([&](Result<ordered_json> a) {
        answers.push_back(a ? a->get<std::string>() : a.error());
      })));
    }
    // The cap is filled first, so the quick call below is answered while no peer thread is free.
    ASSERT_TRUE(gate.reached_by(kCap));
    std::optional<Result<ordered_json>> quick;
    ASSERT_TRUE(d.dispatch("get_config", "{}", value_reply([&](Result<ordered_json> a) { quick = std::move(a); })));
    ASSERT_TRUE(queue->run_until([&] { return quick.has_value(); }));
    EXPECT_EQ(*quick, Result<ordered_json>("config"));

    if (c.queued_answer != "servers") {
      // The gate is still shut, so these 37 answers can come only from the time limit. The three
      // running calls are not cut off by it: the limit covers waiting for a thread, not the body's
      // run.
      ASSERT_TRUE(queue->run_until([&] { return answers.size() == kCalls - kCap; }));
      EXPECT_EQ(answers, std::vector<std::string>(kCalls - kCap, c.queued_answer));
    }
    gate.open();
    ASSERT_TRUE(queue->run_until([&] { return answers.size() == kCalls; }));
    // In the first case 3 answers are servers and 37 are failures; in the second all 40 are
    // servers.
    EXPECT_EQ(std::count(answers.begin(), answers.end(), "servers"),
              c.queued_answer == "servers" ? kCalls : kCap);
    EXPECT_EQ(d.running(), 0u);
    std::lock_guard lock(ids_mutex);
    EXPECT_LE(body_threads.size(), std::size_t{kCap});  // never more peer threads than the cap
  }
}

TEST(Dispatcher, QuickCallsShareTheWorkersAndTheEndDropsTheOnesNotStarted) {
  Gate gate;
  // Atomic because two workers may raise it at the same moment and the test reads it from a third
  // thread.
  std::atomic<int> started{0};
  auto registry = registry_of(rows_with({{"get_config", [&](const CommandArgs&, CommandContext&) -> Result<ordered_json> {
                                            ++started;
                                            gate.wait();
                                            return nullptr;
                                          }}}));
  auto queue = std::make_shared<MainQueue>();
  // A plain int is enough, since replies run on this thread. It lives outside the inner scope
  // because answers are still counted after the dispatcher has ended.
  int answers = 0;
  {
    Dispatcher d(registry, std::make_shared<RecordingContext>(), [queue](auto t) { queue->post(std::move(t)); }, 2);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(d.dispatch("get_config", "{}", [&](auto) { ++answers; }));
    // Both workers are now inside a body, so exactly three of the five calls are still waiting.
    ASSERT_TRUE(gate.reached_by(2));
    EXPECT_EQ(d.running(), 5u);  // two running, three waiting for a worker
    // Must come before the scope ends: the dispatcher waits for its running bodies, and with the
    // gate shut they would never return.
    gate.open();
    // Leaving the scope ends the dispatcher: the running two finish, the waiting ones may not start.
  }
  // Two bodies are certain. A worker may pick up another call between the opening and the end, so
  // anything from 2 to 5 is valid.
  EXPECT_GE(started.load(), 2);
  // The queue outlives the dispatcher, so answers posted before its end can still be delivered. If
  // three bodies started, three answers are expected.
  EXPECT_TRUE(queue->run_until([&] { return answers == started.load(); }));
}

TEST(Dispatcher, ConcurrentConfigurationChangesAllLand) {
  // The real bodies are used here, because the point is how they read and write the configuration
  // file.
  auto registry = registry_of(all_commands());
  auto queue = std::make_shared<MainQueue>();
  Dispatcher d(registry, std::make_shared<RecordingContext>(), [queue](auto t) { queue->post(std::move(t)); });

  // Each round changes several keys side by side, plus the model through its own command; a change
  // that reads the file while another is between its read and its write would lose the other's key.
  constexpr int kKeys = 4;
  // The keys repeat from round to round with a new value, so a lost change shows up as the
  // previous round's number. Repeating gives the threads many chances to overlap.
  for (int round = 1; round <= 30; ++round) {
    int answers = 0;
    auto count = [&](Result<Answer> a) {
      EXPECT_TRUE(a.has_value()) << a.error();
      ++answers;
    };
    for (int k = 0; k < kKeys; ++k) {
      // The nested braces build an object. In round 3 with k at 1 it is
      // {"input":{"key":"key1","value":3}}.
      ordered_json args = {{"input", {{"key", "key" + std::to_string(k)}, {"value", round}}}};
      ASSERT_TRUE(d.dispatch("set_config_field", dump_compact(args), count));
    }
    ASSERT_TRUE(d.dispatch("set_active_model", dump_compact(ordered_json{{"model", "m" + std::to_string(round)}}),
                           count));
    // Waits for all five answers, four keys and the model, before reading the file. This also
    // keeps the rounds apart, so only changes of the same round compete.
    ASSERT_TRUE(queue->run_until([&] { return answers == kKeys + 1; }));

    auto config = load_config();
    ASSERT_TRUE(config) << config.error();
    // The test's own keys are found in extra, while the model has its own field. Both are checked
    // because the two commands must not overwrite each other's change.
    for (int k = 0; k < kKeys; ++k) EXPECT_EQ(config->extra["key" + std::to_string(k)], round) << "round " << round;
    EXPECT_EQ(config->default_model, "m" + std::to_string(round));
  }
}

TEST(Dispatcher, RefusesArgumentsWithoutStartingAWorker) {
  std::atomic<int> runs{0};
  auto registry = registry_of(rows_with({{"send_message", [&](const CommandArgs&, CommandContext&) -> Result<ordered_json> {
                                            ++runs;
                                            return nullptr;
                                          }}}));
  auto queue = std::make_shared<MainQueue>();
  Dispatcher d(registry, std::make_shared<RecordingContext>(), [queue](auto t) { queue->post(std::move(t)); });
  std::optional<std::string> error;
  // The name is known, so dispatch returns true even though the arguments are refused: handled
  // means answered, not successful.
  ASSERT_TRUE(d.dispatch("send_message", R"({"input":null})", [&](Result<Answer> a) { error = a.error(); }));
  // The queue is not pumped before this check, so the refusal must have been delivered inside
  // dispatch, on the calling thread.
  EXPECT_EQ(error, "invalid args `input` for command `send_message`: invalid type: null, expected a map or a sequence");
  EXPECT_EQ(d.running(), 0u);
  EXPECT_EQ(runs.load(), 0);
}
