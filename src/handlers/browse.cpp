#include "handlers/browse.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <vector>

#include "common/json_writer.h"
#include "common/text.h"
#include "dialects/elasticsearch_dialect.h"
#include "dialects/mysql_dialect.h"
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

// `cut` says that the page stopped at the reply's byte budget: its rows are
// whole, but fewer than the table has there. `total_exact` tells the page
// whether `total` is a count it can trust for the last page, or the servers'
// fast estimate.
Json browse_reply(const Paging& paging, Json columns, Json rows, Json total, bool has_more, std::string sql,
                  double elapsed, bool searching, Json pk_columns, const std::string& term, bool cut = false,
                  bool total_exact = false) {
  return Json{{"ok", true},
              {"truncated", cut},
              {"total_exact", total_exact && total.is_number()},
              {"columns", std::move(columns)},
              {"rows", std::move(rows)},
              {"page", paging.page},
              {"per_page", paging.per_page},
              {"total", std::move(total)},
              {"has_more", has_more},
              {"sql", std::move(sql)},
              {"elapsed_ms", elapsed},
              {"approx_jump", false},
              {"mode", searching ? "search" : "offset"},
              {"pk_columns", std::move(pk_columns)},
              {"search", term}};
}

// The rows' share of a browse reply, beside its query text and term.
std::size_t page_budget(std::size_t max_reply_bytes, const std::string& sql, const std::string& term) {
  return reply_row_budget(max_reply_bytes, json_string_size(sql) + json_string_size(term));
}

// Whether an index holds documents past the page: page × per_page < total,
// without leaving the 64-bit range.
bool index_has_more(const Paging& paging, std::int64_t total) {
  return total > 0 && paging.page <= (total - 1) / paging.per_page;
}

Json index_page_reply(const Paging& paging, EsSearchPage found, double elapsed, const std::string& term) {
  bool has_more = index_has_more(paging, found.total);
  return browse_reply(paging, string_list(found.columns), Json(std::move(found.rows)), found.total, has_more,
                      found.sql, elapsed, !term.empty(), Json::array({"_id"}), term, found.cut_at_byte_budget);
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

// A sorted page. SQLite sorts in memory when the rows up to the page fit
// the sort bound, estimated from the kept row count and the file's size.
Result<RowSet> sorted_page_rows(DbConnection& connection, const BrowseRequest& request, std::int64_t sorted_rows,
                                const std::string& sql, const QueryOptions& options) {
  if (connection.engine() != Engine::Sqlite) return query_rows(connection, sql, options);
  SqliteSession& session = connection.sqlite();
  std::optional<std::int64_t> sort_bytes;
  if (auto table_rows = sqlite_table_row_count(session, request.table)) {
    sort_bytes = sqlite_sort_bytes(session, sorted_rows, *table_rows);
  }
  return sqlite_query_rows_sorted(session, sql, sort_bytes, options);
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
// the rowid as its tie-break, so both ways give exactly the same rows.

// What a sorted SQLite page reads besides the table's own columns: the sort
// value as an SQL literal and the rowid, taken off before the reply.
constexpr const char* kSortLiteralColumn = "\x1fquillbox sort literal";
constexpr const char* kRowidColumn = "\x1fquillbox rowid";

// The rows after `end` in the order (column, rowid), ascending or descending;
// SQLite puts NULL first when ascending and last when descending.
std::string rows_after(const std::string& column, const std::string& rowid, bool descending, const SqlitePageEnd& end) {
  const std::string key = std::to_string(end.rowid);
  const std::string& value = end.sort_literal;
  if (value == "NULL") {
    return descending ? "(" + column + " IS NULL AND " + rowid + " < " + key + ")"
                      : "((" + column + " IS NULL AND " + rowid + " > " + key + ") OR " + column + " IS NOT NULL)";
  }
  if (descending) {
    return "(" + column + " < " + value + " OR (" + column + " = " + value + " AND " + rowid + " < " + key + ") OR " +
           column + " IS NULL)";
  }
  return "(" + column + " > " + value + " OR (" + column + " = " + value + " AND " + rowid + " > " + key + "))";
}

// Takes the two read-along columns off the page and answers where it ended.
// A sort value that reached the host altered (a text that is not UTF-8)
// leaves no end to go on from.
std::optional<SqlitePageEnd> take_page_end(RowSet& page) {
  std::optional<SqlitePageEnd> end;
  if (!page.rows.empty()) {
    const Json& last = page.rows.back();
    auto literal = last.find(kSortLiteralColumn);
    auto rowid = last.find(kRowidColumn);
    if (literal != last.end() && literal->is_string() && rowid != last.end() && rowid->is_number_integer()) {
      std::string text = literal->get<std::string>();
      if (text.find("\xEF\xBF\xBD") == std::string::npos) end = SqlitePageEnd{std::move(text), rowid->get<std::int64_t>()};
    }
  }
  for (Json& row : page.rows) {
    row.erase(kSortLiteralColumn);
    row.erase(kRowidColumn);
  }
  std::erase_if(page.columns, [](const std::string& name) { return name == kSortLiteralColumn || name == kRowidColumn; });
  return end;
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
// order. The order (column, rowid) tells every row apart and reverses
// exactly, NULLs included (SQLite puts them first ascending and last
// descending), so the rows are those of the page's own query. Nothing when
// the read stopped at the byte budget, which kept the rows of the wrong end
// of the page: the page is then read the usual way.
std::optional<Result<RowSet>> sqlite_page_from_the_end(DbConnection& connection, const BrowseRequest& request,
                                                       const SortedQuery& query, const std::string& rowid,
                                                       const std::string& read_along, const FromTheEnd& place,
                                                       const QueryOptions& options) {
  const char* reverse = query.descending ? " ASC" : " DESC";
  const std::string sql = "SELECT *" + read_along + " FROM " + query.table + query.filter + " ORDER BY " +
                          query.column + reverse + ", " + rowid + reverse + " LIMIT " + std::to_string(place.limit) +
                          " OFFSET " + std::to_string(place.offset);
  auto page = sorted_page_rows(connection, request, place.offset + place.limit, sql, options);
  if (page && page->cut_at_byte_budget) return std::nullopt;
  if (page) std::reverse(page->rows.begin(), page->rows.end());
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
  const std::string sequence = query.table + query.filter + order + limit + " PAGE ";
  SqliteSession& session = connection.sqlite();
  std::optional<SqlitePageEnd> before;
  if (paging.page > 1) before = sqlite_kept_page_end(session, sequence + std::to_string(paging.page - 1));
  const std::string read_along = ", quote(" + query.column + ") AS \"" + kSortLiteralColumn + "\", " + rowid +
                                 " AS \"" + kRowidColumn + "\"";
  std::optional<Result<RowSet>> page;
  if (!before) {
    // The count the reply shows, kept while the file is unchanged.
    auto total = sqlite_count_rows(session, query.table + query.filter);
    if (auto place = from_the_end(paging, total ? std::optional<std::int64_t>(*total) : std::nullopt)) {
      page = sqlite_page_from_the_end(connection, request, query, rowid, read_along, *place, options);
    }
  }
  if (!page) {
    std::string sql = "SELECT *" + read_along + " FROM " + query.table;
    if (before) {
      sql += (query.filter.empty() ? " WHERE " : query.filter + " AND ") +
             rows_after(query.column, rowid, query.descending, *before) + order + limit;
    } else {
      sql += query.filter + order + limit + " OFFSET " + std::to_string(paging.offset);
    }
    page = sorted_page_rows(connection, request, before ? paging.per_page : rows_up_to(paging), sql, options);
  }
  if (!*page) return std::move(*page);
  std::optional<SqlitePageEnd> end = take_page_end(**page);
  if (end && static_cast<std::int64_t>((*page)->rows.size()) == paging.per_page) {
    sqlite_keep_page_end(session, sequence + std::to_string(paging.page), std::move(*end));
  }
  return std::move(*page);
}

std::string page_sql(const std::string& from, const std::string& order_clause, const Paging& paging) {
  return "SELECT * FROM " + from + order_clause + " LIMIT " + std::to_string(paging.per_page) + " OFFSET " +
         std::to_string(paging.offset);
}

Json rows_reply(const Paging& paging, RowSet& page, Json total, std::string sql, double elapsed,
                const std::string& term, Json pk_columns, bool total_exact) {
  // A page cut at the byte budget has rows beyond its last one.
  bool has_more = page.cut_at_byte_budget || static_cast<std::int64_t>(page.rows.size()) >= paging.per_page;
  return browse_reply(paging, string_list(page.columns), Json(std::move(page.rows)), std::move(total), has_more,
                      std::move(sql), elapsed, !term.empty(), std::move(pk_columns), term, page.cut_at_byte_budget,
                      total_exact);
}

// A MariaDB or MySQL page without a search or a count: its row estimate,
// rows and primary key come from one call, which has the server read the
// catalogue and check the page's names in one round trip, and answers each
// as the separate reads would.
Result<Json> browse_mysql_page(DbConnection& connection, const BrowseRequest& request, const Paging& paging,
                               const std::string& table, const std::string& order_clause,
                               std::size_t max_reply_bytes) {
  std::string sql = page_sql(table, order_clause, paging);
  QueryOptions options;
  options.max_bytes = page_budget(max_reply_bytes, sql, "");
  auto start = Clock::now();
  MysqlTablePage page = mysql_table_page(connection.mysql(), request.table, sql, options);
  double elapsed = elapsed_ms(start);
  if (!page.rows) return page.rows.take_error();
  Json total = page.row_estimate ? Json(*page.row_estimate) : Json(nullptr);
  return rows_reply(paging, *page.rows, std::move(total), std::move(sql), elapsed, "",
                    string_list(page.primary_key), false);
}

Result<Json> browse_sql_table(DbConnection& connection, const BrowseRequest& request, Paging paging,
                              const std::string& term, std::size_t max_reply_bytes) {
  Engine engine = connection.engine();
  auto table = quote_ident(engine, request.table);
  if (!table) return table.take_error();
  const char* direction = ascii_lower(request.order) == "desc" ? "DESC" : "ASC";
  std::string order_clause;
  if (!request.order_by.empty()) {
    auto column = quote_ident(engine, request.order_by);
    if (!column) return column.take_error();
    QB_TRY_STATUS(engine_require_column(connection, request.table, request.order_by));
    order_clause = " ORDER BY " + *column + " " + direction;
  }
  if (engine == Engine::MySql && term.empty() && !request.last_page) {
    return browse_mysql_page(connection, request, paging, *table, order_clause, max_reply_bytes);
  }

  std::string filter;
  Json total = nullptr;
  // SQLite's count and the count of a search are exact; the servers' fast
  // count of a whole table is an estimate, so the last page is found from
  // an exact count when the user asks for it.
  bool total_exact = engine == Engine::Sqlite || !term.empty();
  if (term.empty() && request.last_page && !total_exact) {
    auto counted = search_total(connection, *table);
    if (!counted) return counted.take_error();
    total = std::move(*counted);
    total_exact = true;
  } else if (term.empty()) {
    auto counted = engine_row_total(connection, request.table);
    if (counted) total = *counted;
  } else {
    auto built = search_filter(connection, request.table, term);
    if (!built) return built.take_error();
    if (built->empty()) {
      return browse_reply(paging, Json::array(), Json::array(), 0, false, "", 0.0, true,
                          string_list(key_columns_or_none(connection, request.table)), term);
    }
    filter = std::move(*built);
    auto counted = search_total(connection, *table + filter);
    if (!counted) return counted.take_error();
    total = std::move(*counted);
  }
  if (request.last_page && total_exact && total.is_number_integer()) {
    paging = last_paging(total.get<std::int64_t>(), paging.per_page);
  }

  std::string sql = page_sql(*table + filter, order_clause, paging);
  QueryOptions options;
  options.max_bytes = page_budget(max_reply_bytes, sql, term);
  std::optional<std::string> rowid;
  if (engine == Engine::Sqlite && !order_clause.empty()) {
    auto named = sqlite_rowid_name(connection.sqlite(), request.table);
    if (named) rowid = std::move(*named);
  }
  auto start = Clock::now();
  Result<RowSet> page = RowSet{};
  if (rowid) {
    SortedQuery sorted{*table, filter, *quote_ident(engine, request.order_by), std::string(direction) == "DESC"};
    page = sqlite_sorted_page(connection, request, paging, sorted, *rowid, options, sql);
  } else if (order_clause.empty()) {
    page = query_rows(connection, sql, options);
  } else {
    page = sorted_page_rows(connection, request, rows_up_to(paging), sql, options);
  }
  double elapsed = elapsed_ms(start);
  if (!page) return page.take_error();
  Json pk_columns = string_list(key_columns_or_none(connection, request.table));
  return rows_reply(paging, *page, std::move(total), std::move(sql), elapsed, term, std::move(pk_columns),
                    total_exact);
}

void write_strings(JsonWriter& writer, const std::vector<std::string>& texts) {
  writer.begin_array();
  for (const std::string& text : texts) writer.string(text);
  writer.end_array();
}

// The keys of browse_reply from "mode" to "pk_columns", in their order.
void write_paging_keys(JsonWriter& writer, const Paging& paging, const char* mode,
                       const std::vector<std::string>& pk_columns) {
  writer.key("mode");
  writer.string(mode);
  writer.key("ok");
  writer.boolean(true);
  writer.key("page");
  writer.integer(paging.page);
  writer.key("per_page");
  writer.integer(paging.per_page);
  writer.key("pk_columns");
  write_strings(writer, pk_columns);
}

// The reply of a SQLite page in the table's own order, the keys that
// browse_reply gives, with the rows written as they are read. What is known
// only after the rows follows them.
Result<JsonText> sqlite_page_reply(DbConnection& connection, const BrowseRequest& request, Paging paging,
                                   const std::string& table, std::size_t max_reply_bytes) {
  Json total = nullptr;
  if (auto counted = engine_row_total(connection, request.table)) total = *counted;
  if (request.last_page && total.is_number_integer()) paging = last_paging(total.get<std::int64_t>(), paging.per_page);
  const std::string sql = page_sql(table, "", paging);
  QueryOptions options;
  options.max_bytes = page_budget(max_reply_bytes, sql, "");
  const std::vector<std::string> pk_columns = key_columns_or_none(connection, request.table);

  JsonWriter writer;
  writer.stream_as_reply();
  writer.begin_object();
  writer.key("data");
  writer.begin_object();
  auto before_rows = [&](const std::vector<std::string>& columns) {
    writer.key("approx_jump");
    writer.boolean(false);
    writer.key("columns");
    write_strings(writer, columns);
    write_paging_keys(writer, paging, "offset", pk_columns);
    writer.key("search");
    writer.string("");
    writer.key("sql");
    writer.string(sql);
    writer.key("total");
    writer.value(total);
    writer.key("total_exact");
    writer.boolean(total.is_number());
    writer.key("rows");
  };
  auto start = Clock::now();
  auto written = sqlite_write_rows(connection.sqlite(), sql, options, writer, before_rows);
  double elapsed = elapsed_ms(start);
  if (!written) return written.take_error();
  writer.key("elapsed_ms");
  writer.number(elapsed);
  writer.key("has_more");
  writer.boolean(written->cut_at_byte_budget || written->rows >= static_cast<std::size_t>(paging.per_page));
  writer.key("truncated");
  writer.boolean(written->cut_at_byte_budget);
  writer.end_object();
  writer.key("success");
  writer.boolean(true);
  writer.end_object();
  return writer.take();
}

// The reply of an index's page whose rows es_write_plain_search_answer
// wrote, with the keys of browse_reply in their order.
JsonText written_index_reply(const Paging& paging, const std::string& term, const EsSearchAnswer& answer,
                             const EsWrittenRows& written, const JsonText& rows, double elapsed) {
  JsonWriter writer;
  writer.stream_as_reply();
  writer.begin_object();
  writer.key("data");
  writer.begin_object();
  writer.key("approx_jump");
  writer.boolean(false);
  writer.key("columns");
  write_strings(writer, written.columns);
  writer.key("elapsed_ms");
  writer.number(elapsed);
  writer.key("has_more");
  writer.boolean(index_has_more(paging, written.total));
  write_paging_keys(writer, paging, term.empty() ? "offset" : "search", {"_id"});
  writer.key("rows");
  writer.raw(rows.view());
  writer.key("search");
  writer.string(term);
  writer.key("sql");
  writer.string(answer.sql);
  writer.key("total");
  writer.integer(written.total);
  writer.key("total_exact");
  writer.boolean(false);
  writer.key("truncated");
  writer.boolean(false);
  writer.end_object();
  writer.key("success");
  writer.boolean(true);
  writer.end_object();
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
