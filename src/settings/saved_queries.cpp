// The saved SQL texts kept in the store: newest first, at most fifty, each
// with a title the list can show.
#include <algorithm>

#include "common/text.h"
#include "settings/store.h"

namespace qb {
namespace {

constexpr std::size_t kMaxSavedQueries = 50;
// Counted in bytes of the trimmed text, so 20000 bytes pass and 20001 are refused; the two title
// limits below go through truncate_chars instead.
constexpr std::size_t kMaxSqlBytes = 20000;
constexpr std::size_t kMaxTitleChars = 120;
constexpr std::size_t kTitleFromSqlChars = 48;

}  // namespace

OrderedJson saved_query_to_value(const SavedQuery& query) {
  // Replies carry their keys sorted, so they are inserted in that order.
  OrderedJson value = OrderedJson::object();
  value["created"] = query.created;
  value["id"] = query.id;
  value["sql"] = query.sql;
  value["title"] = query.title;
  return value;
}

void sort_saved_queries_newest_first(std::vector<SavedQuery>& queries) {
  // Stable, so queries with an equal created time keep their stored order, in which
  // add_saved_query puts the later one first.
  std::stable_sort(queries.begin(), queries.end(),
                   [](const SavedQuery& left, const SavedQuery& right) { return left.created > right.created; });
}

std::vector<SavedQuery> list_saved_queries(const AppStore& store) {
  // Sorts a copy; the order inside the store stays as it is.
  std::vector<SavedQuery> queries = store.saved_queries;
  sort_saved_queries_newest_first(queries);
  return queries;
}

Result<SavedQuery> add_saved_query(AppStore& store, const std::string& title, const std::string& sql) {
  std::string trimmed_sql = trim(sql);
  if (trimmed_sql.empty()) return fail("SQL is empty.");
  if (trimmed_sql.size() > kMaxSqlBytes) return fail("Query is too long.");

  std::string trimmed_title = trim(title);
  SavedQuery query;
  query.id = uuid_v4();
  // The title must be taken before the SQL is moved into the query below, since a blank title
  // falls back to the start of that SQL.
  query.title = trimmed_title.empty() ? truncate_chars(trimmed_sql, kTitleFromSqlChars)
                                      : truncate_chars(trimmed_title, kMaxTitleChars);
  query.sql = std::move(trimmed_sql);
  query.created = unix_now();

  store.saved_queries.insert(store.saved_queries.begin(), query);
  // The new query sits at the front, so a fifty-first entry pushes out the one at the back.
  if (store.saved_queries.size() > kMaxSavedQueries) store.saved_queries.resize(kMaxSavedQueries);
  QB_TRY_STATUS(save_store(store));
  return query;
}

void remove_saved_query_by_id(std::vector<SavedQuery>& queries, const std::string& id) {
  std::erase_if(queries, [&id](const SavedQuery& query) { return query.id == id; });
}

Status delete_saved_query(AppStore& store, const std::string& id) {
  // An unknown id removes nothing, yet the store is still saved and a failed save is still
  // reported.
  remove_saved_query_by_id(store.saved_queries, id);
  return save_store(store);
}

}  // namespace qb
