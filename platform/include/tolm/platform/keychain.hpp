#pragma once
// Password items of the user's keyring, each named by a service and an account. The texts of the
// failures are the keyring's own; a missing item is not a failure.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tolm/base/result.hpp"

namespace tolm::platform {

class Keychain {
 public:
  virtual ~Keychain() = default;

  // The stored password, or nullopt when there is no such item. A stored value that is not UTF-8
  // fails with "Data is not UTF-8 encoded".
  virtual Result<std::optional<std::string>> get_password(std::string_view service, std::string_view account) = 0;

  // Creates the item or replaces its password.
  virtual Result<void> set_password(std::string_view service, std::string_view account, std::string_view password) = 0;

  // True when an item was removed, false when there was none.
  virtual Result<bool> delete_password(std::string_view service, std::string_view account) = 0;
};

// The keyring of the user's session: the Secret Service (gnome-keyring, KWallet) on its default
// collection. Failure texts begin "Couldn't access platform secure storage: " when the service
// cannot be reached or its collection is locked, else "Platform secure storage failure: ".
std::shared_ptr<Keychain> system_keychain();

}  // namespace tolm::platform
