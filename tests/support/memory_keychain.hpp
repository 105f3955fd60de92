#pragma once
// A keychain held in memory only, for tests of the keychain's callers.
#include <memory>

#include "tolm/platform/keychain.hpp"

namespace tolm::platform {

std::shared_ptr<Keychain> memory_keychain();

}  // namespace tolm::platform
