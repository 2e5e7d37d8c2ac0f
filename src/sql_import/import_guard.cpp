/*
 * Confines a connection in two layers: settings fixed on the handle, and a callback that SQLite
 * consults while compiling a statement. The callback reads the shared guard afresh at each call,
 * so host_statement must be set before a host statement is prepared, and stay set while it steps,
 * since a schema change can recompile it.
 */
#include "sql_import/import_guard.h"

#include <strings.h>

#include <utility>

namespace qb {
namespace {

bool same_name(const char* name, const char* expected) {
  return name != nullptr && strcasecmp(name, expected) == 0;
}

// FTS5 reads data_version and R-tree reads page_size while they create their
// tables; neither form takes an argument or changes anything.
bool is_module_reading_pragma(const char* name, const char* argument) {
  return argument == nullptr && (same_name(name, "page_size") || same_name(name, "data_version"));
}

int import_authorizer(void* user_data, int action, const char* first, const char* second, const char*,
                      const char*) {
  const auto& guard = *static_cast<const ImportGuard*>(user_data);
  if (guard.host_statement) return SQLITE_OK;
  switch (action) {
    case SQLITE_PRAGMA:
      return is_module_reading_pragma(first, second) ? SQLITE_OK : SQLITE_DENY;
    case SQLITE_FUNCTION:
      // For a function, SQLite passes the name second and leaves first null.
      return same_name(second, "fts3_tokenizer") || same_name(second, "load_extension") ? SQLITE_DENY : SQLITE_OK;
    case SQLITE_TRANSACTION:
    // RELEASE and ROLLBACK TO also arrive as SQLITE_SAVEPOINT.
    case SQLITE_SAVEPOINT:
      return SQLITE_DENY;
    default:
      return SQLITE_OK;
  }
}

}  // namespace

std::string harden_import_connection(sqlite3* db) {
  sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 0);
  for (auto [option, value] : {std::pair{SQLITE_DBCONFIG_DEFENSIVE, 1},
                               std::pair{SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0},
                               std::pair{SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0}}) {
    // The first refusal ends the loop, leaving later options untouched.
    if (sqlite3_db_config(db, option, value, nullptr) != SQLITE_OK) return sqlite3_errmsg(db);
  }
  return {};
}

void install_import_authorizer(sqlite3* db, ImportGuard& guard) { sqlite3_set_authorizer(db, import_authorizer, &guard); }

}  // namespace qb
