// The account commands against the real thing on both sides: a Better Auth server from npm on
// loopback (tests/peers/account-server) and gnome-keyring on a private D-Bus session (with-keyring).
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>

#include "../command_harness.hpp"
#include "commands/command_topics.hpp"
#include "auth/credentials.hpp"
#include "test_support.hpp"
#include "tolm/common/child_process.hpp"
#include "tolm/common/http_client.hpp"

using namespace tolm;
using namespace tolm::desktop;

namespace {

// Drives sign-up, sign-in and sign-out through the command harness against a running account
// server and the system keychain, then asks the server whether the stored token is a live session.
// One child process serves the whole suite: it is started before the first test, each SetUp stops
// its test if the start left an error text, and the end of the suite shuts it down. Accounts can
// therefore outlast the test that made them, which is why each test has its own e-mail address.
// The account commands, the sign-in commands and the direct look-ups all use one keychain object.
class AccountServer {
 public:
  // A failed start is not thrown but kept as text in error_, with base_ left empty, so that every
  // test can report the cause in SetUp.
  AccountServer() {
    const auto dir = tolm::test::source_dir() / "tests/peers/account-server";
    // Checked before node is started, so that a missing installation gives a hint on what to run
    // and not a module error from node.
    if (!std::filesystem::exists(dir / "node_modules/better-auth")) {
      error_ = "the account server's packages are missing: run scripts/install-deps";
      return;
    }
    // Standard input is a pipe that stays open as long as the server is wanted, because the server
    // ends when it closes.
    auto child = spawn_child(ChildSpec{.argv = {"node", (dir / "server.mjs").string(), "0"},
                                       .cwd = dir,
                                       .input = ChildInput::pipe});
    if (!child) {
      error_ = "node: " + child.error();
      return;
    }
    child_ = std::move(*child);
    // The server prints "listening PORT" once its database is ready.
    std::string out;
    // Taken from the steady clock, so a change of the system time cannot shorten or stretch the
    // wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (out.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{.fd = child_.stdout_fd.get(), .events = POLLIN};
      // Waits at most 200 ms at a time so that the deadline is looked at again; a timeout and an
      // interrupted poll both just go round once more.
      if (::poll(&p, 1, 200) <= 0) continue;
      char buf[256];
      ssize_t n = ::read(child_.stdout_fd.get(), buf, sizeof buf);
      // Zero bytes means the child closed its output, usually because it died. Leaving the loop
      // here reports that at once and does not wait out the 60 seconds.
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    if (!out.starts_with("listening ")) {
      error_ = "the account server did not start: " + out;
      return;
    }
    // "listening " is ten characters long. For "listening 40123\n" the line break is at 15, so
    // five characters from position 10 are taken: "40123".
    base_ = "http://127.0.0.1:" + out.substr(10, out.find('\n') - 10);
  }
  ~AccountServer() {
    // Empty when the constructor returned before a child was stored; there is nothing to stop
    // then.
    if (!child_.process) return;
    // Has to come before the wait: with the pipe still open the server would keep running until
    // the ten-second limit.
    child_.stdin_fd.reset();  // the server ends when its input closes
    (void)wait_child(std::move(child_), RunLimits{.timeout = std::chrono::seconds(10)});
  }
  const std::string& base() const { return base_; }
  const std::string& error() const { return error_; }

 private:
  SpawnedChild child_;
  std::string base_;
  std::string error_;
};

// Shared by all tests of the suite and deleted explicitly, because the destructor is what ends the
// child process.
AccountServer* server = nullptr;

class BetterAuth : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server = new AccountServer(); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test calls a server that is
    // not there.
    ASSERT_TRUE(server->error().empty()) << server->error();
  }

  // The session the service knows for a bearer token: the user's e-mail address, or none.
  static std::optional<std::string> session_email(const std::string& token) {
    auto response = http_send(HttpRequest{.url = server->base() + "/api/auth/get-session",
                                          .headers = {{"Authorization", "Bearer " + token}},
                                          .timeout = std::chrono::seconds(10)});
    if (!response || response->status != 200) return std::nullopt;
    auto body = parse_json(response->body);
    // Status 200 alone does not prove a session; the body must also be an object that names a
    // user.
    if (!body || !body->is_object() || !body->contains("user")) return std::nullopt;
    return (*body)["user"].value("email", "");
  }

  std::optional<std::string> stored_token() {
    // No value means that there is no entry; a keychain failure does not pass as one, since
    // value() does not return on an error.
    return keychain->get_password(kKeychainService, "better-auth-session").value();
  }

  std::shared_ptr<platform::Keychain> keychain = platform::system_keychain();
  // Uses keychain, so it must stay declared after it: members are initialised in the order of
  // their declaration.
  tolm::test::CommandHarness caller{tolm::test::joined({account_commands(keychain), sign_in_commands(keychain)}),
                                    std::make_shared<tolm::test::BareContext>()};
};

TEST_F(BetterAuth, SignUpThenSignInStoresALiveSessionAndTheRememberedPassword) {
  auto up = caller.call("sign_up", {{"input",
                                     {{"email", "ann@tolm.test"},
                                      {"password", "correct horse 1"},
                                      {"first_name", "Ann"},
                                      {"last_name", "Example"},
                                      {"remember", false},
                                      {"endpoint", server->base() + "/"}}}});
  ASSERT_TRUE(up.has_value()) << up.error();
  EXPECT_EQ((*up)["note"], "Account created.");
  EXPECT_EQ((*up)["profile"]["display_name"], "Ann Example");
  // The endpoint was given with a trailing slash, and the profile keeps it, although the request
  // still reached the service.
  EXPECT_EQ((*up)["profile"]["auth_endpoint"], server->base() + "/");
  ASSERT_TRUE(stored_token().has_value());
  // The stored text is tried as a bearer token on the server, which shows that it is usable and
  // not merely present.
  EXPECT_EQ(session_email(*stored_token()), "ann@tolm.test");
  EXPECT_EQ(caller.call("get_credential", {{"account", "password:ann@tolm.test"}}).value(), nullptr);

  // Sign-in reaches the stored service without an endpoint and keeps the header's token.
  auto in = caller.call("sign_in", {{"input", {{"email", "ann@tolm.test"}, {"password", "correct horse 1"}, {"remember", true}}}});
  ASSERT_TRUE(in.has_value()) << in.error();
  EXPECT_EQ((*in)["note"], "Signed in.");
  EXPECT_EQ((*in)["profile"]["signed_in"], true);
  ASSERT_TRUE(stored_token().has_value());
  EXPECT_NE(stored_token()->find('.'), std::string::npos) << "the signed header token: " << *stored_token();
  EXPECT_EQ((*in)["token_preview"], stored_token()->substr(0, 8) + "\u2026");
  EXPECT_EQ(session_email(*stored_token()), "ann@tolm.test");
  EXPECT_EQ(caller.call("get_credential", {{"account", "password:ann@tolm.test"}}).value(), "correct horse 1");
  EXPECT_EQ(caller.call("get_user_profile").value()["email"], "ann@tolm.test");

  // Sign-out removes the token and keeps the remembered password for the form.
  auto out = caller.call("sign_out");
  ASSERT_TRUE(out.has_value()) << out.error();
  EXPECT_EQ((*out)["signed_in"], false);
  EXPECT_EQ(stored_token(), std::nullopt);
  EXPECT_EQ(caller.call("get_credential", {{"account", "password:ann@tolm.test"}}).value(), "correct horse 1");
}

TEST_F(BetterAuth, WrongPasswordIsRefusedWithTheServicesTextAndStoresNothing) {
  // Puts bob's account on the server and the endpoint into the profile, from where the sign-in
  // below takes it.
  ASSERT_TRUE(caller.call("sign_up", {{"input", {{"email", "bob@tolm.test"}, {"password", "right-password-1"},
                                                 {"first_name", ""}, {"last_name", ""}, {"remember", false},
                                                 {"endpoint", server->base()}}}}));
  // Sign-up stored a token. Removing it first means that a token found after the refused sign-in
  // could only come from that attempt.
  ASSERT_TRUE(caller.call("sign_out"));
  const auto profile_before = caller.call("get_user_profile").value();

  // remember is true on purpose: an accepted sign-in would have stored the password, so its
  // absence below says something.
  auto in = caller.call("sign_in", {{"input", {{"email", "bob@tolm.test"}, {"password", "wrong-password-1"}, {"remember", true}}}});
  ASSERT_FALSE(in.has_value());
  EXPECT_TRUE(in.error().starts_with("sign-in failed (401 Unauthorized): ")) << in.error();
  EXPECT_NE(in.error().find("Invalid email or password"), std::string::npos) << in.error();
  // The typed password must not appear in an error text that may be shown or logged.
  EXPECT_EQ(in.error().find("wrong-password-1"), std::string::npos);
  EXPECT_EQ(stored_token(), std::nullopt);
  EXPECT_EQ(caller.call("get_credential", {{"account", "password:bob@tolm.test"}}).value(), nullptr);
  EXPECT_EQ(caller.call("get_user_profile").value(), profile_before);
}

TEST_F(BetterAuth, SigningUpTwiceWithOneAddressIsRefused) {
  const ordered_json input = {{"email", "carol@tolm.test"}, {"password", "carol-password-1"}, {"first_name", "Carol"},
                              {"last_name", ""}, {"remember", false}, {"endpoint", server->base()}};
  ASSERT_TRUE(caller.call("sign_up", {{"input", input}}));
  auto again = caller.call("sign_up", {{"input", input}});
  ASSERT_FALSE(again.has_value());
  // Any status from 400 to 499 will do, as the exact code is the service's choice.
  EXPECT_TRUE(again.error().starts_with("sign-up failed (4")) << again.error();
  EXPECT_EQ(again.error().find("carol-password-1"), std::string::npos);
}

}  // namespace
