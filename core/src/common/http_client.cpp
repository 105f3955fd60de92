#include "tolm/common/http_client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "tolm/common/time.hpp"
#include "tolm/common/utf8.hpp"

namespace tolm {

namespace {

void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  CURL* handle;
  const HttpRequest* request;
  HttpResponse* response;
  bool stopped_by_caller = false;
  bool status_told = false;
  // For the idle limit: the byte counts last seen and when they last moved.
  curl_off_t seen_down = 0;
  curl_off_t seen_up = 0;
  std::chrono::steady_clock::time_point moved = std::chrono::steady_clock::now();
  bool idled_out = false;
};

int on_progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto* t = static_cast<Transfer*>(user);
  auto now = std::chrono::steady_clock::now();
  if (down != t->seen_down || up != t->seen_up) {
    t->seen_down = down;
    t->seen_up = up;
    t->moved = now;
    return 0;
  }
  if (now - t->moved < t->request->idle_timeout) return 0;
  t->idled_out = true;
  return 1;  // ends the transfer with CURLE_ABORTED_BY_CALLBACK
}

size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  std::string_view piece(data, n);
  if (t->request->on_status && !t->status_told) {
    t->status_told = true;
    long status = 0;
    curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
    t->request->on_status(status, t->response->reason);
  }
  if (t->request->on_body) {
    if (!t->request->on_body(piece)) {
      t->stopped_by_caller = true;
      return 0;
    }
  } else {
    t->response->body.append(piece);
  }
  return n;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new status line (after a redirect or 100-continue) starts a new header set.
    t->response->headers.clear();
    auto sp1 = line.find(' ');
    auto sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    t->response->reason = sp2 == std::string_view::npos ? std::string() : std::string(trim(line.substr(sp2 + 1)));
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    t->response->headers.emplace_back(to_lower_ascii(line.substr(0, colon)), std::string(trim(line.substr(colon + 1))));
  }
  return n;
}

// Loopback peers (the model server above all) are never reached through a proxy; every other host
// keeps the environment's proxy settings, its no_proxy list included.
std::string no_proxy_list() {
  const char* env = std::getenv("no_proxy");
  if (!env || !*env) env = std::getenv("NO_PROXY");
  std::string list(trim(env ? std::string_view(env) : std::string_view()));
  if (list == "*") return list;
  if (!list.empty()) list += ',';
  list += "localhost,127.0.0.0/8,::1";
  return list;
}

}  // namespace

std::string HttpResponse::header(std::string_view name) const {
  std::string lower = to_lower_ascii(name);
  for (const auto& [k, v] : headers)
    if (k == lower) return v;
  return {};
}

std::expected<HttpResponse, HttpFailure> http_send(const HttpRequest& request) {
  global_init_once();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return std::unexpected(HttpFailure{HttpFailureKind::other, "could not create an HTTP handle"});
  CURL* h = curl.get();

  HttpResponse response;
  Transfer transfer{h, &request, &response};
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  const std::string no_proxy = no_proxy_list();
  curl_easy_setopt(h, CURLOPT_NOPROXY, no_proxy.c_str());
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  if (request.follow_redirects) curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  if (request.timeout.count() > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  if (request.connect_timeout.count() > 0)
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
  if (request.idle_timeout.count() > 0) {
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  }

  if (request.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    if (request.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (request.method == "POST" || !request.body.empty()) {
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }
  }

  curl_slist* headers = nullptr;
  // No "Expect: 100-continue" round trip for larger bodies.
  headers = curl_slist_append(headers, "Expect:");
  for (const auto& [k, v] : request.headers) headers = curl_slist_append(headers, fmt::format("{}: {}", k, v).c_str());
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_guard(headers, &curl_slist_free_all);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);

  CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK && transfer.idled_out) {
    return std::unexpected(HttpFailure{HttpFailureKind::idle,
                                       fmt::format("no data from url ({}) for {}", request.url,
                                                   duration_text(request.idle_timeout))});
  }
  if (rc != CURLE_OK) {
    HttpFailureKind kind = HttpFailureKind::other;
    if (rc == CURLE_OPERATION_TIMEDOUT) kind = HttpFailureKind::timeout;
    else if (rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST) kind = HttpFailureKind::connect;
    else if (rc == CURLE_WRITE_ERROR && transfer.stopped_by_caller) kind = HttpFailureKind::aborted;
    std::string detail = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    return std::unexpected(HttpFailure{kind, fmt::format("error sending request for url ({}): {}", request.url, detail)});
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

std::string http_status_error_text(long status, std::string_view reason, std::string_view url) {
  std::string code = reason.empty() ? std::to_string(status) : fmt::format("{} {}", status, reason);
  return fmt::format("HTTP status {} error ({}) for url ({})", status >= 500 ? "server" : "client", code, url);
}

}  // namespace tolm
