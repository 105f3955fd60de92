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
  const UserProfile profile = TOLM_TRY(profile_from_json(json(args.record("profile"))));
  TOLM_TRY(write_profile(profile));
  return profile_to_json(profile);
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
         const auto password = TOLM_TRY(get_credential(keychain, args.text("account")));
         return password ? ordered_json(*password) : ordered_json(nullptr);
       }},
      {"save_credential", peer, {text_arg("account"), text_arg("password")},
       [keychain](const CommandArgs& args, CommandContext&) -> Result<ordered_json> {
         TOLM_TRY(save_credential(keychain, args.text("account"), args.text("password")));
         return nullptr;
       }},
      {"delete_credential", peer, {text_arg("account")},
       [keychain](const CommandArgs& args, CommandContext&) -> Result<ordered_json> {
         TOLM_TRY(delete_credential(keychain, args.text("account")));
         return nullptr;
       }},
  };
}

}  // namespace tolm::desktop
