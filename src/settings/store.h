// The persisted settings: the AppStore record, its file form in config.json,
// loading (with the default file and the legacy AI migration) and saving,
// and the saved queries kept inside it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "settings/ai_config.h"

namespace qb {

struct StoredConnection {
  std::string id;
  std::string name;
  std::string engine;
  std::string host;
  std::uint16_t port = 0;
  std::string user;
  std::string database;
  std::string path;
  std::optional<std::string> password_key;
  bool favorite = false;
};

struct SavedQuery {
  std::string id;
  std::string title;
  std::string sql;
  std::int64_t created = 0;
};

struct AppStore {
  bool edit_mode = false;
  bool tour_dismissed = false;
  std::vector<SavedQuery> saved_queries;
  std::vector<StoredConnection> connections;
  AiSettings ai;
  std::string locale;
  std::string theme;
};

// The full path of config.json (its folder is created on the way).
Result<std::string> config_path();
AppStore app_store_default();
// Reads config.json, writing the default file when there is none.
Result<AppStore> load_store();
// Rewrites config.json whole, atomically.
Status save_store(const AppStore& store);

// The file form: the exact text that save_store writes, and its reader.
std::string store_to_text(const AppStore& store);
Result<AppStore> store_from_json(const Json& value);

OrderedJson saved_query_to_value(const SavedQuery& query);
void sort_saved_queries_newest_first(std::vector<SavedQuery>& queries);
std::vector<SavedQuery> list_saved_queries(const AppStore& store);
Result<SavedQuery> add_saved_query(AppStore& store, const std::string& title, const std::string& sql);
Status delete_saved_query(AppStore& store, const std::string& id);
void remove_saved_query_by_id(std::vector<SavedQuery>& queries, const std::string& id);

}  // namespace qb
