#pragma once
// One blocking HTTP client on libcurl: whole-request time limits, TLS verification always on,
// no signals, status and reason phrase handed to the caller.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tolm/base/result.hpp"

namespace tolm {

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Limit on the whole request (connect, send, read); zero means none.
  std::chrono::milliseconds timeout{0};
  // Limit on connecting alone; zero means the library's default.
  std::chrono::milliseconds connect_timeout{0};
  // Limit on a stretch without a byte moving either way (a stalled stream); zero means none. Checked
  // about once a second, so the transfer ends within a second or so after it.
  std::chrono::milliseconds idle_timeout{0};
  bool follow_redirects = false;
  // When set, the body is handed over piece by piece as it arrives and not kept; answering false stops the transfer.
  std::function<bool(std::string_view)> on_body;
  // When set, called once with the final status and its reason phrase before the first piece of a
  // non-empty body reaches on_body, so a streaming caller can tell an error answer from the stream.
  std::function<void(long status, std::string_view reason)> on_status;
};

struct HttpResponse {
  long status = 0;
  std::string reason;  // reason phrase of the status line ("Not Found"), may be empty (HTTP/2)
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
  std::string body;
  std::string header(std::string_view name) const;  // first value, or empty
};

enum class HttpFailureKind { timeout, idle, connect, aborted, other };

struct HttpFailure {
  HttpFailureKind kind = HttpFailureKind::other;
  std::string text;  // libcurl's description, with the URL
};

// Fails only when no response arrived (transport error, time-out); any status is a response.
std::expected<HttpResponse, HttpFailure> http_send(const HttpRequest& request);

// The client's text for an answer with an error status (400 and above), naming the status and the URL:
// "HTTP status client error (404 Not Found) for url (http://...)"; "server error" from 500 on.
std::string http_status_error_text(long status, std::string_view reason, std::string_view url);

}  // namespace tolm
