#include <map>
#include <mutex>
#include <utility>

#include "memory_keychain.hpp"

namespace tolm::platform {

namespace {

class MemoryKeychain final : public Keychain {
 public:
  Result<std::optional<std::string>> get_password(std::string_view service, std::string_view account) override {
    std::lock_guard lock(mutex_);
    auto it = items_.find(key(service, account));
    if (it == items_.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  Result<void> set_password(std::string_view service, std::string_view account, std::string_view password) override {
    std::lock_guard lock(mutex_);
    items_[key(service, account)] = std::string(password);
    return {};
  }
  Result<bool> delete_password(std::string_view service, std::string_view account) override {
    std::lock_guard lock(mutex_);
    return items_.erase(key(service, account)) > 0;
  }

 private:
  static std::pair<std::string, std::string> key(std::string_view service, std::string_view account) {
    return {std::string(service), std::string(account)};
  }
  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> items_;
};

}  // namespace

std::shared_ptr<Keychain> memory_keychain() { return std::make_shared<MemoryKeychain>(); }

}  // namespace tolm::platform
