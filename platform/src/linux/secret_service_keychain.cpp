// The keychain on the Secret Service (libsecret): generic password items of the default collection,
// found by the attributes "service" and "account".
#include <libsecret/secret.h>

#include <string>

#include "tolm/platform/keychain.hpp"

namespace tolm::platform {

namespace {

const SecretSchema* password_schema() {
  // The generic schema name with name matching off: items stored by other tools under the same two
  // attributes are found as well.
  static const SecretSchema schema = {
      "org.freedesktop.Secret.Generic",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// Whether the failure means the store could not be reached or opened at all (no session bus, no
// Secret Service, a locked or missing collection), as opposed to a failing operation.
bool is_access_failure(const GError* error) {
  if (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR || error->domain == G_SPAWN_ERROR) return true;
  return error->domain == SECRET_ERROR &&
         (error->code == SECRET_ERROR_IS_LOCKED || error->code == SECRET_ERROR_NO_SUCH_OBJECT);
}

std::unexpected<std::string> take_failure(GError* error) {
  std::string text = is_access_failure(error) ? "Couldn't access platform secure storage: "
                                              : "Platform secure storage failure: ";
  text += error->message != nullptr ? error->message : "unknown error";
  g_error_free(error);
  return fail(std::move(text));
}

// The attributes travel as C strings: a NUL inside a name would silently name another item.
Result<void> check_names(std::string_view service, std::string_view account) {
  if (service.find('\0') != std::string_view::npos) {
    return fail("Attribute service is invalid: contains a NUL character");
  }
  if (account.find('\0') != std::string_view::npos) {
    return fail("Attribute user is invalid: contains a NUL character");
  }
  return {};
}

class SecretServiceKeychain final : public Keychain {
 public:
  Result<std::optional<std::string>> get_password(std::string_view service, std::string_view account) override {
    TOLM_TRY(check_names(service, account));
    const std::string s(service), a(account);
    GError* error = nullptr;
    SecretValue* value = secret_password_lookup_binary_sync(password_schema(), nullptr, &error, "service", s.c_str(),
                                                            "account", a.c_str(), nullptr);
    if (error != nullptr) return take_failure(error);
    if (value == nullptr) return std::optional<std::string>();
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    std::string password(bytes != nullptr ? bytes : "", length);
    secret_value_unref(value);
    if (!g_utf8_validate(password.data(), static_cast<gssize>(password.size()), nullptr)) {
      return fail("Data is not UTF-8 encoded");
    }
    return std::optional<std::string>(std::move(password));
  }

  Result<void> set_password(std::string_view service, std::string_view account,
                            std::string_view password) override {
    TOLM_TRY(check_names(service, account));
    // gnome-keyring accepts such a secret and then finds no item: refuse it rather than lose it.
    if (password.find('\0') != std::string_view::npos) {
      return fail("Platform secure storage failure: a password cannot hold a NUL character");
    }
    const std::string s(service), a(account);
    const std::string label = s + ": " + a;
    SecretValue* value = secret_value_new(password.data(), static_cast<gssize>(password.size()), "text/plain");
    GError* error = nullptr;
    gboolean stored = secret_password_store_binary_sync(password_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                        value, nullptr, &error, "service", s.c_str(), "account",
                                                        a.c_str(), nullptr);
    secret_value_unref(value);
    if (error != nullptr) return take_failure(error);
    if (!stored) return fail("Platform secure storage failure: the item was not stored");
    return {};
  }

  Result<bool> delete_password(std::string_view service, std::string_view account) override {
    TOLM_TRY(check_names(service, account));
    const std::string s(service), a(account);
    GError* error = nullptr;
    gboolean removed =
        secret_password_clear_sync(password_schema(), nullptr, &error, "service", s.c_str(), "account", a.c_str(), nullptr);
    if (error != nullptr) return take_failure(error);
    return removed != FALSE;
  }
};

}  // namespace

std::shared_ptr<Keychain> system_keychain() { return std::make_shared<SecretServiceKeychain>(); }

}  // namespace tolm::platform
