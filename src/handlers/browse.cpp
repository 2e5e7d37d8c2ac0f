#include "handlers/browse.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "common/command_stop.h"
#include "common/json_writer.h"
#include "common/text.h"
#include "dialects/elasticsearch_dialect.h"
#include "dialects/mysql_dialect.h"
#include "dialects/postgres_dialect.h"
#include "dialects/sqlite_dialect.h"
#include "handlers/catalog.h"
#include "handlers/params.h"
#include "handlers/sql_text.h"
#include "sql/ident.h"

namespace qb {
namespace {

constexpr std::int64_t kMaxPerPage = 200;
constexpr std::size_t kMaxSearchBytes = 100;
constexpr std::size_t kMaxSearchColumns = 40;

using Clock = std::chrono::steady_clock;

double elapsed_ms(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Paging {
  std::int64_t page;
  std::int64_t per_page;
  std::int64_t offset;
};

Paging clamp_paging(std::int64_t page, std::int64_t per_page) {
  per_page = std::clamp<std::int64_t>(per_page, 1, kMaxPerPage);
  page = std::max<std::int64_t>(page, 1);
  // A page so far out that its offset leaves the 64-bit range is held at
  // the last page whose offset still fits; it simply returns no rows.
  std::int64_t last_page = std::numeric_limits<std::int64_t>::max() / per_page;
  page = std::min(page, last_page);
  return {page, per_page, (page - 1) * per_page};
}

bool is_unsearchable_type(const std::string& type) {
  static const char* const kSkipped[] = {"blob", "binary", "geometry", "point", "polygon", "linestring"};
  std::string lowered = ascii_lower(type);
  for (const char* word : kSkipped) {
    if (lowered.find(word) != std::string::npos) return true;
  }
  return false;
}

Json string_list(const std::vector<std::string>& texts) { return Json(texts); }

std::vector<std::string> key_columns_or_none(DbConnection& connection, const std::string& table) {
  auto keys = primary_key_columns(connection, table);
  return keys ? *keys : std::vector<std::string>{};
}

// The page of the last row of `total` rows; page 1 when there are none.
Paging last_paging(std::int64_t total, std::int64_t per_page) {
  std::int64_t pages = total <= 0 ? 1 : (total - 1) / per_page + 1;
  return clamp_paging(pages, per_page);
}

// Every member of a page's reply but its rows, which each road reads its
// own way. `truncated` says that the page stopped at the reply's byte
// budget: its rows are whole, but fewer than the table has there.
// `total_exact` tells the page whether `total` is a count it can trust for
// the last page, or the servers' fast estimate.
struct BrowsePage {
  Paging paging;
  Json columns = Json::array();
  Json total = nullptr;
  bool has_more = false;
  std::string sql;
  double elapsed_ms = 0.0;
  bool searching = false;
  Json pk_columns = Json::array();
  std::string term;
  bool truncated = false;
  bool total_exact = false;
};

// The one list of a page's keys. The tree is written with its keys in
// sorted order; a reply written as its rows are read follows that order
// (WrittenReply), so both roads give the same text.
Json browse_reply(BrowsePage page, Json rows) {
  return Json{{"ok", true},
              {"truncated", page.truncated},
              {"total_exact", page.total_exact && page.total.is_number()},
              {"columns", std::move(page.columns)},
              {"rows", std::move(rows)},
              {"page", page.paging.page},
              {"per_page", page.paging.per_page},
              {"total", std::move(page.total)},
              {"has_more", page.has_more},
              {"sql", std::move(page.sql)},
              {"elapsed_ms", page.elapsed_ms},
              {"approx_jump", false},
              {"mode", page.searching ? "search" : "offset"},
              {"pk_columns", std::move(page.pk_columns)},
              {"search", std::move(page.term)}};
}

// What only the reading of a page's rows tells.
struct RowsEnd {
  double elapsed_ms = 0.0;
  bool has_more = false;
  bool truncated = false;
};

// A page's reply written as its rows are read, inside its envelope: the
// members of browse_reply in the order in which its tree is written, with
// the rows written by the reader in their place. What only the reading
// tells and sorts before "rows" is written as room that is filled in once
// the rows end; the text before the rows may be filled even after a reply
// stream has begun taking them.
class WrittenReply {
 public:
  explicit WrittenReply(JsonWriter& writer) : writer_(writer) {}

  // Writes the envelope's head and the members before "rows", up to that
  // key, which the rows' array then follows.
  void write_head(BrowsePage page) {
    data_ = browse_reply(std::move(page), nullptr);
    writer_.begin_object();
    writer_.key("data");
    writer_.begin_object();
    for (rest_ = data_.begin(); rest_ != data_.end(); ++rest_) {
      const std::string& name = rest_.key();
      writer_.key(name);
      if (name == "rows") {
        ++rest_;
        return;
      }
      if (std::size_t width = late_width(name)) {
        rooms_.emplace_back(name, writer_.placeholder(width));
      } else {
        writer_.value(rest_.value());
      }
    }
  }

  // After the rows' array: the members after "rows", the filled rooms and
  // the envelope's end.
  void write_tail(const RowsEnd& read) {
    for (; rest_ != data_.end(); ++rest_) {
      writer_.key(rest_.key());
      if (auto text = late_text(rest_.key(), read)) {
        writer_.raw(*text);
      } else {
        writer_.value(rest_.value());
      }
    }
    for (const auto& [name, offset] : rooms_) writer_.fill(offset, *late_text(name, read));
    writer_.end_object();
    writer_.key("success");
    writer_.boolean(true);
    writer_.end_object();
  }

 private:
  // The room a member known only after the rows needs; 0 for the others.
  static std::size_t late_width(const std::string& name) {
    if (name == "elapsed_ms") return 32;
    if (name == "has_more" || name == "truncated") return 5;
    return 0;
  }

  static std::optional<std::string> late_text(const std::string& name, const RowsEnd& read) {
    if (name == "elapsed_ms") return json_number_text(read.elapsed_ms);
    if (name == "has_more") return std::string(read.has_more ? "true" : "false");
    if (name == "truncated") return std::string(read.truncated ? "true" : "false");
    return std::nullopt;
  }

  JsonWriter& writer_;
  Json data_;
  Json::const_iterator rest_;
  std::vector<std::pair<std::string, std::size_t>> rooms_;
};

// The rows' share of a browse reply, beside its query text and term.
std::size_t page_budget(std::size_t max_reply_bytes, const std::string& sql, const std::string& term) {
  return reply_row_budget(max_reply_bytes, json_string_size(sql) + json_string_size(term));
}

// Whether an index holds documents past the page: page × per_page < total,
// without leaving the 64-bit range.
bool index_has_more(const Paging& paging, std::int64_t total) {
  return total > 0 && paging.page <= (total - 1) / paging.per_page;
}

// An index's page, but its rows.
BrowsePage index_page(const Paging& paging, const std::string& term, std::vector<std::string> columns,
                      std::int64_t total, std::string sql, double elapsed) {
  BrowsePage page;
  page.paging = paging;
  page.columns = string_list(columns);
  page.total = total;
  page.has_more = index_has_more(paging, total);
  page.sql = std::move(sql);
  page.elapsed_ms = elapsed;
  page.searching = !term.empty();
  page.pk_columns = Json::array({"_id"});
  page.term = term;
  return page;
}

Json index_page_reply(const Paging& paging, EsSearchPage found, double elapsed, const std::string& term) {
  BrowsePage page = index_page(paging, term, std::move(found.columns), found.total, std::move(found.sql), elapsed);
  page.truncated = found.cut_at_byte_budget;
  return browse_reply(std::move(page), Json(std::move(found.rows)));
}

Result<Json> browse_index(DbConnection& connection, const BrowseRequest& request, const Paging& paging,
                          const std::string& term, std::size_t max_reply_bytes) {
  auto checked = quote_ident(connection.engine(), request.table);
  if (!checked) return checked.take_error();
  auto start = Clock::now();
  auto found = es_search(connection.es(), request.table, paging.page, paging.per_page, term,
                         page_budget(max_reply_bytes, request.table, term));
  if (!found) return found.take_error();
  return index_page_reply(paging, std::move(*found), elapsed_ms(start), term);
}

// The WHERE clause of a search over the first 40 columns, or an empty text
// when no column can be searched.
Result<std::string> search_filter(DbConnection& connection, const std::string& table, const std::string& term) {
  auto columns = engine_table_columns(connection, table);
  if (!columns) return columns.take_error();
  std::string conditions;
  std::size_t considered = 0;
  for (const ColumnEntry& column : *columns) {
    if (column.field.empty()) continue;
    if (considered++ == kMaxSearchColumns) break;
    if (is_unsearchable_type(column.type)) continue;
    auto quoted = quote_ident(connection.engine(), column.field);
    if (!quoted) return quoted.take_error();
    if (!conditions.empty()) conditions += " OR ";
    conditions += contains_condition(connection.engine(), *quoted, term, /*literal_wildcards=*/true);
  }
  return conditions.empty() ? std::string() : " WHERE (" + conditions + ")";
}

Json total_from_count(const RowSet& counted) {
  if (counted.rows.empty()) return nullptr;
  auto found = counted.rows.front().find("cnt");
  if (found == counted.rows.front().end()) return nullptr;
  auto total = value_to_i64(*found);
  return total ? Json(*total) : Json(nullptr);
}

// The count of the rows a search finds. SQLite keeps it while the file is
// unchanged, so that turning pages does not count the table again.
Result<Json> search_total(DbConnection& connection, const std::string& from_clause) {
  if (connection.engine() == Engine::Sqlite) {
    auto counted = sqlite_count_rows(connection.sqlite(), from_clause);
    if (!counted) return counted.take_error();
    return Json(*counted);
  }
  auto counted = query_rows(connection, "SELECT COUNT(*) AS cnt FROM " + from_clause);
  if (!counted) return counted.take_error();
  return total_from_count(*counted);
}

// The bytes a SQLite sort of `sorted_rows` rows of the table would hold,
// estimated from the kept row count and the file's size.
std::optional<std::int64_t> sqlite_sort_estimate(DbConnection& connection, const BrowseRequest& request,
                                                 std::int64_t sorted_rows) {
  SqliteSession& session = connection.sqlite();
  auto table_rows = sqlite_table_row_count(session, request.table);
  if (!table_rows) return std::nullopt;
  return sqlite_sort_bytes(session, sorted_rows, *table_rows);
}

// A sorted page. SQLite sorts in memory when the rows up to the page fit
// the sort bound.
Result<RowSet> sorted_page_rows(DbConnection& connection, const BrowseRequest& request, std::int64_t sorted_rows,
                                const std::string& sql, const QueryOptions& options) {
  if (connection.engine() != Engine::Sqlite) return query_rows(connection, sql, options);
  return sqlite_query_rows_sorted(connection.sqlite(), sql, sqlite_sort_estimate(connection, request, sorted_rows),
                                  options);
}

std::int64_t rows_up_to(const Paging& paging) {
  return paging.offset > std::numeric_limits<std::int64_t>::max() - paging.per_page
             ? std::numeric_limits<std::int64_t>::max()
             : paging.offset + paging.per_page;
}

// ---- SQLite: a sorted page that goes on from the page before ----------------
//
// Paging forward through a large table sorted by a column without an index
// would sort every row up to the page again. Each full sorted page keeps
// where it ended (its last row's sort value and rowid); the next page asks
// for the rows after that point instead of skipping an offset. The sort has
// the rowid as its tie-break, so both ways give exactly the same rows. The
// sort value is kept as SQLite read it and bound again as a parameter,
// which the column's own affinity and collation compare as they sort it,
// whatever its storage class; it is never written into the SQL as text.

// The rows after `end` in the order (column, rowid), ascending or
// descending, with the end's sort value bound as ?1; SQLite puts NULL first
// when ascending and last when descending.
std::string rows_after(const std::string& column, const std::string& rowid, bool descending, const SqlitePageEnd& end) {
  const std::string key = std::to_string(end.rowid);
  if (sqlite_value_is_null(end.sort_value)) {
    return descending ? "(" + column + " IS NULL AND " + rowid + " < " + key + ")"
                      : "((" + column + " IS NULL AND " + rowid + " > " + key + ") OR " + column + " IS NOT NULL)";
  }
  if (descending) {
    return "(" + column + " < ?1 OR (" + column + " = ?1 AND " + rowid + " < " + key + ") OR " + column + " IS NULL)";
  }
  return "(" + column + " > ?1 OR (" + column + " = ?1 AND " + rowid + " > " + key + "))";
}

// Where a page ended, from its last row's sort value and rowid; nothing
// for an empty page.
std::optional<SqlitePageEnd> page_end_of(const SqliteReadAlongPage& page) {
  if (page.last_read_along.size() != 2) return std::nullopt;
  std::optional<std::int64_t> rowid = sqlite_value_integer(page.last_read_along[1]);
  if (!rowid) return std::nullopt;
  return SqlitePageEnd{page.last_read_along[0], *rowid};
}

struct SortedQuery {
  std::string table;  // quoted, with the search's WHERE clause when searching
  std::string filter;
  std::string column;  // quoted
  bool descending = false;
};

// Where a page lies among the sorted rows counted from the other end.
struct FromTheEnd {
  std::int64_t offset;
  std::int64_t limit;
};

// A page past the middle of the `total` sorted rows (the End button, or a
// page typed in) is read from the other end: in the reverse order, past
// the rows after it, which sorts far fewer rows than those before it.
// Nothing for a page in the first half, or at or past the end.
std::optional<FromTheEnd> from_the_end(const Paging& paging, std::optional<std::int64_t> total) {
  if (!total || paging.offset >= *total) return std::nullopt;
  const std::int64_t end = std::min(*total, rows_up_to(paging));
  const std::int64_t reverse_offset = *total - end;
  if (reverse_offset >= paging.offset) return std::nullopt;
  return FromTheEnd{reverse_offset, end - paging.offset};
}

// The page's rows read from the other end and put back in the page's
// order, with the read-along values of its last row. The order (column,
// rowid) tells every row apart and reverses exactly, NULLs included (SQLite
// puts them first ascending and last descending), so the rows are those of
// the page's own query. Nothing when the read stopped at the byte budget,
// which kept the rows of the wrong end of the page: the page is then read
// the usual way.
std::optional<Result<SqliteReadAlongPage>> sqlite_page_from_the_end(DbConnection& connection,
                                                                    const BrowseRequest& request,
                                                                    const SortedQuery& query, const std::string& rowid,
                                                                    const std::string& read_along,
                                                                    const FromTheEnd& place,
                                                                    const QueryOptions& options) {
  const char* reverse = query.descending ? " ASC" : " DESC";
  const std::string sql = "SELECT *" + read_along + " FROM " + query.table + query.filter + " ORDER BY " +
                          query.column + reverse + ", " + rowid + reverse + " LIMIT " + std::to_string(place.limit) +
                          " OFFSET " + std::to_string(place.offset);
  auto page = sqlite_query_page(connection.sqlite(), sql, {}, 2,
                                sqlite_sort_estimate(connection, request, place.offset + place.limit), options);
  if (page && page->rows.cut_at_byte_budget) return std::nullopt;
  if (page) {
    std::reverse(page->rows.rows.begin(), page->rows.rows.end());
    std::swap(page->first_read_along, page->last_read_along);
  }
  return page;
}

// The page's rows and the SQL the page reports: the plain query with its
// offset, whichever way the rows were read.
Result<RowSet> sqlite_sorted_page(DbConnection& connection, const BrowseRequest& request, const Paging& paging,
                                  const SortedQuery& query, const std::string& rowid, const QueryOptions& options,
                                  std::string& shown_sql) {
  const char* direction = query.descending ? " DESC" : " ASC";
  const std::string order = " ORDER BY " + query.column + direction + ", " + rowid + direction;
  const std::string limit = " LIMIT " + std::to_string(paging.per_page);
  shown_sql = "SELECT * FROM " + query.table + query.filter + order + limit + " OFFSET " + std::to_string(paging.offset);
  const std::string sequence = query.table + query.filter + order + limit;
  SqliteSession& session = connection.sqlite();
  std::optional<SqlitePageEnd> before;
  if (paging.page > 1) before = sqlite_kept_page_end(session, {sequence, paging.page - 1});
  // Read beside the rows, in no row and in none of the reply's bytes.
  const std::string read_along = ", " + query.column + ", " + rowid;
  std::optional<Result<SqliteReadAlongPage>> page;
  if (!before) {
    // The count the reply shows, kept while the file is unchanged.
    auto total = sqlite_count_rows(session, query.table + query.filter);
    if (auto place = from_the_end(paging, total ? std::optional<std::int64_t>(*total) : std::nullopt)) {
      page = sqlite_page_from_the_end(connection, request, query, rowid, read_along, *place, options);
    }
  }
  if (!page) {
    std::string sql = "SELECT *" + read_along + " FROM " + query.table;
    std::vector<SqliteValue> params;
    if (before) {
      sql += (query.filter.empty() ? " WHERE " : query.filter + " AND ") +
             rows_after(query.column, rowid, query.descending, *before) + order + limit;
      if (!sqlite_value_is_null(before->sort_value)) params.push_back(before->sort_value);
    } else {
      sql += query.filter + order + limit + " OFFSET " + std::to_string(paging.offset);
    }
    const std::int64_t sorted_rows = before ? paging.per_page : rows_up_to(paging);
    page = sqlite_query_page(session, sql, params, 2, sqlite_sort_estimate(connection, request, sorted_rows), options);
  }
  if (!*page) return (*page).take_error();
  std::optional<SqlitePageEnd> end = page_end_of(**page);
  if (end && static_cast<std::int64_t>((*page)->rows.rows.size()) == paging.per_page) {
    sqlite_keep_page_end(session, {sequence, paging.page}, std::move(*end));
  }
  return std::move((*page)->rows);
}

std::string page_sql(const std::string& from, const std::string& order_clause, const Paging& paging) {
  return "SELECT * FROM " + from + order_clause + " LIMIT " + std::to_string(paging.per_page) + " OFFSET " +
         std::to_string(paging.offset);
}

// Whether a page of `rows` rows may have more after it; a page cut at the
// byte budget has.
bool page_has_more(const Paging& paging, std::size_t rows, bool cut) {
  return cut || rows >= static_cast<std::size_t>(paging.per_page);
}

// A table's page, but its rows and what only reading them tells.
BrowsePage table_page(const Paging& paging, Json total, std::string sql, const std::string& term, Json pk_columns,
                      bool total_exact) {
  BrowsePage page;
  page.paging = paging;
  page.total = std::move(total);
  page.sql = std::move(sql);
  page.searching = !term.empty();
  page.pk_columns = std::move(pk_columns);
  page.term = term;
  page.total_exact = total_exact;
  return page;
}

Json rows_reply(const Paging& paging, RowSet& rows, Json total, std::string sql, double elapsed,
                const std::string& term, Json pk_columns, bool total_exact) {
  BrowsePage page = table_page(paging, std::move(total), std::move(sql), term, std::move(pk_columns), total_exact);
  page.columns = string_list(rows.columns);
  page.has_more = page_has_more(paging, rows.rows.size(), rows.cut_at_byte_budget);
  page.elapsed_ms = elapsed;
  page.truncated = rows.cut_at_byte_budget;
  return browse_reply(std::move(page), Json(std::move(rows.rows)));
}

// The order of a page: the sort column, when one is chosen, and then what
// tells the rows apart, each in the page's direction, so that rows which
// share a sort value keep one place from page to page. A key column that
// is the sort column is already in the order. A key whose names cannot be
// quoted is left out whole: part of it would not tell the rows apart.
//
// `every_row_placed` says that the order gives every row a place of its
// own: it ends with the whole key, and the key tells the rows apart.
struct PageOrder {
  std::vector<std::string> terms;
  bool every_row_placed = false;
};

PageOrder page_order_terms(Engine engine, const std::string& sort_column, const RowKey& key) {
  PageOrder order;
  if (!sort_column.empty()) order.terms.push_back(sort_column);
  std::vector<std::string> key_terms;
  bool whole_key = true;
  for (const RowKey::Column& column : key.columns) {
    auto quoted = quote_ident(engine, column.name);
    if (!quoted) {
      key_terms.clear();
      whole_key = false;
      break;
    }
    std::string term = column.by_text ? "CAST(" + *quoted + " AS TEXT)" : *quoted;
    if (term != sort_column) key_terms.push_back(std::move(term));
  }
  if (key.row_address) key_terms.push_back("ctid");
  order.terms.insert(order.terms.end(), key_terms.begin(), key_terms.end());
  order.every_row_placed = whole_key && key.tells_rows_apart;
  return order;
}

// The ORDER BY clause of the terms, each in `direction` and, when given,
// with its NULLs placed by `nulls`.
std::string order_clause_of(const PageOrder& order, const std::string& direction, const std::string& nulls = "") {
  std::string clause;
  for (const std::string& term : order.terms) {
    clause += (clause.empty() ? " ORDER BY " : ", ") + term + " " + direction + nulls;
  }
  return clause;
}

std::string page_order(Engine engine, const std::string& sort_column, const char* direction, const RowKey& key) {
  return order_clause_of(page_order_terms(engine, sort_column, key), direction);
}

// ---- Servers: a page past the middle read from the other end --------------
//
// As on SQLite, a sorted page past the middle of its rows is read in the
// reverse order, past the rows after it, and its rows put back in the
// page's order. On a server this needs an exact count (the total of a
// search, or the one counted for the last page), since the fast estimate
// would place the page wrongly, and an order that gives every row a place
// of its own, so that read backwards it is exactly the order reversed.

// The reverse of the page's order (ascending, or `descending`), with NULLs
// where the reversed order has them: MariaDB and MySQL sort NULL first ascending and last
// descending, so reversing the direction reverses them too; PostgreSQL
// sorts NULL last ascending and first descending, which is said outright
// for the reverse read rather than left to that default.
std::string reversed_order(Engine engine, const PageOrder& order, bool descending) {
  if (engine == Engine::Postgres) {
    return descending ? order_clause_of(order, "ASC", " NULLS LAST") : order_clause_of(order, "DESC", " NULLS FIRST");
  }
  return order_clause_of(order, descending ? "ASC" : "DESC");
}

// The statement that reads `place` from `from` (a table, with its WHERE
// clause if any) in the page's order reversed.
std::string far_end_sql(Engine engine, const std::string& from, const PageOrder& order, bool descending,
                        const FromTheEnd& place) {
  return "SELECT * FROM " + from + reversed_order(engine, order, descending) + " LIMIT " +
         std::to_string(place.limit) + " OFFSET " + std::to_string(place.offset);
}

// ---- MariaDB: the rows of the far end past a threshold ---------------------
//
// MariaDB sorts a text column by making each row's sort key in the column's
// collation, and under a unicode collation that key costs far more than the
// scan itself; comparing two names costs little. So the rows near the far
// end are read through a threshold first: only the rows on its side of it
// are sorted. The threshold is a value from a sample of the table, taken in
// ranges of its integer key. The read is exact whenever it brings all the
// rows it asked for: every row it leaves out lies beyond the threshold, past
// all the rows it kept. When it brings fewer, the page is read the usual way.

constexpr std::int64_t kSampleRanges = 32;
constexpr std::int64_t kSampleRangeWidth = 64;
// The threshold is chosen so that about this many times the rows asked for
// lie on its side, so that an uneven sample rarely leaves too few.
constexpr std::int64_t kThresholdMargin = 4;

// The values of the table's one integer key column: the smallest, and how
// far the largest lies beyond it (unsigned, so that no span overflows).
struct KeySpan {
  std::int64_t low;
  std::uint64_t width;
};

// Nothing when the key is not such a column or the table is empty.
std::optional<KeySpan> integer_key_span(DbConnection& connection, const std::string& table, const std::string& key) {
  auto read = query_rows(connection, "SELECT MIN(" + key + ") AS low, MAX(" + key + ") AS high FROM " + table);
  if (!read || read->rows.size() != 1) return std::nullopt;
  auto low = value_to_i64(read->rows.front().value("low", Json()));
  auto high = value_to_i64(read->rows.front().value("high", Json()));
  if (!low || !high || *high < *low) return std::nullopt;
  return KeySpan{*low, static_cast<std::uint64_t>(*high) - static_cast<std::uint64_t>(*low)};
}

// The sample's condition: kSampleRanges ranges of the key, spread evenly
// over its span, which is at least kSampleRanges times their width.
std::string sample_ranges(const std::string& key, const KeySpan& span) {
  const std::uint64_t step = span.width / kSampleRanges;
  std::string condition;
  for (std::uint64_t index = 0; index < kSampleRanges; ++index) {
    const auto start = static_cast<std::int64_t>(static_cast<std::uint64_t>(span.low) + index * step);
    condition += (condition.empty() ? "" : " OR ") + key + " BETWEEN " + std::to_string(start) + " AND " +
                 std::to_string(start + kSampleRangeWidth - 1);
  }
  return condition;
}

// The rows `place` asks for of the order reversed, read past a threshold
// from the sample; nothing when this read does not suit the table, failed
// or did not bring every row it asked for, unless it failed on a stop.
std::optional<Result<RowSet>> mysql_far_rows_past_threshold(DbConnection& connection, const std::string& table,
                                                            const PageOrder& order, bool descending,
                                                            const FromTheEnd& place, std::int64_t total,
                                                            const QueryOptions& options) {
  if (order.terms.size() != 2 || order.terms[1].empty() || order.terms[1].front() != '`') return std::nullopt;
  const std::string& column = order.terms[0];
  const std::string& key = order.terms[1];
  auto span = integer_key_span(connection, table, key);
  const std::int64_t sampled_keys = kSampleRanges * kSampleRangeWidth;
  if (!span || span->width < static_cast<std::uint64_t>(kThresholdMargin * sampled_keys)) return std::nullopt;
  // The sample's rank of the threshold: about kThresholdMargin times the
  // rows asked for lie on its side when the sample is even.
  const std::int64_t wanted = place.offset + place.limit;
  if (wanted > total / (kThresholdMargin * 4)) return std::nullopt;
  const double share = static_cast<double>(sampled_keys) / (static_cast<double>(span->width) + 1.0);
  const auto rank = std::max<std::int64_t>(1, static_cast<std::int64_t>(kThresholdMargin * wanted * share));
  if (rank > sampled_keys / 4) return std::nullopt;
  // Read reversed, the far end of an ascending page holds the largest
  // values, and that of a descending page the NULLs, then the smallest.
  const std::string threshold = "(SELECT " + column + " FROM " + table + " WHERE (" + sample_ranges(key, *span) +
                                ") AND " + column + " IS NOT NULL ORDER BY " + column + (descending ? " ASC" : " DESC") +
                                " LIMIT 1 OFFSET " + std::to_string(rank - 1) + ")";
  const std::string past = descending ? "(" + column + " IS NULL OR " + column + " <= " + threshold + ")"
                                      : column + " >= " + threshold;
  Result<RowSet> rows =
      query_rows(connection, far_end_sql(connection.engine(), table + " WHERE " + past, order, descending, place),
                 options);
  if (!rows && stop_requested()) return rows;
  if (!rows || rows->cut_at_byte_budget || static_cast<std::int64_t>(rows->rows.size()) != place.limit) {
    return std::nullopt;
  }
  return rows;
}

// The page's rows read from the other end; nothing when the page is not one
// to read so, or when the read stopped at the byte budget, which kept the
// rows of the wrong end of the page: the page is then read the usual way.
std::optional<Result<RowSet>> server_page_from_the_end(DbConnection& connection, const std::string& from,
                                                       bool unfiltered, const PageOrder& order, bool descending,
                                                       const Paging& paging, const Json& total, bool total_exact,
                                                       const QueryOptions& options) {
  if (!total_exact || !total.is_number_integer() || !order.every_row_placed) return std::nullopt;
  const std::int64_t all_rows = total.get<std::int64_t>();
  std::optional<FromTheEnd> place = from_the_end(paging, all_rows);
  if (!place) return std::nullopt;
  std::optional<Result<RowSet>> rows;
  if (connection.engine() == Engine::MySql && unfiltered) {
    rows = mysql_far_rows_past_threshold(connection, from, order, descending, *place, all_rows, options);
  }
  if (!rows) {
    rows = query_rows(connection, far_end_sql(connection.engine(), from, order, descending, *place), options);
    if (*rows && (*rows)->cut_at_byte_budget) return std::nullopt;
  }
  if (*rows) std::reverse((*rows)->rows.begin(), (*rows)->rows.end());
  return rows;
}

// What ends the order of a table's pages, and its primary key. A SQLite
// table with a rowid is read in rowid order by a page without a sort,
// which scans the table, and a sorted page of it ends its order with the
// rowid (sqlite_sorted_page). A key that cannot be read leaves the order
// as chosen and the primary key empty; a table that is not there then
// fails in the page's own words.
struct PageKey {
  std::optional<std::string> rowid;
  RowKey key;
};

PageKey page_key(DbConnection& connection, const std::string& table) {
  PageKey found;
  if (connection.engine() == Engine::Sqlite) {
    auto named = sqlite_rowid_name(connection.sqlite(), table);
    if (named && *named) {
      found.rowid = std::move(**named);
      found.key.primary_key = key_columns_or_none(connection, table);
      return found;
    }
  }
  if (auto key = engine_row_key(connection, table)) found.key = std::move(*key);
  return found;
}

// A MariaDB or MySQL page without a search or a count: its row estimate,
// key and rows come from one call, which has the server read the catalogue
// and check the page's names in one round trip, and answers each as the
// separate reads would.
Result<Json> browse_mysql_page(DbConnection& connection, const BrowseRequest& request, const Paging& paging,
                               const std::string& table, const std::string& sort_column, const char* direction,
                               std::size_t max_reply_bytes) {
  auto page_query = [&](const RowKey& key) {
    MysqlPageStatement statement;
    statement.sql = page_sql(table, page_order(Engine::MySql, sort_column, direction, key), paging);
    statement.options.max_bytes = page_budget(max_reply_bytes, statement.sql, "");
    return statement;
  };
  auto start = Clock::now();
  MysqlTablePage page = mysql_table_page(connection.mysql(), request.table, page_query);
  double elapsed = elapsed_ms(start);
  if (!page.rows) return page.rows.take_error();
  Json total = page.row_estimate ? Json(*page.row_estimate) : Json(nullptr);
  return rows_reply(paging, *page.rows, std::move(total), std::move(page.sql), elapsed, "",
                    string_list(page.key.primary_key), false);
}

// ---- A table's page: its count, then its rows -----------------------------

// How a page finds its total, chosen once from the request. SQLite's count
// (kept while the file is unchanged) and the count of a search are exact;
// the servers' fast count of a whole table is an estimate, so the last page
// is found from an exact count when the user asks for it.
enum class PageCount {
  WithTheRows,  // a MySQL page without a search or the last page: its estimate comes in the page's one call
  TableTotal,   // SQLite's count, or a server's estimate
  ExactTotal,   // a server's table counted, for its last page
  SearchTotal,  // the rows the search finds, counted
};

PageCount page_count_for(Engine engine, const std::string& term, bool last_page) {
  if (!term.empty()) return PageCount::SearchTotal;
  if (last_page && engine != Engine::Sqlite) return PageCount::ExactTotal;
  if (engine == Engine::MySql) return PageCount::WithTheRows;
  return PageCount::TableTotal;
}

// What the count found: the total, whether it is exact, the search's WHERE
// clause, and the page's key when it came with the count.
// `nothing_to_search` says that no column can be searched: no count and no
// page query run then.
struct PageTotal {
  Json total = nullptr;
  bool exact = false;
  std::string filter;
  std::optional<PageKey> key;
  bool nothing_to_search = false;
};

Result<PageTotal> count_page(DbConnection& connection, const BrowseRequest& request, PageCount how,
                             const std::string& table, const std::string& term) {
  PageTotal counted;
  switch (how) {
    case PageCount::WithTheRows:
      break;
    case PageCount::TableTotal:
      counted.exact = connection.engine() == Engine::Sqlite;
      if (connection.engine() == Engine::Postgres) {
        // The estimate and the key go to the server together.
        PgEstimateAndKey read = pg_table_estimate_and_key(connection.pg(), request.table);
        if (read.row_estimate) counted.total = *read.row_estimate;
        counted.key.emplace();
        if (read.key) counted.key->key = std::move(*read.key);
      } else if (auto total = engine_row_total(connection, request.table)) {
        counted.total = *total;
      }
      break;
    case PageCount::ExactTotal: {
      auto total = search_total(connection, table);
      if (!total) return total.take_error();
      counted.total = std::move(*total);
      counted.exact = true;
      break;
    }
    case PageCount::SearchTotal: {
      auto filter = search_filter(connection, request.table, term);
      if (!filter) return filter.take_error();
      if (filter->empty()) {
        counted.nothing_to_search = true;
        break;
      }
      counted.filter = std::move(*filter);
      auto total = search_total(connection, table + counted.filter);
      if (!total) return total.take_error();
      counted.total = std::move(*total);
      counted.exact = true;
      break;
    }
  }
  return counted;
}

// How a page reads its rows, chosen once its key is known.
enum class PageRead {
  ContinuedSqlite,  // a sorted SQLite table with a rowid: on from the page before, or from the end
  TableOrder,       // no order to state: the table's own (a SQLite table's rowid order)
  Ordered,          // its order stated; a server's page past the middle of an exact count from the end
};

PageRead page_read_for(const PageKey& key, const std::string& sort_column, const std::string& order_clause) {
  if (key.rowid && !sort_column.empty()) return PageRead::ContinuedSqlite;
  if (order_clause.empty()) return PageRead::TableOrder;
  return PageRead::Ordered;
}

// An ordered page: on a server read from the end when it lies past the
// middle of an exact count, else by its own query.
Result<RowSet> ordered_page_rows(DbConnection& connection, const BrowseRequest& request, const Paging& paging,
                                 const std::string& from, const std::string& sort_column, const PageOrder& order,
                                 bool descending, const PageTotal& counted, const std::string& sql,
                                 const QueryOptions& options) {
  if (!sort_column.empty() && connection.engine() != Engine::Sqlite) {
    if (auto from_end = server_page_from_the_end(connection, from, counted.filter.empty(), order, descending, paging,
                                                 counted.total, counted.exact, options)) {
      return std::move(*from_end);
    }
  }
  return sorted_page_rows(connection, request, rows_up_to(paging), sql, options);
}

Result<Json> browse_sql_table(DbConnection& connection, const BrowseRequest& request, Paging paging,
                              const std::string& term, std::size_t max_reply_bytes) {
  Engine engine = connection.engine();
  auto table = quote_ident(engine, request.table);
  if (!table) return table.take_error();
  const char* direction = ascii_lower(request.order) == "desc" ? "DESC" : "ASC";
  const bool descending = std::string(direction) == "DESC";
  std::string sort_column;
  if (!request.order_by.empty()) {
    auto column = quote_ident(engine, request.order_by);
    if (!column) return column.take_error();
    QB_TRY_STATUS(engine_require_column(connection, request.table, request.order_by));
    sort_column = std::move(*column);
  }
  const PageCount how = page_count_for(engine, term, request.last_page);
  if (how == PageCount::WithTheRows) {
    return browse_mysql_page(connection, request, paging, *table, sort_column, direction, max_reply_bytes);
  }
  auto counted = count_page(connection, request, how, *table, term);
  if (!counted) return counted.take_error();
  if (counted->nothing_to_search) {
    BrowsePage empty = table_page(paging, 0, "", term, string_list(key_columns_or_none(connection, request.table)),
                                  false);
    return browse_reply(std::move(empty), Json::array());
  }
  if (request.last_page && counted->exact && counted->total.is_number_integer()) {
    paging = last_paging(counted->total.get<std::int64_t>(), paging.per_page);
  }

  // Read where the page's order is settled, in place of the primary key
  // the reply names, which comes with it.
  PageKey key = counted->key ? std::move(*counted->key) : page_key(connection, request.table);
  const PageOrder order = page_order_terms(engine, sort_column, key.key);
  const std::string order_clause =
      key.rowid ? (sort_column.empty() ? "" : " ORDER BY " + sort_column + " " + direction)
                : order_clause_of(order, direction);
  const std::string from = *table + counted->filter;
  std::string sql = page_sql(from, order_clause, paging);
  QueryOptions options;
  options.max_bytes = page_budget(max_reply_bytes, sql, term);
  auto start = Clock::now();
  Result<RowSet> page = RowSet{};
  switch (page_read_for(key, sort_column, order_clause)) {
    case PageRead::ContinuedSqlite: {
      SortedQuery sorted{*table, counted->filter, sort_column, descending};
      page = sqlite_sorted_page(connection, request, paging, sorted, *key.rowid, options, sql);
      break;
    }
    case PageRead::TableOrder:
      page = query_rows(connection, sql, options);
      break;
    case PageRead::Ordered:
      page = ordered_page_rows(connection, request, paging, from, sort_column, order, descending, *counted, sql,
                               options);
      break;
  }
  double elapsed = elapsed_ms(start);
  if (!page) return page.take_error();
  return rows_reply(paging, *page, std::move(counted->total), std::move(sql), elapsed, term,
                    string_list(key.key.primary_key), counted->exact);
}

// The reply of a SQLite page in the table's own order, with the rows
// written as they are read.
Result<JsonText> sqlite_page_reply(DbConnection& connection, const BrowseRequest& request, Paging paging,
                                   const std::string& table, std::size_t max_reply_bytes) {
  Json total = nullptr;
  if (auto counted = engine_row_total(connection, request.table)) total = *counted;
  if (request.last_page && total.is_number_integer()) paging = last_paging(total.get<std::int64_t>(), paging.per_page);
  PageKey key = page_key(connection, request.table);
  const std::string sql = page_sql(table, key.rowid ? "" : page_order(Engine::Sqlite, "", "ASC", key.key), paging);
  QueryOptions options;
  options.max_bytes = page_budget(max_reply_bytes, sql, "");
  BrowsePage page = table_page(paging, std::move(total), sql, "", string_list(key.key.primary_key), true);

  JsonWriter writer;
  writer.stream_as_reply();
  WrittenReply reply(writer);
  auto before_rows = [&](const std::vector<std::string>& columns) {
    page.columns = string_list(columns);
    reply.write_head(std::move(page));
  };
  auto start = Clock::now();
  auto written = sqlite_write_rows(connection.sqlite(), sql, options, writer, before_rows);
  double elapsed = elapsed_ms(start);
  if (!written) return written.take_error();
  reply.write_tail({elapsed, page_has_more(paging, written->rows, written->cut_at_byte_budget),
                    written->cut_at_byte_budget});
  return writer.take();
}

// The reply of an index's page whose rows es_write_plain_search_answer
// wrote.
JsonText written_index_reply(const Paging& paging, const std::string& term, const EsSearchAnswer& answer,
                             const EsWrittenRows& written, const JsonText& rows, double elapsed) {
  JsonWriter writer;
  writer.stream_as_reply();
  WrittenReply reply(writer);
  BrowsePage page = index_page(paging, term, written.columns, written.total, answer.sql, elapsed);
  const bool has_more = page.has_more;
  reply.write_head(std::move(page));
  writer.raw(rows.view());
  reply.write_tail({elapsed, has_more, false});
  return writer.take();
}

// The reply of an index's page, with the rows written as the answer is
// read. An answer that the quick reader leaves alone, or whose rows are
// long enough to be handed to the page in parts as they are written, is
// read into row objects instead.
Result<JsonText> index_page_text(DbConnection& connection, const BrowseRequest& request, const Paging& paging,
                                 const std::string& term, std::size_t max_reply_bytes) {
  auto checked = quote_ident(connection.engine(), request.table);
  if (!checked) return checked.take_error();
  auto start = Clock::now();
  auto answer = es_search_answer(connection.es(), request.table, paging.page, paging.per_page, term);
  if (!answer) return answer.take_error();
  const std::size_t budget = page_budget(max_reply_bytes, request.table, term);
  JsonWriter rows;
  if (auto written = es_write_plain_search_answer(answer->body, budget, rows)) {
    return written_index_reply(paging, term, *answer, *written, rows.take(), elapsed_ms(start));
  }
  auto found = es_page_from_answer(answer->body, budget);
  if (!found) return found.take_error();
  found->sql = std::move(answer->sql);
  Json envelope = json_success(index_page_reply(paging, std::move(*found), elapsed_ms(start), term));
  JsonWriter writer;
  writer.stream_as_reply();
  writer.consume(envelope);
  return writer.take();
}

}  // namespace

std::optional<std::int64_t> value_to_i64(const Json& value) {
  if (value.is_number_unsigned()) {
    auto raw = value.get<std::uint64_t>();
    if (raw > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::numeric_limits<std::int64_t>::max();
    }
    return static_cast<std::int64_t>(raw);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    double number = value.get<double>();
    if (std::isnan(number)) return 0;
    if (number >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (number <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(number);
  }
  if (value.is_string()) return parse_decimal_i64(value.get<std::string>());
  return std::nullopt;
}

std::string browse_search_term(const std::string& search) {
  return truncate_bytes(trim(search), kMaxSearchBytes);
}

Result<Json> browse_table(DbConnection& connection, const BrowseRequest& request, std::size_t max_reply_bytes) {
  Paging paging = clamp_paging(request.page, request.per_page);
  std::string term = browse_search_term(request.search);
  if (connection.engine() == Engine::Elasticsearch) {
    return browse_index(connection, request, paging, term, max_reply_bytes);
  }
  return browse_sql_table(connection, request, paging, term, max_reply_bytes);
}

bool browse_written_as_read(Engine engine, const BrowseRequest& request) {
  if (engine == Engine::Elasticsearch) return true;
  return engine == Engine::Sqlite && request.order_by.empty() && browse_search_term(request.search).empty();
}

std::optional<Result<JsonText>> browse_table_text(DbConnection& connection, const BrowseRequest& request,
                                                  std::size_t max_reply_bytes) {
  if (!browse_written_as_read(connection.engine(), request)) return std::nullopt;
  if (connection.engine() == Engine::Elasticsearch) {
    return index_page_text(connection, request, clamp_paging(request.page, request.per_page),
                           browse_search_term(request.search), max_reply_bytes);
  }
  auto table = quote_ident(Engine::Sqlite, request.table);
  if (!table) return std::nullopt;
  return sqlite_page_reply(connection, request, clamp_paging(request.page, request.per_page), *table,
                           max_reply_bytes);
}

}  // namespace qb
