#pragma once
// Keychain entries of the application: opened by account name under the application identifier.
// The texts of failures carry the step's label ("keychain: ", "keychain get: ", ...) before the
// keyring's own text; a missing entry is never a failure.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tolm/base/result.hpp"
#include "tolm/platform/keychain.hpp"

namespace tolm::desktop {

// The application identifier, which names every keychain entry of the program.
inline constexpr std::string_view kKeychainService = "dev.tolm.desktop";

// Entries written by the account commands.
inline constexpr std::string_view kSessionTokenAccount = "better-auth-session";
std::string remembered_password_account(std::string_view email);  // "password:" + email

// One entry; opening refuses an empty service or account name ("Attribute service is invalid:
// cannot be empty", "... user ...").
class KeychainEntry {
 public:
  static Result<KeychainEntry> open(std::shared_ptr<platform::Keychain> keychain, std::string_view account,
                                    std::string_view service = kKeychainService);

  Result<std::optional<std::string>> password() const;  // nullopt: no such entry
  Status set_password(std::string_view password) const;
  Status remove() const;  // success also when there was no entry

 private:
  KeychainEntry(std::shared_ptr<platform::Keychain> keychain, std::string service, std::string account)
      : keychain_(std::move(keychain)), service_(std::move(service)), account_(std::move(account)) {}
  std::shared_ptr<platform::Keychain> keychain_;
  std::string service_;
  std::string account_;
};

// The three credential commands' bodies. Failures: "keychain: " (opening) or "keychain get: ",
// "keychain set: ", "keychain delete: " followed by the keyring's text.
Result<std::optional<std::string>> get_credential(std::shared_ptr<platform::Keychain> keychain, std::string_view account);
Status save_credential(std::shared_ptr<platform::Keychain> keychain, std::string_view account, std::string_view password);
Status delete_credential(std::shared_ptr<platform::Keychain> keychain, std::string_view account);

}  // namespace tolm::desktop
