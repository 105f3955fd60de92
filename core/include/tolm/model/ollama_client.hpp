#pragma once
// The blocking client of the model server's chat endpoint ("/api/chat", nothing streamed), with up to
// three attempts per call (one when the model is missing), and the one-shot vision call.
#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tolm/base/json.hpp"
#include "tolm/base/result.hpp"
#include "tolm/model/chat_message.hpp"

namespace tolm {

// A failed call: the text shown to the user, and the HTTP status when the server answered with an
// error status (the text then contains the status code as well).
struct OllamaError {
  std::optional<long> status;
  std::string text;
};

template <class T>
using OllamaResult = std::expected<T, OllamaError>;

// The reply of "/api/chat": only "message" is read.
struct ChatResponse {
  ChatMessage message;
};

// Pauses between attempts; one more attempt than pauses. The sleep is replaceable so tests need not wait.
struct OllamaRetry {
  std::vector<std::chrono::milliseconds> pauses{std::chrono::milliseconds(1000), std::chrono::milliseconds(2000)};
  std::function<void(std::chrono::milliseconds)> sleep;  // empty: sleep the calling thread
};

inline constexpr std::chrono::seconds kChatTimeout{600};
inline constexpr std::chrono::seconds kVisionTimeout{300};

inline constexpr std::string_view kDefaultOllamaUrl = "http://127.0.0.1:11434";

// The chat server's address for a value of OLLAMA_HOST (none: unset): trimmed, trailing "/" removed,
// "http://" put in front when it has no "://"; unset, blank or not UTF-8 means the loopback default.
std::string ollama_host_url(std::optional<std::string_view> host_value);
std::string ollama_host_url_from_env();

// The address the model list and pull use: OLLAMA_BASE_URL exactly as set (not trimmed; empty stays
// empty) when it is valid UTF-8, the loopback default when it is not, and the chat's address
// (OLLAMA_HOST) when it is unset. Read at every call.
std::string ollama_base_url();

// What a request that could not connect answers: the address, the hint to start the server, and the
// transport's own text in parentheses.
std::string unreachable_ollama_text(std::string_view base_url, std::string_view detail);

// The request body: {"model","messages","stream":false[,"tools"]}, compact, messages in their JSON form.
std::string chat_request_body(std::string_view model, const std::vector<ChatMessage>& messages,
                              std::optional<std::span<const json>> tools);

// Reads a reply body (an object with "message", or an array holding exactly the message).
Result<ChatResponse> parse_chat_response(std::string_view body);

class OllamaClient {
 public:
  // The address comes from OLLAMA_HOST, read now. The limit covers each whole request.
  explicit OllamaClient(std::chrono::nanoseconds timeout, OllamaRetry retry = {});
  OllamaClient(std::string base_url, std::chrono::nanoseconds timeout, OllamaRetry retry = {});

  const std::string& base_url() const { return base_url_; }

  // One chat call with its attempts (a 404, a missing model, is not tried again); "tools" is sent only
  // when a list is given (also an empty one).
  OllamaResult<ChatResponse> chat_message(std::string_view model, const std::vector<ChatMessage>& messages,
                                          std::optional<std::span<const json>> tools) const;
  // Without tools; answers the reply's content only.
  OllamaResult<std::string> chat(std::string_view model, const std::vector<ChatMessage>& messages) const;
  // A fresh conversation: an optional system message (left out when blank), then the user text.
  OllamaResult<std::string> prompt(std::string_view model, std::string_view user,
                                   std::optional<std::string_view> system = std::nullopt) const;

 private:
  OllamaResult<ChatResponse> attempt(const std::string& url, const std::string& body) const;

  std::string base_url_;
  std::chrono::milliseconds timeout_;
  OllamaRetry retry_;
};

// Describes images with a vision model through a client of its own (300 s limit). A model the server
// does not have (status 404) gets the text naming it and how to pull it.
Result<std::string> vision_chat(std::string_view model, std::string_view prompt, std::vector<std::string> images,
                                OllamaRetry retry = {});

}  // namespace tolm
