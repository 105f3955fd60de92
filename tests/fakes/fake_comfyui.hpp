#pragma once
// A fake ComfyUI server on loopback that speaks the documented HTTP forms: GET /system_stats (the
// liveness probe), POST /prompt (queue a workflow), GET /history/{prompt_id} (the record of a finished
// run) and GET /view?filename=&subfolder=&type= (an output file). Every request is recorded.
//
// Script (JSON object, every key optional):
//   "system_stats": {"status": S, "delay_ms": N}    the probe's answer (default 200 with a stats body)
//   "prompt": [reply, ...]   answered one per POST /prompt, in order; once used up (or without the key)
//            a valid workflow is queued under a fresh prompt id and a workflow that is not an object
//            is refused with 400 and ComfyUI's error form
//            reply: {"status": S, "raw": "body as is"} or {"prompt_id": any JSON value, "status": S}
//   "history": [answer, ...]  answered one per GET /history/{id} of a queued prompt, in order, before
//            the finished record: {"status": S, "raw": "body", "delay_ms": N} ({} without "raw")
//   "pending": N             N empty answers ({}) before the finished record (after "history")
//   "outputs": {node_id: {"images": [descriptor, ...], "gifs": [...], "videos": [...]}, ...}
//            the finished run's outputs (default: one PNG under node "9")
//   "record": {...}          the finished record as it stands instead of one built around "outputs"
//   "files":  {"filename": "content", ...}   the only bodies served by /view, any other name is 404;
//            without this key every file named in a queued run's outputs is served as
//            "fake:" + subfolder + "/" + filename, and any other name is 404
//   "view":   {"status": S}  every /view answers this status (with an error body) instead
// A descriptor is {"filename": ..., "subfolder": ..., "type": ...} as ComfyUI writes it.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fake_server.hpp"
#include "recorded_request.hpp"

namespace tolm::fakes {

using FakeComfyuiOptions = FakeServerOptions;

class FakeComfyui {
 public:
  explicit FakeComfyui(nlohmann::json script = nlohmann::json::object(), FakeComfyuiOptions options = {});
  ~FakeComfyui();
  FakeComfyui(const FakeComfyui&) = delete;
  FakeComfyui& operator=(const FakeComfyui&) = delete;

  // False when the address could not be bound.
  bool ok() const;
  int port() const;
  std::string base_url() const;  // "http://127.0.0.1:PORT"

  // Replaces the script; prompts already queued keep their finished records.
  void set_script(nlohmann::json script);

  std::vector<RecordedRequest> requests() const;
  // Requests of one method and path ("/prompt", "/view", "/system_stats"; "/history" matches every id).
  std::vector<RecordedRequest> requests_to(const std::string& method, const std::string& path) const;
  // The workflows queued so far (the "prompt" member of each accepted POST /prompt).
  std::vector<nlohmann::json> queued_workflows() const;

  // Blocks until stop() is called from another thread.
  void wait();
  void stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// One output descriptor: {"filename", "subfolder", "type"}.
nlohmann::json comfy_file(std::string filename, std::string subfolder = "", std::string type = "output");

}  // namespace tolm::fakes
