/*
 * Turns the page's connection settings into an open database connection and keeps the list of
 * saved profiles. A connect opens and tests the new connection first, then switches Edit-Mode off,
 * saves the profile if asked, and only then swaps the connection into the shared state, so a
 * failure on the way leaves the old one in place. An SQL dump is first imported into a new SQLite
 * file, which then goes through the same path. The store and the connection each have their own
 * mutex; where both are held, the connection's is taken first.
 */
#include "commands/connection_commands.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <mutex>
#include <utility>

#include "common/command_stop.h"
#include "common/text.h"
#include "settings/ai_settings.h"
#include "settings/credential_store.h"
#include "settings/store.h"
#include "sql_import/dump_import.h"

namespace qb {
namespace {

// The order here is the order of the array form, and it must match `targets` in read_config_field.
// Moving or inserting an entry also means adjusting kEngineField and kPortField.
constexpr const char* kConfigFields[] = {"id", "name", "engine", "host", "port",
                                         "user", "password", "database", "path"};
constexpr std::size_t kEngineField = 2;
constexpr std::size_t kPortField = 4;

const char* json_kind(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::string: return "a string";
    case Json::value_t::array: return "a sequence";
    case Json::value_t::object: return "a map";
    case Json::value_t::number_float: return "a floating point number";
    default: return "an integer";
  }
}

Result<std::string> read_text_field(const Json& value, const char* field) {
  if (!value.is_string()) {
    return fail("invalid type: " + std::string(json_kind(value)) + ", expected a string for field `" + field + "`");
  }
  return value.get<std::string>();
}

// Accepts whole numbers from 0 to 65535, whether the JSON value holds them as unsigned or signed.
// 70000 or -1 is reported as an invalid value, while 3306.0 is a float and "3306" a string, so
// both are reported as an invalid type.
Result<std::uint16_t> read_port_field(const Json& value) {
  if (value.is_number_unsigned() && value.get<std::uint64_t>() <= 65535) {
    return static_cast<std::uint16_t>(value.get<std::uint64_t>());
  }
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    std::int64_t number = value.get<std::int64_t>();
    if (number >= 0 && number <= 65535) return static_cast<std::uint16_t>(number);
  }
  if (value.is_number_integer()) {
    return fail("invalid value: integer `" + dump_json(value) + "`, expected u16 for field `port`");
  }
  return fail("invalid type: " + std::string(json_kind(value)) + ", expected u16 for field `port`");
}

// Stores one field of the configuration by its position in declared order.
Status read_config_field(ConnectionConfig& config, std::size_t field, const Json& value) {
  if (field == kPortField) {
    auto port = read_port_field(value);
    if (!port) return port.take_error();
    config.port = *port;
    return {};
  }
  auto text = read_text_field(value, kConfigFields[field]);
  if (!text) return text.take_error();
  // The null entry only keeps the positions aligned: the port has returned above, so it is never
  // written through.
  std::string* targets[] = {&config.id,   &config.name,     &config.engine,   &config.host, nullptr,
                            &config.user, &config.password, &config.database, &config.path};
  *targets[field] = std::move(*text);
  return {};
}

// Fields that are left out keep the defaults of ConnectionConfig; only `engine` must be there. A
// field sent as null is not treated as left out and fails its type check. Unknown keys are
// ignored.
Result<ConnectionConfig> config_from_object(const Json& value) {
  ConnectionConfig config;
  for (std::size_t field = 0; field < std::size(kConfigFields); ++field) {
    auto found = value.find(kConfigFields[field]);
    if (found == value.end()) {
      if (field == kEngineField) return fail("missing field `engine`");
      continue;
    }
    QB_TRY_STATUS(read_config_field(config, field, *found));
  }
  return config;
}

// Values are matched by position, and the array may end early once it has reached the engine. So
// ["", "Shop", "sqlite"] is accepted with the other six fields at their defaults, while two values
// or ten are refused.
Result<ConnectionConfig> config_from_array(const Json& value) {
  if (value.size() <= kEngineField || value.size() > std::size(kConfigFields)) {
    return fail("invalid length " + std::to_string(value.size()) +
                ", expected struct ConnectionConfig with 3 to 9 elements");
  }
  ConnectionConfig config;
  for (std::size_t field = 0; field < value.size(); ++field) {
    QB_TRY_STATUS(read_config_field(config, field, value[field]));
  }
  return config;
}

// Reads the store without locking, so the caller must hold the store lock. The ordered type keeps
// the keys in the order written here.
OrderedJson saved_queries_in_order(const AppStore& store) {
  OrderedJson list = OrderedJson::array();
  for (const SavedQuery& query : list_saved_queries(store)) {
    list.push_back(OrderedJson{{"id", query.id}, {"title", query.title}, {"sql", query.sql}, {"created", query.created}});
  }
  return list;
}

// The status record; the caller holds the store lock.
OrderedJson status_record(const AppStore& store, bool connected, const std::string& engine,
                          const std::string& database, const std::string& path) {
  OrderedJson status = OrderedJson::object();
  status["connected"] = connected;
  status["engine"] = engine;
  status["database"] = database;
  status["path"] = path;
  status["edit_mode"] = store.edit_mode;
  status["tour_pending"] = !store.tour_dismissed;
  status["ai_ready"] = is_ai_ready(store.ai);
  status["saved_queries"] = saved_queries_in_order(store);
  status["import_note"] = nullptr;
  // Set by a connect that made a new, empty SQLite file at a path where none was.
  status["created"] = false;
  return status;
}

// Takes the store lock itself, so the caller must not hold it. The caller must also keep
// `connection` alive and unshared: connection_status does so with the connection lock, and
// connection_connect by calling this before it hands the connection over. For SQLite the database
// name doubles as the path; other engines report an empty path.
OrderedJson connected_status(AppState& state, DbConnection& connection) {
  std::lock_guard lock(state.store_mutex);
  std::string database = current_database(connection);
  std::string path = connection.engine() == Engine::Sqlite ? database : std::string();
  return status_record(state.store, true, engine_name(connection.engine()), database, path);
}

OrderedJson not_connected_status(AppState& state) {
  std::lock_guard lock(state.store_mutex);
  return status_record(state.store, false, "", "", "");
}

bool is_dump_engine(const std::string& engine) {
  std::string lowered = unicode_lower(engine);
  return lowered == "sql" || lowered == "sqlfile";
}

// Edit-Mode belongs to the database it was switched on for: every new
// connection, to another database or another server alike, starts read-only,
// so that a user who opens a production database later is never silently in
// Edit-Mode. (Elasticsearch is read-only in any case.)
Status switch_off_edit_mode(AppState& state) {
  std::lock_guard lock(state.store_mutex);
  if (!state.store.edit_mode) return {};
  state.store.edit_mode = false;
  // The connect fails when the save does; Edit-Mode then stays as it was.
  Status saved = save_store(state.store);
  if (!saved) state.store.edit_mode = true;
  return saved;
}

// The pointer leads into the vector itself: use it only under the store lock and before the list
// is changed.
StoredConnection* find_profile(AppStore& store, const std::string& id) {
  for (StoredConnection& profile : store.connections) {
    if (profile.id == id) return &profile;
  }
  return nullptr;
}

// Stores the profile (its password in the credential store only) at the
// front of the saved list.
Status save_profile(AppState& state, const ConnectionConfig& config) {
  std::string id = config.id.empty() ? uuid_v4() : config.id;
  std::string account = "conn-" + id;
  // The password goes first: if the credential store refuses it, the saved list has not been
  // touched yet.
  QB_TRY_STATUS(secret_set(account, config.password));

  std::lock_guard lock(state.store_mutex);
  const StoredConnection* existing = find_profile(state.store, id);
  // Copied out now, because the erase below invalidates `existing`. The configuration has no
  // favorite mark, so saving a known profile again would otherwise lose it.
  const bool favorite = existing != nullptr && existing->favorite;
  StoredConnection profile;
  profile.id = id;
  profile.name = config.name.empty() ? config.engine + " connection" : config.name;
  profile.engine = config.engine;
  profile.host = config.host;
  profile.port = config.port;
  profile.user = config.user;
  profile.database = config.database;
  profile.path = config.path;
  profile.password_key = account;
  profile.favorite = favorite;
  std::vector<StoredConnection>& saved = state.store.connections;
  // Removing the old entry before the insert keeps each id in the list once and moves a profile
  // that is saved again to the front.
  std::erase_if(saved, [&](const StoredConnection& other) { return other.id == id; });
  saved.insert(saved.begin(), std::move(profile));
  return save_store(state.store);
}

OrderedJson connection_summary(const StoredConnection& profile) {
  return OrderedJson{{"id", profile.id},       {"name", profile.name}, {"engine", profile.engine},
                     {"database", profile.database}, {"path", profile.path}, {"favorite", profile.favorite}};
}

}  // namespace

Result<ConnectionConfig> connection_config_from_json(const Json& value) {
  if (value.is_object()) return config_from_object(value);
  if (value.is_array()) return config_from_array(value);
  return fail("invalid type: " + std::string(json_kind(value)) + ", expected struct ConnectionConfig");
}

namespace {

// The profile name of an imported dump: the dump's stem and " (imported)"
// when the page left the default name.
std::string imported_connection_name(const ConnectionConfig& config) {
  // The two names are the defaults for the dump engines, so they count as no name. With one of
  // them, `dumps/shop.sql` becomes "shop (imported)", and a path without a usable stem gives "SQL
  // import (imported)".
  if (!config.name.empty() && config.name != "sql connection" && config.name != "sqlfile connection") {
    return config.name;
  }
  std::filesystem::path dump(config.path);
  std::string stem = dump.filename().empty() ? std::string() : dump.stem().string();
  return (stem.empty() ? std::string("SQL import") : stem) + " (imported)";
}

std::string import_note(const DumpImportSummary& summary) {
  std::string note = "Imported " + std::to_string(summary.tables) + " table(s) from SQL dump (" +
                     std::to_string(summary.ok) + " statement(s) ok, " + std::to_string(summary.skipped) +
                     " skipped, " + std::to_string(summary.failed) + " failed).";
  if (summary.failed > 0 && summary.first_error) note += " First error: " + *summary.first_error;
  return note;
}

}  // namespace

Result<OrderedJson> connection_connect(AppState& state, const ConnectionConfig& config, bool save) {
  if (is_dump_engine(config.engine)) {
    if (is_blank(config.path)) return fail("Choose a .sql or .zip file to import.");
    auto summary = import_sql_dump(config.path);
    if (!summary) return summary.take_error();
    // The new file is kept only once it is the connection: a stop asked
    // for before then, or a connect that fails, takes it away again, so no
    // half-made import stays on disk, connected or listed.
    auto discard = [&](Error error) {
      std::error_code ec;
      std::filesystem::remove(summary->db_path, ec);
      return error;
    };
    if (stop_requested()) return discard(fail(kStopped));
    ConnectionConfig imported = config;
    imported.name = imported_connection_name(config);
    imported.engine = "sqlite";
    imported.path = summary->db_path;
    // With the engine set to "sqlite" the inner call takes the ordinary path, so it recurses only
    // once. If it fails, its own connection is closed by the time it returns, before `discard`
    // removes the file.
    auto status = connection_connect(state, imported, save);
    if (!status) return discard(stopped_or(status.take_error()));
    (*status)["import_note"] = import_note(*summary);
    return status;
  }
  auto engine = parse_engine(config.engine);
  if (!engine) return engine.take_error();
  // A SQLite path without a file still opens, as a new empty database; the
  // page says so, so that a mistyped path is seen at once.
  std::error_code probe;
  // This must be asked before the open, which may create the file. The error_code form reports a
  // path that cannot be checked as absent instead of throwing.
  const bool creates_file = *engine == Engine::Sqlite && !std::filesystem::exists(config.path, probe);
  auto opened = open_connection(*engine, config);
  if (!opened) return opened.take_error();
  std::unique_ptr<DbConnection> connection = std::move(*opened);
  // Nothing shared has changed up to here, so a server that fails the test costs the user neither
  // the current connection nor Edit-Mode.
  QB_TRY_STATUS(test_connection(*connection));
  QB_TRY_STATUS(switch_off_edit_mode(state));
  if (save) QB_TRY_STATUS(save_profile(state, config));

  OrderedJson status = connected_status(state, *connection);
  // Checked again, so that `created` is true only if a file that was absent before is really there
  // now.
  status["created"] = creates_file && std::filesystem::exists(config.path, probe);
  std::unique_ptr<DbConnection> replaced;
  {
    std::lock_guard lock(state.connection_mutex);
    // Only the pointers change hands under the lock, so other commands never wait for the old
    // connection to close.
    replaced = std::exchange(state.connection, std::move(connection));
  }
  // The old connection closes here, outside the lock.
  replaced.reset();
  return status;
}

// Copies the profile out under the lock and releases it before connecting, since
// connection_connect locks the same non-recursive mutex. The password is fetched from the
// credential store by its key, and a failure there ends the connect.
Result<OrderedJson> connection_connect_saved(AppState& state, const std::string& id) {
  ConnectionConfig config;
  std::optional<std::string> password_key;
  {
    std::lock_guard lock(state.store_mutex);
    StoredConnection* profile = find_profile(state.store, id);
    if (!profile) return fail("Saved connection not found.");
    config.id = profile->id;
    config.name = profile->name;
    config.engine = profile->engine;
    config.host = profile->host;
    config.port = profile->port;
    config.user = profile->user;
    config.database = profile->database;
    config.path = profile->path;
    password_key = profile->password_key;
  }
  if (password_key && !password_key->empty()) {
    auto password = secret_get(*password_key);
    if (!password) return password.take_error();
    config.password = std::move(*password);
  }
  // Not saved again: the profile is already stored, and saving would move it to the front of the
  // list.
  return connection_connect(state, config, false);
}

OrderedJson connection_status(AppState& state) {
  // Held until the record is built, so that the connection cannot be replaced or closed while it
  // is being asked for its database.
  std::lock_guard lock(state.connection_mutex);
  if (!state.connection) return not_connected_status(state);
  return connected_status(state, *state.connection);
}

OrderedJson connection_disconnect(AppState& state) {
  {
    std::lock_guard lock(state.connection_mutex);
    state.connection.reset();
  }
  // Called after the block has released the connection lock, which connection_status takes again.
  return connection_status(state);
}

OrderedJson connections_list(AppState& state) {
  std::lock_guard lock(state.store_mutex);
  OrderedJson list = OrderedJson::array();
  // Two passes put favorites first and keep the stored order within each group: A, B (favorite),
  // C, D (favorite) is listed as B, D, A, C.
  for (bool favorites : {true, false}) {
    for (const StoredConnection& profile : state.store.connections) {
      if (profile.favorite == favorites) list.push_back(connection_summary(profile));
    }
  }
  return list;
}

Status connection_delete(AppState& state, const std::string& id) {
  std::lock_guard lock(state.store_mutex);
  auto& saved = state.store.connections;
  auto found = std::find_if(saved.begin(), saved.end(), [&](const StoredConnection& p) { return p.id == id; });
  // Deleting an unknown id succeeds without a save, so repeating a delete is harmless. An open
  // connection made from the profile stays open.
  if (found == saved.end()) return {};
  if (found->password_key && !found->password_key->empty()) secret_delete(*found->password_key);
  saved.erase(found);
  return save_store(state.store);
}

Status connection_favorite(AppState& state, const std::string& id, bool favorite) {
  std::lock_guard lock(state.store_mutex);
  StoredConnection* profile = find_profile(state.store, id);
  if (!profile) return fail("Saved connection not found.");
  // Changed in place, so the stored order stays the same; only connections_list moves the entry.
  profile->favorite = favorite;
  return save_store(state.store);
}

}  // namespace qb
