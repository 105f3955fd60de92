#include "auth/credentials.hpp"

namespace tolm::desktop {

std::string remembered_password_account(std::string_view email) { return "password:" + std::string(email); }

Result<KeychainEntry> KeychainEntry::open(std::shared_ptr<platform::Keychain> keychain, std::string_view account,
                                          std::string_view service) {
  if (service.empty()) return fail("Attribute service is invalid: cannot be empty");
  if (account.empty()) return fail("Attribute user is invalid: cannot be empty");
  return KeychainEntry(std::move(keychain), std::string(service), std::string(account));
}

Result<std::optional<std::string>> KeychainEntry::password() const {
  return keychain_->get_password(service_, account_);
}

Status KeychainEntry::set_password(std::string_view password) const {
  TOLM_TRY(keychain_->set_password(service_, account_, password));
  return {};
}

Status KeychainEntry::remove() const {
  TOLM_TRY(keychain_->delete_password(service_, account_));
  return {};
}

Result<std::optional<std::string>> get_credential(std::shared_ptr<platform::Keychain> keychain, std::string_view account) {
  auto entry = KeychainEntry::open(std::move(keychain), account);
  if (!entry) return fail("keychain: " + entry.error());
  auto password = entry->password();
  if (!password) return fail("keychain get: " + password.error());
  return *password;
}

Status save_credential(std::shared_ptr<platform::Keychain> keychain, std::string_view account, std::string_view password) {
  auto entry = KeychainEntry::open(std::move(keychain), account);
  if (!entry) return fail("keychain: " + entry.error());
  if (auto stored = entry->set_password(password); !stored) return fail("keychain set: " + stored.error());
  return {};
}

Status delete_credential(std::shared_ptr<platform::Keychain> keychain, std::string_view account) {
  auto entry = KeychainEntry::open(std::move(keychain), account);
  if (!entry) return fail("keychain: " + entry.error());
  if (auto removed = entry->remove(); !removed) return fail("keychain delete: " + removed.error());
  return {};
}

}  // namespace tolm::desktop
