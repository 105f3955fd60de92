/*
 * Plays a ComfyUI server from a JSON script, with one State shared by the HTTP handlers and the
 * test's own thread. A valid POST /prompt builds its finished record at once and stores it under a
 * new id; /history then gives out the scripted answers, the empty "pending" ones and at last that
 * record, while /view looks file names up in the same records. One mutex guards the script, its
 * queues and the recorded data, and scripted delays are slept through only after it is released.
 * The constructor loads the script and sets the routes before it starts the serving thread, and
 * the destructor stops that thread.
 */
#include "fake_comfyui.hpp"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

namespace tolm::fakes {

using nlohmann::json;

namespace {

constexpr const char* kJson = "application/json; charset=utf-8";

json default_outputs() {
  return json{{"9", {{"images", json::array({comfy_file("tolm_00001_.png")})}}}};
}

json system_stats_body(int port) {
  return json{{"system",
               {{"os", "posix"},
                {"ram_total", 33554432000LL},
                {"ram_free", 16777216000LL},
                {"comfyui_version", "0.3.10"},
                {"python_version", "3.11.2"},
                {"pytorch_version", "2.5.1+cpu"},
                {"embedded_python", false},
                {"argv", json::array({"main.py", "--port", std::to_string(port)})}}},
              {"devices", json::array({json{{"name", "cpu"}, {"type", "cpu"}, {"index", nullptr}, {"vram_total", 0}, {"vram_free", 0}}})}};
}

json invalid_prompt(const std::string& message) {
  return json{{"error", {{"type", "invalid_prompt"}, {"message", message}, {"details", ""}, {"extra_info", json::object()}}},
              {"node_errors", json::object()}};
}

// Waits only for an integer delay_ms; a missing key, another type or a non-object means no wait.
// Call it without holding the mutex, or one slow answer would block every other request.
void sleep_for_ms(const json& object) {
  if (object.is_object() && object.contains("delay_ms") && object["delay_ms"].is_number_integer())
    std::this_thread::sleep_for(std::chrono::milliseconds(object["delay_ms"].get<long>()));
}

}  // namespace

json comfy_file(std::string filename, std::string subfolder, std::string type) {
  return json{{"filename", std::move(filename)}, {"subfolder", std::move(subfolder)}, {"type", std::move(type)}};
}

struct FakeComfyui::State {
  httplib::Server server;
  ServingThread serving;
  std::atomic<int> port{-1};  // set once listening; the handlers may already run by then
  std::string host;
  std::filesystem::path record_file;

  // Guards the members below. The host and the record file's path are set before serving starts
  // and only read afterwards, so they need no lock.
  mutable std::mutex mu;
  json script = json::object();
  std::deque<json> prompt_replies;
  std::deque<json> history_answers;
  // One countdown for the whole server, not one per prompt: two prompts polled in turn use it up
  // together.
  long pending = 0;
  // Not reset by load(), so ids stay unique when the script is replaced.
  long queued_count = 0;
  std::map<std::string, json> records;  // prompt id -> finished record
  std::vector<json> workflows;
  std::vector<RecordedRequest> recorded;

  // Swaps the script, both queues and the countdown under one lock, so that no request sees half
  // of each script. Anything but an object becomes an empty object, because the value() calls in
  // the handlers throw on other types.
  void load(json s) {
    std::lock_guard lock(mu);
    script = s.is_object() ? std::move(s) : json::object();
    prompt_replies.clear();
    history_answers.clear();
    if (script.contains("prompt") && script["prompt"].is_array())
      for (auto& r : script["prompt"]) prompt_replies.push_back(r);
    if (script.contains("history") && script["history"].is_array())
      for (auto& a : script["history"]) history_answers.push_back(a);
    pending = script.value("pending", 0L);
  }

  // Called for each request after routing. The lock also covers the file, so lines from requests
  // handled at the same time cannot mix.
  void record(const httplib::Request& req) {
    RecordedRequest r{req.method, req.path, req.body, {}, req.target};
    for (const auto& [k, v] : req.headers) r.headers.emplace_back(k, v);
    std::lock_guard lock(mu);
    if (!record_file.empty()) {
      std::ofstream f(record_file, std::ios::app);
      json line{{"method", r.method}, {"path", r.path}, {"target", r.target}, {"body", r.body}};
      // A body may hold bytes that are not UTF-8, on which a plain dump() throws; here they become
      // replacement characters in the file, while the copy in memory keeps the original bytes.
      f << line.dump(-1, ' ', false, json::error_handler_t::replace) << "\n";
    }
    recorded.push_back(std::move(r));
  }

  void answer_stats(httplib::Response& res) {
    json plan;
    {
      std::lock_guard lock(mu);
      plan = script.value("system_stats", json::object());
    }
    sleep_for_ms(plan);
    res.status = plan.value("status", 200);
    res.set_content(system_stats_body(port).dump(), kJson);
  }

  // A scripted reply with "raw" or "prompt_id" ends the request here. One with neither only adds
  // its delay: {"delay_ms": 200} waits and then queues the workflow as usual.
  void answer_prompt(const httplib::Request& req, httplib::Response& res) {
    std::optional<json> reply;
    {
      std::lock_guard lock(mu);
      if (!prompt_replies.empty()) {
        reply = std::move(prompt_replies.front());
        prompt_replies.pop_front();
      }
    }
    if (reply && reply->is_object()) {
      sleep_for_ms(*reply);
      res.status = reply->value("status", 200);
      if (reply->contains("raw")) {
        res.set_content((*reply)["raw"].get<std::string>(), kJson);
        return;
      }
      // Nothing is stored for a scripted id, so /history answers {} for it unless a queued
      // workflow has the same id.
      if (reply->contains("prompt_id")) {
        res.set_content(json{{"prompt_id", (*reply)["prompt_id"]}, {"number", 0}, {"node_errors", json::object()}}.dump(), kJson);
        return;
      }
    }
    // Parsing without exceptions gives a discarded value for an empty or broken body, which is
    // then refused like a missing workflow.
    json body = json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object() || !body.contains("prompt") || !body["prompt"].is_object()) {
      res.status = 400;
      res.set_content(invalid_prompt("No prompt provided").dump(), kJson);
      return;
    }
    // Held until the end, so number, id, record and workflow order agree between requests that
    // arrive together.
    std::lock_guard lock(mu);
    long number = queued_count++;
    char id[64];
    // The first workflow gets number 0 and an id ending in 000000000001.
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012ld", number + 1);
    json finished;
    // The record is fixed at queue time; a later set_script() does not change it.
    if (script.contains("record")) {
      finished = script["record"];
    } else {
      // The array follows ComfyUI's queue entry: number, id, workflow, extra data, list of output
      // nodes.
      finished = json{{"prompt", json::array({number, id, body["prompt"], json{{"client_id", body.value("client_id", "")}},
                                               json::array()})},
                      {"outputs", script.value("outputs", default_outputs())},
                      {"status", {{"status_str", "success"}, {"completed", true}, {"messages", json::array()}}},
                      {"meta", json::object()}};
    }
    records[id] = std::move(finished);
    workflows.push_back(body["prompt"]);
    res.status = 200;
    res.set_content(json{{"prompt_id", id}, {"number", number}, {"node_errors", json::object()}}.dump(), kJson);
  }

  // An unknown id gets {} and uses up nothing. For a queued one, with a single "history" answer
  // and "pending" 2, the first call gets the scripted answer, the second and third get {}, and the
  // fourth gets the record.
  void answer_history(const std::string& id, httplib::Response& res) {
    std::unique_lock lock(mu);
    auto found = records.find(id);
    if (found == records.end()) {
      res.set_content("{}", kJson);
      return;
    }
    if (!history_answers.empty()) {
      json answer = std::move(history_answers.front());
      history_answers.pop_front();
      // The answer has been moved out of the queue, so the wait needs no lock.
      lock.unlock();
      sleep_for_ms(answer);
      res.status = answer.value("status", 200);
      res.set_content(answer.contains("raw") ? answer["raw"].get<std::string>() : std::string("{}"), kJson);
      return;
    }
    if (pending > 0) {
      --pending;
      res.set_content("{}", kJson);
      return;
    }
    // Written out while the lock is held, because `found` points into the shared map.
    res.set_content(json{{id, found->second}}.dump(), kJson);
  }

  // The body of an output file named in some queued run, or in the script's "files".
  std::optional<std::string> file_body(const std::string& filename, const std::string& subfolder) {
    std::lock_guard lock(mu);
    // With "files" in the script the records are not searched at all.
    if (script.contains("files") && script["files"].is_object()) {
      if (!script["files"].contains(filename)) return std::nullopt;
      return script["files"][filename].get<std::string>();
    }
    for (const auto& [id, record] : records) {
      // A scripted "record" can have any shape, so each level is checked before it is entered.
      if (!record.is_object() || !record.contains("outputs") || !record["outputs"].is_object()) continue;
      for (const auto& [node, value] : record["outputs"].items()) {
        if (!value.is_object()) continue;
        for (const char* key : {"images", "gifs", "videos"}) {
          if (!value.contains(key) || !value[key].is_array()) continue;
          // An item without a file name yields null, which equals no string. Only the name has to
          // match; the subfolder in the body comes from the request, so a.png with subfolder "x"
          // gives "fake:x/a.png".
          for (const auto& item : value[key])
            if (item.is_object() && item.value("filename", json()) == filename) return "fake:" + subfolder + "/" + filename;
        }
      }
    }
    return std::nullopt;
  }

  void answer_view(const httplib::Request& req, httplib::Response& res) {
    // Copied in its own scope: file_body() locks the same mutex, which cannot be locked twice by
    // one thread.
    json plan;
    {
      std::lock_guard lock(mu);
      plan = script.value("view", json::object());
    }
    if (plan.contains("status")) {
      res.status = plan["status"].get<int>();
      res.set_content("error", "text/plain");
      return;
    }
    std::string filename = req.get_param_value("filename");
    std::string subfolder = req.get_param_value("subfolder");
    // A missing type means "output", but one that is present and empty is refused below.
    std::string type = req.has_param("type") ? req.get_param_value("type") : "output";
    if (filename.empty() || (type != "output" && type != "input" && type != "temp")) {
      res.status = 400;
      return;
    }
    auto body = file_body(filename, subfolder);
    if (!body) {
      res.status = 404;
      return;
    }
    res.set_content(*body, "application/octet-stream");
  }
};

FakeComfyui::FakeComfyui(json script, FakeComfyuiOptions options) : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.host = options.host;
  s.record_file = options.record_file;
  s.load(std::move(script));

  // httplib runs this before it sends the response, so a client that has its answer can already
  // find its request in requests(). The handlers may keep a reference to the State because it
  // lives on the heap and the fake cannot be copied.
  s.server.set_post_routing_handler([&s](const httplib::Request& req, httplib::Response&) { s.record(req); });
  s.server.Get("/system_stats", [&s](const httplib::Request&, httplib::Response& res) { s.answer_stats(res); });
  s.server.Post("/prompt", [&s](const httplib::Request& req, httplib::Response& res) { s.answer_prompt(req, res); });
  s.server.Get(R"(/history/(.*))", [&s](const httplib::Request& req, httplib::Response& res) {
    s.answer_history(req.matches[1].str(), res);
  });
  s.server.Get("/view", [&s](const httplib::Request& req, httplib::Response& res) { s.answer_view(req, res); });

  s.port = s.serving.start(s.server, options);
}

FakeComfyui::~FakeComfyui() { stop(); }

// Also run by the destructor, so after an explicit stop() the serving thread is told to stop a
// second time.
void FakeComfyui::stop() {
  if (state_) state_->serving.stop();
}

void FakeComfyui::wait() {
  state_->serving.wait();
}

bool FakeComfyui::ok() const { return state_->port > 0; }
int FakeComfyui::port() const { return state_->port; }
std::string FakeComfyui::base_url() const { return fake_base_url(state_->host, state_->port); }

void FakeComfyui::set_script(json script) { state_->load(std::move(script)); }

std::vector<RecordedRequest> FakeComfyui::requests() const {
  std::lock_guard lock(state_->mu);
  return state_->recorded;
}

// Works on the copy that requests() returns, so entries can be moved out of it. Paths are compared
// without their query string; "/history" matches by prefix because each id makes its own path.
std::vector<RecordedRequest> FakeComfyui::requests_to(const std::string& method, const std::string& path) const {
  std::vector<RecordedRequest> out;
  for (auto& r : requests()) {
    bool match = path == "/history" ? r.path.starts_with("/history/") : r.path == path;
    if (r.method == method && match) out.push_back(std::move(r));
  }
  return out;
}

std::vector<json> FakeComfyui::queued_workflows() const {
  std::lock_guard lock(state_->mu);
  return state_->workflows;
}

}  // namespace tolm::fakes
