// Signing in to, up with and out of the account service.
#include "auth/account_service.hpp"
#include "commands/command_topics.hpp"

namespace tolm::desktop {

namespace {

using enum CommandMode;
using enum FieldKind;
using enum Presence;

}  // namespace

CommandTable sign_in_commands(std::shared_ptr<platform::Keychain> keychain) {
  AccountServiceOptions options{.keychain = std::move(keychain)};
  return {
      {"sign_in", peer,
       {record_arg("input", {{"email", text}, {"password", text}, {"remember", boolean}, {"endpoint", text, nullable}})},
       [options](const CommandArgs& args, CommandContext&) -> Result<ordered_json> {
         return sign_in_output_to_json(TOLM_TRY(sign_in(sign_in_input_from_json(args.record("input")), options)));
       }},
      {"sign_up", peer,
       {record_arg("input", {{"email", text},
                             {"password", text},
                             {"first_name", text},
                             {"last_name", text},
                             {"remember", boolean},
                             {"endpoint", text, nullable}})},
       [options](const CommandArgs& args, CommandContext&) -> Result<ordered_json> {
         return sign_in_output_to_json(TOLM_TRY(sign_up(sign_up_input_from_json(args.record("input")), options)));
       }},
      {"sign_out", peer, {},
       [options](const CommandArgs&, CommandContext&) -> Result<ordered_json> {
         return profile_to_json(TOLM_TRY(sign_out(options)));
       }},
  };
}

}  // namespace tolm::desktop
