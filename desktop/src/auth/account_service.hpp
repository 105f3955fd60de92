#pragma once
// Sign-in, sign-up and sign-out against the account service (HTTP with JSON bodies). The session
// token of a reply goes to the keychain, the remembered password too when asked, and the stored
// profile is marked signed in. A password never appears in an answer, an error text or a log.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "auth/user_profile.hpp"
#include "tolm/base/json.hpp"
#include "tolm/base/result.hpp"
#include "tolm/platform/keychain.hpp"

namespace tolm::desktop {

struct SignInInput {
  std::string email;
  std::string password;
  bool remember = false;
  std::optional<std::string> endpoint;
};

struct SignUpInput {
  std::string email;
  std::string password;
  std::string first_name;
  std::string last_name;
  bool remember = false;
  std::optional<std::string> endpoint;
};

struct SignInOutput {
  UserProfile profile;
  std::optional<std::string> token_preview;
  std::string note;
};

// From the records the command readers answer (fields already checked).
SignInInput sign_in_input_from_json(const ordered_json& record);
SignUpInput sign_up_input_from_json(const ordered_json& record);
ordered_json sign_in_output_to_json(const SignInOutput& output);

// The address built into this program (a build setting); it points nowhere real until an account
// service exists for Tolm.
std::string_view built_in_auth_endpoint();

struct AccountServiceOptions {
  std::shared_ptr<platform::Keychain> keychain;
  std::string built_in_endpoint = std::string(built_in_auth_endpoint());
  std::chrono::milliseconds sign_in_timeout{15000};
  std::chrono::milliseconds sign_up_timeout{20000};
};

// The base address: the call's endpoint (trimmed, when not blank), else the profile's, else
// TOLM_AUTH_ENDPOINT (set, UTF-8, not empty), else the built-in one. Trailing "/" are kept here.
std::string resolve_auth_base(const std::optional<std::string>& endpoint, const UserProfile& profile,
                              std::string_view built_in);

// The token's first eight bytes, cut back to a character boundary, followed by "…".
std::string token_preview(std::string_view token);

Result<SignInOutput> sign_in(const SignInInput& input, const AccountServiceOptions& options);
Result<SignInOutput> sign_up(const SignUpInput& input, const AccountServiceOptions& options);
// Removes the session token and marks the stored profile signed out.
Result<UserProfile> sign_out(const AccountServiceOptions& options);

}  // namespace tolm::desktop
