#include <libsecret/secret.h>

#include <expected>
#include <functional>
#include <string>

#include "base/service_config.hpp"
#include "platform/vault.hpp"

namespace talvo {

namespace {

// Items are found by the two attributes alone, so other tools (secret-tool) can read them.
const SecretSchema kSchema = {
    "app.talvo.desktop.Credential",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"username", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr};

const std::string kService(kAppIdentifier);

// Whether the failure means that no Secret Service could be reached at all.
bool is_unreachable(const GError* error) {
  if (error->domain == G_IO_ERROR) return true;
  if (error->domain != G_DBUS_ERROR) return false;
  switch (error->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_DISCONNECTED:
    case G_DBUS_ERROR_TIMEOUT:
    case G_DBUS_ERROR_TIMED_OUT:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
      return true;
    default:
      return false;
  }
}

AppError take_failure(GError* error) {
  const std::string text = error->message ? error->message : "unknown error";
  const bool unreachable = is_unreachable(error);
  g_error_free(error);
  return unreachable ? vault_unreachable(text) : vault_store_failure(text);
}

constexpr const char* kNoSessionName = "org.freedesktop.Secret.Error.NoSession";

// The form in which the service's "no such session" answer reaches us. libsecret drops the
// remote error's name from the message, so the name is registered with a domain of its own
// before the first call; whoever registered it first, this is what the answer turns into.
const GError& unknown_session() {
  static const GError* const known = [] {
    g_dbus_error_register_error(g_quark_from_static_string("talvo-secret-service-error"), 1, kNoSessionName);
    return g_dbus_error_new_for_dbus_error(kNoSessionName, "");
  }();
  return *known;
}

// Whether the service answered that the session this process opened with it is unknown: the
// daemon was replaced, and the new one never saw the session that encrypts what is sent.
bool is_unknown_session(const GError* error) {
  return error->domain == unknown_session().domain && error->code == unknown_session().code;
}

// Whether the call failed because the daemon behind this process's service is gone. The shared
// service keeps the bus name of the daemon it first met, and the session it opened there, so once
// the keyring restarts every call would go to a name that nobody owns any more, or carry a
// session that the new daemon does not know.
bool is_lost_connection(const GError* error) {
  if (is_unknown_session(error)) return true;
  if (error->domain == G_IO_ERROR) return error->code == G_IO_ERROR_CLOSED || error->code == G_IO_ERROR_BROKEN_PIPE;
  if (error->domain != G_DBUS_ERROR) return false;
  switch (error->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_REPLY:
    case G_DBUS_ERROR_DISCONNECTED:
      return true;
    default:
      return false;
  }
}

// One call of the service: its answer, or the failure it gave (owned).
template <typename T>
using Attempt = std::expected<T, GError*>;

// Runs a call; when the daemon it spoke to is gone, drops the shared service so that the call
// meets whichever daemon owns the name now, and runs it once more.
template <typename T>
Result<T> with_reconnect(const std::function<Attempt<T>()>& call) {
  (void)unknown_session();  // registered before any answer arrives
  auto answer = call();
  if (!answer && is_lost_connection(answer.error())) {
    g_error_free(answer.error());
    secret_service_disconnect();
    answer = call();
  }
  if (!answer) return std::unexpected(take_failure(answer.error()));
  return std::move(*answer);
}

// Whether an entry of this name exists, locked or not; searching unlocks nothing.
Result<bool> has_entry(const std::string& name) {
  return with_reconnect<bool>([&]() -> Attempt<bool> {
    GError* error = nullptr;
    GList* items = secret_password_search_sync(&kSchema, SECRET_SEARCH_NONE, nullptr, &error, "service",
                                               kService.c_str(), "username", name.c_str(), nullptr);
    const bool found = items != nullptr;
    g_list_free_full(items, g_object_unref);
    if (error) return std::unexpected(error);
    return found;
  });
}

class SecretServiceVault final : public VaultStore {
 public:
  Result<std::optional<std::string>> get(std::string_view entry) override {
    const std::string name(entry);
    auto looked_up = with_reconnect<std::optional<std::string>>([&]() -> Attempt<std::optional<std::string>> {
      GError* error = nullptr;
      SecretValue* value = secret_password_lookup_binary_sync(&kSchema, nullptr, &error, "service", kService.c_str(),
                                                              "username", name.c_str(), nullptr);
      if (error) {
        if (value) secret_value_unref(value);
        return std::unexpected(error);
      }
      if (!value) return std::optional<std::string>{};
      gsize length = 0;
      const gchar* bytes = secret_value_get(value, &length);
      std::string text(bytes ? bytes : "", bytes ? length : 0);
      secret_value_unref(value);
      return std::optional<std::string>(std::move(text));
    });
    if (!looked_up) return std::unexpected(looked_up.error());
    if (!*looked_up) {
      // A locked keyring answers a lookup with nothing, as if there were no entry; one that
      // is there but locked must fail the read, or a locked keyring would read as signed out.
      auto locked = has_entry(name);
      if (!locked) return std::unexpected(locked.error());
      if (*locked) return std::unexpected(vault_store_failure("Cannot get secret of a locked object"));
      return std::optional<std::string>{};
    }
    if (!g_utf8_validate_len((*looked_up)->data(), (*looked_up)->size(), nullptr)) {
      return std::unexpected(AppError(KeychainFailure{"Data is not UTF-8 encoded"}));
    }
    return looked_up;
  }

  Result<void> set(std::string_view entry, std::string_view value) override {
    const std::string name(entry);
    const std::string label = name + "." + kService;
    auto stored = with_reconnect<bool>([&]() -> Attempt<bool> {
      SecretValue* secret = secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain");
      GError* error = nullptr;
      const gboolean done =
          secret_password_store_binary_sync(&kSchema, SECRET_COLLECTION_DEFAULT, label.c_str(), secret, nullptr, &error,
                                            "service", kService.c_str(), "username", name.c_str(), nullptr);
      secret_value_unref(secret);
      if (error) return std::unexpected(error);
      return done != FALSE;
    });
    if (!stored) return std::unexpected(stored.error());
    if (!*stored) return std::unexpected(vault_store_failure("the item was not stored"));
    return {};
  }

  Result<void> remove(std::string_view entry) override {
    const std::string name(entry);
    auto removed = with_reconnect<bool>([&]() -> Attempt<bool> {
      GError* error = nullptr;
      secret_password_clear_sync(&kSchema, nullptr, &error, "service", kService.c_str(), "username", name.c_str(),
                                 nullptr);
      if (error) return std::unexpected(error);
      return true;
    });
    if (!removed) return std::unexpected(removed.error());
    return {};
  }
};

}  // namespace

VaultStore& system_vault() {
  static SecretServiceVault vault;
  return vault;
}

}  // namespace talvo
