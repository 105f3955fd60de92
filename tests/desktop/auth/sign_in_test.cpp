// Sign-in, sign-up and sign-out against scripted loopback servers (what a real account service
// cannot be made to do: odd tokens, redirects, silence) and an in-memory keychain.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "../command_harness.hpp"
#include "commands/command_topics.hpp"
#include "fake_server.hpp"
#include "auth/account_service.hpp"
#include "auth/credentials.hpp"
#include "auth/user_profile.hpp"
#include "memory_keychain.hpp"
#include "test_support.hpp"

using namespace tolm;
using namespace tolm::desktop;
using tolm::test::ScopedEnv;

namespace {

// Checks sign_in, sign_up, sign_out and the commands on top of them against small servers inside
// the test process. A FakeAccountService gives one fixed reply to every POST or GET and keeps what
// arrived, so a test can compare the request, the returned record, the keychain and the profile on
// disk. The profile file carries over from one call to the next, and a call without an endpoint
// relies on that. The failure tests fix the order of effects after an accepted reply: first the
// token, then the remembered password, and the profile last.
struct Seen {
  std::string method, path, content_type, body, authorization, cookie;
};

// One scripted reply for every request; records what arrived.
class FakeAccountService {
 public:
  // The defaults make an accepted reply with an empty JSON object. Tests name just the fields that
  // differ, and they must name them in the order declared here, as designated initialisers
  // require.
  struct Script {
    int status = 200;
    std::string body = "{}";
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
  };

  explicit FakeAccountService(Script script) : script_(std::move(script)) {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      {
        // The handler runs on the server's threads while the test reads from its own, hence the
        // lock. Recording comes before the reply is filled in, so a client that has its answer can
        // count on finding its request in seen(). script_ needs no lock because it does not change
        // after construction.
        std::lock_guard lock(mutex_);
        seen_.push_back({req.method, req.path, req.get_header_value("Content-Type"), req.body,
                         req.get_header_value("Authorization"), req.get_header_value("Cookie")});
      }
      res.status = script_.status;
      for (const auto& [k, v] : script_.headers) res.set_header(k, v);
      res.set_content(script_.body, script_.content_type.c_str());
    };
    // Matches every path, so a request to a wrong one is answered and recorded, and the test sees
    // the path that was used.
    server_.Post(".*", handler);
    server_.Get(".*", handler);
    // Comes last, when both handlers are registered, because requests can arrive from here on.
    port_ = serving_.start(server_);
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Hands out a copy made under the lock, so the caller can go through it while the server is
  // still running.
  std::vector<Seen> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  Script script_;
  std::mutex mutex_;
  std::vector<Seen> seen_;
  httplib::Server server_;
  // Declared after server_, the record and the mutex, so it is destroyed before them, while
  // everything the handler uses still exists.
  tolm::fakes::ServingThread serving_;
  int port_ = 0;
};

// Accepts connections (the kernel does) and never answers.
class SilentServer {
 public:
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, which lets bind choose a free one; getsockname below then reads back
    // which one it was.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // Loopback only, so nothing outside this machine can connect.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 8);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~SilentServer() { ::close(fd_); }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

std::filesystem::path config_path() { return tolm::test::home() / ".tolm" / "config.json"; }

// Names under .invalid are reserved and do not resolve, so a test that loses its endpoint by
// mistake fails and does not reach a real service. The five-second limits keep a hanging call from
// blocking the suite.
AccountServiceOptions options_with(std::shared_ptr<platform::Keychain> keychain) {
  return AccountServiceOptions{.keychain = std::move(keychain),
                               .built_in_endpoint = "https://built-in.invalid",
                               .sign_in_timeout = std::chrono::milliseconds(5000),
                               .sign_up_timeout = std::chrono::milliseconds(5000)};
}

// No value means no entry. That differs from an empty string, which is a stored entry with nothing
// in it.
std::optional<std::string> stored(platform::Keychain& keychain, std::string_view account) {
  return keychain.get_password(kKeychainService, account).value();
}

// The password is the same in every input made here, so tests can search error texts and the
// keychain for it.
SignInInput sign_in_input(std::string endpoint, std::string email = "ann@mail.example", bool remember = false) {
  return SignInInput{.email = std::move(email), .password = "pw-Secret-1", .remember = remember, .endpoint = std::move(endpoint)};
}

TEST(SignIn, SendsTheDocumentedRequestAndStoresTheOutcome) {
  FakeAccountService service({.body = R"({"token":"body-token-123","user":{"name":"Ann Example"}})"});
  auto keychain = platform::memory_keychain();
  auto out = sign_in(sign_in_input(service.base(), "ann@mail.example", true), options_with(keychain));
  ASSERT_TRUE(out.has_value()) << out.error();

  auto seen = service.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/api/auth/sign-in/email");
  EXPECT_EQ(seen[0].content_type, "application/json");
  // Compared as text, so the order of the fields is fixed as well. The remember flag goes to the
  // service as rememberMe, besides deciding whether the password is kept locally.
  EXPECT_EQ(seen[0].body, R"({"email":"ann@mail.example","password":"pw-Secret-1","rememberMe":true})");
  // A sign-in carries neither an earlier token nor a cookie; the password is the only proof it
  // sends.
  EXPECT_EQ(seen[0].authorization, "");
  EXPECT_EQ(seen[0].cookie, "");

  // The preview is the first eight bytes of "body-token-123" and an ellipsis. The full token is
  // not part of the output.
  EXPECT_EQ(dump_compact(sign_in_output_to_json(*out)),
            R"({"profile":{"display_name":"Ann Example","email":"ann@mail.example","auth_endpoint":")" + service.base() +
                R"(","signed_in":true},"token_preview":"body-tok…","note":"Signed in."})");
  EXPECT_EQ(stored(*keychain, "better-auth-session"), "body-token-123");
  EXPECT_EQ(stored(*keychain, "password:ann@mail.example"), "pw-Secret-1");
  // The record returned and the one on disk must agree, as later calls read the one on disk.
  EXPECT_EQ(read_profile(), out->profile);
}

TEST(SignIn, TakesTheTokenFromTheHeaderElseTheBody) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::optional<std::string> token;  // stored, and previewed
    std::optional<std::string> preview;
  };
  // No value in token stands for a reply without a token, while "" is a token that is present and
  // empty; the latter is stored and counts as returned. A header that cannot be used does not fail
  // the sign-in but hands over to the body, and a body that is not JSON, or whose token is not a
  // string, simply has no token.
  const Case cases[] = {
      {"header wins over body", {{"set-auth-token", "header-token-xyz"}}, R"({"token":"body-token"})",
       "header-token-xyz", "header-t…"},
      {"body only", {}, R"({"token":"tok12"})", "tok12", "tok12…"},
      {"empty header value is a token", {{"set-auth-token", ""}}, R"({"token":"body-token"})", "", "…"},
      {"header with blanks and tabs", {{"set-auth-token", "a b\tc"}}, "{}", "a b\tc", "a b\tc…"},
      {"header not visible ASCII falls back to the body", {{"set-auth-token", "t\xc3\xb6ken"}},
       R"({"token":"from-body"})", "from-body", "from-bod…"},
      {"token cut on a character boundary", {}, R"({"token":"abcdefg€xyz"})", "abcdefg€xyz", "abcdefg…"},
      {"token of a number is none", {}, R"({"token":12345678})", std::nullopt, std::nullopt},
      {"plain text body", {}, "welcome back", std::nullopt, std::nullopt},
      {"empty body", {}, "", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own server and its own keychain, so a token from one case cannot satisfy
    // the next.
    FakeAccountService service({.body = c.body, .headers = c.headers});
    auto keychain = platform::memory_keychain();
    auto out = sign_in(sign_in_input(service.base()), options_with(keychain));
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_EQ(out->token_preview, c.preview);
    EXPECT_EQ(stored(*keychain, "better-auth-session"), c.token);
    // Tests whether a token is there, not whether it has content, so the empty header value still
    // expects "Signed in."
    EXPECT_EQ(out->note, c.token ? "Signed in." : "Signed in (no token returned).");
    EXPECT_TRUE(read_profile().signed_in);
  }
}

// A missing token means that nothing is stored, not that the old entry is deleted.
TEST(SignIn, ReplyWithoutTokenKeepsAnEarlierStoredOne) {
  FakeAccountService service({.body = "{}"});
  auto keychain = platform::memory_keychain();
  ASSERT_TRUE(keychain->set_password(kKeychainService, "better-auth-session", "earlier"));
  ASSERT_TRUE(sign_in(sign_in_input(service.base()), options_with(keychain)).has_value());
  EXPECT_EQ(stored(*keychain, "better-auth-session"), "earlier");
}

TEST(SignIn, DisplayNameRules) {
  struct Case {
    const char* name;
    std::string stored_name;
    std::string email;
    std::string body;
    std::string expected;
  };
  // A name from the service that is not empty wins, then a stored name that is not empty, and last
  // the part of the address before the at sign. An address without one is used whole, and one that
  // starts with it gives an empty name.
  const Case cases[] = {
      {"empty name takes the local part", "", "bob@mail.example", "{}", "bob"},
      {"address without at sign", "", "no-at-sign", "{}", "no-at-sign"},
      {"address starting with at sign", "", "@mail.example", "{}", ""},
      {"stored name stays without user", "Robert", "bob@mail.example", "{}", "Robert"},
      {"empty user name leaves it", "Robert", "bob@mail.example", R"({"user":{"name":""}})", "Robert"},
      {"user name replaces it", "Robert", "bob@mail.example", R"({"user":{"name":"Bob B."}})", "Bob B."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Written for each case, because the sign-in of the case before has left its own name in the
    // file.
    ASSERT_TRUE(write_profile(UserProfile{.display_name = c.stored_name}));
    FakeAccountService service({.body = c.body});
    auto out = sign_in(sign_in_input(service.base(), c.email), options_with(platform::memory_keychain()));
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_EQ(out->profile.display_name, c.expected);
    EXPECT_EQ(read_profile().display_name, c.expected);
  }
}

TEST(SignIn, EndpointIsTrimmedAndStoredWithItsSlashesWhichTheRequestDrops) {
  FakeAccountService service({});
  // Only the blanks and the tab around the address are removed. The three slashes stay in the
  // stored profile, but the request path must not begin with them.
  auto out = sign_in(sign_in_input("  " + service.base() + "///\t"), options_with(platform::memory_keychain()));
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ(out->profile.auth_endpoint, service.base() + "///");
  ASSERT_EQ(service.seen().size(), 1u);
  EXPECT_EQ(service.seen()[0].path, "/api/auth/sign-in/email");

  // Later calls without an endpoint reach the same service.
  ASSERT_TRUE(sign_in(sign_in_input(""), options_with(platform::memory_keychain())).has_value());
  // An empty endpoint counts as none given, so the second call took the address from the profile
  // the first one stored. The built-in address would not have reached this server.
  EXPECT_EQ(service.seen().size(), 2u);
}

// The cut goes back to the start of a character, never forward, so a preview holds at most eight
// bytes of the token and stays valid UTF-8. The ellipsis is added even when nothing was cut, as
// for "12345". With four-byte characters the limit falls exactly after the second one, which gives
// two of them.
TEST(TokenPreview, EightBytesCutBackToACharacterBoundary) {
  struct Case {
    std::string token, preview;
  };
  const Case cases[] = {
      {"", "…"},
      {"12345", "12345…"},
      {"12345678", "12345678…"},
      {"123456789abc", "12345678…"},
      {"abcdefg€x", "abcdefg…"},  // the eighth byte starts a three-byte character
      {"ab€€€", "ab€€…"},         // the cut falls exactly between two characters
      {"€€€€", "€€…"},            // the eighth byte is inside the third character
      {"😀😀😀", "😀😀…"},
  };
  for (const auto& c : cases) EXPECT_EQ(token_preview(c.token), c.preview) << c.token;
}

TEST(ResolveAuthBase, TakesTheFirstThatApplies) {
  struct Case {
    std::optional<std::string> endpoint;
    std::string stored;
    const char* env;  // nullptr: unset
    std::string expected;
  };
  // The order is the given endpoint, the stored one, the environment variable, then the built-in
  // address. Only the given endpoint is trimmed, and if nothing is left it counts as absent;
  // stored and environment values come back with their blanks. An empty variable is treated like
  // an unset one. The byte \xff cannot occur in UTF-8, so that value is passed over and not handed
  // on.
  const Case cases[] = {
      {" https://given.example/ ", "https://stored.example", "https://env.example", "https://given.example/"},
      {"   ", "https://stored.example", "https://env.example", "https://stored.example"},
      {std::nullopt, "https://stored.example/ ", "https://env.example", "https://stored.example/ "},
      {std::nullopt, "", "https://env.example/", "https://env.example/"},
      {"", "", " https://env.example ", " https://env.example "},
      {std::nullopt, "", "", "https://built-in.invalid"},
      {std::nullopt, "", nullptr, "https://built-in.invalid"},
      {std::nullopt, "", "https://bad-\xff.example", "https://built-in.invalid"},
  };
  for (const auto& c : cases) {
    ScopedEnv env("TOLM_AUTH_ENDPOINT", c.env);
    // The built-in address is passed in, which keeps the expected results the same for every build
    // setting.
    EXPECT_EQ(resolve_auth_base(c.endpoint, UserProfile{.auth_endpoint = c.stored}, "https://built-in.invalid"),
              c.expected);
  }
}

TEST(SignIn, BuiltInAddressIsABuildSettingThatResolvesNowhere) {
  // Only the form of the address is checked, and that default options pick it up, so the test
  // holds whatever address a build sets.
  EXPECT_FALSE(built_in_auth_endpoint().empty());
  EXPECT_TRUE(built_in_auth_endpoint().starts_with("https://")) << built_in_auth_endpoint();
  EXPECT_EQ(AccountServiceOptions{}.built_in_endpoint, built_in_auth_endpoint());
}

TEST(SignIn, RefusalsLeaveKeychainAndProfileAsTheyWere) {
  struct Case {
    const char* name;
    FakeAccountService::Script script;
    std::string expected;  // with the fake's body
  };
  // The error carries the status, its standard phrase and the body as the service sent it. A code
  // without a phrase gets a placeholder, and each occurrence of the typed password in the body is
  // replaced, not just the first.
  const Case cases[] = {
      {"wrong password", {.status = 401, .body = R"({"message":"Invalid email or password"})"},
       R"(sign-in failed (401 Unauthorized): {"message":"Invalid email or password"})"},
      {"status without a standard phrase", {.status = 599, .body = "odd"},
       "sign-in failed (599 <unknown status code>): odd"},
      {"echoed password is hidden", {.status = 400, .body = R"({"bad":"pw-Secret-1","again":"pw-Secret-1"})"},
       R"(sign-in failed (400 Bad Request): {"bad":"[password]","again":"[password]"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The profile is given content first, so that any write during the refused sign-in would
    // change the bytes compared below.
    ASSERT_TRUE(write_profile(UserProfile{.display_name = "Before", .email = "before@x.example"}));
    const std::string config_before = tolm::test::read_all(config_path());
    FakeAccountService service(c.script);
    auto keychain = platform::memory_keychain();
    // remember is true, so that an accepted reply would have written both keychain entries checked
    // below.
    auto out = sign_in(sign_in_input(service.base(), "ann@mail.example", true), options_with(keychain));
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error(), c.expected);
    EXPECT_EQ(tolm::test::read_all(config_path()), config_before);
    EXPECT_EQ(stored(*keychain, "better-auth-session"), std::nullopt);
    EXPECT_EQ(stored(*keychain, "password:ann@mail.example"), std::nullopt);
  }
}

// Status 307 asks the client to repeat the same method and body at the new address, which would
// hand the password to whichever server the reply names. The redirect is therefore treated as a
// refusal like any other status that is not a success.
TEST(SignIn, RedirectIsNotFollowedSoThePasswordGoesNowhereElse) {
  // Must exist before the redirecting service, since its port goes into the Location header. Its
  // token would turn up in the keychain if the redirect were followed.
  FakeAccountService elsewhere({.body = R"({"token":"stolen"})"});
  FakeAccountService service({.status = 307, .body = "moved",
                              .headers = {{"Location", elsewhere.base() + "/api/auth/sign-in/email"}}});
  auto keychain = platform::memory_keychain();
  auto out = sign_in(sign_in_input(service.base()), options_with(keychain));
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(), "sign-in failed (307 Temporary Redirect): moved");
  EXPECT_TRUE(elsewhere.seen().empty());
  EXPECT_EQ(stored(*keychain, "better-auth-session"), std::nullopt);
}

TEST(SignIn, SilentServiceEndsAtTheTimeLimitWithTheClientsText) {
  SilentServer silent;
  auto options = options_with(platform::memory_keychain());
  // Without these shorter limits the two calls would each wait the five seconds set by
  // options_with.
  options.sign_in_timeout = std::chrono::milliseconds(300);
  options.sign_up_timeout = std::chrono::milliseconds(300);
  auto in = sign_in(sign_in_input(silent.base()), options);
  ASSERT_FALSE(in.has_value());
  // Only the label is compared, because the rest is the text of the HTTP client. "request" tells a
  // call without an answer from "failed", which is used when the service did answer.
  EXPECT_TRUE(in.error().starts_with("sign-in request: ")) << in.error();
  EXPECT_EQ(in.error().find("pw-Secret-1"), std::string::npos);

  auto up = sign_up(SignUpInput{.email = "a@b.example", .password = "pw-Secret-1", .endpoint = silent.base()}, options);
  ASSERT_FALSE(up.has_value());
  EXPECT_TRUE(up.error().starts_with("sign-up request: ")) << up.error();
  EXPECT_FALSE(read_profile().signed_in);
}

TEST(SignIn, NoServiceAtTheAddressIsARequestFailure) {
  // Nothing is expected to listen on port 1, so the connection is refused at once and no time
  // limit is needed. An address that cannot be parsed ends with the same label as one that cannot
  // be reached.
  auto out = sign_in(sign_in_input("http://127.0.0.1:1"), options_with(platform::memory_keychain()));
  ASSERT_FALSE(out.has_value());
  EXPECT_TRUE(out.error().starts_with("sign-in request: ")) << out.error();
  auto bad = sign_in(sign_in_input("not a url at all"), options_with(platform::memory_keychain()));
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().starts_with("sign-in request: ")) << bad.error();
}

// remember set to false means do not store; it does not mean forget what was stored before.
TEST(SignIn, RememberFalseLeavesAnEarlierRememberedPassword) {
  FakeAccountService service({});
  auto keychain = platform::memory_keychain();
  ASSERT_TRUE(sign_in(sign_in_input(service.base(), "ann@mail.example", true), options_with(keychain)));
  auto second = sign_in_input(service.base(), "ann@mail.example", false);
  // A different password makes an unwanted overwrite visible; with the same one the check below
  // would pass either way.
  second.password = "changed";
  ASSERT_TRUE(sign_in(second, options_with(keychain)));
  EXPECT_EQ(stored(*keychain, "password:ann@mail.example"), "pw-Secret-1");
}

// Fails set_password for accounts with the given prefix; everything else is kept in memory.
class PickyKeychain : public platform::Keychain {
 public:
  explicit PickyKeychain(std::string failing_prefix) : prefix_(std::move(failing_prefix)) {}
  // Reading is not blocked for any account, so a test can look at what was stored before the
  // failing step.
  tolm::Result<std::optional<std::string>> get_password(std::string_view s, std::string_view a) override {
    return inner_->get_password(s, a);
  }
  tolm::Result<void> set_password(std::string_view s, std::string_view a, std::string_view p) override {
    // Only the prefix of the account decides, so one object can refuse the token and accept
    // passwords, or the other way round.
    if (a.starts_with(prefix_)) return std::unexpected<std::string>("Couldn't access platform secure storage: locked");
    return inner_->set_password(s, a, p);
  }
  // Deletion fails for the same prefix, with a text of its own, even when there is no such entry.
  // The failed sign-out test relies on this.
  tolm::Result<bool> delete_password(std::string_view s, std::string_view a) override {
    if (a.starts_with(prefix_)) return std::unexpected<std::string>("Platform secure storage failure: denied");
    return inner_->delete_password(s, a);
  }

 private:
  std::string prefix_;
  std::shared_ptr<platform::Keychain> inner_ = platform::memory_keychain();
};

TEST(SignIn, KeychainFailuresAfterTheReplyKeepTheProfile) {
  FakeAccountService service({.body = R"({"token":"tok-abcdefgh"})"});
  {
    // The first write fails here, so the steps after it must not happen: no remembered password
    // and no profile marked as signed in.
    auto keychain = std::make_shared<PickyKeychain>("better-auth-session");
    auto out = sign_in(sign_in_input(service.base(), "ann@mail.example", true), options_with(keychain));
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error(), "token store: Couldn't access platform secure storage: locked");
    EXPECT_FALSE(read_profile().signed_in);
    EXPECT_EQ(stored(*keychain, "password:ann@mail.example"), std::nullopt);
  }
  {
    // Here the token is stored and the password after it fails. The token is not taken back, so
    // the call reports an error while the new token stays in the keychain and the profile remains
    // signed out.
    auto keychain = std::make_shared<PickyKeychain>("password:");
    auto out = sign_in(sign_in_input(service.base(), "ann@mail.example", true), options_with(keychain));
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error(), "password store: Couldn't access platform secure storage: locked");
    EXPECT_EQ(stored(*keychain, "better-auth-session"), "tok-abcdefgh");
    EXPECT_FALSE(read_profile().signed_in);
  }
}

TEST(SignUp, SendsTheDocumentedRequestAndTakesOnlyTheBodysToken) {
  struct Case {
    std::string first, last;
    std::string expected_body;
    std::string expected_name;
  };
  // The names go out as typed, blanks included, while the joined name is trimmed: " Ann " with no
  // last name gives "Ann". With both empty the request uses the whole address as the name, but the
  // profile takes only the part before the at sign, "ann".
  const Case cases[] = {
      {"Ann", "Example",
       R"({"email":"ann@mail.example","firstName":"Ann","lastName":"Example","name":"Ann Example","password":"pw-Secret-1"})",
       "Ann Example"},
      {"", "", R"({"email":"ann@mail.example","firstName":"","lastName":"","name":"ann@mail.example","password":"pw-Secret-1"})",
       "ann"},
      {" Ann ", "", R"({"email":"ann@mail.example","firstName":" Ann ","lastName":"","name":"Ann","password":"pw-Secret-1"})",
       "Ann"},
  };
  for (const auto& c : cases) {
    // Sign-up replaces a stored name, where sign-in would keep it if the service sends none.
    // Without an old name in place the two could not be told apart.
    ASSERT_TRUE(write_profile(UserProfile{.display_name = "Old Name"}));
    // The token is offered in the header alone, in the same header that sign-in reads first, so
    // taking it by mistake would show in the preview and in the keychain.
    FakeAccountService service({.body = "{}", .headers = {{"set-auth-token", "header-only"}}});
    auto keychain = platform::memory_keychain();
    auto out = sign_up(SignUpInput{.email = "ann@mail.example", .password = "pw-Secret-1", .first_name = c.first,
                                   .last_name = c.last, .endpoint = service.base()},
                       options_with(keychain));
    ASSERT_TRUE(out.has_value()) << out.error();
    ASSERT_EQ(service.seen().size(), 1u);
    EXPECT_EQ(service.seen()[0].path, "/api/auth/sign-up/email");
    EXPECT_EQ(service.seen()[0].body, c.expected_body);
    EXPECT_EQ(out->profile.display_name, c.expected_name);
    // The header is not looked at on sign-up.
    EXPECT_EQ(out->token_preview, std::nullopt);
    EXPECT_EQ(stored(*keychain, "better-auth-session"), std::nullopt);
    EXPECT_EQ(out->note, "Account created.");
    // The account counts as signed in even though no token came back.
    EXPECT_TRUE(read_profile().signed_in);
  }
}

// The error is built like that of a refused sign-in, and only the words in front differ.
TEST(SignUp, RefusalUsesItsOwnLabel) {
  FakeAccountService service({.status = 422, .body = R"({"message":"User already exists"})"});
  auto out = sign_up(SignUpInput{.email = "a@b.example", .password = "pw-Secret-1", .endpoint = service.base()},
                     options_with(platform::memory_keychain()));
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(), R"(sign-up failed (422 Unprocessable Entity): {"message":"User already exists"})");
}

TEST(SignOut, RemovesTheTokenKeepsTheRestAndMarksSignedOut) {
  auto keychain = platform::memory_keychain();
  ASSERT_TRUE(write_profile(UserProfile{.display_name = "Ann", .email = "ann@mail.example",
                                        .auth_endpoint = "https://a.example", .signed_in = true}));
  // Both kinds of entry are planted, so the test can show that only the session token goes and the
  // remembered password stays for the next sign-in.
  ASSERT_TRUE(keychain->set_password(kKeychainService, "better-auth-session", "tok"));
  ASSERT_TRUE(keychain->set_password(kKeychainService, "password:ann@mail.example", "pw"));

  auto out = sign_out(options_with(keychain));
  ASSERT_TRUE(out.has_value()) << out.error();
  // The whole record is compared, so a sign-out that also cleared the name, the address or the
  // endpoint would fail.
  EXPECT_EQ(*out, (UserProfile{.display_name = "Ann", .email = "ann@mail.example",
                               .auth_endpoint = "https://a.example", .signed_in = false}));
  EXPECT_EQ(read_profile(), *out);
  EXPECT_EQ(stored(*keychain, "better-auth-session"), std::nullopt);
  EXPECT_EQ(stored(*keychain, "password:ann@mail.example"), "pw");

  // Again, with no token left: still fine.
  ASSERT_TRUE(sign_out(options_with(keychain)).has_value());
}

// The token is deleted before the profile is changed. If the deletion fails, the profile must go
// on saying signed in, since the token may still be there.
TEST(SignOut, FailedTokenDeletionLeavesTheProfile) {
  ASSERT_TRUE(write_profile(UserProfile{.email = "ann@mail.example", .signed_in = true}));
  auto out = sign_out(options_with(std::make_shared<PickyKeychain>("better-auth-session")));
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(), "token delete: Platform secure storage failure: denied");
  EXPECT_TRUE(read_profile().signed_in);
}

TEST(SignInCommands, AnswerTheRecordsAndRefuseMissingFieldsInOrder) {
  // A body that is not JSON is accepted as a reply without a token, so both calls below succeed.
  FakeAccountService service({.body = "not json"});
  tolm::test::CommandHarness caller(sign_in_commands(platform::memory_keychain()),
                                    std::make_shared<tolm::test::BareContext>());

  auto in = caller.call("sign_in", {{"input", {{"email", "a@b.example"}, {"password", "p"}, {"remember", false},
                                               {"endpoint", service.base()}}}});
  ASSERT_TRUE(in.has_value()) << in.error();
  // A missing token is answered as an explicit null and the key is not left out. The name "a" is
  // the local part of the address, as the body offers none.
  EXPECT_EQ(dump_compact(*in), R"({"profile":{"display_name":"a","email":"a@b.example","auth_endpoint":")" +
                                   service.base() +
                                   R"(","signed_in":true},"token_preview":null,"note":"Signed in (no token returned)."})");

  // The array form, with the endpoint left off: the stored one is used.
  auto up = caller.call("sign_up", {{"input", ordered_json::array({"c@d.example", "p", "C", "D", false})}});
  ASSERT_TRUE(up.has_value()) << up.error();
  EXPECT_EQ((*up)["note"], "Account created.");
  // The second request shows that the sign-up reached this server with the endpoint that the
  // sign-in had stored.
  EXPECT_EQ(service.seen().size(), 2u);

  // Both last_name and first_name are missing; the error names first_name because fields are
  // checked in the order of the record.
  auto missing = caller.call("sign_up", {{"input", {{"email", "x"}, {"password", "p"}, {"remember", true}}}});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "invalid args `input` for command `sign_up`: missing field `first_name`");

  auto out = caller.call("sign_out");
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ((*out)["signed_in"], false);
  // The address is the one from the sign-up, the last call that was accepted; the refused one with
  // "x" left no trace in the profile.
  EXPECT_EQ((*out)["email"], "c@d.example");
}

}  // namespace
