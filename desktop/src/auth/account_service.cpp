#include "auth/account_service.hpp"

#include <fmt/format.h>

#include <cstdlib>

#include "auth/credentials.hpp"
#include "tolm/common/http_client.hpp"
#include "tolm/common/http_reason.hpp"
#include "tolm/common/utf8.hpp"

#ifndef TOLM_AUTH_DEFAULT_ENDPOINT
#define TOLM_AUTH_DEFAULT_ENDPOINT "https://auth.tolm.invalid"
#endif

namespace tolm::desktop {

namespace {

std::optional<std::string> optional_text(const ordered_json& record, const char* key) {
  auto it = record.find(key);
  if (it == record.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string text_field(const ordered_json& record, const char* key) { return optional_text(record, key).value_or(""); }

bool bool_field(const ordered_json& record, const char* key) {
  auto it = record.find(key);
  return it != record.end() && it->is_boolean() && it->get<bool>();
}

std::string local_part(std::string_view email) { return std::string(email.substr(0, email.find('@'))); }

std::string without_trailing_slashes(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base);
}

// Every occurrence of the password (as sent and as JSON would escape it) becomes "[password]", so
// a reply that echoes it cannot carry it into an error text.
std::string without_password(std::string text, std::string_view password) {
  if (password.empty()) return text;
  std::string escaped = dump_compact(json(std::string(password)));
  escaped = escaped.substr(1, escaped.size() - 2);
  for (const std::string& needle : {std::string(password), escaped}) {
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at)) {
      text.replace(at, needle.size(), "[password]");
      at += 10;
    }
  }
  return text;
}

// A header value that is a token: visible ASCII, blanks and tabs only (empty included).
bool is_header_token(std::string_view value) {
  for (unsigned char c : value) {
    if (!(c == ' ' || c == '\t' || (c >= 0x21 && c <= 0x7e))) return false;
  }
  return true;
}

struct Reply {
  long status = 0;
  std::optional<std::string> header_token;
  std::string body;
};

// Sends one credential POST; no redirect is followed, so the password only ever goes to `url`.
Result<Reply> post_credentials(std::string_view label, const std::string& url, const ordered_json& body,
                               std::chrono::milliseconds timeout, std::string_view password) {
  HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers = {{"Content-Type", "application/json"}};
  request.body = dump_compact(body);
  request.timeout = timeout;
  request.follow_redirects = false;
  auto response = http_send(request);
  if (!response) return fail(fmt::format("{} request: {}", label, without_password(response.error().text, password)));
  Reply reply{.status = response->status, .body = std::move(response->body)};
  for (const auto& [name, value] : response->headers) {
    if (name == "set-auth-token") {
      if (is_header_token(value)) reply.header_token = value;
      break;
    }
  }
  if (reply.status < 200 || reply.status > 299) {
    return fail(fmt::format("{} failed ({}): {}", label, status_text(reply.status),
                            without_password(lossy_utf8(reply.body), password)));
  }
  return reply;
}

json parse_or_null(std::string_view body) { return parse_json(body).value_or(json(nullptr)); }

std::optional<std::string> body_token(const json& body) {
  if (!body.is_object()) return std::nullopt;
  auto it = body.find("token");
  if (it == body.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Stores the session token ("keychain: ", "token store: ").
Status store_session_token(const AccountServiceOptions& options, std::string_view token) {
  auto entry = KeychainEntry::open(options.keychain, kSessionTokenAccount);
  if (!entry) return fail("keychain: " + entry.error());
  if (auto stored = entry->set_password(token); !stored) return fail("token store: " + stored.error());
  return {};
}

// Keeps the password when the user asked to be remembered ("keychain: ", "password store: ").
Status remember_password(const AccountServiceOptions& options, std::string_view email, std::string_view password) {
  auto entry = KeychainEntry::open(options.keychain, remembered_password_account(email));
  if (!entry) return fail("keychain: " + entry.error());
  if (auto stored = entry->set_password(password); !stored) return fail("password store: " + stored.error());
  return {};
}

}  // namespace

SignInInput sign_in_input_from_json(const ordered_json& record) {
  return SignInInput{.email = text_field(record, "email"),
                     .password = text_field(record, "password"),
                     .remember = bool_field(record, "remember"),
                     .endpoint = optional_text(record, "endpoint")};
}

SignUpInput sign_up_input_from_json(const ordered_json& record) {
  return SignUpInput{.email = text_field(record, "email"),
                     .password = text_field(record, "password"),
                     .first_name = text_field(record, "first_name"),
                     .last_name = text_field(record, "last_name"),
                     .remember = bool_field(record, "remember"),
                     .endpoint = optional_text(record, "endpoint")};
}

ordered_json sign_in_output_to_json(const SignInOutput& output) {
  ordered_json out = ordered_json::object();
  out["profile"] = profile_to_json(output.profile);
  out["token_preview"] = output.token_preview ? ordered_json(*output.token_preview) : ordered_json(nullptr);
  out["note"] = output.note;
  return out;
}

std::string_view built_in_auth_endpoint() { return TOLM_AUTH_DEFAULT_ENDPOINT; }

std::string resolve_auth_base(const std::optional<std::string>& endpoint, const UserProfile& profile,
                              std::string_view built_in) {
  if (endpoint) {
    auto trimmed = trim(*endpoint);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  if (!profile.auth_endpoint.empty()) return profile.auth_endpoint;
  if (const char* env = std::getenv("TOLM_AUTH_ENDPOINT"); env != nullptr && *env != '\0' && is_valid_utf8(env)) {
    return env;
  }
  return std::string(built_in);
}

std::string token_preview(std::string_view token) {
  std::size_t cut = std::min<std::size_t>(token.size(), 8);
  // Back off to the start of a character when the eighth byte sits inside one.
  while (cut > 0 && cut < token.size() && (static_cast<unsigned char>(token[cut]) & 0xC0) == 0x80) --cut;
  return std::string(token.substr(0, cut)) + "\u2026";
}

Result<SignInOutput> sign_in(const SignInInput& input, const AccountServiceOptions& options) {
  UserProfile profile = read_profile();
  profile.email = input.email;
  if (profile.display_name.empty()) profile.display_name = local_part(input.email);
  profile.auth_endpoint = resolve_auth_base(input.endpoint, profile, options.built_in_endpoint);

  ordered_json body = ordered_json::object();
  body["email"] = input.email;
  body["password"] = input.password;
  body["rememberMe"] = input.remember;
  const std::string url = without_trailing_slashes(profile.auth_endpoint) + "/api/auth/sign-in/email";
  auto reply = TOLM_TRY(post_credentials("sign-in", url, body, options.sign_in_timeout, input.password));
  const json document = parse_or_null(reply.body);
  if (document.is_object()) {
    auto user = document.find("user");
    if (user != document.end() && user->is_object()) {
      auto name = user->find("name");
      if (name != user->end() && name->is_string() && !name->get<std::string>().empty()) {
        profile.display_name = name->get<std::string>();
      }
    }
  }
  std::optional<std::string> token = reply.header_token ? reply.header_token : body_token(document);

  SignInOutput output;
  if (token) {
    output.token_preview = token_preview(*token);
    TOLM_TRY(store_session_token(options, *token));
    output.note = "Signed in.";
  } else {
    output.note = "Signed in (no token returned).";
  }
  profile.signed_in = true;
  if (input.remember) {
    TOLM_TRY(remember_password(options, input.email, input.password));
  }
  TOLM_TRY(write_profile(profile));
  output.profile = std::move(profile);
  return output;
}

Result<SignInOutput> sign_up(const SignUpInput& input, const AccountServiceOptions& options) {
  UserProfile profile = read_profile();
  const std::string full_name(trim(input.first_name + " " + input.last_name));
  profile.email = input.email;
  profile.display_name = full_name.empty() ? local_part(input.email) : full_name;
  profile.auth_endpoint = resolve_auth_base(input.endpoint, profile, options.built_in_endpoint);

  ordered_json body = ordered_json::object();
  body["email"] = input.email;
  body["firstName"] = input.first_name;
  body["lastName"] = input.last_name;
  body["name"] = full_name.empty() ? input.email : full_name;
  body["password"] = input.password;
  const std::string url = without_trailing_slashes(profile.auth_endpoint) + "/api/auth/sign-up/email";
  auto reply = TOLM_TRY(post_credentials("sign-up", url, body, options.sign_up_timeout, input.password));
  // Only the body's token counts here; a "set-auth-token" header is not looked at.
  std::optional<std::string> token = body_token(parse_or_null(reply.body));
  SignInOutput output;
  if (token) {
    output.token_preview = token_preview(*token);
    TOLM_TRY(store_session_token(options, *token));
  }
  profile.signed_in = true;
  if (input.remember) {
    TOLM_TRY(remember_password(options, input.email, input.password));
  }
  TOLM_TRY(write_profile(profile));
  output.profile = std::move(profile);
  output.note = "Account created.";
  return output;
}

Result<UserProfile> sign_out(const AccountServiceOptions& options) {
  if (auto entry = KeychainEntry::open(options.keychain, kSessionTokenAccount); entry) {
    if (auto removed = entry->remove(); !removed) return fail("token delete: " + removed.error());
  }
  UserProfile profile = read_profile();
  profile.signed_in = false;
  TOLM_TRY(write_profile(profile));
  return profile;
}

}  // namespace tolm::desktop
