// The user's profile in the configuration and the credentials in the keychain.
#include "auth/credentials.hpp"
#include "auth/user_profile.hpp"
#include "commands/command_topics.hpp"

namespace tolm::desktop {

namespace {

using enum CommandMode;
using enum FieldKind;
using enum Presence;

Result<ordered_json> get_user_profile(const CommandArgs&, CommandContext&) { return profile_to_json(read_profile()); }

Result<ordered_json> save_user_profile(const CommandArgs& args, CommandContext&) {
  auto profile = profile_from_json(json(args.record("profile")));
  if (!profile) return fail(profile.error());
  if (auto written = write_profile(*profile); !written) return fail(written.error());
  return profile_to_json(*profile);
}

}  // namespace

CommandTable account_commands(std::shared_ptr<platform::Keychain> keychain) {
  return {
      {"get_user_profile", quick, {}, get_user_profile},
      {"save_user_profile", quick,
       {record_arg("profile", {{"display_name", text, defaulted, ""},
                               {"email", text, defaulted, ""},
                               {"auth_endpoint", text, defaulted, ""},
                               {"signed_in", boolean, defaulted, false}})},
       save_user_profile},
      {"get_credential", peer, {text_arg("account")},
       [keychain](const CommandArgs& args, CommandContext&) -> Result<ordered_json> {
         auto password = get_credential(keychain, args.text("account"));
         if (!password) return fail(password.error());
         return *password ? ordered_json(**password) : ordered_json(nullptr);
       }},
      {"save_credential", peer, {text_arg("account"), text_arg("password")},
       [keychain](const CommandArgs& args, CommandContext&) -> Result<ordered_json> {
         if (auto saved = save_credential(keychain, args.text("account"), args.text("password")); !saved) {
           return fail(saved.error());
         }
         return nullptr;
       }},
      {"delete_credential", peer, {text_arg("account")},
       [keychain](const CommandArgs& args, CommandContext&) -> Result<ordered_json> {
         if (auto removed = delete_credential(keychain, args.text("account")); !removed) return fail(removed.error());
         return nullptr;
       }},
  };
}

}  // namespace tolm::desktop
