// The profile and credential commands, through the dispatcher, on the configuration in a fresh HOME
// and an in-memory keychain (the Secret Service itself is covered by the keyring suites).
#include <gtest/gtest.h>

#include "../command_harness.hpp"
#include "commands/command_topics.hpp"
#include "auth/user_profile.hpp"
#include "memory_keychain.hpp"
#include "test_support.hpp"
#include "tolm/config/config.hpp"

using namespace tolm;
using namespace tolm::desktop;
using tolm::test::BareContext;
using tolm::test::CommandHarness;

namespace {

// Runs the profile and credential commands through a command harness and compares their JSON
// answers, their error texts and the content of config.json with fixed expectations. A Commands
// object holds one keychain and a harness whose commands were built on that same keychain, so a
// test can also look into the store behind the commands. The configuration file is the state that
// the commands, read_profile and load_config share. Tests plant its text before they call a
// command, and the profile tables plant it anew for each case, because a file left by one case
// would decide the next.
std::filesystem::path config_path() { return tolm::test::home() / ".tolm" / "config.json"; }

// The directory is created first because a fresh HOME need not have it. The text is written
// without being parsed, which lets tests plant broken JSON.
void write_config(const std::string& text) {
  std::filesystem::create_directories(config_path().parent_path());
  tolm::test::write_all(config_path(), text);
}

// A keychain whose every operation fails with the given text.
class FailingKeychain : public platform::Keychain {
 public:
  explicit FailingKeychain(std::string text) : text_(std::move(text)) {}
  tolm::Result<std::optional<std::string>> get_password(std::string_view, std::string_view) override {
    return std::unexpected(text_);
  }
  tolm::Result<void> set_password(std::string_view, std::string_view, std::string_view) override {
    return std::unexpected(text_);
  }
  tolm::Result<bool> delete_password(std::string_view, std::string_view) override {
    return std::unexpected(text_);
  }

 private:
  // Comes back unchanged from all three operations, so whatever stands in front of it in a
  // command's error was added by the command.
  std::string text_;
};

struct Commands {
  // The constructor initialises this member itself, so the default written here is not evaluated.
  std::shared_ptr<platform::Keychain> keychain = platform::memory_keychain();
  std::unique_ptr<CommandHarness> caller;
  // The commands are built from the member and not from k, which has been moved from by the time
  // the body runs. Passing another keychain here is how a test puts a failing one under the
  // commands.
  explicit Commands(std::shared_ptr<platform::Keychain> k = platform::memory_keychain()) : keychain(std::move(k)) {
    caller = std::make_unique<CommandHarness>(account_commands(keychain), std::make_shared<BareContext>());
  }
  Result<ordered_json> call(std::string_view name, const ordered_json& args = ordered_json::object()) {
    return caller->call(name, args);
  }
};

// The record a missing or unreadable profile is answered with: three empty strings and false.
const ordered_json kDefaultProfile =
    ordered_json::parse(R"({"display_name":"","email":"","auth_endpoint":"","signed_in":false})");

// Reading a profile succeeds in every case here, even for a file that cannot be parsed; the
// fallback is the default record and not an error. Answers are compared as compact text, so the
// order of the fields and the absence of extra keys count too.
TEST(GetUserProfile, ReadsWhatTheConfigurationHoldsOrTheDefault) {
  struct Case {
    const char* config;  // nullptr: no file
    const char* answer;
  };
  // A record may be an object or an array of exactly four values in the order name, e-mail,
  // endpoint, signed_in; a fifth value gives the default record. Unknown keys such as "other" are
  // dropped, missing ones take their defaults, and blanks in " Ann " are kept.
  const Case cases[] = {
      {nullptr, R"({"display_name":"","email":"","auth_endpoint":"","signed_in":false})"},
      {R"({"user_profile":"someone"})", R"({"display_name":"","email":"","auth_endpoint":"","signed_in":false})"},
      {R"({"user_profile":42})", R"({"display_name":"","email":"","auth_endpoint":"","signed_in":false})"},
      {R"({"user_profile":null})", R"({"display_name":"","email":"","auth_endpoint":"","signed_in":false})"},
      {R"({"user_profile":{"email":"a@b.example"}})",
       R"({"display_name":"","email":"a@b.example","auth_endpoint":"","signed_in":false})"},
      // One field of the wrong type makes the whole record unreadable, e-mail address included.
      {R"({"user_profile":{"email":"a@b.example","signed_in":"yes"}})",
       R"({"display_name":"","email":"","auth_endpoint":"","signed_in":false})"},
      {R"({"user_profile":["Ann","ann@x.example","https://auth.example",true]})",
       R"({"display_name":"Ann","email":"ann@x.example","auth_endpoint":"https://auth.example","signed_in":true})"},
      {R"({"user_profile":["Ann","ann@x.example","https://auth.example",true,"fifth"]})",
       R"({"display_name":"","email":"","auth_endpoint":"","signed_in":false})"},
      {R"({"user_profile":{"display_name":" Ann ","other":1,"signed_in":true}})",
       R"({"display_name":" Ann ","email":"","auth_endpoint":"","signed_in":true})"},
      // A configuration that is not JSON still answers a profile.
      {"{not json", R"({"display_name":"","email":"","auth_endpoint":"","signed_in":false})"},
  };
  for (const auto& c : cases) {
    // Clears what the previous case wrote, so that the nullptr case finds no file. Removing a file
    // that does not exist is not an error.
    std::filesystem::remove(config_path());
    if (c.config != nullptr) write_config(c.config);
    Commands commands;
    auto answer = commands.call("get_user_profile");
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(dump_compact(*answer), c.answer) << (c.config ? c.config : "no file");
  }
}

// The record given has only an e-mail address and the file has no profile yet, so this covers both
// filling in the missing fields and adding a key beside those of other features.
TEST(SaveUserProfile, StoresTheRecordWithDefaultsAndKeepsEveryOtherKey) {
  write_config(R"({"theme":"dark","active_project":"/p","default_model":"m:1"})");
  Commands commands;
  auto saved = commands.call("save_user_profile", {{"profile", {{"email", "only@mail.example"}}}});
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ(dump_compact(*saved), R"({"display_name":"","email":"only@mail.example","auth_endpoint":"","signed_in":false})");

  auto file = json::parse(tolm::test::read_all(config_path()));
  EXPECT_EQ(file["theme"], "dark");
  EXPECT_EQ(file["active_project"], "/p");
  EXPECT_EQ(file["default_model"], "m:1");
  // Inside the file the record's keys stand in ascending order.
  const std::string text = tolm::test::read_all(config_path());
  // Searches for the key with its quotes around it, so that only a whole key matches, and gives
  // the position of its first occurrence.
  auto at = [&](const char* key) { return text.find(std::string("\"") + key + "\""); };
  EXPECT_LT(at("auth_endpoint"), at("display_name"));
  EXPECT_LT(at("display_name"), at("email"));
  EXPECT_LT(at("email"), at("signed_in"));

  // The answer to a save must be the record as a later read finds it, not an echo of the
  // arguments.
  auto read_back = commands.call("get_user_profile");
  ASSERT_TRUE(read_back.has_value());
  EXPECT_EQ(*read_back, *saved);
}

// Saving replaces the record and does not merge into it: the old address and the true flag must
// both be gone.
TEST(SaveUserProfile, EmptyObjectStoresTheDefaultProfile) {
  write_config(R"({"user_profile":{"email":"old@x.example","signed_in":true}})");
  Commands commands;
  auto saved = commands.call("save_user_profile", {{"profile", ordered_json::object()}});
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ(*saved, kDefaultProfile);
  // Goes past the commands to the file, so a save that only answered correctly would not pass.
  EXPECT_EQ(profile_to_json(read_profile()), kDefaultProfile);
}

TEST(SaveUserProfile, RefusesBadRecordsAndLeavesTheFileAsItWas) {
  // Compared byte for byte after each refusal, so even a rewrite that kept the meaning but changed
  // the layout would be noticed.
  const std::string before = R"({"user_profile":{"email":"kept@x.example"}})";
  struct Case {
    const char* args;
    const char* error;
  };
  const Case cases[] = {
      {R"({"profile":{"signed_in":"yes"}})",
       "invalid args `profile` for command `save_user_profile`: invalid type: string \"yes\", expected a boolean"},
      {R"({"profile":{"email":5}})",
       "invalid args `profile` for command `save_user_profile`: invalid type: integer `5`, expected a string"},
      {R"({"profile":{"email":"a","email":"b"}})",
       "invalid args `profile` for command `save_user_profile`: duplicate field `email`"},
      {R"({"profile":["a","b","c",true,"e"]})",
       "invalid args `profile` for command `save_user_profile`: invalid length 5, expected"},
  };
  for (const auto& c : cases) {
    write_config(before);
    // Goes to the dispatcher directly because the arguments must be raw text: a parsed object
    // would already have lost one of the two email fields in the duplicate case. The last argument
    // runs each task at once on this thread, so the answer is there as soon as dispatch returns.
    Dispatcher dispatcher(tolm::test::registry_of(account_commands(platform::memory_keychain())),
                          std::make_shared<BareContext>(), [](std::function<void()> t) { t(); });
    std::optional<Result<ordered_json>> answer;
    auto take = [&](Result<ordered_json> a) { answer = std::move(a); };
    // dispatch returns true even though the arguments are bad; the refusal arrives through the
    // reply.
    ASSERT_TRUE(dispatcher.dispatch("save_user_profile", c.args, value_reply(take)));
    ASSERT_TRUE(answer.has_value());
    ASSERT_FALSE(answer->has_value()) << c.args;
    // Only the start is compared, since the text for the wrong length goes on after "expected".
    EXPECT_TRUE(answer->error().starts_with(c.error)) << answer->error();
    EXPECT_EQ(tolm::test::read_all(config_path()), before);
  }
}

// Reading falls back to the default for a broken file, but saving must fail: writing a new file
// over it would lose whatever the user had in it.
TEST(SaveUserProfile, UnreadableConfigurationFailsWithTheLoadersTextAndIsKept) {
  write_config("{broken");
  Commands commands;
  auto saved = commands.call("save_user_profile", {{"profile", {{"email", "a@b.example"}}}});
  ASSERT_FALSE(saved.has_value());
  // The expected text is taken from the loader at run time, so this test does not depend on the
  // wording of the parser.
  auto loader = load_config();
  ASSERT_FALSE(loader.has_value());
  EXPECT_EQ(saved.error(), loader.error());
  EXPECT_EQ(tolm::test::read_all(config_path()), "{broken");
}

// An account without an entry reads as null, and deleting it succeeds however often it is
// repeated. Saving over an entry replaces it, so "two" is what remains.
TEST(Credentials, StoreReplaceReadAndDelete) {
  Commands commands;
  EXPECT_EQ(commands.call("get_credential", {{"account", "never"}}).value(), nullptr);
  EXPECT_EQ(commands.call("delete_credential", {{"account", "never"}}).value(), nullptr);
  EXPECT_EQ(commands.call("delete_credential", {{"account", "never"}}).value(), nullptr);

  EXPECT_EQ(commands.call("save_credential", {{"account", "password:a@b.example"}, {"password", "one"}}).value(), nullptr);
  EXPECT_EQ(commands.call("save_credential", {{"account", "password:a@b.example"}, {"password", "two"}}).value(), nullptr);
  EXPECT_EQ(commands.call("get_credential", {{"account", "password:a@b.example"}}).value(), "two");
  // The entries live under the application identifier.
  EXPECT_EQ(commands.keychain->get_password("dev.tolm.desktop", "password:a@b.example").value(), "two");

  EXPECT_EQ(commands.call("delete_credential", {{"account", "password:a@b.example"}}).value(), nullptr);
  EXPECT_EQ(commands.call("get_credential", {{"account", "password:a@b.example"}}).value(), nullptr);
}

TEST(Credentials, FailuresCarryTheStepsLabel) {
  struct Case {
    const char* command;
    ordered_json args;
    std::string error;
  };
  const std::string keyring_text = "Platform secure storage failure: the daemon said no";
  // The empty account gets the plain "keychain: " label and a text of its own although this
  // keychain fails every operation with keyring_text, so that check comes ahead of the operation.
  // With a real account name the label tells which step failed: get, set or delete.
  const Case cases[] = {
      {"get_credential", {{"account", ""}}, "keychain: Attribute user is invalid: cannot be empty"},
      {"save_credential", {{"account", ""}, {"password", "p"}}, "keychain: Attribute user is invalid: cannot be empty"},
      {"delete_credential", {{"account", ""}}, "keychain: Attribute user is invalid: cannot be empty"},
      {"get_credential", {{"account", "a"}}, "keychain get: " + keyring_text},
      {"save_credential", {{"account", "a"}, {"password", "p"}}, "keychain set: " + keyring_text},
      {"delete_credential", {{"account", "a"}}, "keychain delete: " + keyring_text},
  };
  for (const auto& c : cases) {
    Commands commands(std::make_shared<FailingKeychain>(keyring_text));
    auto answer = commands.call(c.command, c.args);
    ASSERT_FALSE(answer.has_value()) << c.command;
    EXPECT_EQ(answer.error(), c.error);
  }
}

}  // namespace
