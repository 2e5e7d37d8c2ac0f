/*
 * Loads the settings file into an AppStore and writes it back whole. Loading parses the JSON,
 * rewrites a legacy AI section in memory, takes out an API key parked there, reads the records
 * through tables of fields and then normalizes the AI settings. Saving turns the store into
 * ordered JSON and replaces the file atomically. A key that the credential store refuses is shared
 * between the two paths under a mutex: loading sets it, and each later save tries it again or
 * writes it back into the file.
 */
#include "settings/store.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>
#include <string_view>

#include "common/text.h"
#include "settings/ai_catalog.h"
#include "settings/atomic_file.h"
#include "settings/credential_store.h"

namespace qb {
namespace {

// No field of AiSettings has this name, so the record reader would skip it silently;
// take_parked_key has to fetch it from the JSON first.
constexpr const char* kMigrateKeyMember = "_migrate_api_key";
// Must stay equal to what ai_key_account gives for "openai", or a moved key would not be found by
// the code that looks keys up by provider.
constexpr const char* kOpenAiKeyAccount = "ai-openai";

Error os_error(int code) { return fail(std::strerror(code)); }

// ---------------------------------------------------------------------------
// Writing. The file holds every field in declaration order.

OrderedJson provider_config_to_value(const AiProviderConfig& config) {
  OrderedJson value = OrderedJson::object();
  value["model"] = config.model;
  value["base_url"] = config.base_url;
  value["product_id"] = config.product_id;
  return value;
}

// Uses the same field order as the StoredConnection table used for reading. A connection without a
// password key is written as null, which the optional string reader turns back into no value.
OrderedJson connection_to_value(const StoredConnection& connection) {
  OrderedJson value = OrderedJson::object();
  value["id"] = connection.id;
  value["name"] = connection.name;
  value["engine"] = connection.engine;
  value["host"] = connection.host;
  value["port"] = connection.port;
  value["user"] = connection.user;
  value["database"] = connection.database;
  value["path"] = connection.path;
  value["password_key"] = connection.password_key ? OrderedJson(*connection.password_key) : OrderedJson(nullptr);
  value["favorite"] = connection.favorite;
  return value;
}

// Separate from saved_query_to_value because the key order differs: the file has id, title, sql,
// created, while replies are sorted by key.
OrderedJson saved_query_to_file_value(const SavedQuery& query) {
  OrderedJson value = OrderedJson::object();
  value["id"] = query.id;
  value["title"] = query.title;
  value["sql"] = query.sql;
  value["created"] = query.created;
  return value;
}

OrderedJson ai_settings_to_value(const AiSettings& settings) {
  OrderedJson providers = OrderedJson::object();
  for (const auto& [id, config] : settings.providers) providers[id] = provider_config_to_value(config);
  OrderedJson value = OrderedJson::object();
  value["active_provider"] = settings.active_provider;
  value["providers"] = std::move(providers);
  return value;
}

// The credential store's keys are not part of this value. A refused legacy key is added
// afterwards, by file_text_for_save alone.
OrderedJson store_to_value(const AppStore& store) {
  OrderedJson queries = OrderedJson::array();
  for (const SavedQuery& query : store.saved_queries) queries.push_back(saved_query_to_file_value(query));
  OrderedJson connections = OrderedJson::array();
  for (const StoredConnection& connection : store.connections) connections.push_back(connection_to_value(connection));
  OrderedJson value = OrderedJson::object();
  value["edit_mode"] = store.edit_mode;
  value["tour_dismissed"] = store.tour_dismissed;
  value["saved_queries"] = std::move(queries);
  value["connections"] = std::move(connections);
  value["ai"] = ai_settings_to_value(store.ai);
  value["locale"] = store.locale;
  value["theme"] = store.theme;
  return value;
}

// ---------------------------------------------------------------------------
// Reading. The messages name what was found and what was expected in the
// words users of the file format already know from earlier versions.

std::string debug_quoted(const std::string& text) {
  std::string out = "\"";
  // Unsigned, because as a signed char the bytes of a multi-byte character would be negative and
  // pass the test for control characters below.
  for (unsigned char ch : text) {
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (ch < 0x20 || ch == 0x7f) {
          char code[8];
          std::snprintf(code, sizeof code, "\\u{%x}", ch);
          out += code;
        } else {
          out += static_cast<char>(ch);
        }
    }
  }
  return out + "\"";
}

// A float as a decimal without exponent, always with a decimal point.
std::string float_text(double number) {
  if (!std::isfinite(number)) return std::isnan(number) ? "NaN" : (number < 0 ? "-inf" : "inf");
  // Fixed notation can be long: 1e300 alone needs 301 digits. The buffer leaves room for that and
  // for the leading zeros of very small numbers.
  std::array<char, 400> buffer;
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), number, std::chars_format::fixed);
  std::string text = ec == std::errc() ? std::string(buffer.data(), end) : std::to_string(number);
  // A whole number comes out of to_chars without a point, so 3.0 gives "3" and becomes "3.0",
  // which tells it apart from an integer in the message.
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

std::string describe_unexpected(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + float_text(value.get<double>()) + "`";
    case Json::value_t::string: return "string " + debug_quoted(value.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

// For the wrong kind of JSON value. A port given as the text "5432" is reported as: invalid type:
// string "5432", expected u16.
Error invalid_type(const Json& value, std::string_view expected) {
  return fail("invalid type: " + describe_unexpected(value) + ", expected " + std::string(expected));
}

// For the right kind of value outside the range of the field, such as a port of 65536, where
// invalid_type would mislead.
Error invalid_value(const Json& value, std::string_view expected) {
  return fail("invalid value: " + describe_unexpected(value) + ", expected " + std::string(expected));
}

Error invalid_length(std::size_t length, std::string_view expected) {
  return fail("invalid length " + std::to_string(length) + ", expected " + std::string(expected));
}

// The read_into overloads are chosen by the type of the record member, so a field of a new type
// needs an overload of its own. The scalar ones convert nothing: 1 is not accepted for true, nor a
// number for a string.
Status read_into(const Json& value, bool& out) {
  if (!value.is_boolean()) return invalid_type(value, "a boolean");
  out = value.get<bool>();
  return {};
}

Status read_into(const Json& value, std::string& out) {
  if (!value.is_string()) return invalid_type(value, "a string");
  out = value.get<std::string>();
  return {};
}

// Null and a missing key both end as no value: null resets the member here, and a missing key
// leaves the default of the fresh record.
Status read_into(const Json& value, std::optional<std::string>& out) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  std::string text;
  QB_TRY_STATUS(read_into(value, text));
  out = std::move(text);
  return {};
}

Status read_into(const Json& value, std::uint16_t& out) {
  // The parser stores a non-negative integer as unsigned and a negative one as signed, so both
  // kinds are handled. A number written with a fraction, such as 5432.0, is a float and is refused
  // as the wrong type.
  if (value.is_number_unsigned()) {
    std::uint64_t number = value.get<std::uint64_t>();
    if (number > std::numeric_limits<std::uint16_t>::max()) return invalid_value(value, "u16");
    out = static_cast<std::uint16_t>(number);
    return {};
  }
  if (value.is_number_integer()) {
    std::int64_t number = value.get<std::int64_t>();
    if (number < 0) return invalid_value(value, "u16");
    out = static_cast<std::uint16_t>(number);
    return {};
  }
  return invalid_type(value, "u16");
}

Status read_into(const Json& value, std::int64_t& out) {
  if (value.is_number_unsigned()) {
    std::uint64_t number = value.get<std::uint64_t>();
    // The comparison is made while the number is still unsigned; casting first would turn
    // 9223372036854775808 into a negative value.
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return invalid_value(value, "i64");
    }
    out = static_cast<std::int64_t>(number);
    return {};
  }
  if (value.is_number_integer()) {
    out = value.get<std::int64_t>();
    return {};
  }
  return invalid_type(value, "i64");
}

// One field of a record: its key, whether a missing key is an error, and
// how its value is read.
template <class Record>
struct FieldSpec {
  const char* name;
  bool required;
  // A plain function pointer, so the lambda given for a field cannot capture anything; it gets the
  // record as an argument.
  Status (*read)(const Json& value, Record& record);
};

// Reads a record from an object (by key) or from an array of its field
// values in declaration order. Fields missing where they may be keep the
// defaults of the default-constructed record.
template <class Record, std::size_t N>
Status read_record(const Json& value, std::string_view record_name, const std::array<FieldSpec<Record>, N>& fields,
                   Record& out) {
  // Starts from a fresh record, so values already in `out` do not survive. After a failure `out`
  // may be partly filled and should be dropped, as store_from_json does.
  out = Record{};
  std::string expected = "struct " + std::string(record_name);
  if (value.is_object()) {
    std::array<bool, N> seen{};
    // Members are read in key order; the first bad value is the one reported.
    for (const auto& [key, member] : value.items()) {
      for (std::size_t index = 0; index < N; ++index) {
        // A key that matches no field is skipped without an error, so unknown members are lost at
        // the next save.
        if (key != fields[index].name) continue;
        QB_TRY_STATUS(fields[index].read(member, out));
        seen[index] = true;
      }
    }
    // Missing fields are looked for only after every member has been read, so a bad value is
    // reported ahead of a missing key. Among missing fields, the first in table order is named.
    for (std::size_t index = 0; index < N; ++index) {
      if (!seen[index] && fields[index].required) return fail(std::string("missing field `") + fields[index].name + "`");
    }
    return {};
  }
  if (value.is_array()) {
    // Position decides the field here, so reordering a table changes what an array means. Trailing
    // optional fields may be left off; a SavedQuery array of three values fails with: invalid
    // length 3, expected struct SavedQuery with 4 elements.
    for (std::size_t index = 0; index < N; ++index) {
      if (index < value.size()) {
        QB_TRY_STATUS(fields[index].read(value[index], out));
      } else if (fields[index].required) {
        return invalid_length(index, expected + " with " + std::to_string(N) + " elements");
      }
    }
    if (value.size() > N) return invalid_length(value.size(), "fewer elements in array");
    return {};
  }
  return invalid_type(value, expected);
}

// Declared ahead of the vector template, whose body calls them for its elements.
Status read_into(const Json& value, SavedQuery& out);
Status read_into(const Json& value, StoredConnection& out);

template <class T>
Status read_into(const Json& value, std::vector<T>& out) {
  if (!value.is_array()) return invalid_type(value, "a sequence");
  // The old elements are dropped before reading, and the first bad element ends the read, so one
  // faulty saved query or connection makes the whole store fail to load.
  out.clear();
  for (const Json& element : value) {
    T item;
    QB_TRY_STATUS(read_into(element, item));
    out.push_back(std::move(item));
  }
  return {};
}

// Declares a field read straight into a member of the record.
#define QB_FIELD(Record, member, required)                                           \
  FieldSpec<Record> {                                                                \
    #member, required, [](const Json& value, Record& record) -> Status {             \
      return read_into(value, record.member);                                        \
    }                                                                                \
  }

// None of the fields is required: an empty object is accepted and leaves all three texts empty.
Status read_into(const Json& value, AiProviderConfig& out) {
  static const std::array<FieldSpec<AiProviderConfig>, 3> fields = {
      QB_FIELD(AiProviderConfig, model, false),
      QB_FIELD(AiProviderConfig, base_url, false),
      QB_FIELD(AiProviderConfig, product_id, false),
  };
  return read_record(value, "AiProviderConfig", fields, out);
}

// Unlike a record, the map must be an object; an array is refused. Ids are taken as they are,
// without a check against the catalogue.
Status read_into(const Json& value, std::map<std::string, AiProviderConfig>& out) {
  if (!value.is_object()) return invalid_type(value, "a map");
  out.clear();
  for (const auto& [id, member] : value.items()) {
    AiProviderConfig config;
    QB_TRY_STATUS(read_into(member, config));
    out[id] = std::move(config);
  }
  return {};
}

// Both fields are optional, so a legacy section given as an object would pass here with its
// base_url, model and api_key silently skipped. That is why load_store runs migrate_legacy_ai
// first.
Status read_into(const Json& value, AiSettings& out) {
  static const std::array<FieldSpec<AiSettings>, 2> fields = {
      QB_FIELD(AiSettings, active_provider, false),
      QB_FIELD(AiSettings, providers, false),
  };
  return read_record(value, "AiSettings", fields, out);
}

Status read_into(const Json& value, SavedQuery& out) {
  static const std::array<FieldSpec<SavedQuery>, 4> fields = {
      QB_FIELD(SavedQuery, id, true),
      QB_FIELD(SavedQuery, title, true),
      QB_FIELD(SavedQuery, sql, true),
      QB_FIELD(SavedQuery, created, true),
  };
  return read_record(value, "SavedQuery", fields, out);
}

// The eight required fields come first and the two optional ones last, so an array of eight values
// is still a complete connection.
Status read_into(const Json& value, StoredConnection& out) {
  static const std::array<FieldSpec<StoredConnection>, 10> fields = {
      QB_FIELD(StoredConnection, id, true),       QB_FIELD(StoredConnection, name, true),
      QB_FIELD(StoredConnection, engine, true),   QB_FIELD(StoredConnection, host, true),
      QB_FIELD(StoredConnection, port, true),     QB_FIELD(StoredConnection, user, true),
      QB_FIELD(StoredConnection, database, true), QB_FIELD(StoredConnection, path, true),
      QB_FIELD(StoredConnection, password_key, false), QB_FIELD(StoredConnection, favorite, false),
  };
  return read_record(value, "StoredConnection", fields, out);
}

// A file without locale or theme keeps the defaults of AppStore. The other five must be present:
// migrate_legacy_ai does not add a missing `ai`, so such a file fails with: missing field `ai`.
Status read_into(const Json& value, AppStore& out) {
  static const std::array<FieldSpec<AppStore>, 7> fields = {
      QB_FIELD(AppStore, edit_mode, true),     QB_FIELD(AppStore, tour_dismissed, true),
      QB_FIELD(AppStore, saved_queries, true), QB_FIELD(AppStore, connections, true),
      QB_FIELD(AppStore, ai, true),            QB_FIELD(AppStore, locale, false),
      QB_FIELD(AppStore, theme, false),
  };
  return read_record(value, "AppStore", fields, out);
}

#undef QB_FIELD

// ---------------------------------------------------------------------------
// The legacy AI section: older files kept one provider's base_url, model and
// api_key directly in `ai`. It becomes the current form in memory, with the
// key parked under kMigrateKeyMember until it has reached the credential store.

bool is_legacy_ai(const Json& ai) { return !ai.is_object() || !ai.contains("active_provider") || !ai.contains("providers"); }

// Builds an entry for each catalogue provider; only openai takes over the legacy model and base
// URL, the others start from their catalogue defaults.
Json migrated_providers(const std::string& openai_model, const std::string& openai_base_url) {
  Json providers = Json::object();
  for (const ProviderMeta& provider : provider_catalog()) {
    Json config = Json::object();
    if (provider.id == "openai") {
      config["model"] = openai_model;
      // A base URL equal to the catalogue default is stored as empty, so only a base that differs
      // from it is written out.
      config["base_url"] = openai_base_url == provider.default_base_url ? std::string() : openai_base_url;
    } else {
      config["model"] = provider.default_model;
      bool keeps_base = provider.id == "local" || provider.id == "custom";
      config["base_url"] = keeps_base ? provider.default_base_url : std::string();
    }
    config["product_id"] = "";
    providers[provider.id] = std::move(config);
  }
  return providers;
}

void migrate_legacy_ai(Json& root) {
  if (!root.is_object() || !root.contains("ai")) return;
  Json& ai = root["ai"];
  if (!is_legacy_ai(ai)) return;
  auto string_member = [&ai](const char* key) -> const std::string* {
    // The section may be null or another non-object, which also counts as legacy; its members then
    // all read as absent and the defaults apply.
    if (!ai.is_object()) return nullptr;
    auto member = ai.find(key);
    return member != ai.end() && member->is_string() ? &member->get_ref<const std::string&>() : nullptr;
  };
  // These pointers lead into `ai` itself, so `ai` may only be replaced at the end, after their
  // texts have been copied into the new section.
  const std::string* base_url = string_member("base_url");
  const std::string* model = string_member("model");
  const std::string* api_key = string_member("api_key");

  Json migrated = Json::object();
  migrated["active_provider"] = "openai";
  migrated["providers"] = migrated_providers(model ? *model : "gpt-4o-mini",
                                             base_url ? *base_url : std::string(kOpenAiDefaultBaseUrl));
  // An empty key is not parked, so a legacy file without a key is migrated in memory only and is
  // not rewritten by the load.
  if (api_key != nullptr && !api_key->empty()) migrated[kMigrateKeyMember] = *api_key;
  ai = std::move(migrated);
}

// Takes the parked key out of `ai`, whatever its type; only a string is a key.
std::optional<std::string> take_parked_key(Json& root) {
  if (!root.is_object() || !root.contains("ai")) return std::nullopt;
  Json& ai = root["ai"];
  if (!ai.is_object()) return std::nullopt;
  auto member = ai.find(kMigrateKeyMember);
  if (member == ai.end()) return std::nullopt;
  std::optional<std::string> key;
  if (member->is_string()) key = member->get<std::string>();
  // Erased even when it is not a string, so root no longer holds the member. The file itself
  // changes only at the next save.
  ai.erase(kMigrateKeyMember);
  return key;
}

bool openai_key_is_stored() {
  Result<std::string> stored = secret_get(kOpenAiKeyAccount);
  // A failed lookup counts as not stored. move_key_to_credential_store then tries to write the
  // key, and the result of that write decides.
  return stored && !is_blank(*stored);
}

// A legacy key that the credential store refused. It is offered to the
// store again at every save and, while the store keeps refusing, stays
// parked in the file, so that it is never lost.
struct PendingKey {
  std::mutex mutex;
  std::optional<std::string> key;
};

PendingKey& pending_key() {
  static PendingKey pending;
  return pending;
}

void forget_text(std::string& text) {
  // The volatile pointer keeps the compiler from dropping writes to memory that is not read again.
  // They must come before clear(), which only resets the length.
  volatile char* bytes = text.data();
  for (std::size_t index = 0; index < text.size(); ++index) bytes[index] = 0;
  text.clear();
}

// Stores the legacy key unless a usable key is already there. False when
// the credential store refused it.
bool move_key_to_credential_store(const std::string& key) {
  // An existing usable key wins over the legacy one, which may be older than what the user has
  // since entered. True therefore means that the legacy key no longer needs keeping, not that it
  // was written.
  if (key.empty() || openai_key_is_stored()) return true;
  return secret_set(kOpenAiKeyAccount, key).ok();
}

// The file text, with a still-refused legacy key parked inside `ai`.
std::string file_text_for_save(const AppStore& store) {
  PendingKey& pending = pending_key();
  // Held until the text is built, so the pending key cannot change between the attempt to store it
  // and its use below. The mutex is not recursive: code that already holds it must not call
  // save_store.
  std::lock_guard<std::mutex> lock(pending.mutex);
  if (pending.key && move_key_to_credential_store(*pending.key)) {
    forget_text(*pending.key);
    pending.key.reset();
  }
  if (!pending.key) return store_to_text(store);
  OrderedJson value = store_to_value(store);
  value["ai"][kMigrateKeyMember] = *pending.key;
  return dump_json(value, 2);
}

// ---------------------------------------------------------------------------
// The file itself.

// UTF-8 validation that, unlike g_utf8_validate, lets a NUL byte through: it
// is valid UTF-8, and the JSON reader is the one to refuse it.
bool is_utf8_text(std::string_view text) {
  for (;;) {
    std::size_t nul = text.find('\0');
    std::string_view segment = text.substr(0, nul);
    if (!g_utf8_validate(segment.data(), static_cast<gssize>(segment.size()), nullptr)) return false;
    if (nul == std::string_view::npos) return true;
    // Skips the NUL as well; leaving it in place would find the same NUL again and loop forever.
    text.remove_prefix(nul + 1);
  }
}

Result<std::string> read_text_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return os_error(errno);
  std::string text;
  char buffer[16384];
  for (;;) {
    ssize_t count = ::read(fd, buffer, sizeof buffer);
    // A read interrupted by a signal has taken nothing from the file and is simply repeated.
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      // Saved first, because close may overwrite errno.
      int code = errno;
      ::close(fd);
      return os_error(code);
    }
    if (count == 0) break;
    text.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(fd);
  if (!is_utf8_text(text)) {
    return fail("stream did not contain valid UTF-8");
  }
  return text;
}

// The JSON reader's message without its internal exception tag.
std::string parse_error_text(const Json::parse_error& error) {
  std::string text = error.what();
  if (!text.empty() && text.front() == '[') {
    std::size_t close = text.find("] ");
    if (close != std::string::npos) text.erase(0, close + 2);
  }
  return text;
}

Result<AppStore> create_default_file() {
  AppStore store = app_store_default();
  // The default store is returned only once it is on disk; a failed write makes the load fail.
  QB_TRY_STATUS(save_store(store));
  return store;
}

}  // namespace

Result<std::string> config_path() {
  const char* base = g_get_user_config_dir();
  if (base == nullptr || *base == '\0') return fail("Could not resolve config directory");
  std::filesystem::path folder = std::filesystem::path(base) / "quillbox";
  std::error_code ec;
  // A folder that already exists is no error, so both loading and saving can call this every time
  // and rely on the folder being there.
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail(ec.message());
  return (folder / "config.json").string();
}

AppStore app_store_default() {
  AppStore store;
  store.ai.active_provider = "openai";
  fill_provider_defaults(store.ai.providers);
  return store;
}

std::string store_to_text(const AppStore& store) { return dump_json(store_to_value(store), 2); }

Result<AppStore> store_from_json(const Json& value) {
  AppStore store;
  QB_TRY_STATUS(read_into(value, store));
  return store;
}

Status save_store(const AppStore& store) {
  Result<std::string> path = config_path();
  // Returns before file_text_for_save runs, so without a path the pending key is neither offered
  // to the credential store nor forgotten.
  if (!path) return path.take_error();
  // Building the text may already move the pending key into the credential store. If the write
  // then fails, the old file still holds the key, and the next load finds it stored and tries the
  // rewrite again.
  return write_file_atomically(*path, file_text_for_save(store));
}

Result<AppStore> load_store() {
  Result<std::string> path = config_path();
  if (!path) return path.take_error();
  {
    // The file read now is the truth: a key parked by an earlier load in
    // this process is in it again if it was never moved.
    std::lock_guard<std::mutex> lock(pending_key().mutex);
    if (pending_key().key) forget_text(*pending_key().key);
    pending_key().key.reset();
  }

  // Only a file that is certainly absent is replaced by the default store;
  // when its existence cannot be decided, the load fails and leaves it be.
  struct stat info;
  if (::stat(path->c_str(), &info) != 0) {
    if (errno == ENOENT) return create_default_file();
    return os_error(errno);
  }

  Result<std::string> text = read_text_file(*path);
  if (!text) return text.take_error();
  Json root;
  try {
    root = Json::parse(*text);
  } catch (const Json::parse_error& error) {
    return fail(parse_error_text(error));
  }

  // The order matters: migration parks a legacy key, take_parked_key picks it up whether it was
  // parked just now or by an earlier save, and only then are the records read.
  migrate_legacy_ai(root);
  std::optional<std::string> key = take_parked_key(root);
  Result<AppStore> store = store_from_json(root);
  // Returning here leaves the file and the credential store as they were, so a key in a file that
  // cannot be read stays in that file.
  if (!store) return store;
  normalize_ai_settings(store->ai);

  if (key) {
    bool stored = move_key_to_credential_store(*key);
    if (stored) {
      forget_text(*key);
      // Saved at once so that the key leaves the file as soon as it is not needed there. The
      // pending key is empty at this point, so the new text carries none.
      QB_TRY_STATUS(save_store(*store));
    } else {
      // The file keeps the key until the credential store takes it.
      std::lock_guard<std::mutex> lock(pending_key().mutex);
      // The load still succeeds; only the move is put off, and file_text_for_save writes this key
      // back until the credential store accepts it.
      pending_key().key = std::move(*key);
    }
  }
  return store;
}

}  // namespace qb
