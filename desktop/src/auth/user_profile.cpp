#include "auth/user_profile.hpp"

#include "bridge/record_reader.hpp"
#include "tolm/config/config.hpp"

namespace tolm::desktop {

namespace {

const RecordReader& profile_reader() {
  using enum FieldKind;
  using enum Presence;
  static const RecordReader reader = record_reader({{"display_name", text, defaulted, ""},
                                                    {"email", text, defaulted, ""},
                                                    {"auth_endpoint", text, defaulted, ""},
                                                    {"signed_in", boolean, defaulted, false}});
  return reader;
}

}  // namespace

ordered_json profile_to_json(const UserProfile& profile) {
  ordered_json out = ordered_json::object();
  out["display_name"] = profile.display_name;
  out["email"] = profile.email;
  out["auth_endpoint"] = profile.auth_endpoint;
  out["signed_in"] = profile.signed_in;
  return out;
}

Result<UserProfile> profile_from_json(const json& value) {
  auto record = TOLM_TRY(profile_reader()(value));
  return UserProfile{
      .display_name = record["display_name"].get<std::string>(),
      .email = record["email"].get<std::string>(),
      .auth_endpoint = record["auth_endpoint"].get<std::string>(),
      .signed_in = record["signed_in"].get<bool>(),
  };
}

UserProfile read_profile() {
  auto config = load_config();
  if (!config) return {};
  auto it = config->extra.find("user_profile");
  if (it == config->extra.end()) return {};
  return profile_from_json(*it).value_or(UserProfile{});
}

Status write_profile(const UserProfile& profile) {
  TOLM_TRY(update_config([&](AppConfig& config) -> Status {
    config.extra["user_profile"] = json(profile_to_json(profile));
    return {};
  }));
  return {};
}

}  // namespace tolm::desktop
