#pragma once
// A fake Ollama server on loopback that speaks the documented /api/chat, /api/tags and /api/pull
// forms. Replies come from a script: chat replies are answered in order (text, tool calls, error
// statuses, raw bodies, delays), /api/tags lists the scripted models, and /api/pull streams the
// scripted progress lines as NDJSON. Every request is recorded.
//
// Script (JSON object, every key optional):
//   "chat":   [reply, ...]   answered one per /api/chat request, in order
//   "after_chat": reply      answered once "chat" is used up (default: 500 with an error text)
//   "models": ["name", {"name": ..., "size": ...}, ...]   listed by /api/tags
//   "tags":   {"status": S, "raw": "body"}   /api/tags answers this body as it stands instead
//   "pull":   {"lines": [{...} or "raw text", ...], "delay_ms": N, "status": S, "error": "text",
//              "drop_after": N, "stall_after": N}   a string line is sent as it stands, its characters
//              below U+0100 as single bytes; "drop_after" breaks the connection after N lines;
//              "stall_after" sends nothing more after N lines, holding the connection open until stop()
// A reply is an object:
//   {"content": "text", "role": "assistant", "tool_calls": [{"function": {"name", "arguments"}}],
//    "images": [...], "thinking": "...", "status": 200, "error": "text", "raw": "body as is",
//    "delay_ms": N}
//   "error" answers {"error": text} with "status" (default 500); "raw" answers the body unchanged
//   with "status" (default 200); otherwise a chat response holding the message is built.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fake_server.hpp"
#include "recorded_request.hpp"

namespace tolm::fakes {

using FakeOllamaOptions = FakeServerOptions;

class FakeOllama {
 public:
  explicit FakeOllama(nlohmann::json script = nlohmann::json::object(), FakeOllamaOptions options = {});
  ~FakeOllama();
  FakeOllama(const FakeOllama&) = delete;
  FakeOllama& operator=(const FakeOllama&) = delete;

  // False when the address could not be bound.
  bool ok() const;
  int port() const;
  std::string base_url() const;  // "http://127.0.0.1:PORT"

  // Appends to the chat queue.
  void push_reply(nlohmann::json reply);
  void push_text(std::string content);
  void push_tool_calls(nlohmann::json tool_calls, std::string content = "");
  void push_error(int status, std::string error);
  void push_raw(int status, std::string body);
  std::size_t pending_replies() const;

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> chat_requests() const;  // POST /api/chat only

  // Blocks until stop() is called from another thread or a signal handler path.
  void wait();
  void stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// One tool call in the form of a reply: {"function": {"name": name, "arguments": arguments}}.
nlohmann::json tool_call(std::string name, nlohmann::json arguments = nlohmann::json::object());

}  // namespace tolm::fakes
