/*
 * Plays an Ollama server from a JSON script and from replies pushed while it runs. Each valid chat
 * request takes the next reply from a queue, or a standing fallback once the queue is empty, and
 * gets it as one object or as two NDJSON lines. A pull streams its progress lines and, if they end
 * in success, adds the model to the list that /api/tags reports. One mutex guards the queue, the
 * models and the recorded requests, and a flag with a condition variable lets stop() wake a
 * stalled pull before the serving thread is stopped.
 */
#include "fake_ollama.hpp"

#include <httplib.h>

#include <algorithm>
#include <limits>
#include <chrono>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>

namespace tolm::fakes {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

constexpr const char* kCreatedAt = "2026-01-01T00:00:00.000000Z";

ordered_json error_body(const std::string& text) {
  ordered_json body;
  body["error"] = text;
  return body;
}

// Zero, negative, missing or non-integer delays do not wait. Call it without the mutex, so that
// other requests go on meanwhile.
void sleep_ms(const json& reply) {
  if (reply.is_object() && reply.contains("delay_ms") && reply["delay_ms"].is_number_integer() && reply["delay_ms"] > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(reply["delay_ms"].get<long>()));
}

// Builds the message in an ordered_json, which keeps keys as they are inserted; the plain json
// type sorts them by name and would put "arguments" before "name".
ordered_json message_of(const json& reply) {
  ordered_json m;
  m["role"] = reply.value("role", std::string("assistant"));
  m["content"] = reply.value("content", std::string());
  // Optional keys appear only if the script has them, so a client also meets messages without
  // them.
  if (reply.contains("thinking")) m["thinking"] = reply["thinking"];
  if (reply.contains("images")) m["images"] = reply["images"];
  if (reply.contains("tool_calls") && reply["tool_calls"].is_array()) {
    // Ollama writes "name" before "arguments".
    m["tool_calls"] = ordered_json::array();
    for (const auto& call : reply["tool_calls"]) {
      // Going through text turns a sorted json into an ordered_json.
      ordered_json c = ordered_json::parse(call.dump());
      if (call.contains("function") && call["function"].is_object()) {
        ordered_json f;
        const json& fn = call["function"];
        if (fn.contains("name")) f["name"] = fn["name"];
        // The name was placed first above; the other keys follow, so {"arguments": {}, "name":
        // "f"} comes out as name, then arguments.
        for (auto it = fn.begin(); it != fn.end(); ++it)
          if (it.key() != "name") f[it.key()] = ordered_json::parse(it.value().dump());
        c["function"] = f;
      }
      m["tool_calls"].push_back(c);
    }
  } else if (reply.contains("tool_calls")) {
    // A value that is not an array goes out as it is, so a script can send malformed tool calls.
    m["tool_calls"] = ordered_json::parse(reply["tool_calls"].dump());
  }
  return m;
}

// The closing fields of a finished chat response, as Ollama reports them.
void add_done(ordered_json& out) {
  // Keys are appended in call order, so call this after the message is set. The counters are
  // constants and do not follow the reply's length.
  out["done_reason"] = "stop";
  out["done"] = true;
  out["total_duration"] = 1200000;
  out["load_duration"] = 100000;
  out["prompt_eval_count"] = 12;
  out["prompt_eval_duration"] = 300000;
  out["eval_count"] = 8;
  out["eval_duration"] = 700000;
}

// Takes a bare name or an object that overrides single fields. "llama3:8b" alone gives that text
// as name and model, and "llama3" as family.
ordered_json model_entry(const json& item) {
  ordered_json m;
  std::string name = item.is_string() ? item.get<std::string>() : item.value("name", std::string("model"));
  m["name"] = name;
  m["model"] = name;
  m["modified_at"] = item.is_object() ? item.value("modified_at", std::string(kCreatedAt)) : kCreatedAt;
  m["size"] = item.is_object() ? item.value("size", 4683087332LL) : 4683087332LL;
  m["digest"] = item.is_object() ? item.value("digest", std::string(64, 'a')) : std::string(64, 'a');
  ordered_json details;
  details["parent_model"] = "";
  details["format"] = "gguf";
  // Without a colon find() returns npos, and substr() then takes the whole name.
  std::string family = name.substr(0, name.find(':'));
  details["family"] = family;
  details["families"] = ordered_json::array({family});
  details["parameter_size"] = "7.6B";
  details["quantization_level"] = "Q4_K_M";
  // Scripted details replace the default block as a whole; the two are not merged.
  m["details"] = item.is_object() && item.contains("details") ? ordered_json::parse(item["details"].dump()) : details;
  return m;
}

// The progress lines of a pull as Ollama streams them.
std::vector<json> default_pull_lines() {
  // Seven lines in all: the manifest, three progress lines at 0, 2341537635 and 4683075271 bytes,
  // then two closing steps and "success". The total does not fit in 32 bits, so clients have to
  // count in a wider type.
  const std::string digest = "sha256:" + std::string(64, 'b');
  const long total = 4683075271;
  std::vector<json> lines;
  lines.push_back({{"status", "pulling manifest"}});
  for (long done : {0L, total / 2, total})
    lines.push_back({{"status", "pulling " + digest.substr(7, 12)}, {"digest", digest}, {"total", total}, {"completed", done}});
  lines.push_back({{"status", "verifying sha256 digest"}});
  lines.push_back({{"status", "writing manifest"}});
  lines.push_back({{"status", "success"}});
  return lines;
}

// A script text with every character below U+0100 taken as one byte, so a script can hold bytes
// that are not UTF-8 ("\\u00ff" is the byte 0xFF); other characters stay UTF-8.
std::string raw_bytes(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // In UTF-8, U+0080 to U+00FF are two bytes led by 0xC2 or 0xC3. The lead byte's low two bits
    // become the top bits of the result: 0xC3 0xBF gives 0xC0 | 0x3F = 0xFF. The text must be
    // valid UTF-8, as parsed JSON strings are, so that a second byte follows.
    if (c == 0xC2 || c == 0xC3) {
      out += static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3F));
      i += 2;
    } else {
      out += text[i++];
    }
  }
  return out;
}

// One NDJSON line in Ollama's key order (status, digest, total, completed), other keys after them.
std::string pull_line(const json& line) {
  // Values that are not objects are written as plain JSON. For an object, the known keys are
  // copied first and the rest follow in sorted order: completed, extra and status come out as
  // status, completed, extra.
  if (!line.is_object()) return line.dump() + "\n";
  ordered_json out;
  static const char* order[] = {"status", "digest", "total", "completed"};
  for (const char* key : order)
    if (line.contains(key)) out[key] = ordered_json::parse(line[key].dump());
  for (auto it = line.begin(); it != line.end(); ++it)
    if (std::find_if(std::begin(order), std::end(order), [&](const char* k) { return it.key() == k; }) == std::end(order))
      out[it.key()] = ordered_json::parse(it.value().dump());
  return out.dump() + "\n";
}

}  // namespace

struct FakeOllama::State {
  httplib::Server server;
  ServingThread serving;
  // No handler reads the port, so it can be written after serving has begun without a lock.
  int port = -1;
  std::string host;
  std::filesystem::path record_file;

  // Guards the members below. The constructor fills them without it, because no handler runs
  // before the server starts.
  mutable std::mutex mu;
  std::deque<json> chat;
  json after_chat;
  std::vector<json> models;
  // Must be an object even when nothing is scripted: value() throws on null.
  json pull = json::object();
  // Stays null unless scripted, which makes answer_tags() build its list from the models.
  json tags;  // an object: /api/tags answers its "raw" body with its "status"
  std::vector<RecordedRequest> recorded;
  std::condition_variable stopping_changed;  // wakes a stalled pull at stop()
  // Goes from false to true once and stays there.
  bool stopping = false;

  void record(const httplib::Request& req) {
    RecordedRequest r{req.method, req.path, req.body, {}, req.target};
    for (const auto& [k, v] : req.headers) r.headers.emplace_back(k, v);
    std::lock_guard lock(mu);
    if (!record_file.empty()) {
      std::ofstream f(record_file, std::ios::app);
      ordered_json line;
      line["method"] = r.method;
      line["path"] = r.path;
      line["body"] = r.body;
      // Bytes that are not UTF-8 are replaced in the file, since dump() would otherwise throw; the
      // copy in memory keeps them.
      f << line.dump(-1, ' ', false, json::error_handler_t::replace) << "\n";
    }
    recorded.push_back(std::move(r));
  }

  // Requests refused for a bad body or a missing model take no reply from the queue, so the script
  // stays in step with the valid ones.
  void answer_chat(const httplib::Request& req, httplib::Response& res) {
    json body = json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
      res.status = 400;
      res.set_content(error_body("invalid request body").dump(), "application/json; charset=utf-8");
      return;
    }
    std::string model = body.contains("model") && body["model"].is_string() ? body["model"].get<std::string>() : "";
    if (model.empty()) {
      res.status = 400;
      res.set_content(error_body("model is required").dump(), "application/json; charset=utf-8");
      return;
    }
    json reply;
    {
      std::lock_guard lock(mu);
      if (!chat.empty()) {
        reply = std::move(chat.front());
        chat.pop_front();
      } else {
        // Copied, not moved, because it answers every further request too.
        reply = after_chat;
      }
    }
    sleep_ms(reply);
    // "raw" comes before "error", so a reply holding both sends the raw body.
    if (reply.contains("raw")) {
      res.status = reply.value("status", 200);
      res.set_content(reply["raw"].get<std::string>(), "application/json; charset=utf-8");
      return;
    }
    if (reply.contains("error")) {
      res.status = reply.value("status", 500);
      res.set_content(error_body(reply["error"].get<std::string>()).dump(), "application/json; charset=utf-8");
      return;
    }
    res.status = reply.value("status", 200);
    // Streaming is the default, as in Ollama: only a literal false turns it off, while a missing
    // key, null or 0 streams.
    bool stream = !body.contains("stream") || body["stream"] != false;
    ordered_json out;
    out["model"] = model;
    out["created_at"] = kCreatedAt;
    out["message"] = message_of(reply);
    if (!stream) {
      add_done(out);
      res.set_content(out.dump(), "application/json; charset=utf-8");
      return;
    }
    // Streamed: the message in one chunk, then the closing object with an empty message.
    out["done"] = false;
    ordered_json last;
    last["model"] = model;
    last["created_at"] = kCreatedAt;
    last["message"] = ordered_json{{"role", "assistant"}, {"content", ""}};
    add_done(last);
    // Both lines leave as a single body, so a client may receive them in one read and has to split
    // at the line breaks.
    res.set_content(out.dump() + "\n" + last.dump() + "\n", "application/x-ndjson");
  }

  void answer_tags(httplib::Response& res) {
    {
      // This lock must end before the one below, as the same thread cannot lock the mutex twice.
      std::lock_guard lock(mu);
      if (tags.is_object()) {
        res.status = tags.value("status", 200);
        res.set_content(tags.value("raw", std::string()), "application/json; charset=utf-8");
        return;
      }
    }
    ordered_json out;
    out["models"] = ordered_json::array();
    std::lock_guard lock(mu);
    for (const auto& m : models) out["models"].push_back(model_entry(m));
    res.set_content(out.dump(), "application/json; charset=utf-8");
  }

  void answer_pull(const httplib::Request& req, httplib::Response& res) {
    json body = json::parse(req.body, nullptr, false);
    std::string model;
    if (body.is_object()) {
      // Either key names the model, and "model" wins when both are strings. A broken body is not
      // an object, leaves the name empty and is refused below.
      for (const char* key : {"model", "name"})
        if (body.contains(key) && body[key].is_string()) { model = body[key].get<std::string>(); break; }
    }
    if (model.empty()) {
      res.status = 400;
      res.set_content(error_body("model is required").dump(), "application/json; charset=utf-8");
      return;
    }
    json plan;
    {
      std::lock_guard lock(mu);
      plan = pull;
    }
    if (plan.contains("error")) {
      res.status = plan.value("status", 500);
      res.set_content(error_body(plan["error"].get<std::string>()).dump(), "application/json; charset=utf-8");
      return;
    }
    std::vector<json> lines = plan.contains("lines") ? plan["lines"].get<std::vector<json>>() : default_pull_lines();
    // Only a last line that is an object with status "success" counts as a finished pull.
    bool succeeded = !lines.empty() && lines.back().is_object() && lines.back().value("status", std::string()) == "success";
    if (succeeded) {
      // Done before the first line is sent, so a client that has read "success" finds the model in
      // /api/tags. Entries may be strings or objects, and a name already listed is not added
      // twice.
      std::lock_guard lock(mu);
      bool known = std::any_of(models.begin(), models.end(), [&](const json& m) {
        return (m.is_string() ? m.get<std::string>() : m.value("name", std::string())) == model;
      });
      if (!known) models.push_back(model);
    }
    res.status = plan.value("status", 200);
    bool stream = !body.contains("stream") || body["stream"] != false;
    if (!stream) {
      // Without streaming only the last line is sent, or {} when there is none or it is not an
      // object.
      res.set_content(lines.empty() || !lines.back().is_object() ? std::string("{}") : pull_line(lines.back()), "application/json; charset=utf-8");
      return;
    }
    long delay = plan.value("delay_ms", 0L);
    // "drop_after": N ends the connection after N lines without finishing the stream.
    std::size_t drop_after = plan.value("drop_after", std::numeric_limits<std::size_t>::max());
    // "stall_after": N sends N lines, then nothing more until the fake stops; the connection stays open.
    std::size_t stall_after = plan.value("stall_after", std::numeric_limits<std::size_t>::max());
    // The provider runs after this method has returned, so the lines and the position live in
    // shared storage that its copies keep alive.
    auto shared = std::make_shared<std::vector<json>>(std::move(lines));
    auto next = std::make_shared<std::size_t>(0);
    // httplib calls this again and again, and each call sends at most one line. A false return
    // breaks the connection off without the final chunk.
    res.set_chunked_content_provider("application/x-ndjson", [this, shared, next, delay, drop_after,
                                                              stall_after](size_t, httplib::DataSink& sink) {
      // Tested first, so a drop wins over a stall at the same count. With the seven default lines,
      // 2 cuts off after the first progress line, and 7 sends them all but still withholds the
      // proper end.
      if (*next >= drop_after) return false;
      if (*next >= stall_after) {
        std::unique_lock lock(mu);
        // Waiting releases the mutex, so other requests are still served. The condition is tested
        // before sleeping, so a stop() that came earlier is not missed.
        stopping_changed.wait(lock, [&] { return stopping; });
        return false;
      }
      if (*next >= shared->size()) {
        sink.done();
        return true;
      }
      // Only between lines, not before the first: three lines with a delay of 100 take about 200
      // ms.
      if (delay > 0 && *next > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
      const json& item = (*shared)[(*next)++];
      // A string is written as it stands (bytes from "\\u00XX" escapes), for lines that are not JSON.
      std::string line = item.is_string() ? raw_bytes(item.get<std::string>()) + "\n" : pull_line(item);
      // False when the client has gone away, which ends the stream.
      return sink.write(line.data(), line.size());
    });
  }
};

FakeOllama::FakeOllama(json script, FakeOllamaOptions options) : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.host = options.host;
  s.record_file = options.record_file;
  // Parts of the wrong type are ignored and keep their defaults.
  if (script.is_object()) {
    if (script.contains("chat") && script["chat"].is_array())
      for (auto& r : script["chat"]) s.chat.push_back(r);
    if (script.contains("models") && script["models"].is_array())
      for (auto& m : script["models"]) s.models.push_back(m);
    if (script.contains("pull") && script["pull"].is_object()) s.pull = script["pull"];
    if (script.contains("tags") && script["tags"].is_object()) s.tags = script["tags"];
    if (script.contains("after_chat") && script["after_chat"].is_object()) s.after_chat = script["after_chat"];
  }
  // An unexpected extra chat request thus fails with a clear message instead of hanging.
  if (!s.after_chat.is_object()) s.after_chat = json{{"status", 500}, {"error", "fake-ollama: no scripted chat reply left"}};

  // After routing, so the body has been read; unknown paths are recorded too.
  s.server.set_post_routing_handler([&s](const httplib::Request& req, httplib::Response&) { s.record(req); });
  s.server.Post("/api/chat", [&s](const httplib::Request& req, httplib::Response& res) { s.answer_chat(req, res); });
  s.server.Get("/api/tags", [&s](const httplib::Request&, httplib::Response& res) { s.answer_tags(res); });
  s.server.Post("/api/pull", [&s](const httplib::Request& req, httplib::Response& res) { s.answer_pull(req, res); });
  s.server.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("Ollama is running", "text/plain"); });

  // Comes last, since requests can arrive from here on.
  s.port = s.serving.start(s.server, options);
}

FakeOllama::~FakeOllama() { stop(); }

// The flag has to be set before the serving thread is stopped, or a stalled pull would go on
// waiting. It is set under the mutex so that a pull between its test and its sleep cannot miss the
// wake-up.
void FakeOllama::stop() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mu);
    state_->stopping = true;
  }
  state_->stopping_changed.notify_all();
  state_->serving.stop();
}

void FakeOllama::wait() {
  state_->serving.wait();
}

bool FakeOllama::ok() const { return state_->port > 0; }
int FakeOllama::port() const { return state_->port; }
std::string FakeOllama::base_url() const { return fake_base_url(state_->host, state_->port); }

// May be called while the server runs; the reply goes behind those still waiting.
void FakeOllama::push_reply(json reply) {
  std::lock_guard lock(state_->mu);
  state_->chat.push_back(std::move(reply));
}
void FakeOllama::push_text(std::string content) { push_reply(json{{"content", std::move(content)}}); }
void FakeOllama::push_tool_calls(json tool_calls, std::string content) {
  push_reply(json{{"content", std::move(content)}, {"tool_calls", std::move(tool_calls)}});
}
void FakeOllama::push_error(int status, std::string error) { push_reply(json{{"status", status}, {"error", std::move(error)}}); }
void FakeOllama::push_raw(int status, std::string body) { push_reply(json{{"status", status}, {"raw", std::move(body)}}); }

// Counts queued replies only, not the fallback, so 0 means that the script has been used up.
std::size_t FakeOllama::pending_replies() const {
  std::lock_guard lock(state_->mu);
  return state_->chat.size();
}

std::vector<RecordedRequest> FakeOllama::requests() const {
  std::lock_guard lock(state_->mu);
  return state_->recorded;
}

// Includes chat requests that were refused, because recording does not depend on the answer.
std::vector<RecordedRequest> FakeOllama::chat_requests() const {
  std::vector<RecordedRequest> out;
  for (auto& r : requests())
    if (r.method == "POST" && r.path == "/api/chat") out.push_back(std::move(r));
  return out;
}

// Makes one element; push_tool_calls() expects an array of these.
json tool_call(std::string name, json arguments) {
  return json{{"function", {{"name", std::move(name)}, {"arguments", std::move(arguments)}}}};
}

}  // namespace tolm::fakes
