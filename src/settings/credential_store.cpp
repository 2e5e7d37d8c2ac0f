#include "settings/credential_store.h"

#include <glib.h>
#include <libsecret/secret.h>

#include <cstddef>
#include <string_view>

namespace qb {
namespace {

constexpr const char* kService = "quillbox";

// Every secret is one item of the desktop's Secret Service, found by the
// service and the account alone.
const SecretSchema* credential_schema() {
  static const SecretSchema schema = {
      "org.quillbox.Credential",
      SECRET_SCHEMA_NONE,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {nullptr, SecretSchemaAttributeType(0)}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// The limits of the Windows credential store, kept on every platform so that
// a secret saved here could be kept there too.
constexpr std::size_t kMaxUserBytes = 513;
constexpr std::size_t kMaxTargetBytes = 32767;
constexpr std::size_t kMaxCommentBytes = 256;
constexpr std::size_t kMaxSecretUtf16Bytes = 2560;
constexpr std::string_view kComment = "Quillbox 2.1.4";

Error too_long(std::string_view attribute, std::size_t limit) {
  return fail("Attribute '" + std::string(attribute) + "' is longer than platform limit of " +
              std::to_string(limit) + " chars");
}

// The names an entry is addressed by: the account as the user name and
// "<account>.quillbox" as the target.
Status check_entry_names(const std::string& account) {
  std::string target = account + "." + kService;
  if (account.size() > kMaxUserBytes) return too_long("user", kMaxUserBytes);
  if (target.empty()) return fail("Attribute target is invalid: cannot be empty");
  if (target.size() > kMaxTargetBytes) return too_long("target", kMaxTargetBytes);
  if (kComment.size() > kMaxCommentBytes) return too_long("comment", kMaxCommentBytes);
  return {};
}

// The value's length in UTF-16 code units; a character outside the Basic
// Multilingual Plane takes two. The text is valid UTF-8.
std::size_t utf16_units(std::string_view value) {
  std::size_t units = 0;
  const char* end = value.data() + value.size();
  for (const char* p = value.data(); p < end; p = g_utf8_next_char(p)) units += g_utf8_get_char(p) > 0xFFFF ? 2 : 1;
  return units;
}

// UTF-8 validation that, unlike g_utf8_validate, accepts embedded NUL
// characters, which a secret may hold.
bool is_valid_utf8(std::string_view text) {
  while (!text.empty()) {
    std::size_t nul = text.find('\0');
    std::string_view segment = text.substr(0, nul);
    if (!g_utf8_validate(segment.data(), static_cast<gssize>(segment.size()), nullptr)) return false;
    if (nul == std::string_view::npos) break;
    text.remove_prefix(nul + 1);
  }
  return true;
}

// True when the failure means that no Secret Service could be reached at
// all: no session bus, or nobody owning the service's name on it.
bool is_unreachable(const GError* error) {
  if (error->domain == G_IO_ERROR) return true;
  if (error->domain != G_DBUS_ERROR) return false;
  switch (error->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_DISCONNECTED:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      return true;
    default:
      return false;
  }
}

Error storage_error(GError* error) {
  std::string prefix = is_unreachable(error) ? "The system keyring could not be reached: "
                                             : "Platform secure storage failure: ";
  Error result = fail(prefix + error->message);
  g_error_free(error);
  return result;
}

// Overwrites a copy of a secret before its memory goes back to the heap.
void wipe(std::string& text) {
  volatile char* bytes = text.data();
  for (std::size_t index = 0; index < text.size(); ++index) bytes[index] = 0;
  text.clear();
}

}  // namespace

Result<std::string> secret_get(const std::string& account) {
  QB_TRY_STATUS(check_entry_names(account));
  GError* error = nullptr;
  SecretValue* value = secret_password_lookup_binary_sync(credential_schema(), nullptr, &error, "service", kService,
                                                          "account", account.c_str(), nullptr);
  // An unreachable Secret Service is a failure, not an empty secret: a
  // saved connection would otherwise log in with no password.
  if (error != nullptr) return storage_error(error);
  if (value == nullptr) return std::string();
  gsize length = 0;
  const gchar* bytes = secret_value_get(value, &length);
  std::string text(bytes, length);
  secret_value_unref(value);  // libsecret keeps values in secure memory and clears it on release.
  if (!is_valid_utf8(text)) {
    wipe(text);
    return fail("Data is not UTF-8 encoded");
  }
  return text;
}

Status secret_set(const std::string& account, const std::string& value) {
  QB_TRY_STATUS(check_entry_names(account));
  if (value.empty()) {
    secret_delete(account);
    return {};
  }
  // A text that is not UTF-8 could not be read back, so it is refused here.
  if (!is_valid_utf8(value)) {
    return fail("Data is not UTF-8 encoded");
  }
  if (utf16_units(value) * 2 > kMaxSecretUtf16Bytes) return too_long("password encoded as UTF-16", kMaxSecretUtf16Bytes);

  std::string label = account + "." + kService;
  SecretValue* secret = secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain");
  GError* error = nullptr;
  gboolean stored = secret_password_store_binary_sync(credential_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                      secret, nullptr, &error, "service", kService, "account",
                                                      account.c_str(), nullptr);
  secret_value_unref(secret);
  if (error != nullptr) return storage_error(error);
  if (!stored) return fail("No matching entry found in secure storage");
  return {};
}

void secret_delete(const std::string& account) {
  if (!check_entry_names(account)) return;
  GError* error = nullptr;
  secret_password_clear_sync(credential_schema(), nullptr, &error, "service", kService, "account", account.c_str(),
                             nullptr);
  // Deleting never fails for the caller: a missing entry or an unreachable
  // service leave nothing to remove.
  g_clear_error(&error);
}

}  // namespace qb
