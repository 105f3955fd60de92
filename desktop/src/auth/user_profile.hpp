#pragma once
// The account profile kept in the configuration under "user_profile". Read anew at every use.
#include <string>

#include "tolm/base/json.hpp"
#include "tolm/base/result.hpp"

namespace tolm::desktop {

struct UserProfile {
  std::string display_name;
  std::string email;
  std::string auth_endpoint;  // the account service the last sign-in or sign-up used; empty: local
  bool signed_in = false;
  bool operator==(const UserProfile&) const = default;
};

// All four keys, in declaration order.
ordered_json profile_to_json(const UserProfile& profile);

// The object or array form; missing fields take their defaults, other keys are ignored. Failure:
// the reader's reason (a field of the wrong type, more than four values).
Result<UserProfile> profile_from_json(const json& value);

// The stored profile; the default one when the configuration cannot be loaded or the value cannot
// be read. Never fails.
UserProfile read_profile();

// Stores the profile under "user_profile", every other key kept as loaded. Failure: the
// configuration loader's or writer's own text; nothing is written when loading fails.
Status write_profile(const UserProfile& profile);

}  // namespace tolm::desktop
