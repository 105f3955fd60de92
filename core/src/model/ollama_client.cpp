/*
 * Sends chats to an Ollama server over HTTP and reads one message out of each reply. The server
 * address comes from the caller or the environment, the request is written as JSON text, and the
 * reply is checked before anything is handed on. A prompt or vision call becomes a message list
 * and passes through chat to chat_message, which repeats attempt until a reply, a 404 or the last
 * pause. Failures travel up as an OllamaError, which carries an HTTP status only when the server
 * answered with one.
 */
#include "tolm/model/ollama_client.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <thread>

#include "tolm/base/record_errors.hpp"
#include "tolm/common/http_client.hpp"
#include "tolm/common/utf8.hpp"

namespace tolm {

namespace {

// How much of an error body goes into the error text.
constexpr std::size_t kErrorDetailBytes = 300;

// Ollama answers errors as {"error": "text"}; anything else is quoted (bounded) as it came.
std::string error_detail(std::string_view body) {
  auto parsed = parse_json(body);
  if (parsed && parsed->is_object()) {
    auto it = parsed->find("error");
    // The view now points into parsed, which has to outlive it; the return below copies the text
    // out in time. An object without a text under "error" is quoted whole.
    if (it != parsed->end() && it->is_string()) body = it->get_ref<const std::string&>();
    return std::string(trim(take_bytes_on_boundary(lossy_utf8(body), kErrorDetailBytes)));
  }
  std::string text = lossy_utf8(body);
  return std::string(trim(take_bytes_on_boundary(text, kErrorDetailBytes)));
}

}  // namespace

std::string ollama_host_url(std::optional<std::string_view> host_value) {
  std::string_view value = kDefaultOllamaUrl;
  if (host_value && is_valid_utf8(*host_value) && !is_blank(*host_value)) value = *host_value;
  value = trim(value);
  while (value.ends_with('/')) value.remove_suffix(1);
  if (value.find("://") != std::string_view::npos) return std::string(value);
  return "http://" + std::string(value);
}

std::string ollama_host_url_from_env() {
  const char* raw = std::getenv("OLLAMA_HOST");
  return ollama_host_url(raw ? std::optional<std::string_view>(raw) : std::nullopt);
}

std::string ollama_base_url() {
  // Unset, the model commands go where the chats go, so the list and pulls name the server that answers.
  const char* value = std::getenv("OLLAMA_BASE_URL");
  if (value == nullptr) return ollama_host_url_from_env();
  // A set value is either replaced by the default, when it is not UTF-8, or returned as it stands,
  // with no trimming and no scheme added.
  if (!is_valid_utf8(value)) return std::string(kDefaultOllamaUrl);
  return value;
}

std::string unreachable_ollama_text(std::string_view base_url, std::string_view detail) {
  return fmt::format("Could not reach Ollama at {}. Is the Ollama server running (`ollama serve`)? ({})", base_url, detail);
}

// Joins the text by hand, so the keys keep a fixed order. No tools at all leaves the "tools" key
// out, while an empty list still writes "tools":[].
std::string chat_request_body(std::string_view model, const std::vector<ChatMessage>& messages,
                              std::optional<std::span<const json>> tools) {
  std::string body = "{\"model\":";
  body += dump_compact(json(std::string(model)));
  body += ",\"messages\":[";
  for (std::size_t i = 0; i < messages.size(); ++i) {
    if (i) body += ',';
    body += to_json_text(messages[i]);
  }
  // Without streaming the whole reply comes as one JSON value, which is what parse_chat_response
  // reads.
  body += "],\"stream\":false";
  if (tools) {
    body += ",\"tools\":[";
    for (std::size_t i = 0; i < tools->size(); ++i) {
      if (i) body += ',';
      body += dump_compact((*tools)[i]);
    }
    body += ']';
  }
  body += '}';
  return body;
}

// Takes either an object with a "message" key or an array of exactly one element, the message
// itself. Other keys of the object are ignored.
Result<ChatResponse> parse_chat_response(std::string_view body) {
  // Read as a record from text: a key repeated inside one object is refused.
  auto parsed = TOLM_TRY(parse_json(body, ParseOptions{.reject_duplicate_keys = true}));
  const json& value = parsed;
  const json* message = nullptr;
  if (value.is_object()) {
    auto it = value.find("message");
    if (it == value.end()) return fail(missing_field("message"));
    message = &*it;
  } else if (value.is_array()) {
    if (value.size() != 1) return fail(invalid_length(value.size(), "struct ChatResponse with 1 element"));
    message = &value[0];
  } else {
    return fail(invalid_type(value, "struct ChatResponse"));
  }
  auto read = TOLM_TRY(chat_message_from_json(*message));
  return ChatResponse{std::move(read)};
}

OllamaClient::OllamaClient(std::chrono::nanoseconds timeout, OllamaRetry retry)
    : OllamaClient(ollama_host_url_from_env(), timeout, std::move(retry)) {}

// The address is used as given, so it needs its scheme and no slash at the end: chat_message
// appends "/api/chat" to it.
OllamaClient::OllamaClient(std::string base_url, std::chrono::nanoseconds timeout, OllamaRetry retry)
    : base_url_(std::move(base_url)),
      // Rounded up, so a limit below a millisecond still limits.
      timeout_(std::chrono::ceil<std::chrono::milliseconds>(timeout)),
      retry_(std::move(retry)) {}

// One request without retries. The error has a status only for answers of 400 and above; a failed
// connection, a broken transfer and an unreadable reply leave it empty.
OllamaResult<ChatResponse> OllamaClient::attempt(const std::string& url, const std::string& body) const {
  HttpRequest request{
      .method = "POST",
      .url = url,
      .headers = {{"Content-Type", "application/json"}},
      .body = body,
      .timeout = timeout_,
  };
  auto response = http_send(request);
  if (!response) {
    if (response.error().kind == HttpFailureKind::connect) {
      return std::unexpected(OllamaError{std::nullopt, unreachable_ollama_text(base_url_, response.error().text)});
    }
    return std::unexpected(OllamaError{std::nullopt, response.error().text});
  }
  if (response->status >= 400) {
    // The space belongs to the reason, so an answer without one reads "server answered 500 for
    // url" with no double space.
    std::string reason = response->reason.empty() ? std::string() : " " + response->reason;
    std::string detail = error_detail(response->body);
    return std::unexpected(OllamaError{
        response->status, fmt::format("server answered {}{} for url ({}){}", response->status, reason, url,
                                      detail.empty() ? std::string() : ": " + detail)});
  }
  auto reply = parse_chat_response(response->body);
  if (!reply) return std::unexpected(OllamaError{std::nullopt, "error decoding response body: " + reply.error()});
  return std::move(*reply);
}

OllamaResult<ChatResponse> OllamaClient::chat_message(std::string_view model, const std::vector<ChatMessage>& messages,
                                                      std::optional<std::span<const json>> tools) const {
  const std::string url = base_url_ + "/api/chat";
  const std::string body = chat_request_body(model, messages, tools);
  // Makes at most one attempt more than there are pauses. With two pauses the attempts run at i =
  // 0, 1 and 2, and the third result is returned whatever it is. With none, the first failure is
  // final.
  for (std::size_t i = 0;; ++i) {
    auto result = attempt(url, body);
    if (result || i >= retry_.pauses.size()) return result;
    // A model the server does not have stays missing: say so at once.
    if (result.error().status == 404) return result;
    // A sleep function supplied by the caller replaces the real wait.
    if (retry_.sleep) retry_.sleep(retry_.pauses[i]);
    else std::this_thread::sleep_for(retry_.pauses[i]);
  }
}

// Keeps only the text of the reply; whatever else the message holds is dropped.
OllamaResult<std::string> OllamaClient::chat(std::string_view model, const std::vector<ChatMessage>& messages) const {
  auto reply = chat_message(model, messages, std::nullopt);
  if (!reply) return std::unexpected(std::move(reply.error()));
  return std::move(reply->message.content);
}

OllamaResult<std::string> OllamaClient::prompt(std::string_view model, std::string_view user,
                                               std::optional<std::string_view> system) const {
  std::vector<ChatMessage> messages;
  // A blank system text is left out instead of being sent as an empty message.
  if (system && !is_blank(*system)) messages.push_back(ChatMessage{.role = "system", .content = std::string(*system)});
  messages.push_back(ChatMessage{.role = "user", .content = std::string(user)});
  return chat(model, messages);
}

Result<std::string> vision_chat(std::string_view model, std::string_view prompt, std::vector<std::string> images,
                                OllamaRetry retry) {
  OllamaClient client(kVisionTimeout, std::move(retry));
  std::vector<ChatMessage> messages{
      ChatMessage{.role = "user", .content = std::string(prompt), .images = std::move(images)}};
  auto reply = client.chat(model, messages);
  if (reply) return std::move(*reply);
  // chat_message does not repeat a 404, so this advice comes after a single attempt.
  if (reply.error().status == 404)
    return fail(fmt::format(
        "Vision model `{0}` is not installed in Ollama. Pull it first: `ollama pull {0}`. Or pick another vision model "
        "in Settings → Models → Vision model (e.g. moondream:1.8b, qwen2.5vl:7b, llama3.2-vision:11b).",
        model));
  return fail("vision call failed: " + reply.error().text);
}

}  // namespace tolm
