#include "dialects/postgres_dialect.h"

#include <libpq-fe.h>
#include <re2/re2.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string_view>

#include "common/command_stop.h"
#include "common/text.h"
#include "sql/lexer.h"
#include "sql/validate.h"
#include "dialects/server_link.h"

namespace qb {

PgSession::~PgSession() {
  if (conn != nullptr) PQfinish(conn);
}

// The catalogue queries, kept byte for byte in their established layout.
// The list and the one-table lookup share the entry's columns and joins.
#define QB_PG_TABLE_ENTRY_QUERY                                   \
  "SELECT c.relname AS name,\n"                                   \
  "                    pg_total_relation_size(c.oid) AS total_bytes,\n" \
  "                    pg_relation_size(c.oid) AS data_bytes,\n"  \
  "                    COALESCE(s.n_live_tup, 0) AS rows\n"       \
  "             FROM pg_class c\n"                                \
  "             JOIN pg_namespace n ON n.oid = c.relnamespace\n"  \
  "             LEFT JOIN pg_stat_user_tables s ON s.relid = c.oid\n" \
  "             WHERE c.relkind = 'r' AND n.nspname = current_schema()"

const char* const kPgTableListQuery = QB_PG_TABLE_ENTRY_QUERY "\n             ORDER BY c.relname";

// The same entry for one table, found by the catalogue's index on the name.
const char* const kPgOneTableQuery = QB_PG_TABLE_ENTRY_QUERY " AND c.relname = $1";

#undef QB_PG_TABLE_ENTRY_QUERY

const char* const kPgColumnQuery =
    "SELECT column_name, data_type, is_nullable, column_default, character_maximum_length\n"
    "             FROM information_schema.columns\n"
    "             WHERE table_schema = current_schema() AND table_name = $1\n"
    "             ORDER BY ordinal_position";

const char* const kPgPrimaryKeyQuery =
    "SELECT a.attname\n"
    "             FROM pg_index i\n"
    "             JOIN pg_attribute a ON a.attrelid = i.indrelid AND a.attnum = ANY(i.indkey)\n"
    "             JOIN pg_class c ON c.oid = i.indrelid\n"
    "             JOIN pg_namespace n ON n.oid = c.relnamespace\n"
    "             WHERE i.indisprimary AND n.nspname = current_schema() AND c.relname = $1\n"
    "             ORDER BY array_position(i.indkey, a.attnum)";

const char* const kPgIndexQuery =
    "SELECT i.relname AS index_name, ix.indisunique, ix.indisprimary,\n"
    "                    a.attname AS column_name, array_position(ix.indkey, a.attnum) AS seq\n"
    "             FROM pg_class t\n"
    "             JOIN pg_index ix ON t.oid = ix.indrelid\n"
    "             JOIN pg_class i ON i.oid = ix.indexrelid\n"
    "             JOIN pg_attribute a ON a.attrelid = t.oid AND a.attnum = ANY(ix.indkey)\n"
    "             JOIN pg_namespace n ON n.oid = t.relnamespace\n"
    "             WHERE t.relkind = 'r' AND n.nspname = current_schema() AND t.relname = $1\n"
    "             ORDER BY i.relname, seq";

const char* const kPgRowEstimateQuery =
    "SELECT COALESCE(n_live_tup, 0) FROM pg_stat_user_tables WHERE relname = $1";

// What tells a table's rows apart, as rows of (kind, column, orderable):
// "p" the primary key's columns; without one "u" the columns of the
// narrowest valid unique index that has no expression, no predicate and
// only NOT NULL columns; without that, on a table or materialized view,
// the one row "t" for its ctid; and on anything else (a view) "c" every
// column in table order, each saying whether its type (a domain's base
// type) has a default B-tree order, its own or that of a type it reads as
// without conversion (varchar as text), or is an enum. A page reads its primary key from the
// same answer.
const char* const kPgRowKeyQuery =
    "WITH rel AS (SELECT c.oid, c.relkind FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace\n"
    "             WHERE n.nspname = current_schema() AND c.relname = $1),\n"
    "primary_key AS (SELECT a.attname, array_position(i.indkey, a.attnum) AS seq\n"
    "             FROM rel JOIN pg_index i ON i.indrelid = rel.oid AND i.indisprimary\n"
    "             JOIN pg_attribute a ON a.attrelid = rel.oid AND a.attnum = ANY(i.indkey)),\n"
    "unique_key AS (SELECT i.indkey FROM rel JOIN pg_index i ON i.indrelid = rel.oid\n"
    "             WHERE i.indisunique AND NOT i.indisprimary AND i.indisvalid\n"
    "               AND i.indpred IS NULL AND i.indexprs IS NULL\n"
    "               AND NOT EXISTS (SELECT 1 FROM pg_attribute a WHERE a.attrelid = rel.oid\n"
    "                               AND a.attnum = ANY(i.indkey) AND NOT a.attnotnull)\n"
    "             ORDER BY i.indnatts, i.indexrelid LIMIT 1)\n"
    "SELECT 'p' AS kind, attname AS name, true AS orderable, seq FROM primary_key\n"
    "UNION ALL\n"
    "SELECT 'u', a.attname, true, array_position(u.indkey, a.attnum)\n"
    "             FROM unique_key u CROSS JOIN rel\n"
    "             JOIN pg_attribute a ON a.attrelid = rel.oid AND a.attnum = ANY(u.indkey)\n"
    "             WHERE NOT EXISTS (SELECT 1 FROM primary_key)\n"
    "UNION ALL\n"
    "SELECT 't', 'ctid', true, 0 FROM rel\n"
    "             WHERE rel.relkind IN ('r', 'm') AND NOT EXISTS (SELECT 1 FROM primary_key)\n"
    "               AND NOT EXISTS (SELECT 1 FROM unique_key)\n"
    "UNION ALL\n"
    "SELECT 'c', a.attname,\n"
    "             EXISTS (SELECT 1 FROM pg_type t JOIN pg_type b\n"
    "                       ON b.oid = CASE WHEN t.typbasetype <> 0 THEN t.typbasetype ELSE t.oid END\n"
    "                     WHERE t.oid = a.atttypid AND (b.typtype = 'e' OR EXISTS (\n"
    "                       SELECT 1 FROM pg_opclass oc JOIN pg_am am ON am.oid = oc.opcmethod\n"
    "                       WHERE am.amname = 'btree' AND oc.opcdefault AND (oc.opcintype = b.oid OR EXISTS (\n"
    "                         SELECT 1 FROM pg_cast k WHERE k.castsource = b.oid AND k.casttarget = oc.opcintype\n"
    "                           AND k.castmethod = 'b'))))),\n"
    "             a.attnum\n"
    "             FROM rel JOIN pg_attribute a ON a.attrelid = rel.oid AND a.attnum > 0 AND NOT a.attisdropped\n"
    "             WHERE rel.relkind NOT IN ('r', 'm') AND NOT EXISTS (SELECT 1 FROM primary_key)\n"
    "               AND NOT EXISTS (SELECT 1 FROM unique_key)\n"
    "ORDER BY 1, 4";

namespace {

// Type oids of the built-in types that the cell conversion tells apart.
constexpr Oid kBoolOid = 16;
constexpr Oid kByteaOid = 17;
constexpr Oid kNameOid = 19;
constexpr Oid kInt8Oid = 20;
constexpr Oid kInt4Oid = 23;
constexpr Oid kTextOid = 25;
constexpr Oid kFloat8Oid = 701;
constexpr Oid kUnknownOid = 705;
constexpr Oid kBpcharOid = 1042;
constexpr Oid kVarcharOid = 1043;

constexpr const char* kReadOnlySqlState = "25006";

struct ResultDeleter {
  void operator()(PGresult* result) const { PQclear(result); }
};
using PgResult = std::unique_ptr<PGresult, ResultDeleter>;

std::string trimmed_message(const char* message) {
  std::string text = message != nullptr ? message : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text.empty() ? "PostgreSQL request failed." : to_valid_utf8(text);
}

Error connection_error(PGconn* conn) { return fail(trimmed_message(PQerrorMessage(conn))); }

// The server's refusal, or the connection's error when there is no result.
Error result_error(PGconn* conn, const PGresult* result) {
  if (result == nullptr) return stopped_or(connection_error(conn));
  return stopped_or(fail(trimmed_message(PQresultErrorMessage(result))));
}

bool succeeded(const PGresult* result) {
  if (result == nullptr) return false;
  ExecStatusType status = PQresultStatus(result);
  return status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK || status == PGRES_EMPTY_QUERY ||
         status == PGRES_SINGLE_TUPLE;
}

bool refused_as_read_only(const PGresult* result) {
  const char* state = result != nullptr ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  return state != nullptr && std::strcmp(state, kReadOnlySqlState) == 0;
}

// Runs one statement with text parameters through the extended protocol,
// which also refuses a text holding more than one statement.
// The parameters as the C strings that libpq takes.
std::vector<const char*> param_values(const std::vector<std::string>& params) {
  std::vector<const char*> values;
  for (const auto& param : params) values.push_back(param.c_str());
  return values;
}

Result<PgResult> run_params(PGconn* conn, const char* sql, const std::vector<std::string>& params = {}) {
  std::vector<const char*> values = param_values(params);
  PgResult result(PQexecParams(conn, sql, static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                               nullptr, 0));
  if (!succeeded(result.get())) return result_error(conn, result.get());
  return result;
}

std::string cell_text(const PGresult* result, int row, int column) {
  return std::string(PQgetvalue(result, row, column), static_cast<std::size_t>(PQgetlength(result, row, column)));
}

std::optional<std::int64_t> parse_whole(std::string_view text) {
  std::int64_t number = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return number;
}

// A catalogue cell that these queries never leave NULL or retype; anything
// else is reported instead of guessed at.
Result<std::int64_t> catalogue_whole(const PGresult* result, int row, int column) {
  if (!PQgetisnull(result, row, column)) {
    if (auto number = parse_whole(cell_text(result, row, column))) return *number;
  }
  return fail("Unexpected value in the PostgreSQL catalogue.");
}

std::optional<std::string> nullable_text(const PGresult* result, int row, int column) {
  if (PQgetisnull(result, row, column)) return std::nullopt;
  return to_valid_utf8(cell_text(result, row, column));
}

// The hexadecimal digits of a bytea value in the server's text form: the
// hex output form is "\x" followed by two digits per byte; the older escape
// form is decoded first.
std::string bytea_hex(std::string_view text) {
  if (text.size() >= 2 && text[0] == '\\' && text[1] == 'x') return ascii_lower(std::string(text.substr(2)));
  std::string copy(text);
  std::size_t length = 0;
  unsigned char* bytes = PQunescapeBytea(reinterpret_cast<const unsigned char*>(copy.c_str()), &length);
  if (bytes == nullptr) return std::string();
  std::string hex = hex_digits(std::string_view(reinterpret_cast<const char*>(bytes), length));
  PQfreemem(bytes);
  return hex;
}

// A double precision value as a JSON number; NaN and the infinities, which
// JSON has no number for, as the server's own texts (NaN, Infinity,
// -Infinity), which the server reads back as the same values.
std::optional<double> finite_double(const std::string& text) {
  char* end = nullptr;
  double number = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || !std::isfinite(number)) return std::nullopt;
  return number;
}

Json double_value(const std::string& text) {
  if (auto number = finite_double(text)) return *number;
  return to_valid_utf8(text);
}

// One cell by the type cascade: text types as text, 64- and 32-bit integers
// as numbers (beyond +-(2^53 - 1) as their exact text), double precision as
// a number (NaN and the infinities as their texts), booleans, byte arrays as binary cells, and
// every other type (numeric among them) as its exact text form.
Json cell_value(const PGresult* result, int row, int column) {
  if (PQgetisnull(result, row, column)) return nullptr;
  std::string text = cell_text(result, row, column);
  switch (PQftype(result, column)) {
    case kInt8Oid:
    case kInt4Oid:
      if (auto number = parse_whole(text)) return integer_cell(*number);
      return to_valid_utf8(text);
    case kFloat8Oid:
      return double_value(text);
    case kBoolOid:
      return text == "t";
    case kByteaOid:
      return Json{{"hex", bytea_hex(text)}};  // binary_cell's form, from the digits the server sent
    case kTextOid:
    case kVarcharOid:
    case kBpcharOid:
    case kNameOid:
    case kUnknownOid:
    default:
      return to_valid_utf8(text);
  }
}

// The result's column names, repeated ones made distinct so that every
// column has a key of its own in the row objects.
std::vector<std::string> pg_column_names(const PGresult* result) {
  std::vector<std::string> names;
  int count = PQnfields(result);
  for (int column = 0; column < count; ++column) names.push_back(to_valid_utf8(PQfname(result, column)));
  return distinct_column_names(std::move(names));
}

std::vector<std::string> pg_first_column_texts(const PGresult* result) {
  std::vector<std::string> texts;
  for (int row = 0; row < PQntuples(result); ++row) texts.push_back(to_valid_utf8(cell_text(result, row, 0)));
  return texts;
}

// The bytes the row's cells take at least once written as JSON: those that
// are sent as their text (a byte array is sent as its size only).
std::size_t text_bytes_of_row(const PGresult* result, int row) {
  std::size_t bytes = 0;
  for (int column = 0; column < PQnfields(result); ++column) {
    if (PQftype(result, column) != kByteaOid) bytes += static_cast<std::size_t>(PQgetlength(result, row, column));
  }
  return bytes;
}

void append_rows(RowSet& rows, const PGresult* result, std::size_t max_rows, RowBudget& budget) {
  for (int row = 0; row < PQntuples(result) && rows.rows.size() < max_rows && !rows.cut_at_byte_budget; ++row) {
    if (!budget.may_fit(text_bytes_of_row(result, row))) {
      rows.cut_at_byte_budget = true;
      return;
    }
    Json object = Json::object();
    for (int column = 0; column < static_cast<int>(rows.columns.size()); ++column) {
      object[rows.columns[column]] = cell_value(result, row, column);
    }
    if (!budget.take_row(object)) {
      rows.cut_at_byte_budget = true;
      return;
    }
    rows.rows.push_back(std::move(object));
  }
}

// ---- Statements sent in one round trip ---------------------------------------
//
// A statement that need not wait for another's answer goes to the server in
// the same round trip as it (a pipeline): the opening of a read-only scope
// with the plan that is read in it, the rows of a read-only run with the
// scope's end. The statements are the same and run in the same order; the
// server skips those after a failed one up to the round trip's end, as an
// aborted transaction would refuse them, and the caller then does what it
// does after that failure when each statement goes on its own.

// Whole statements without parameters, each sent as one.
using Statements = std::vector<const char*>;

class Pipeline {
 public:
  explicit Pipeline(PGconn* conn) : conn_(conn), on_(PQenterPipelineMode(conn) != 0) {}
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;
  ~Pipeline() { finish(); }

  // False when the connection cannot take statements this way; the caller
  // then sends them one by one.
  bool on() const { return on_; }

  // Queues a statement; with `single_row` its rows come one result each
  // (PQgetResult reads them up to its end).
  bool send(const char* sql, bool single_row = false) {
    ++sent_;
    if (!sending_ || PQsendQueryParams(conn_, sql, 0, nullptr, nullptr, nullptr, nullptr, 0) == 0) {
      sending_ = false;
    } else if (single_row) {
      PQsetSingleRowMode(conn_);
    }
    return sending_;
  }

  // Sends the queued statements to the server.
  bool sync() {
    synced_ = sending_ && PQpipelineSync(conn_) != 0;
    sending_ = synced_;
    return synced_;
  }

  // The next statement's answer, its first result, read to its end.
  PgResult next() {
    PgResult result(PQgetResult(conn_));
    while (PGresult* more = PQgetResult(conn_)) PQclear(more);
    return result;
  }

  // Reads what is left up to the round trip's end and leaves pipeline
  // mode, so that the connection takes single statements again, also when
  // a reader stopped early. Between two statements' answers comes one empty
  // result; more than one a statement means a connection that is gone.
  void finish() {
    if (!on_) return;
    on_ = false;
    if (!synced_) (void)PQpipelineSync(conn_);
    for (std::size_t empty = 0; empty <= sent_ + 1;) {
      PGresult* result = PQgetResult(conn_);
      if (result == nullptr) {
        if (PQstatus(conn_) == CONNECTION_BAD) break;
        ++empty;
        continue;
      }
      const bool synced = PQresultStatus(result) == PGRES_PIPELINE_SYNC;
      PQclear(result);
      if (synced) break;
    }
    (void)PQexitPipelineMode(conn_);
  }

 private:
  PGconn* conn_;
  bool on_;
  bool sending_ = true;
  bool synced_ = false;
  std::size_t sent_ = 0;
};

// What a statement run ended with: its rows, or the result that refused it
// (kept so the caller can read the refusal's SQLSTATE).
template <class Value>
struct FetchOutcome {
  std::optional<Value> value;
  PgResult failure;
  std::optional<Error> error;
  // The statements sent after this one in its round trip (the end of its
  // read-only scope) all ran.
  bool then_ran = false;
};
using RowsOutcome = FetchOutcome<RowSet>;

// Sends the statement, and the statements of `then` after it in the same
// round trip when there are any and the connection takes them so.
// Whether they ran is known once the statement's results are read
// (then_ran).
class StatementWithThen {
 public:
  StatementWithThen(PGconn* conn, const Statements* then) : conn_(conn), then_(then) {
    if (then_ != nullptr) pipeline_.emplace(conn_);
    if (pipeline_ && !pipeline_->on()) pipeline_.reset();
  }

  bool send(const std::string& sql, bool single_row) {
    if (!pipeline_) {
      if (PQsendQueryParams(conn_, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0) == 0) return false;
      if (single_row) PQsetSingleRowMode(conn_);
      return true;
    }
    pipeline_->send(sql.c_str(), single_row);
    for (const char* statement : *then_) pipeline_->send(statement);
    return pipeline_->sync();
  }

  // After the statement's results: whether every statement after it ran.
  bool then_ran() {
    if (!pipeline_) return false;
    bool ran = true;
    for (std::size_t index = 0; index < then_->size(); ++index) ran = succeeded(pipeline_->next().get()) && ran;
    pipeline_.reset();
    return ran;
  }

 private:
  PGconn* conn_;
  const Statements* then_;
  std::optional<Pipeline> pipeline_;
};

// The rows of a whole result; a refusal goes into the outcome instead.
RowsOutcome rows_outcome(PGconn* conn, PgResult result) {
  RowsOutcome outcome;
  if (!succeeded(result.get())) {
    outcome.error = result_error(conn, result.get());
    outcome.failure = std::move(result);
    return outcome;
  }
  RowSet rows;
  rows.columns = pg_column_names(result.get());
  RowBudget unlimited(std::numeric_limits<std::size_t>::max());
  append_rows(rows, result.get(), std::numeric_limits<std::size_t>::max(), unlimited);
  outcome.value = std::move(rows);
  return outcome;
}

// Runs the statement and answers its whole result. The statements of
// `then` go in the same round trip, after it.
RowsOutcome fetch_all_rows(PGconn* conn, const std::string& sql, const Statements* then = nullptr) {
  if (then == nullptr) {
    return rows_outcome(conn, PgResult(PQexecParams(conn, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0)));
  }
  StatementWithThen statement(conn, then);
  PgResult result;
  if (statement.send(sql, /*single_row=*/false)) {
    result.reset(PQgetResult(conn));
    while (PGresult* more = PQgetResult(conn)) PQclear(more);
  }
  const bool then_ran = statement.then_ran();
  RowsOutcome outcome = rows_outcome(conn, std::move(result));
  outcome.then_ran = then_ran;
  return outcome;
}

// Sends the statement in single-row mode and hands each result (one row,
// then the empty closing one) to `on_result`, so that the client never holds
// more than one row. A refusal goes into the outcome; the results after it
// are read and dropped, so the connection is ready for the next statement.
// The statements of `then` go in the same round trip, after it.
template <class Value, class OnResult>
bool read_row_by_row(PGconn* conn, const std::string& sql, FetchOutcome<Value>& outcome, OnResult on_result,
                     const Statements* then = nullptr) {
  StatementWithThen statement(conn, then);
  if (!statement.send(sql, /*single_row=*/true)) {
    outcome.error = connection_error(conn);
    return false;
  }
  while (PGresult* raw = PQgetResult(conn)) {
    PgResult result(raw);
    if (outcome.error) continue;
    if (!succeeded(result.get())) {
      outcome.error = result_error(conn, result.get());
      outcome.failure = std::move(result);
      continue;
    }
    on_result(result.get());
  }
  outcome.then_ran = statement.then_ran();
  return !outcome.error;
}

// Fetches row by row and keeps the first max_rows; the rest are read and
// dropped.
RowsOutcome fetch_capped_rows(PGconn* conn, const std::string& sql, const QueryOptions& options,
                              const Statements* then) {
  RowsOutcome outcome;
  RowSet rows;
  RowBudget budget(options.max_bytes);
  bool have_columns = false;
  bool read = read_row_by_row(conn, sql, outcome, [&](const PGresult* result) {
    if (!have_columns) {
      rows.columns = pg_column_names(result);
      budget.take_columns(rows.columns);
      have_columns = true;
    }
    append_rows(rows, result, options.max_rows, budget);
  }, then);
  if (read) outcome.value = std::move(rows);
  return outcome;
}

// A result without any cap is read whole; a capped one row by row, so that
// the client never holds the rows past the cap.
// The statements of `then` go in the same round trip, after it.
RowsOutcome fetch_rows(PGconn* conn, const std::string& sql, const QueryOptions& options,
                       const Statements* then = nullptr) {
  constexpr std::size_t kNoCap = std::numeric_limits<std::size_t>::max();
  if (options.max_rows == kNoCap && options.max_bytes == kNoCap) return fetch_all_rows(conn, sql, then);
  return fetch_capped_rows(conn, sql, options, then);
}

// Runs control statements as one simple query, in one round trip.
Status run_control(PGconn* conn, const Statements& statements) {
  if (statements.empty()) return {};
  std::string sql;
  for (const char* statement : statements) sql += (sql.empty() ? "" : "; ") + std::string(statement);
  PgResult result(PQexec(conn, sql.c_str()));
  if (result == nullptr || PQresultStatus(result.get()) != PGRES_COMMAND_OK) return result_error(conn, result.get());
  return {};
}

// The statements that open and close a read-only scope, each end sent in
// one round trip. Inside a transaction the user opened, BEGIN would be
// ignored with a warning, so the scope is a savepoint made read-only and
// rolled back to instead.
struct ReadOnlyScope {
  Statements open;
  Statements close;
};

ReadOnlyScope read_only_scope(bool in_user_transaction) {
  if (in_user_transaction) {
    return {{"SAVEPOINT quillbox_read_only", "SET TRANSACTION READ ONLY"},
            {"ROLLBACK TO SAVEPOINT quillbox_read_only", "RELEASE SAVEPOINT quillbox_read_only"}};
  }
  return {{"BEGIN READ ONLY"}, {"ROLLBACK"}};
}

ReadOnlyScope read_only_scope(PGconn* conn) { return read_only_scope(PQtransactionStatus(conn) == PQTRANS_INTRANS); }

// ---- Catalogue lookups, prepared once per connection ------------------------
//
// The server plans a catalogue lookup anew on every plain run, which takes
// far longer than running it. Each lookup is therefore prepared the first
// time it runs on a connection and executed by name after that; the server
// plans it again by itself when the catalogue's tables change. A prepared
// statement can be gone, or its name taken, only by the user's own DEALLOCATE
// or PREPARE, or under a pooler; its failure aborts the transaction it runs
// in, so a lookup is prepared only where that can be undone: outside any
// transaction, or at the top of a read-only scope, which is then opened
// afresh before the plain lookup runs.

// The two halves of the read-only check's lookup (see ReadBodies below),
// each name matched in any letter case. The names' array is lowered once, in
// an init plan, rather than for every catalogue row. The views' half is
// also prepared alone: the functions' half reads every function's name, so
// a lookup that calls none leaves it out.
#define QB_PG_LOWERED_NAMES(param) \
  "ARRAY(SELECT pg_catalog.lower(n) FROM pg_catalog.unnest(" param "::pg_catalog.text[]) AS wanted(n))"
#define QB_PG_FUNCTION_BODIES                                                                         \
  "SELECT true, p.prosrc FROM pg_catalog.pg_proc p JOIN pg_catalog.pg_language l ON l.oid = "         \
  "p.prolang WHERE l.lanname NOT IN ('internal', 'c') AND pg_catalog.lower(p.proname) = ANY ("        \
  QB_PG_LOWERED_NAMES("$1") ")"
#define QB_PG_VIEW_DEFINITIONS(param)                                                                  \
  "SELECT false, pg_catalog.pg_get_viewdef(c.oid) FROM pg_catalog.pg_class c WHERE c.relkind = 'v' AND " \
  "pg_catalog.lower(c.relname) = ANY (" QB_PG_LOWERED_NAMES(param) ")"
constexpr const char* kPgViewDefinitions = QB_PG_VIEW_DEFINITIONS("$1");
constexpr const char* kPgBodiesAndDefinitions = QB_PG_FUNCTION_BODIES " UNION ALL " QB_PG_VIEW_DEFINITIONS("$2");

enum class Catalogue {
  TableList,
  OneTable,
  Columns,
  PrimaryKey,
  Indexes,
  RowEstimate,
  RowKey,
  ViewDefinitions,
  BodiesAndDefinitions
};

struct CatalogueStatement {
  const char* name;
  const char* sql;
};

CatalogueStatement catalogue_statement(Catalogue which) {
  switch (which) {
    case Catalogue::TableList: return {"quillbox_table_list", kPgTableListQuery};
    case Catalogue::OneTable: return {"quillbox_one_table", kPgOneTableQuery};
    case Catalogue::Columns: return {"quillbox_columns", kPgColumnQuery};
    case Catalogue::PrimaryKey: return {"quillbox_primary_key", kPgPrimaryKeyQuery};
    case Catalogue::Indexes: return {"quillbox_indexes", kPgIndexQuery};
    case Catalogue::RowEstimate: return {"quillbox_row_estimate", kPgRowEstimateQuery};
    case Catalogue::RowKey: return {"quillbox_row_key", kPgRowKeyQuery};
    case Catalogue::ViewDefinitions: return {"quillbox_view_definitions", kPgViewDefinitions};
    case Catalogue::BodiesAndDefinitions: return {"quillbox_bodies_and_definitions", kPgBodiesAndDefinitions};
  }
  return {"", ""};
}

std::string_view sql_state(const PGresult* result) {
  const char* state = result != nullptr ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  return state != nullptr ? state : "";
}

// A failure that says the prepared statement is not the one this
// connection made: gone, its name taken, or its plan's result changed.
bool prepared_statement_lost(const PGresult* result) {
  std::string_view state = sql_state(result);
  return state == "26000" || state == "42P05" || state == "0A000";
}

bool may_prepare_catalogue(PgSession& session) {
  if (session.prepared_catalogue_lost >= 2) return false;
  PGTransactionStatusType transaction = PQtransactionStatus(session.conn);
  return transaction == PQTRANS_IDLE || (transaction == PQTRANS_INTRANS && session.read_only_depth > 0);
}

// Opens the read-only scope afresh after a failure aborted it.
Status reopen_read_only_scope(PgSession& session) {
  if (PQtransactionStatus(session.conn) == PQTRANS_IDLE) return {};
  ReadOnlyScope scope = read_only_scope(session.scope_in_user_transaction);
  QB_TRY_STATUS(run_control(session.conn, scope.close));
  return run_control(session.conn, scope.open);
}

PgResult exec_prepared(PgSession& session, const CatalogueStatement& statement,
                       const std::vector<std::string>& params) {
  std::vector<const char*> values = param_values(params);
  return PgResult(PQexecPrepared(session.conn, statement.name, static_cast<int>(values.size()), values.data(),
                                 nullptr, nullptr, 0));
}

// Runs a catalogue lookup, prepared where that is safe (see above).
Result<PgResult> run_catalogue(PgSession& session, Catalogue which, const std::vector<std::string>& params = {}) {
  CatalogueStatement statement = catalogue_statement(which);
  if (!may_prepare_catalogue(session)) return run_params(session.conn, statement.sql, params);
  const std::uint32_t bit = 1u << static_cast<unsigned>(which);
  PgResult answer;
  if ((session.prepared_catalogue & bit) == 0) {
    const int count = static_cast<int>(params.size());
    answer = PgResult(PQprepare(session.conn, statement.name, statement.sql, count, nullptr));
    if (succeeded(answer.get())) session.prepared_catalogue |= bit;
  }
  if ((session.prepared_catalogue & bit) != 0) answer = exec_prepared(session, statement, params);
  if (succeeded(answer.get())) return answer;
  if (!prepared_statement_lost(answer.get())) return result_error(session.conn, answer.get());
  session.prepared_catalogue = 0;
  ++session.prepared_catalogue_lost;
  QB_TRY_STATUS(reopen_read_only_scope(session));
  return run_params(session.conn, statement.sql, params);
}

// The answer of a fetch run inside a read-only scope, once the scope is
// closed: a refusal as read-only reads as the explorer's own text.
template <class Value>
Result<Value> scoped_answer(FetchOutcome<Value>& outcome, Status closed) {
  if (refused_as_read_only(outcome.failure.get())) return fail(kReadOnlyRefusal);
  if (outcome.error) return *outcome.error;
  if (!closed) return closed.take_error();
  return std::move(*outcome.value);
}

// The answer of a fetch whose round trip also carried the scope's end; an
// end that did not run there (the fetch failed first) is sent now.
template <class Value>
Result<Value> answer_and_close(PGconn* conn, const ReadOnlyScope& scope, FetchOutcome<Value>& outcome) {
  Status closed = outcome.then_ran ? Status{} : run_control(conn, scope.close);
  return scoped_answer(outcome, std::move(closed));
}

bool is_name_byte(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         u >= 0x80;
}

// The statement whose plan is read: an EXPLAIN of the user's own loses its
// keyword and options, since EXPLAIN ANALYZE runs the statement.
std::string explained_statement(const std::string& sql) {
  std::size_t pos = 0;
  auto skip_space = [&]() {
    while (pos < sql.size() && std::isspace(static_cast<unsigned char>(sql[pos]))) ++pos;
  };
  auto next_word = [&]() {
    std::size_t end = pos;
    while (end < sql.size() && is_name_byte(sql[end])) ++end;
    return ascii_lower(sql.substr(pos, end - pos));
  };
  skip_space();
  if (next_word() != "explain") return sql;
  pos += 7;
  skip_space();
  if (pos < sql.size() && sql[pos] == '(') {
    std::size_t close = sql.find(')', pos);
    if (close == std::string::npos) return sql;
    pos = close + 1;
  } else {
    for (std::string word = next_word(); word == "analyze" || word == "analyse" || word == "verbose";
         word = next_word()) {
      pos += word.size();
      skip_space();
    }
  }
  return sql.substr(pos);
}

bool is_sql_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// A text as the name scan reads it: its string literals emptied and its
// comments made blanks, so that only what the server runs is left, and
// where each double-quoted name stands in it, with the name unquoted. With
// standard_conforming_strings off the server reads a backslash in a plain
// literal as an escape, which the splitter does not: there the literals are
// scanned as code, so that no call can hide behind a quote that the server
// reads as the literal's end.
struct ScannedCode {
  std::string code;
  std::map<std::size_t, std::pair<std::size_t, std::string>> quoted_names;  // by offset: length, name
};

std::string unquoted_name(std::string_view quoted) {
  std::string name;
  for (std::size_t pos = 1; pos + 1 < quoted.size(); ++pos) {
    name += quoted[pos];
    if (quoted[pos] == '"' && quoted[pos + 1] == '"') ++pos;
  }
  return name;
}

ScannedCode code_of(const std::string& text, bool scan_literals) {
  ScannedCode scanned;
  scanned.code.reserve(text.size());
  for (const SqlPiece& piece : split_sql(text, Engine::Postgres)) {
    if (piece.kind == SqlPieceKind::Comment) {
      scanned.code += ' ';
    } else if (piece.kind == SqlPieceKind::Quoted && piece.text.front() == '"') {
      scanned.quoted_names[scanned.code.size()] = {piece.text.size(), unquoted_name(piece.text)};
      scanned.code += piece.text;
    } else if (piece.kind == SqlPieceKind::Quoted && !scan_literals) {
      scanned.code += "''";
    } else {
      scanned.code += piece.text;
    }
  }
  return scanned;
}

// The names of a text outside its literals and comments, a double-quoted
// name without its quotes: those that stand directly before "(" (the
// functions it calls, and harmless words such as a type's length or a table
// alias's column list), and every name, among which the views it reads.
struct NamesInText {
  std::vector<std::string> called;
  std::vector<std::string> all;
};

NamesInText names_in_text(const std::string& text, bool scan_literals) {
  const ScannedCode scanned = code_of(text, scan_literals);
  const std::string& code = scanned.code;
  NamesInText names;
  for (std::size_t pos = 0; pos < code.size();) {
    std::string name;
    std::size_t end = pos;
    if (auto quoted = scanned.quoted_names.find(pos); quoted != scanned.quoted_names.end()) {
      end = pos + quoted->second.first;
      name = quoted->second.second;
    } else if (is_name_byte(code[pos]) && (pos == 0 || !is_name_byte(code[pos - 1]))) {
      while (end < code.size() && is_name_byte(code[end])) ++end;
      name = code.substr(pos, end - pos);
    } else {
      ++pos;
      continue;
    }
    pos = end;
    if (name.empty() || (name[0] >= '0' && name[0] <= '9')) continue;
    std::size_t after = end;
    while (after < code.size() && is_sql_space(code[after])) ++after;
    if (after < code.size() && code[after] == '(') names.called.push_back(name);
    names.all.push_back(std::move(name));
  }
  return names;
}

// The names as a text[] literal, each element double-quoted.
std::string text_array_literal(const std::vector<std::string>& names) {
  std::string literal = "{";
  for (const std::string& name : names) {
    if (literal.size() > 1) literal += ',';
    literal += '"';
    for (char c : name) {
      if (c == '"' || c == '\\') literal += '\\';
      literal += c;
    }
    literal += '"';
  }
  return literal + "}";
}

// What the check reads of the functions and views a text names: the body
// of each function written in SQL or a procedural language that carries one
// of the called names (built-in and C functions have none), and the
// definition of each view that carries one of the names, in any letter case
// since an unquoted name is folded to lower case. Planning a statement
// already runs the immutable and stable functions of a view it reads, and a
// function's body may read a view, so views are read before the plan is.
struct ReadBodies {
  std::vector<std::string> function_bodies;
  std::vector<std::string> view_definitions;
};

Result<ReadBodies> bodies_and_definitions(PgSession& session, const std::vector<std::string>& called,
                                          const std::vector<std::string>& names) {
  ReadBodies read;
  if (called.empty() && names.empty()) return read;
  // An empty list finds nothing in its half.
  auto result = called.empty()
                    ? run_catalogue(session, Catalogue::ViewDefinitions, {text_array_literal(names)})
                    : run_catalogue(session, Catalogue::BodiesAndDefinitions,
                                    {text_array_literal(called), text_array_literal(names)});
  if (!result) return result.take_error();
  const PGresult* rows = result->get();
  for (int row = 0; row < PQntuples(rows); ++row) {
    if (PQgetisnull(rows, row, 1)) continue;
    std::string text = to_valid_utf8(cell_text(rows, row, 1));
    (cell_text(rows, row, 0) == "t" ? read.function_bodies : read.view_definitions).push_back(std::move(text));
  }
  return read;
}

// True when a function body runs SQL text that it puts together only when
// it runs (PL/pgSQL's EXECUTE, or SQL's EXECUTE of a prepared statement):
// what that text calls cannot be read beforehand.
bool runs_built_sql(const std::string& body) {
  static const RE2 execute("(?i)(?:^|[^A-Za-z0-9_$])EXECUTE(?:[^A-Za-z0-9_$]|$)");
  return RE2::PartialMatch(body, execute);
}

// Follows the functions that a text calls and the views it reads through
// their bodies and definitions, and what those call and read in turn; a
// body or a definition that calls a function acting beyond the transaction
// refuses the run. A check that reaches its limits refuses it as well: what
// lies past them would go unread.
class CallChain {
 public:
  explicit CallChain(PgSession& session) : session_(session) {
    const char* conforming = PQparameterStatus(session.conn, "standard_conforming_strings");
    scan_literals_ = conforming == nullptr || std::strcmp(conforming, "on") != 0;
  }

  // With `with_views` the names of the text are looked up as views as well;
  // a plan has its views expanded already.
  Status follow(const std::string& text, bool with_views) {
    NamesInText pending;
    add_unseen(text, pending, with_views);
    for (std::size_t depth = 0; !pending.called.empty() || !pending.all.empty(); ++depth) {
      if (depth >= kPgMaxDepthFollowed || std::max(seen_called_.size(), seen_all_.size()) > kPgMaxNamesFollowed) {
        return fail(kPgCheckLimitRefusal);
      }
      auto read = bodies_and_definitions(session_, pending.called, pending.all);
      if (!read) return read.take_error();
      pending = NamesInText();
      for (const std::string& body : read->function_bodies) {
        if (calls_dangerous_function(body, Engine::Postgres, /*edit_mode=*/false) || runs_built_sql(body)) {
          return fail(kDangerousCallRefusal);
        }
        add_unseen(body, pending, /*with_views=*/true);
      }
      for (const std::string& definition : read->view_definitions) {
        if (calls_dangerous_function(definition, Engine::Postgres, /*edit_mode=*/false)) {
          return fail(kDangerousCallRefusal);
        }
        add_unseen(definition, pending, /*with_views=*/true);
      }
    }
    return {};
  }

 private:
  void add_unseen(const std::string& text, NamesInText& names, bool with_views) {
    NamesInText found = names_in_text(text, scan_literals_);
    for (std::string& name : found.called) {
      if (seen_called_.insert(name).second) names.called.push_back(std::move(name));
    }
    if (!with_views) return;
    for (std::string& name : found.all) {
      if (seen_all_.insert(name).second) names.all.push_back(std::move(name));
    }
  }

  PgSession& session_;
  bool scan_literals_ = true;
  std::set<std::string> seen_called_;
  std::set<std::string> seen_all_;
};

// The refusal of a plan that calls a function acting beyond the transaction,
// itself or in the body of a function it calls.
Status refuse_calls_in_plan(CallChain& chain, const RowSet& plan) {
  std::string plan_text;
  for (const Json& row : plan.rows) {
    for (const auto& [column, cell] : row.items()) {
      if (cell.is_string()) plan_text += cell.get<std::string>() + "\n";
    }
  }
  if (calls_dangerous_function(plan_text, Engine::Postgres, /*edit_mode=*/false)) return fail(kDangerousCallRefusal);
  return chain.follow(plan_text, /*with_views=*/false);
}

// Opens the read-only scope and reads the plan in it, in one round trip:
// the scope's statements first, then the plan's statement, which the
// server skips when the opening failed. The opening's failure is the
// answer; the plan's own failure is in `plan`.
Status open_with_plan(PGconn* conn, const ReadOnlyScope& scope, const std::string& explain, RowsOutcome& plan) {
  if (scope.open.empty()) {
    plan = fetch_all_rows(conn, explain);
    return {};
  }
  Pipeline pipeline(conn);
  if (!pipeline.on()) {
    QB_TRY_STATUS(run_control(conn, scope.open));
    plan = fetch_all_rows(conn, explain);
    return {};
  }
  for (const char* statement : scope.open) pipeline.send(statement);
  pipeline.send(explain.c_str());
  if (!pipeline.sync()) return connection_error(conn);
  for (std::size_t index = 0; index < scope.open.size(); ++index) {
    PgResult opened = pipeline.next();
    if (!succeeded(opened.get())) return result_error(conn, opened.get());
  }
  plan = rows_outcome(conn, pipeline.next());
  return {};
}

// Runs the fetch of a read-only run inside one read-only scope, once the run
// is found free of calls to a function acting beyond the transaction where
// the text does not show it: in the body of a function it names (read
// before planning, which may already run an immutable one), in a view (the
// plan expands views), in an inlined function, or in the body of a function
// the plan calls. The plan is read in the same scope as the fetch, which
// saves the round trips of a scope of its own. A statement that cannot be
// explained leaves the scope aborted; it is opened afresh, and the statement
// runs as it is and reports its own error.
//
// Inside a read-only transaction of the explorer's own, that transaction is
// the scope: a failure that aborts it is undone by opening it afresh.
// Elsewhere the fetch is called with the statements that end its scope,
// which it sends in the same round trip as its own statement; the scope's
// opening goes with the plan (open_with_plan).
template <class Fetch>
auto fetch_checked_read_only(PgSession& session, const std::string& sql, Fetch fetch)
    -> Result<std::decay_t<decltype(*fetch(nullptr).value)>> {
  PGconn* conn = session.conn;
  CallChain chain(session);
  QB_TRY_STATUS(chain.follow(sql, /*with_views=*/true));
  const bool own_transaction = session.read_only_depth > 0 && !session.scope_in_user_transaction;
  ReadOnlyScope scope = own_transaction ? ReadOnlyScope{} : read_only_scope(conn);
  RowsOutcome plan;
  QB_TRY_STATUS(open_with_plan(conn, scope, "EXPLAIN (VERBOSE, COSTS OFF) " + explained_statement(sql), plan));
  if (plan.value) {
    Status checked = refuse_calls_in_plan(chain, *plan.value);
    if (!checked) {
      (void)run_control(conn, scope.close);
      return checked.take_error();
    }
  } else if (own_transaction) {
    QB_TRY_STATUS(reopen_read_only_scope(session));
  } else {
    QB_TRY_STATUS(run_control(conn, scope.close));
    QB_TRY_STATUS(run_control(conn, scope.open));
  }
  const Statements* then = own_transaction ? nullptr : &scope.close;
  auto outcome = run_unwinding([&]() { return fetch(then); }, [&]() { (void)run_control(conn, scope.close); });
  if (own_transaction) {
    Status reopened = PQtransactionStatus(conn) == PQTRANS_INERROR ? reopen_read_only_scope(session) : Status{};
    return scoped_answer(outcome, std::move(reopened));
  }
  return answer_and_close(conn, scope, outcome);
}

// Hands the cell over as the export writes it: the value cell_value gives,
// a text unchanged and any other value as its JSON text; a null value hands
// nothing over. The usual types are written here without the value in
// between, because an export may hold half a million of them.
bool send_export_text(const PGresult* result, int row, int column, ColumnSink& sink) {
  if (PQgetisnull(result, row, column)) return true;
  std::string_view text(PQgetvalue(result, row, column), static_cast<std::size_t>(PQgetlength(result, row, column)));
  switch (PQftype(result, column)) {
    case kInt8Oid:
    case kInt4Oid:
      if (auto number = parse_whole(text)) {
        char digits[24];
        auto written = std::to_chars(digits, digits + sizeof digits, *number);
        return sink.value(std::string_view(digits, static_cast<std::size_t>(written.ptr - digits)));
      }
      return sink.value(text);
    case kFloat8Oid: {
      Json number = double_value(std::string(text));
      if (number.is_string()) return sink.value(number.get_ref<const std::string&>());
      return sink.value(dump_json(number));
    }
    case kBoolOid:
      return sink.value(text == "t" ? "true" : "false");
    case kByteaOid:
      return sink.value(bytea_hex(text));
    default:
      return sink.value(text);
  }
}

// Reads the export's values row by row as they arrive: a whole result of
// long texts could be many times the reply, which stops at its cap. Once the
// cap or the sink stops taking values, the remaining rows are read and
// dropped.
FetchOutcome<ColumnTexts> fetch_first_column(PGconn* conn, const std::string& sql, std::size_t max_rows,
                                             ColumnSink& sink, const Statements* then) {
  FetchOutcome<ColumnTexts> outcome;
  ColumnTexts texts;
  bool have_columns = false;
  bool taking = true;
  bool read = read_row_by_row(conn, sql, outcome, [&](const PGresult* result) {
    if (!have_columns) {
      have_columns = true;
      std::vector<std::string> names = pg_column_names(result);
      if (names.empty()) {
        taking = false;
      } else {
        texts.column = names[0];
        sink.column(names[0]);
      }
    }
    for (int row = 0; taking && row < PQntuples(result); ++row) {
      if (texts.rows >= max_rows) {
        taking = false;
        break;
      }
      ++texts.rows;
      if (!send_export_text(result, row, 0, sink)) taking = false;
    }
  }, then);
  if (read) outcome.value = std::move(texts);
  return outcome;
}

// Writes a cell as cell_value's value would be written; the writer puts
// U+FFFD in place of each ill-formed part, as to_valid_utf8 does.
void write_cell(JsonWriter& writer, const PGresult* result, int row, int column) {
  if (PQgetisnull(result, row, column)) {
    writer.null();
    return;
  }
  std::string_view text(PQgetvalue(result, row, column), static_cast<std::size_t>(PQgetlength(result, row, column)));
  switch (PQftype(result, column)) {
    case kInt8Oid:
    case kInt4Oid:
      if (auto number = parse_whole(text)) {
        if (is_exact_integer(*number)) {
          writer.integer(*number);
        } else {
          writer.string(std::to_string(*number));
        }
        return;
      }
      writer.string(text);
      return;
    case kFloat8Oid:
      // As double_value: NaN and the infinities as the server's texts.
      if (auto number = finite_double(std::string(text))) {
        writer.number(*number);
      } else {
        writer.string(text);
      }
      return;
    case kBoolOid:
      writer.boolean(text == "t");
      return;
    case kByteaOid:
      writer.begin_object();
      writer.key("hex");
      writer.string(bytea_hex(text));
      writer.end_object();
      return;
    default:
      writer.string(text);
      return;
  }
}

// The result's columns in the order a row object's keys take (byte order),
// each with its place in the result.
std::vector<std::pair<std::string, int>> keys_in_object_order(const std::vector<std::string>& columns) {
  std::vector<std::pair<std::string, int>> keys;
  keys.reserve(columns.size());
  for (std::size_t index = 0; index < columns.size(); ++index) keys.emplace_back(columns[index], static_cast<int>(index));
  std::sort(keys.begin(), keys.end());
  return keys;
}

// fetch_capped_rows with each row written as the text its row object would
// be written as. A statement without a result has no columns and no rows.
FetchOutcome<WrittenRows> write_capped_rows(PGconn* conn, const std::string& sql, const QueryOptions& options,
                                            JsonWriter& writer,
                                            const std::function<void(const std::vector<std::string>&)>& before_rows,
                                            const Statements* then) {
  FetchOutcome<WrittenRows> outcome;
  WrittenRows written;
  RowBudget budget(options.max_bytes);
  std::vector<std::pair<std::string, int>> keys;
  bool begun = false;
  bool taking = true;
  bool read = read_row_by_row(conn, sql, outcome, [&](const PGresult* result) {
    if (!begun) {
      std::vector<std::string> columns = pg_column_names(result);
      budget.take_columns(columns);
      keys = keys_in_object_order(columns);
      before_rows(columns);
      writer.begin_array();
      begun = true;
    }
    for (int row = 0; taking && row < PQntuples(result); ++row) {
      if (written.rows >= options.max_rows) {
        taking = false;
        break;
      }
      if (!budget.may_fit(text_bytes_of_row(result, row))) {
        written.cut_at_byte_budget = true;
        taking = false;
        break;
      }
      JsonWriter::Mark before_row = writer.mark();
      writer.begin_object();
      const std::size_t row_start = writer.size() - 1;
      for (const auto& [name, column] : keys) {
        writer.key(name);
        write_cell(writer, result, row, column);
      }
      writer.end_object();
      if (!budget.take_row_bytes(writer.size() - row_start)) {
        writer.rewind(before_row);
        written.cut_at_byte_budget = true;
        taking = false;
        break;
      }
      ++written.rows;
    }
  }, then);
  if (!read) return outcome;
  if (!begun) {
    before_rows({});
    writer.begin_array();
  }
  writer.end_array();
  outcome.value = written;
  return outcome;
}

// A statement that may run long: a stop of the running command sends the
// server a cancel request for it (PQcancel, safe from another thread). The
// cancel object is the session's own copy of the key, freed with the call.
StoppableCall pg_stoppable(PgSession& session) {
  std::shared_ptr<PGcancel> cancel(PQgetCancel(session.conn), PQfreeCancel);
  return StoppableCall([cancel] {
    char error[256];
    if (cancel) (void)PQcancel(cancel.get(), error, sizeof error);
  });
}

// Runs a fetch that answers a FetchOutcome as a stoppable call.
template <class Fetch>
auto stoppable_fetch(PgSession& session, Fetch fetch) -> decltype(fetch()) {
  StoppableCall stoppable = pg_stoppable(session);
  if (stoppable.stopped()) {
    decltype(fetch()) outcome;
    outcome.error = fail(kStopped);
    return outcome;
  }
  return fetch();
}

IndexEntry pg_index_entry(const PGresult* result, int row, const std::string& name) {
  IndexEntry entry;
  entry.name = name;
  entry.unique = cell_text(result, row, 1) == "t";
  entry.type = "BTREE";
  return entry;
}

// A double-quoted name with its double quotes doubled, so any column or
// table name reads back as itself.
std::string double_quoted(const std::string& name) {
  std::string quoted = "\"";
  for (char ch : name) {
    if (ch == '"') quoted += '"';
    quoted += ch;
  }
  return quoted + "\"";
}

}  // namespace

Result<std::unique_ptr<PgSession>> pg_connect(const ConnectionConfig& config) {
  const std::string host = config.host.empty() ? "127.0.0.1" : config.host;
  const std::string port = std::to_string(config.port == 0 ? 5432 : config.port);
  const std::string database = config.database.empty() ? "postgres" : config.database;
  // Parameters travel as separate values, never as one parsed text, so no
  // character of a password can add or change a connection key. The client
  // gives the whole connect, greeting and login included, the time-out, and
  // sets the keepalive timings on its socket itself.
  const std::string connect_timeout = std::to_string(kConnectTimeoutSeconds);
  const std::string idle = std::to_string(kKeepaliveIdleSeconds);
  const std::string interval = std::to_string(kKeepaliveIntervalSeconds);
  const std::string probes = std::to_string(kKeepaliveProbes);
  const std::string unacknowledged = std::to_string(kUnacknowledgedTimeoutMs);
  const char* keys[] = {"host", "port", "user", "password", "dbname", "client_encoding", "connect_timeout",
                        "keepalives", "keepalives_idle", "keepalives_interval", "keepalives_count",
                        "tcp_user_timeout", nullptr};
  const char* values[] = {host.c_str(), port.c_str(), config.user.c_str(), config.password.c_str(),
                          database.c_str(), "UTF8", connect_timeout.c_str(), "1", idle.c_str(),
                          interval.c_str(), probes.c_str(), unacknowledged.c_str(), nullptr};
  auto session = std::make_unique<PgSession>();
  const auto started = std::chrono::steady_clock::now();
  session->conn = PQconnectdbParams(keys, values, 0);
  if (session->conn == nullptr) return fail("The PostgreSQL client could not be started.");
  if (PQstatus(session->conn) != CONNECTION_OK) {
    // The client sets its deadline in whole seconds of the clock, so its
    // time-out ends up to a second early: anything past the second before
    // the time-out is one.
    if (std::chrono::steady_clock::now() - started >= std::chrono::seconds(kConnectTimeoutSeconds - 1)) {
      return fail(connect_timeout_text(host, config.port == 0 ? 5432 : config.port));
    }
    return connection_error(session->conn);
  }
  return session;
}

SessionState pg_session_state(PgSession& session) {
  SessionState state;
  // The transaction status of the server's last answer; the client no
  // longer knows it once the connection is marked bad.
  PGTransactionStatusType transaction = PQtransactionStatus(session.conn);
  if (transaction != PQTRANS_UNKNOWN) {
    state.in_transaction = transaction == PQTRANS_INTRANS || transaction == PQTRANS_INERROR;
  }
  // A server that ends a session sends its farewell and closes the stream;
  // the client takes the farewell for a notice, so the closed stream is what
  // tells. Reading what arrived never waits: the client keeps its socket
  // non-blocking.
  state.lost = PQstatus(session.conn) != CONNECTION_OK || server_closed_socket(PQsocket(session.conn)) ||
               PQconsumeInput(session.conn) == 0 || PQstatus(session.conn) != CONNECTION_OK;
  return state;
}

Status pg_test(PgSession& session) {
  auto result = run_params(session.conn, "SELECT 1");
  if (!result) return result.take_error();
  return {};
}

std::string pg_current_database(PgSession& session) {
  auto result = run_params(session.conn, "SELECT current_database()");
  if (!result || PQntuples(result->get()) != 1) return {};
  return to_valid_utf8(cell_text(result->get(), 0, 0));
}

Result<std::uint64_t> pg_execute(PgSession& session, const std::string& sql) {
  StoppableCall stoppable = pg_stoppable(session);
  if (stoppable.stopped()) return fail(kStopped);
  auto result = run_params(session.conn, sql.c_str());
  if (!result) return result.take_error();
  auto count = parse_whole(PQcmdTuples(result->get()));
  return static_cast<std::uint64_t>(count.value_or(0));
}

Status pg_within_read_only(PgSession& session, const std::function<Status()>& operation) {
  if (session.read_only_depth > 0) {
    ++session.read_only_depth;
    Status result = run_unwinding(operation, [&]() { --session.read_only_depth; });
    --session.read_only_depth;
    return result;
  }
  session.scope_in_user_transaction = PQtransactionStatus(session.conn) == PQTRANS_INTRANS;
  ReadOnlyScope scope = read_only_scope(session.scope_in_user_transaction);
  QB_TRY_STATUS(run_control(session.conn, scope.open));
  session.read_only_depth = 1;
  Status result = run_unwinding(operation, [&]() {
    session.read_only_depth = 0;
    (void)run_control(session.conn, scope.close);
  });
  session.read_only_depth = 0;
  Status closed = run_control(session.conn, scope.close);
  if (!result) return result;
  return closed;
}

Result<RowSet> pg_query_rows(PgSession& session, const std::string& sql, const QueryOptions& options) {
  if (options.read_only || session.read_only_depth > 0) {
    return fetch_checked_read_only(session, sql, [&](const Statements* then) {
      return stoppable_fetch(session, [&]() { return fetch_rows(session.conn, sql, options, then); });
    });
  }
  RowsOutcome outcome =
      stoppable_fetch(session, [&]() { return fetch_rows(session.conn, sql, options); });
  if (outcome.error) return *outcome.error;
  return std::move(*outcome.value);
}

Result<WrittenRows> pg_write_rows(PgSession& session, const std::string& sql, const QueryOptions& options,
                                  JsonWriter& writer,
                                  const std::function<void(const std::vector<std::string>&)>& before_rows) {
  auto fetch = [&](const Statements* then) {
    return stoppable_fetch(session,
                           [&]() { return write_capped_rows(session.conn, sql, options, writer, before_rows, then); });
  };
  if (options.read_only || session.read_only_depth > 0) return fetch_checked_read_only(session, sql, fetch);
  FetchOutcome<WrittenRows> outcome = fetch(nullptr);
  if (outcome.error) return *outcome.error;
  return *outcome.value;
}

std::optional<ColumnTexts> pg_query_first_column(PgSession& session, const std::string& sql,
                                                 std::size_t max_rows, ColumnSink& sink) {
  auto texts = fetch_checked_read_only(session, sql, [&](const Statements* then) {
    return stoppable_fetch(session, [&]() { return fetch_first_column(session.conn, sql, max_rows, sink, then); });
  });
  if (!texts) return std::nullopt;
  return std::move(*texts);
}

namespace {

// The list's entries, of every table or of the one named.
Result<std::vector<TableEntry>> pg_table_entries(PgSession& session, const std::string* only) {
  auto result =
      only ? run_catalogue(session, Catalogue::OneTable, {*only}) : run_catalogue(session, Catalogue::TableList);
  if (!result) return result.take_error();
  const PGresult* rows = result->get();
  std::vector<TableEntry> tables;
  for (int row = 0; row < PQntuples(rows); ++row) {
    auto total_bytes = catalogue_whole(rows, row, 1);
    auto data_bytes = catalogue_whole(rows, row, 2);
    auto live_rows = catalogue_whole(rows, row, 3);
    if (!total_bytes || !data_bytes || !live_rows) return fail("Unexpected value in the PostgreSQL catalogue.");
    TableEntry entry;
    entry.name = to_valid_utf8(cell_text(rows, row, 0));
    entry.engine = "postgres";
    entry.rows = *live_rows;
    entry.rows_approx = true;
    entry.data_length = *data_bytes;
    entry.index_length = *total_bytes - *data_bytes >= 1 ? *total_bytes - *data_bytes : 0;
    tables.push_back(std::move(entry));
  }
  return tables;
}

}  // namespace

Result<std::vector<TableEntry>> pg_tables_list(PgSession& session) { return pg_table_entries(session, nullptr); }

Result<std::optional<TableEntry>> pg_table_info(PgSession& session, const std::string& table) {
  auto tables = pg_table_entries(session, &table);
  if (!tables) return tables.take_error();
  for (auto& entry : *tables) {
    if (entry.name == table) return std::optional<TableEntry>(std::move(entry));
  }
  return std::optional<TableEntry>();
}

namespace {

Result<std::int64_t> row_estimate_from(const PGresult* rows) {
  if (PQntuples(rows) == 0) return std::int64_t{0};
  // The statistics view is not limited to one schema: a name in several
  // schemas gives no single answer.
  if (PQntuples(rows) > 1) return fail("query returned an unexpected number of rows");
  return catalogue_whole(rows, 0, 0);
}

RowKey row_key_from(const PGresult* rows) {
  RowKey key;
  for (int row = 0; row < PQntuples(rows); ++row) {
    const std::string kind = cell_text(rows, row, 0);
    key.tells_rows_apart = kind != "c";
    if (kind == "t") {
      key.row_address = true;
      continue;
    }
    // The name as the catalogue holds it, so that the order names the column.
    std::string name = cell_text(rows, row, 1);
    if (kind == "p") key.primary_key.push_back(to_valid_utf8(name));
    key.columns.push_back({std::move(name), cell_text(rows, row, 2) != "t"});
  }
  return key;
}

// Both lookups in one round trip, once both are prepared on the connection
// where preparing is safe; nothing when they cannot go so, or when either
// failed, which the lookups one by one then answer (a prepared statement
// found gone among them).
std::optional<PgEstimateAndKey> pipelined_estimate_and_key(PgSession& session, const std::string& table) {
  const std::uint32_t both =
      (1u << static_cast<unsigned>(Catalogue::RowEstimate)) | (1u << static_cast<unsigned>(Catalogue::RowKey));
  if (!may_prepare_catalogue(session) || (session.prepared_catalogue & both) != both) return std::nullopt;
  std::optional<PgEstimateAndKey> read;
  {
    Pipeline pipeline(session.conn);
    if (!pipeline.on()) return std::nullopt;
    const char* name = table.c_str();
    for (Catalogue which : {Catalogue::RowEstimate, Catalogue::RowKey}) {
      if (PQsendQueryPrepared(session.conn, catalogue_statement(which).name, 1, &name, nullptr, nullptr, 0) == 0) {
        return std::nullopt;
      }
    }
    if (!pipeline.sync()) return std::nullopt;
    PgResult estimate = pipeline.next();
    PgResult key = pipeline.next();
    if (succeeded(estimate.get()) && succeeded(key.get())) {
      read = PgEstimateAndKey{row_estimate_from(estimate.get()), row_key_from(key.get())};
    }
  }
  if (!read) (void)reopen_read_only_scope(session);
  return read;
}

}  // namespace

Result<std::int64_t> pg_table_row_estimate(PgSession& session, const std::string& table) {
  auto result = run_catalogue(session, Catalogue::RowEstimate, {table});
  if (!result) return result.take_error();
  return row_estimate_from(result->get());
}

PgEstimateAndKey pg_table_estimate_and_key(PgSession& session, const std::string& table) {
  if (auto read = pipelined_estimate_and_key(session, table)) return std::move(*read);
  return {pg_table_row_estimate(session, table), pg_table_row_key(session, table)};
}

Result<std::vector<std::string>> pg_table_primary_key(PgSession& session, const std::string& table) {
  auto result = run_catalogue(session, Catalogue::PrimaryKey, {table});
  if (!result) return result.take_error();
  return pg_first_column_texts(result->get());
}

Result<RowKey> pg_table_row_key(PgSession& session, const std::string& table) {
  auto result = run_catalogue(session, Catalogue::RowKey, {table});
  if (!result) return result.take_error();
  return row_key_from(result->get());
}

Result<std::vector<ColumnEntry>> pg_table_columns(PgSession& session, const std::string& table) {
  auto result = run_catalogue(session, Catalogue::Columns, {table});
  if (!result) return result.take_error();
  const PGresult* rows = result->get();
  std::vector<ColumnEntry> columns;
  for (int row = 0; row < PQntuples(rows); ++row) {
    ColumnEntry column;
    column.field = to_valid_utf8(cell_text(rows, row, 0));
    column.type = to_valid_utf8(cell_text(rows, row, 1));
    if (auto length = nullable_text(rows, row, 4)) column.type += "(" + *length + ")";
    column.null = cell_text(rows, row, 2) == "YES" ? "YES" : "NO";
    column.default_value = nullable_text(rows, row, 3);
    columns.push_back(std::move(column));
  }
  auto primary_key = pg_table_primary_key(session, table);
  if (!primary_key) return primary_key.take_error();
  for (auto& column : columns) {
    for (const auto& name : *primary_key) {
      if (column.field == name) column.key = "PRI";
    }
  }
  return columns;
}

Result<std::vector<IndexEntry>> pg_table_indexes(PgSession& session, const std::string& table) {
  auto result = run_catalogue(session, Catalogue::Indexes, {table});
  if (!result) return result.take_error();
  const PGresult* rows = result->get();
  std::map<std::string, IndexEntry> by_name;
  for (int row = 0; row < PQntuples(rows); ++row) {
    bool primary = cell_text(rows, row, 2) == "t";
    std::string name = primary ? "PRIMARY" : to_valid_utf8(cell_text(rows, row, 0));
    auto found = by_name.find(name);
    if (found == by_name.end()) found = by_name.emplace(name, pg_index_entry(rows, row, name)).first;
    IndexColumn column;
    // The key vector is an int2vector, whose subscripts start at 0, so the
    // query's position is one less than the 1-based position of the record.
    if (!PQgetisnull(rows, row, 4)) {
      if (auto position = parse_whole(cell_text(rows, row, 4))) column.seq = static_cast<std::int32_t>(*position) + 1;
    }
    column.column = to_valid_utf8(cell_text(rows, row, 3));
    found->second.columns.push_back(std::move(column));
  }
  std::vector<IndexEntry> indexes;
  for (auto& [name, entry] : by_name) indexes.push_back(std::move(entry));
  return indexes;
}

Result<std::string> pg_table_create_sql(PgSession& session, const std::string& table) {
  auto columns = pg_table_columns(session, table);
  if (!columns) return columns.take_error();
  std::string lines;
  for (const auto& column : *columns) {
    if (!lines.empty()) lines += ",\n";
    lines += "  " + double_quoted(column.field) + " " + column.type;
    if (column.null != "YES") lines += " NOT NULL";
    if (column.default_value) lines += " DEFAULT " + *column.default_value;
  }
  return "CREATE TABLE " + double_quoted(table) + " (\n" + lines + "\n);";
}

}  // namespace qb
