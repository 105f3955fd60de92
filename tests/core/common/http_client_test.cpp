/*
 * Checks http_send against a real server on the loopback address: what is sent and read back, the
 * time limit, redirects, streamed bodies and the choice of proxy. Each test starts its own Server
 * and builds its URLs from the port that server got. The server is already listening when a test
 * adds its handlers, so they must be in place before the first request. Handlers run on the
 * server's threads while http_send blocks the test, which matters for data both sides touch.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <mutex>
#include <thread>
#include <vector>

#include "fake_server.hpp"
#include "test_support.hpp"
#include "tolm/common/http_client.hpp"

using namespace tolm;
using namespace std::chrono_literals;

namespace {
// The member order matters: start needs both http and serving, so port comes last. Destruction
// runs backwards, so serving goes while the server it runs still exists.
struct Server {
  httplib::Server http;
  tolm::fakes::ServingThread serving;
  int port = serving.start(http);
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
};
}  // namespace

TEST(HttpClient, PostsBodyAndReadsStatusReasonHeaders) {
  Server s;
  s.http.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
    // A 404 shows that an HTTP error status is still a response and not a failure of the call. The
    // request's Content-Type is sent back in X-Seen to prove that it arrived.
    res.status = 404;
    res.set_header("X-Seen", req.get_header_value("Content-Type"));
    res.set_content("got " + req.body, "text/plain");
  });
  auto r = http_send({.method = "POST", .url = s.url("/echo"), .headers = {{"Content-Type", "application/json"}},
                      .body = "{\"a\":1}"});
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->status, 404);
  EXPECT_EQ(r->reason, "Not Found");
  EXPECT_EQ(r->header("x-seen"), "application/json");
  EXPECT_EQ(r->body, "got {\"a\":1}");
}

TEST(HttpClient, WholeRequestTimeout) {
  Server s;
  s.http.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
    // Ten times the limit of 200 ms, so an answer cannot arrive in time.
    std::this_thread::sleep_for(2s);
    res.set_content("late", "text/plain");
  });
  auto r = http_send({.url = s.url("/slow"), .timeout = 200ms});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, HttpFailureKind::timeout);
}

TEST(HttpClient, RedirectsAreNotFollowedUnlessAsked) {
  Server s;
  s.http.Get("/from", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/to"); });
  s.http.Get("/to", [](const httplib::Request&, httplib::Response& res) { res.set_content("there", "text/plain"); });
  auto plain = http_send({.url = s.url("/from")});
  ASSERT_TRUE(plain);
  // The redirect itself is the result here, and "/to" is not requested.
  EXPECT_EQ(plain->status, 302);
  auto followed = http_send({.url = s.url("/from"), .follow_redirects = true});
  ASSERT_TRUE(followed);
  EXPECT_EQ(followed->body, "there");
}

TEST(HttpClient, StreamsBodyPieces) {
  Server s;
  s.http.Get("/lines", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("a\nb\nc\n", "text/plain");
  });
  std::string seen;
  // The body may arrive cut at any point, so the pieces are joined and their number is not
  // checked.
  auto r = http_send({.url = s.url("/lines"), .on_body = [&](std::string_view piece) {
                        seen += piece;
                        return true;
                      }});
  ASSERT_TRUE(r);
  EXPECT_EQ(seen, "a\nb\nc\n");
  // With on_body set, the pieces go to the callback and the response's own body stays empty.
  EXPECT_TRUE(r->body.empty());
  // Nothing is expected to listen on port 1, so the connection is refused at once, which must be
  // told apart from a timeout.
  auto refused = http_send({.url = "http://127.0.0.1:1/x", .timeout = 2s});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, HttpFailureKind::connect);
}

TEST(HttpClient, LoopbackNeverGoesThroughAProxy) {
  Server s;
  std::vector<std::string> seen_hosts;
  std::mutex seen_lock;
  // Matches any path, so one handler answers both direct requests and those the server receives as
  // a proxy.
  s.http.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(seen_lock);
    seen_hosts.push_back(req.get_header_value("Host"));
    res.set_content("reached", "text/plain");
  });
  const std::string port = std::to_string(s.port);
  // A request sent this way cannot succeed, so a reply in the loopback cases proves that the proxy
  // was passed by.
  const std::string dead_proxy = "http://127.0.0.1:1";
  const std::string live_proxy = "http://127.0.0.1:" + port;
  struct Case {
    const char* label;
    std::string proxy;
    const char* no_proxy;  // null: unset
    std::string url;
    bool reached;
    std::string host_seen;  // the Host header the server got
  };
  // Names under .invalid never resolve, so such a request can reach the server through the proxy
  // alone.
  const std::vector<Case> cases{
      {"numeric loopback, dead proxy", dead_proxy, nullptr, "http://127.0.0.1:" + port + "/a", true,
       "127.0.0.1:" + port},
      {"localhost, dead proxy", dead_proxy, nullptr, "http://localhost:" + port + "/a", true, "localhost:" + port},
      {"loopback beside the environment's own list", dead_proxy, "example.org", "http://127.0.0.1:" + port + "/a",
       true, "127.0.0.1:" + port},
      // Any other host still goes through the proxy (here the server itself acts as one)...
      {"other host through the proxy", live_proxy, nullptr, "http://tolm-proxy-check.invalid/b", true,
       "tolm-proxy-check.invalid"},
      // ...unless the environment's list names it: then it is looked up directly and not found.
      {"other host named in no_proxy", live_proxy, "tolm-proxy-check.invalid", "http://tolm-proxy-check.invalid/b",
       false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::ScopedEnv proxy("http_proxy", c.proxy);
    test::ScopedEnv no_proxy("no_proxy", c.no_proxy);
    // Unset so that a value from the surrounding environment cannot change the outcome.
    test::ScopedEnv no_proxy_upper("NO_PROXY", nullptr);
    {
      // The lock must be released before http_send: the handler takes it too, and the call would
      // otherwise wait until its 10 s limit.
      std::lock_guard lock(seen_lock);
      seen_hosts.clear();
    }
    auto r = http_send({.url = c.url, .timeout = 10s});
    EXPECT_EQ(r.has_value(), c.reached) << (r ? r->body : r.error().text);
    if (c.reached && r) {
      EXPECT_EQ(r->body, "reached");
      std::lock_guard lock(seen_lock);
      // Comparing the whole list also checks that exactly one request arrived.
      EXPECT_EQ(seen_hosts, std::vector<std::string>{c.host_seen});
    }
  }
}
