#include "dialects/mysql_dialect.h"

#include <mysql.h>
#include <mysqld_error.h>
#include <re2/re2.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "common/command_stop.h"
#include "common/text.h"
#include "dialects/mysql_hidden_calls.h"
#include "dialects/mysql_session_reading.h"
#include "dialects/server_link.h"

namespace qb {

MysqlSession::~MysqlSession() {
  if (handle != nullptr) mysql_close(handle);
}

namespace {

// The client's error text; a write that a read-only transaction refused (in
// a statement of the user's or in one the host sends, such as reading a view
// over a writing function) answers the explorer's read-only text.
Error client_error(MYSQL* handle) {
  if (mysql_errno(handle) == ER_CANT_EXECUTE_IN_READ_ONLY_TRANSACTION) return fail(kReadOnlyRefusal);
  return stopped_or(fail(mysql_error(handle)));
}

// Frees a result set; for a streamed result this also reads and drops every
// row the server still sends, so the connection is ready for the next query.
struct ResultSet {
  MYSQL_RES* res = nullptr;
  ~ResultSet() {
    if (res != nullptr) mysql_free_result(res);
  }
};

// Reads and drops every result set that follows the first one (a CALL sends
// several), so that nothing is left on the wire for the next statement.
Status drain_more_results(MYSQL* handle) {
  while (mysql_more_results(handle)) {
    int status = mysql_next_result(handle);
    if (status > 0) return client_error(handle);
    if (status < 0) break;
    ResultSet rest{mysql_use_result(handle)};
  }
  return {};
}

// One row as the server sent it over the text protocol, with the columns
// whose values are bytes rather than text (see is_binary_field).
struct RawRow {
  MYSQL_ROW cells;
  const unsigned long* lengths;
  const std::vector<bool>* binary = nullptr;
  std::optional<std::string_view> cell(std::size_t index) const {
    if (cells[index] == nullptr) return std::nullopt;
    return std::string_view(cells[index], lengths[index]);
  }
  bool is_binary(std::size_t index) const { return binary != nullptr && index < binary->size() && (*binary)[index]; }
};

// The character set number MySQL gives a field whose value is bytes.
constexpr unsigned int kBinaryCharset = 63;

// A field of the binary character set holds bytes: BINARY, VARBINARY, the
// BLOB types, BIT and geometry, and string results of functions over them.
// Numbers and dates carry that character set too, but their text is plain
// ASCII, so they stay text.
bool is_binary_field(const MYSQL_FIELD& field) {
  if (field.charsetnr != kBinaryCharset) return false;
  switch (field.type) {
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB:
    case MYSQL_TYPE_STRING:
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_VARCHAR:
    case MYSQL_TYPE_BIT:
    case MYSQL_TYPE_GEOMETRY:
      return true;
    default:
      return false;
  }
}

std::vector<bool> binary_fields(MYSQL_RES* res) {
  unsigned int count = mysql_num_fields(res);
  MYSQL_FIELD* fields = mysql_fetch_fields(res);
  std::vector<bool> binary(count, false);
  for (unsigned int index = 0; index < count; ++index) binary[index] = is_binary_field(fields[index]);
  return binary;
}

// What one streamed statement reports besides its rows.
struct StatementSummary {
  bool has_result_set = false;
  std::uint64_t affected_rows = 0;
};

using ColumnsVisitor = std::function<void(const std::vector<std::string>& names)>;
// Returns false to stop keeping rows; the rest are then drained unread.
using RowVisitor = std::function<bool(const RawRow& row)>;

std::vector<std::string> mysql_column_names(MYSQL_RES* res) {
  std::vector<std::string> names;
  unsigned int count = mysql_num_fields(res);
  MYSQL_FIELD* fields = mysql_fetch_fields(res);
  names.reserve(count);
  for (unsigned int index = 0; index < count; ++index) {
    names.push_back(to_valid_utf8(std::string_view(fields[index].name, fields[index].name_length)));
  }
  return names;
}

// Streams the rows of one result set to the visitors.
Status stream_result(MYSQL* handle, MYSQL_RES* res, const ColumnsVisitor& on_columns, const RowVisitor& on_row) {
  if (on_columns) on_columns(mysql_column_names(res));
  const std::vector<bool> binary = binary_fields(res);
  bool keep = static_cast<bool>(on_row);
  while (MYSQL_ROW cells = mysql_fetch_row(res)) {
    if (keep) keep = on_row(RawRow{cells, mysql_fetch_lengths(res), &binary});
  }
  if (mysql_errno(handle) != 0) return client_error(handle);
  return {};
}

// Sends one text-protocol query and streams the rows of its first result set
// to the visitors; every later result set is drained. This is the wire
// alone: statements of a session go through run_streamed, which sends the
// read-only transaction's begin first when it is due.
Result<StatementSummary> stream_statement(MYSQL* handle, std::string_view sql, const ColumnsVisitor& on_columns,
                                          const RowVisitor& on_row) {
  if (mysql_real_query(handle, sql.data(), sql.size()) != 0) return client_error(handle);
  StatementSummary summary;
  {
    ResultSet result{mysql_use_result(handle)};
    if (result.res == nullptr) {
      if (mysql_field_count(handle) != 0) return client_error(handle);
      my_ulonglong affected = mysql_affected_rows(handle);
      summary.affected_rows = affected == static_cast<my_ulonglong>(-1) ? 0 : affected;
    } else {
      summary.has_result_set = true;
      QB_TRY_STATUS(stream_result(handle, result.res, on_columns, on_row));
    }
  }
  QB_TRY_STATUS(drain_more_results(handle));
  return summary;
}

// A statement that controls the session itself (the read-only transaction's
// begin and end, a KILL QUERY), sent as it is.
Status run_control(MYSQL* handle, std::string_view sql) {
  auto summary = stream_statement(handle, sql, nullptr, nullptr);
  if (!summary) return summary.take_error();
  return {};
}

// A whole catalogue result, read by column name.
class CatalogueRows {
 public:
  static Result<CatalogueRows> read(MYSQL* handle, MYSQL_RES* res) {
    CatalogueRows table;
    Status streamed = stream_result(
        handle, res,
        [&](const std::vector<std::string>& names) {
          table.width_ = names.size();
          for (std::size_t index = 0; index < names.size(); ++index) table.positions_.emplace(names[index], index);
        },
        [&](const RawRow& row) {
          std::vector<std::optional<std::string>> cells;
          cells.reserve(table.width_);
          for (std::size_t index = 0; index < table.width_; ++index) {
            auto cell = row.cell(index);
            cells.push_back(cell ? std::optional<std::string>(to_valid_utf8(*cell)) : std::nullopt);
          }
          table.rows_.push_back(std::move(cells));
          return true;
        });
    if (!streamed) return streamed.take_error();
    return table;
  }

  std::size_t size() const { return rows_.size(); }

  // The cell under the column name, or nothing when the column is missing or NULL.
  const std::optional<std::string>* cell(std::size_t row, const std::string& column) const {
    auto found = positions_.find(column);
    if (found == positions_.end()) return nullptr;
    return &rows_[row][found->second];
  }
  const std::optional<std::string>* cell_at(std::size_t row, std::size_t position) const {
    if (position >= width_) return nullptr;
    return &rows_[row][position];
  }
  std::string text(std::size_t row, const std::string& column) const {
    const auto* value = cell(row, column);
    return value != nullptr && value->has_value() ? **value : std::string();
  }
  std::optional<std::string> optional_text(std::size_t row, const std::string& column) const {
    const auto* value = cell(row, column);
    return value != nullptr ? *value : std::nullopt;
  }
  std::optional<std::int64_t> optional_whole(std::size_t row, const std::string& column) const {
    return optional_number<std::int64_t>(row, column);
  }
  std::optional<std::uint64_t> optional_unsigned(std::size_t row, const std::string& column) const {
    return optional_number<std::uint64_t>(row, column);
  }
  std::int64_t whole(std::size_t row, const std::string& column) const {
    return optional_whole(row, column).value_or(0);
  }

 private:
  // The cell as a whole number; nothing when it is missing, NULL or not
  // entirely a number of that type.
  template <class Number>
  std::optional<Number> optional_number(std::size_t row, const std::string& column) const {
    auto value = optional_text(row, column);
    if (!value) return std::nullopt;
    Number number = 0;
    auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), number);
    if (error != std::errc() || end != value->data() + value->size()) return std::nullopt;
    return number;
  }

  std::size_t width_ = 0;
  std::unordered_map<std::string, std::size_t> positions_;
  std::vector<std::vector<std::optional<std::string>>> rows_;
};

// A backtick-quoted identifier; the whole name, dots included, is one name.
std::string quoted_name(const std::string& name) {
  std::string quoted = "`";
  for (char ch : name) {
    if (ch == '`') quoted += '`';
    quoted += ch;
  }
  quoted += '`';
  return quoted;
}

// The name as a LIKE pattern that matches only itself, inside a quoted
// literal: LIKE's wildcards and its escape character are escaped, then the
// literal's backslashes and quotes are doubled.
std::string exact_like_literal(const std::string& name) {
  std::string pattern;
  for (char ch : name) {
    if (ch == '\\' || ch == '_' || ch == '%') pattern += '\\';
    pattern += ch;
  }
  std::string literal = "'";
  for (char ch : pattern) {
    if (ch == '\\' || ch == '\'') literal += ch;
    literal += ch;
  }
  literal += '\'';
  return literal;
}

bool is_innodb(const std::string& engine) { return ascii_lower(engine) == "innodb"; }

TableEntry table_entry_from(const CatalogueRows& rows, std::size_t row) {
  TableEntry entry;
  entry.name = rows.text(row, "Name");
  entry.engine = rows.text(row, "Engine");
  entry.rows = rows.whole(row, "Rows");
  entry.rows_approx = is_innodb(entry.engine);
  entry.data_length = rows.whole(row, "Data_length");
  entry.index_length = rows.whole(row, "Index_length");
  entry.data_free = rows.whole(row, "Data_free");
  entry.collation = rows.text(row, "Collation");
  entry.comment = rows.text(row, "Comment");
  entry.auto_increment = rows.optional_unsigned(row, "Auto_increment");
  return entry;
}

void mysql_sort_tables_by_name(std::vector<TableEntry>& tables) {
  std::vector<std::pair<std::string, TableEntry>> keyed;
  keyed.reserve(tables.size());
  for (auto& table : tables) keyed.emplace_back(unicode_lower(table.name), std::move(table));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  tables.clear();
  for (auto& [key, table] : keyed) tables.push_back(std::move(table));
}

IndexEntry mysql_index_entry(const CatalogueRows& rows, std::size_t row, const std::string& name) {
  IndexEntry entry;
  entry.name = name;
  auto non_unique = rows.optional_whole(row, "Non_unique");
  entry.unique = non_unique.has_value() && *non_unique == 0;
  entry.type = rows.text(row, "Index_type");
  return entry;
}

bool in_open_transaction(MYSQL* handle) {
  unsigned int status = 0;
  if (mariadb_get_infov(handle, MARIADB_CONNECTION_SERVER_STATUS, &status) != 0) return false;
  return (status & SERVER_STATUS_IN_TRANS) != 0;
}

// Runs the statements inside a read-only transaction that is always rolled
// back, so nothing they attempt can change data. A statement that
// commits implicitly (DDL such as DROP TABLE) would end that transaction and
// run outside it, so the session's default is read-only for the run as well:
// the transaction that follows the implicit commit is read-only too. Inside
// a transaction the user opened, START TRANSACTION would commit the user's
// work, and a savepoint would enforce nothing (writes to MyISAM or Aria
// tables and sequence changes stay), so the run is refused.
//
// The begin waits for the run's first statement: every statement of a
// session goes through run_streamed or fetch_catalogue, which send it first
// (in the same compound statement as the host's own catalogue reads, where
// the server allows one), so no statement of the run reaches the server
// before the begin has.
//
// MariaDB takes each pair of statements as one compound statement, in one
// round trip; MySQL has compound statements only in stored programs, so
// there, and after a compound statement failed, they go one by one.
constexpr const char* kBeginReadOnly = "SET SESSION TRANSACTION READ ONLY; START TRANSACTION READ ONLY; ";

Status begin_read_only(MYSQL* handle) {
  if (mariadb_connection(handle) &&
      run_control(handle, std::string("BEGIN NOT ATOMIC ") + kBeginReadOnly + "END")) {
    return {};
  }
  QB_TRY_STATUS(run_control(handle, "SET SESSION TRANSACTION READ ONLY"));
  Status begun = run_control(handle, "START TRANSACTION READ ONLY");
  if (!begun) (void)run_control(handle, "SET SESSION TRANSACTION READ WRITE");
  return begun;
}

constexpr const char* kEndReadOnly = "ROLLBACK; SET SESSION TRANSACTION READ WRITE; ";

// Rolls the run back and makes the session's default read-write again.
Status end_read_only(MYSQL* handle) {
  if (mariadb_connection(handle) && run_control(handle, std::string("BEGIN NOT ATOMIC ") + kEndReadOnly + "END")) {
    return {};
  }
  Status rollback = run_control(handle, "ROLLBACK");
  Status restored = run_control(handle, "SET SESSION TRANSACTION READ WRITE");
  if (!rollback) return rollback.take_error();
  return restored;
}

// Sends the begin on its own when the scope has yet to send it. After a
// failed begin nothing more is sent: the scope answers that failure.
Status send_pending_begin(MysqlSession& session) {
  MysqlSession::ReadOnlyBegin& begin = session.read_only_begin;
  if (begin.failure) return *begin.failure;
  if (!begin.pending) return {};
  begin.pending = false;
  Status begun = begin_read_only(session.handle);
  if (!begun) {
    begin.failure = begun.take_error();
    return begun;
  }
  begin.sent = true;
  return {};
}

Status read_only_transaction(MysqlSession& session, const std::function<Status()>& run) {
  if (in_open_transaction(session.handle)) return fail(kMysqlOpenTransactionRefusal);
  session.read_only_begin = {};
  session.read_only_begin.pending = true;
  session.read_only_depth = 1;
  Status result = run();
  session.read_only_depth = 0;
  const MysqlSession::ReadOnlyBegin begin = std::exchange(session.read_only_begin, {});
  Status ended = begin.sent ? end_read_only(session.handle) : Status{};
  if (begin.failure) return *begin.failure;
  if (!result) return result;
  return ended;
}

template <class Run>
auto within_read_only_transaction(MysqlSession& session, Run run) -> decltype(run()) {
  if (session.read_only_depth > 0) return run();
  std::optional<decltype(run())> result;
  Status status = mysql_within_read_only(session, [&]() -> Status {
    result.emplace(run());
    return {};
  });
  if (!status) return status.take_error();
  return std::move(*result);
}

// One statement of the session, after the read-only transaction's begin
// when that is due.
Result<StatementSummary> run_streamed(MysqlSession& session, std::string_view sql, const ColumnsVisitor& on_columns,
                                      const RowVisitor& on_row) {
  QB_TRY_STATUS(send_pending_begin(session));
  return stream_statement(session.handle, sql, on_columns, on_row);
}

Status run_plain(MysqlSession& session, std::string_view sql) {
  auto summary = run_streamed(session, sql, nullptr, nullptr);
  if (!summary) return summary.take_error();
  return {};
}

constexpr const char* kFewerResults = "The server answered fewer results than the statements it was sent.";

// The result sets of one query that sends one for each of `count`
// statements, in their order; the end of the query is drained.
Result<std::vector<CatalogueRows>> read_catalogue_results(MYSQL* handle, std::size_t count) {
  std::vector<CatalogueRows> tables;
  tables.reserve(count);
  for (std::size_t index = 0; index < count; ++index) {
    if (index > 0) {
      int status = mysql_next_result(handle);
      if (status > 0) return client_error(handle);
      if (status < 0) return fail(kFewerResults);
    }
    ResultSet result{mysql_use_result(handle)};
    if (result.res == nullptr) {
      if (mysql_field_count(handle) != 0) return client_error(handle);
      QB_TRY_STATUS(drain_more_results(handle));
      return fail(kFewerResults);
    }
    auto table = CatalogueRows::read(handle, result.res);
    if (!table) return table.take_error();
    tables.push_back(std::move(*table));
  }
  QB_TRY_STATUS(drain_more_results(handle));
  return tables;
}

Result<CatalogueRows> fetch_alone(MysqlSession& session, const std::string& sql) {
  QB_TRY_STATUS(send_pending_begin(session));
  if (mysql_real_query(session.handle, sql.data(), sql.size()) != 0) return client_error(session.handle);
  auto tables = read_catalogue_results(session.handle, 1);
  if (!tables) return tables.take_error();
  return std::move(tables->front());
}

// The statements as one MariaDB compound statement, behind the read-only
// transaction's begin when `with_begin`; each answers its result set to
// the client, as in a stored procedure.
Result<std::vector<CatalogueRows>> fetch_in_one_compound(MYSQL* handle, const std::vector<std::string>& statements,
                                                         bool with_begin) {
  std::string compound = "BEGIN NOT ATOMIC ";
  if (with_begin) compound += kBeginReadOnly;
  for (const std::string& sql : statements) compound += sql + "; ";
  compound += "END";
  if (mysql_real_query(handle, compound.data(), compound.size()) != 0) return client_error(handle);
  return read_catalogue_results(handle, statements.size());
}

// After a compound statement that held the begin failed, the session is
// brought back to where it was before it, so that the statements can go
// one by one. A text the server could not parse ran no part of itself.
void undo_folded_begin(MysqlSession& session, bool parsed) {
  MysqlSession::ReadOnlyBegin& begin = session.read_only_begin;
  if (parsed) {
    Status undone = end_read_only(session.handle);
    if (!undone) {
      begin.failure = undone.take_error();
      return;
    }
  }
  begin.sent = false;
  begin.pending = true;
}

// Reads the host's own catalogue statements (SHOW statements and SELECTs
// of the catalogue, each answering one result set, none holding a
// semicolon outside its quotes). On MariaDB they go in one round trip as
// one compound statement, with the read-only transaction's begin in front
// when it is due. MySQL has compound statements only in stored programs,
// so there they go one by one, and so they go again after a compound
// statement failed: each then answers exactly what it answers alone.
std::vector<Result<CatalogueRows>> fetch_catalogue(MysqlSession& session, const std::vector<std::string>& statements,
                                                   bool* went_together = nullptr) {
  if (went_together) *went_together = false;
  MysqlSession::ReadOnlyBegin& begin = session.read_only_begin;
  const bool with_begin = begin.pending && !begin.failure;
  if (mariadb_connection(session.handle) && !begin.failure && (with_begin || statements.size() > 1)) {
    if (with_begin) {
      begin.pending = false;
      begin.sent = true;
    }
    auto tables = fetch_in_one_compound(session.handle, statements, with_begin);
    if (tables) {
      if (went_together) *went_together = true;
      std::vector<Result<CatalogueRows>> answers;
      for (CatalogueRows& table : *tables) answers.emplace_back(std::move(table));
      return answers;
    }
    if (with_begin) undo_folded_begin(session, mysql_errno(session.handle) != ER_PARSE_ERROR);
  }
  std::vector<Result<CatalogueRows>> answers;
  answers.reserve(statements.size());
  for (const std::string& sql : statements) answers.push_back(fetch_alone(session, sql));
  return answers;
}

Result<CatalogueRows> fetch_catalogue(MysqlSession& session, const std::string& sql) {
  return std::move(fetch_catalogue(session, std::vector<std::string>{sql}).front());
}

// The name as a text the server reads byte for byte whatever its SQL mode,
// compared in the catalogue's way (without regard to letter case).
std::string catalogue_name_literal(const std::string& name) {
  static const char* kDigits = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : name) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return "CONVERT(X'" + hex + "' USING utf8mb4) COLLATE utf8mb4_general_ci";
}

// The stored routines and views that carry one of the names, in every
// database the user may see, with their bodies and definitions byte for
// byte as the server keeps them (or nothing where the user may not read
// them), the routines' sql_mode and parameters, and the current database.
// An answer whose texts pass the bound of the check stops being read.
Result<StoredObjects> stored_objects_named(MysqlSession& session, const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& name : names) list += (list.empty() ? "" : ", ") + catalogue_name_literal(name);
  std::string sql =
      "SELECT ROUTINE_TYPE, ROUTINE_SCHEMA, ROUTINE_NAME, ROUTINE_DEFINITION, SQL_MODE FROM "
      "information_schema.ROUTINES WHERE ROUTINE_NAME IN (" + list + ") UNION ALL SELECT 'VIEW', TABLE_SCHEMA, "
      "TABLE_NAME, VIEW_DEFINITION, '' FROM information_schema.VIEWS WHERE TABLE_NAME IN (" + list + ") UNION ALL "
      "SELECT CONCAT('PARAMETER ', ROUTINE_TYPE), SPECIFIC_SCHEMA, SPECIFIC_NAME, PARAMETER_NAME, '' FROM "
      "information_schema.PARAMETERS WHERE SPECIFIC_NAME IN (" + list + ") AND PARAMETER_NAME IS NOT NULL "
      "UNION ALL SELECT 'DATABASE', DATABASE(), '', NULL, ''";
  StoredObjects answer;
  std::vector<std::pair<std::string, std::string>> parameters;  // (routine key, name)
  std::size_t bytes = 0;
  bool too_long = false;
  auto text = [](const RawRow& row, std::size_t index) { return std::string(row.cell(index).value_or("")); };
  auto routine_key = [](const std::string& type, const std::string& schema, const std::string& name) {
    return ascii_lower(type) + '\0' + schema + '\0' + ascii_lower(name);
  };
  auto summary = run_streamed(session, sql, nullptr, [&](const RawRow& row) {
    const std::string kind = text(row, 0);
    if (kind == "DATABASE") {
      if (auto name = row.cell(1)) answer.current_database = std::string(*name);
      return true;
    }
    if (kind.starts_with("PARAMETER ")) {
      parameters.emplace_back(routine_key(kind.substr(10), text(row, 1), text(row, 2)), text(row, 3));
      return true;
    }
    StoredObject object;
    object.kind = kind == "VIEW"        ? StoredObject::Kind::View
                  : kind == "PROCEDURE" ? StoredObject::Kind::Procedure
                                        : StoredObject::Kind::Function;
    object.schema = text(row, 1);
    object.name = text(row, 2);
    if (auto definition = row.cell(3)) {
      bytes += definition->size();
      if (bytes > kMaxDefinitionBytes) {
        too_long = true;
        return false;
      }
      object.definition = std::string(*definition);
    }
    object.sql_mode = text(row, 4);
    answer.objects.push_back(std::move(object));
    return true;
  });
  if (!summary) return summary.take_error();
  if (too_long) return fail(kDefinitionsTooLongRefusal);
  for (StoredObject& object : answer.objects) {
    if (object.kind == StoredObject::Kind::View) continue;
    const std::string key = routine_key(object.kind == StoredObject::Kind::Procedure ? "procedure" : "function",
                                        object.schema, object.name);
    for (const auto& [owner, name] : parameters) {
      if (owner == key) object.parameters.push_back(name);
    }
  }
  return answer;
}

// The look at whether one of the names is a view of the current database:
// one database's table list, where the full look-up reads every routine
// body and view definition of every database (about ten times the time).
// It answers a row when one is.
std::string current_view_sql(const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& name : names) list += (list.empty() ? "" : ", ") + catalogue_name_literal(name);
  return "SELECT 1 FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() AND TABLE_TYPE = 'VIEW' AND "
         "TABLE_NAME IN (" + list + ") LIMIT 1";
}

Result<bool> any_current_view(MysqlSession& session, const std::vector<std::string>& names) {
  auto rows = fetch_catalogue(session, current_view_sql(names));
  if (!rows) return rows.take_error();
  return rows->size() > 0;
}

Result<MysqlSessionSettings> session_settings(MysqlSession& session) {
  MysqlSessionSettings settings;
  auto summary = run_streamed(session, "SELECT @@SESSION.sql_mode, @@SESSION.character_set_client", nullptr,
                              [&](const RawRow& row) {
                                settings.sql_mode = row.cell(0).value_or("");
                                settings.client_charset = row.cell(1).value_or("");
                                return false;
                              });
  if (!summary) return summary.take_error();
  return settings;
}

// Refuses a read-only run that the session would read otherwise than the
// guard did, or whose views or stored functions would call what the guard
// refuses, where the text itself does not show it. The session is asked for
// its settings only when the text holds a byte they could read otherwise.
// The views of the current database are looked at through `views`, which a
// caller that already had the server look answers from that answer.
Status refuse_hidden_calls(MysqlSession& session, const std::string& sql, const CurrentViewProbe& views) {
  if (mysql_reading_depends_on_session(sql)) {
    auto settings = session_settings(session);
    if (!settings) return settings.take_error();
    QB_TRY_STATUS(refuse_other_session_reading(sql, *settings));
  }
  return refuse_mysql_hidden_calls(
      sql, [&session](const std::vector<std::string>& names) { return stored_objects_named(session, names); },
      views);
}

Status refuse_hidden_calls(MysqlSession& session, const std::string& sql) {
  return refuse_hidden_calls(session, sql, [&session](const std::vector<std::string>& names) {
    return any_current_view(session, names);
  });
}

// The bytes the row's cells take at least once written as JSON texts.
std::size_t text_bytes_of_row(const RawRow& raw, std::size_t column_count) {
  std::size_t bytes = 0;
  for (std::size_t index = 0; index < column_count; ++index) {
    if (raw.cells[index] != nullptr) bytes += raw.lengths[index];
  }
  return bytes;
}

Result<RowSet> fetch_row_set(MysqlSession& session, const std::string& sql, const QueryOptions& options) {
  RowSet rows;
  RowBudget budget(options.max_bytes);
  auto summary = run_streamed(
      session, sql,
      [&](const std::vector<std::string>& names) {
        rows.columns = distinct_column_names(names);
        budget.take_columns(rows.columns);
      },
      [&](const RawRow& raw) {
        if (rows.rows.size() >= options.max_rows) return false;
        if (!budget.may_fit(text_bytes_of_row(raw, rows.columns.size()))) {
          rows.cut_at_byte_budget = true;
          return false;
        }
        Json object = Json::object();
        for (std::size_t index = 0; index < rows.columns.size(); ++index) {
          auto cell = raw.cell(index);
          object[rows.columns[index]] = !cell                ? Json(nullptr)
                                        : raw.is_binary(index) ? binary_cell(*cell)
                                                               : Json(to_valid_utf8(*cell));
        }
        if (!budget.take_row(object)) {
          rows.cut_at_byte_budget = true;
          return false;
        }
        rows.rows.push_back(std::move(object));
        return rows.rows.size() < options.max_rows;
      });
  if (!summary) return summary.take_error();
  return rows;
}

// The result's columns in the order a row object's keys take (byte order),
// each with its place in the result.
std::vector<std::pair<std::string, std::size_t>> keys_in_object_order(const std::vector<std::string>& columns) {
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(columns.size());
  for (std::size_t index = 0; index < columns.size(); ++index) keys.emplace_back(columns[index], index);
  std::sort(keys.begin(), keys.end());
  return keys;
}

// fetch_row_set with each row written as the text its row object would be
// written as: the writer puts U+FFFD in place of each ill-formed part, as
// to_valid_utf8 does.
Result<WrittenRows> write_row_set(MysqlSession& session, const std::string& sql, const QueryOptions& options,
                                  JsonWriter& writer,
                                  const std::function<void(const std::vector<std::string>&)>& before_rows) {
  WrittenRows written;
  RowBudget budget(options.max_bytes);
  std::vector<std::pair<std::string, std::size_t>> keys;
  bool begun = false;
  auto summary = run_streamed(
      session, sql,
      [&](const std::vector<std::string>& names) {
        std::vector<std::string> columns = distinct_column_names(names);
        budget.take_columns(columns);
        keys = keys_in_object_order(columns);
        before_rows(columns);
        writer.begin_array();
        begun = true;
      },
      [&](const RawRow& raw) {
        if (written.rows >= options.max_rows) return false;
        if (!budget.may_fit(text_bytes_of_row(raw, keys.size()))) {
          written.cut_at_byte_budget = true;
          return false;
        }
        JsonWriter::Mark before_row = writer.mark();
        writer.begin_object();
        const std::size_t row_start = writer.size() - 1;
        for (const auto& [name, index] : keys) {
          writer.key(name);
          auto cell = raw.cell(index);
          if (!cell) {
            writer.null();
          } else if (raw.is_binary(index)) {
            writer.begin_object();
            writer.key("hex");
            writer.string(hex_digits(*cell));
            writer.end_object();
          } else {
            writer.string(*cell);
          }
        }
        writer.end_object();
        if (!budget.take_row_bytes(writer.size() - row_start)) {
          writer.rewind(before_row);
          written.cut_at_byte_budget = true;
          return false;
        }
        ++written.rows;
        return written.rows < options.max_rows;
      });
  if (!summary) return summary.take_error();
  if (!begun) {
    // A statement without a result set: no columns and no rows.
    before_rows({});
    writer.begin_array();
  }
  writer.end_array();
  return written;
}

Result<ColumnTexts> fetch_first_column(MysqlSession& session, const std::string& sql, std::size_t max_rows,
                                       ColumnSink& sink) {
  ColumnTexts texts;
  auto summary = run_streamed(
      session, sql,
      [&](const std::vector<std::string>& names) {
        if (names.empty()) return;
        texts.column = names[0];
        sink.column(names[0]);
      },
      [&](const RawRow& raw) {
        if (texts.rows >= max_rows) return false;
        ++texts.rows;
        auto cell = raw.cell(0);
        if (!cell) return true;
        return raw.is_binary(0) ? sink.value(hex_digits(*cell)) : sink.value(*cell);
      });
  if (!summary) return summary.take_error();
  return texts;
}

std::string row_estimate_sql(const std::string& table) { return "SHOW TABLE STATUS LIKE " + exact_like_literal(table); }

std::int64_t row_estimate_from(const CatalogueRows& rows, const std::string& table) {
  // LIKE compares without regard to letter case here; prefer the row that
  // carries the name exactly as given.
  for (std::size_t row = 0; row < rows.size(); ++row) {
    if (rows.text(row, "Name") == table) return rows.whole(row, "Rows");
  }
  return rows.size() == 0 ? 0 : rows.whole(0, "Rows");
}

std::string index_sql(const std::string& table) { return "SHOW INDEX FROM " + quoted_name(table); }

std::vector<IndexEntry> indexes_from(const CatalogueRows& rows) {
  std::map<std::string, IndexEntry> by_name;
  for (std::size_t row = 0; row < rows.size(); ++row) {
    std::string name = rows.text(row, "Key_name");
    if (name.empty()) continue;
    auto found = by_name.find(name);
    if (found == by_name.end()) found = by_name.emplace(name, mysql_index_entry(rows, row, name)).first;
    IndexColumn column;
    column.seq = static_cast<std::int32_t>(rows.whole(row, "Seq_in_index"));
    column.column = rows.text(row, "Column_name");
    if (auto sub_part = rows.optional_whole(row, "Sub_part")) column.sub_part = static_cast<std::int32_t>(*sub_part);
    found->second.columns.push_back(std::move(column));
  }
  std::vector<IndexEntry> indexes;
  for (auto& [name, entry] : by_name) indexes.push_back(std::move(entry));
  return indexes;
}

std::vector<std::string> primary_key_of(const std::vector<IndexEntry>& indexes) {
  std::vector<std::string> names;
  for (const auto& index : indexes) {
    if (index.name != "PRIMARY") continue;
    auto columns = index.columns;
    std::stable_sort(columns.begin(), columns.end(), [](const auto& a, const auto& b) { return a.seq < b.seq; });
    for (const auto& column : columns) names.push_back(column.column);
    break;
  }
  return names;
}

// What tells the rows apart by the table's SHOW INDEX rows: the primary
// key, else the first unique index (in the server's order) whose columns
// are all NOT NULL and all columns rather than expressions. Nothing when
// there is neither.
std::optional<RowKey> key_of_indexes(const CatalogueRows& rows) {
  struct Candidate {
    std::string name;
    bool usable = true;
    std::vector<std::pair<std::int64_t, std::string>> columns;  // by position in the index
  };
  std::vector<Candidate> candidates;
  for (std::size_t row = 0; row < rows.size(); ++row) {
    std::string name = rows.text(row, "Key_name");
    if (name.empty()) continue;
    auto found = std::find_if(candidates.begin(), candidates.end(), [&](const Candidate& c) { return c.name == name; });
    if (found == candidates.end()) {
      candidates.push_back({name, rows.optional_whole(row, "Non_unique") == std::optional<std::int64_t>(0), {}});
      found = std::prev(candidates.end());
    }
    std::string column = rows.text(row, "Column_name");
    if (column.empty() || rows.text(row, "Null") == "YES") found->usable = false;
    found->columns.emplace_back(rows.whole(row, "Seq_in_index"), std::move(column));
  }
  auto chosen = std::find_if(candidates.begin(), candidates.end(),
                             [](const Candidate& c) { return c.usable && c.name == "PRIMARY"; });
  if (chosen == candidates.end()) {
    chosen = std::find_if(candidates.begin(), candidates.end(), [](const Candidate& c) { return c.usable; });
  }
  if (chosen == candidates.end()) return std::nullopt;
  std::stable_sort(chosen->columns.begin(), chosen->columns.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  RowKey key;
  for (auto& [seq, column] : chosen->columns) key.columns.push_back({std::move(column), false});
  key.tells_rows_apart = true;
  return key;
}

// The key of a table whose SHOW INDEX rows are `indexes`; a table (or
// view) without one is ordered by every column, which only then costs a
// look at its columns.
Result<RowKey> row_key_of(MysqlSession& session, const std::string& table, const CatalogueRows& indexes) {
  std::optional<RowKey> key = key_of_indexes(indexes);
  if (!key) {
    auto columns = fetch_catalogue(session, "SHOW COLUMNS FROM " + quoted_name(table));
    if (!columns) return columns.take_error();
    key.emplace();
    for (std::size_t row = 0; row < columns->size(); ++row) {
      key->columns.push_back({columns->text(row, "Field"), false});
    }
  }
  key->primary_key = primary_key_of(indexes_from(indexes));
  return std::move(*key);
}

// Stops the statement the session runs: KILL QUERY for its server thread,
// sent over a second connection with the same settings, made at the first
// send and kept for the retries of the same stop.
class QueryKiller {
 public:
  QueryKiller(const ConnectionConfig& config, unsigned long thread_id) : config_(config), thread_id_(thread_id) {}

  void send() {
    if (!link_) {
      auto opened = mysql_connect(config_);
      if (!opened) return;
      link_ = std::move(*opened);
    }
    (void)run_control(link_->handle, "KILL QUERY " + std::to_string(thread_id_));
  }

 private:
  ConnectionConfig config_;
  unsigned long thread_id_;
  std::unique_ptr<MysqlSession> link_;
};

// A statement that may run long: a stop of the running command kills it on
// the server, which leaves the session usable and its transaction as the
// server's statement rollback left it.
StoppableCall mysql_stoppable(MysqlSession& session) {
  auto killer = std::make_shared<QueryKiller>(session.config, mysql_thread_id(session.handle));
  return StoppableCall([killer] { killer->send(); });
}

template <class Run>
auto stoppable_run(MysqlSession& session, Run run) -> decltype(run()) {
  StoppableCall stoppable = mysql_stoppable(session);
  if (stoppable.stopped()) return fail(kStopped);
  return run();
}

}  // namespace

Result<std::unique_ptr<MysqlSession>> mysql_connect(const ConnectionConfig& config) {
  auto session = std::make_unique<MysqlSession>();
  session->handle = mysql_init(nullptr);
  if (session->handle == nullptr) return fail("The MySQL client could not be started.");
  mysql_optionsv(session->handle, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  // A server may answer any query with a request for a local file; the
  // explorer never loads local files, so it never lets a server ask.
  unsigned int local_infile = 0;
  mysql_optionsv(session->handle, MYSQL_OPT_LOCAL_INFILE, &local_infile);
  // Connections go over TCP to the given port: the client would otherwise
  // take "localhost" for its local socket and ignore the port.
  unsigned int protocol = MYSQL_PROTOCOL_TCP;
  mysql_optionsv(session->handle, MYSQL_OPT_PROTOCOL, &protocol);
  // The time-out covers the TCP connect and the server's greeting, so a
  // listener that accepts and never answers cannot hold the host; it does
  // not limit the statements that follow.
  unsigned int connect_timeout = kConnectTimeoutSeconds;
  mysql_optionsv(session->handle, MYSQL_OPT_CONNECT_TIMEOUT, &connect_timeout);
  const std::string host = config.host.empty() ? "127.0.0.1" : config.host;
  const unsigned int port = config.port == 0 ? 3306 : config.port;
  const char* database = config.database.empty() ? nullptr : config.database.c_str();
  const auto started = std::chrono::steady_clock::now();
  if (mysql_real_connect(session->handle, host.c_str(), config.user.c_str(), config.password.c_str(), database,
                         port, nullptr, 0) == nullptr) {
    // The client words a time-out by the step that ran out of time; the
    // elapsed time tells it apart from a refusal, whatever the wording.
    if (std::chrono::steady_clock::now() - started >= std::chrono::seconds(kConnectTimeoutSeconds) -
                                                          std::chrono::milliseconds(500)) {
      return fail(connect_timeout_text(host, port));
    }
    return client_error(session->handle);
  }
  (void)set_server_keepalive(static_cast<int>(mysql_get_socket(session->handle)));
  session->config = config;
  return session;
}

SessionState mysql_session_state(MysqlSession& session) {
  SessionState state;
  // The client answers no socket (-1) once it has given the connection up.
  const int socket = static_cast<int>(mysql_get_socket(session.handle));
  state.lost = server_closed_socket(socket);
  // The status of the server's last answer, which the client keeps while
  // the connection is still open on its side.
  if (socket >= 0) state.in_transaction = in_open_transaction(session.handle);
  return state;
}

Status mysql_test(MysqlSession& session) { return run_plain(session, "SELECT 1"); }

std::string mysql_current_database(MysqlSession& session) {
  std::string name;
  auto summary = run_streamed(session, "SELECT DATABASE()", nullptr, [&](const RawRow& row) {
    if (auto cell = row.cell(0)) name = to_valid_utf8(*cell);
    return false;
  });
  return summary ? name : std::string();
}

Result<std::uint64_t> mysql_execute(MysqlSession& session, const std::string& sql) {
  auto summary = stoppable_run(session, [&]() { return run_streamed(session, sql, nullptr, nullptr); });
  if (!summary) return summary.take_error();
  return summary->has_result_set ? 0 : summary->affected_rows;
}

Status mysql_within_read_only(MysqlSession& session, const std::function<Status()>& operation) {
  if (session.read_only_depth == 0) {
    // A failed allocation unwinds through the transaction: the operation
    // ends with it, the transaction is ended as usual, and the failure goes on.
    std::exception_ptr thrown;
    Status result = read_only_transaction(session, [&]() -> Status {
      try {
        return operation();
      } catch (...) {
        thrown = std::current_exception();
        return fail(kStopped);
      }
    });
    if (thrown) std::rethrow_exception(thrown);
    return result;
  }
  ++session.read_only_depth;
  Status result = run_unwinding(operation, [&]() { --session.read_only_depth; });
  --session.read_only_depth;
  return result;
}

Result<RowSet> mysql_query_rows(MysqlSession& session, const std::string& sql, const QueryOptions& options) {
  auto run = [&]() {
    return stoppable_run(session, [&]() { return fetch_row_set(session, sql, options); });
  };
  if (options.read_only || session.read_only_depth > 0) {
    return within_read_only_transaction(session, [&]() -> Result<RowSet> {
      QB_TRY_STATUS(refuse_hidden_calls(session, sql));
      return run();
    });
  }
  return run();
}

Result<WrittenRows> mysql_write_rows(MysqlSession& session, const std::string& sql, const QueryOptions& options,
                                     JsonWriter& writer,
                                     const std::function<void(const std::vector<std::string>&)>& before_rows) {
  auto run = [&]() {
    return stoppable_run(session, [&]() { return write_row_set(session, sql, options, writer, before_rows); });
  };
  if (options.read_only || session.read_only_depth > 0) {
    return within_read_only_transaction(session, [&]() -> Result<WrittenRows> {
      QB_TRY_STATUS(refuse_hidden_calls(session, sql));
      return run();
    });
  }
  return run();
}

std::optional<ColumnTexts> mysql_query_first_column(MysqlSession& session, const std::string& sql,
                                                    std::size_t max_rows, ColumnSink& sink) {
  auto texts = within_read_only_transaction(session, [&]() -> Result<ColumnTexts> {
    QB_TRY_STATUS(refuse_hidden_calls(session, sql));
    return stoppable_run(session, [&]() { return fetch_first_column(session, sql, max_rows, sink); });
  });
  if (!texts) return std::nullopt;
  return std::move(*texts);
}

Result<std::vector<TableEntry>> mysql_tables_list(MysqlSession& session) {
  auto rows = fetch_catalogue(session, "SHOW TABLE STATUS");
  if (!rows) return rows.take_error();
  std::vector<TableEntry> tables;
  for (std::size_t row = 0; row < rows->size(); ++row) {
    if (rows->text(row, "Name").empty()) continue;
    tables.push_back(table_entry_from(*rows, row));
  }
  mysql_sort_tables_by_name(tables);
  return tables;
}

// The list's entry for this name alone: the server is asked for names like
// it (LIKE ignores letter case here), and the exact one is kept.
Result<std::optional<TableEntry>> mysql_table_info(MysqlSession& session, const std::string& table) {
  auto rows = fetch_catalogue(session, "SHOW TABLE STATUS LIKE " + exact_like_literal(table));
  if (!rows) return rows.take_error();
  for (std::size_t row = 0; row < rows->size(); ++row) {
    if (!table.empty() && rows->text(row, "Name") == table) return std::optional<TableEntry>(table_entry_from(*rows, row));
  }
  return std::optional<TableEntry>();
}

Result<std::int64_t> mysql_table_row_estimate(MysqlSession& session, const std::string& table) {
  auto rows = fetch_catalogue(session, row_estimate_sql(table));
  if (!rows) return rows.take_error();
  return row_estimate_from(*rows, table);
}

Result<std::string> mysql_table_create_sql(MysqlSession& session, const std::string& table) {
  auto rows = fetch_catalogue(session, "SHOW CREATE TABLE " + quoted_name(table));
  if (!rows) return rows.take_error();
  if (rows->size() == 0) return fail("Table not found.");
  if (const auto* create = rows->cell(0, "Create Table")) return create->value_or("");
  // A view's row holds its name and its CREATE VIEW text instead.
  if (const auto* second = rows->cell_at(0, 1)) return second->value_or("");
  return std::string();
}

Result<std::vector<ColumnEntry>> mysql_table_columns(MysqlSession& session, const std::string& table) {
  auto rows = fetch_catalogue(session, "SHOW FULL COLUMNS FROM " + quoted_name(table));
  if (!rows) return rows.take_error();
  std::vector<ColumnEntry> columns;
  for (std::size_t row = 0; row < rows->size(); ++row) {
    ColumnEntry column;
    column.field = rows->text(row, "Field");
    column.type = rows->text(row, "Type");
    column.collation = rows->text(row, "Collation");
    column.null = rows->text(row, "Null");
    column.key = rows->text(row, "Key");
    column.default_value = rows->optional_text(row, "Default");
    column.extra = rows->text(row, "Extra");
    column.comment = rows->text(row, "Comment");
    column.privileges = rows->text(row, "Privileges");
    columns.push_back(std::move(column));
  }
  return columns;
}

Result<std::vector<IndexEntry>> mysql_table_indexes(MysqlSession& session, const std::string& table) {
  auto rows = fetch_catalogue(session, index_sql(table));
  if (!rows) return rows.take_error();
  return indexes_from(*rows);
}

Result<std::vector<std::string>> mysql_table_primary_key(MysqlSession& session, const std::string& table) {
  auto indexes = mysql_table_indexes(session, table);
  if (!indexes) return indexes.take_error();
  return primary_key_of(*indexes);
}

Result<RowKey> mysql_table_row_key(MysqlSession& session, const std::string& table) {
  auto indexes = fetch_catalogue(session, index_sql(table));
  if (!indexes) return indexes.take_error();
  return row_key_of(session, table, *indexes);
}

namespace {

// Whether `sql` is a plain page of `table` as the browse writes it, which
// reads that table and nothing else: its columns, maybe sorted by one of
// them, from an offset.
bool is_plain_page_of(const std::string& sql, const std::string& table) {
  static const RE2 rest("(?: ORDER BY `(?:[^`]|``)+` (?:ASC|DESC))? LIMIT [0-9]+ OFFSET [0-9]+");
  const std::string head = "SELECT * FROM " + quoted_name(table);
  return sql.starts_with(head) && RE2::FullMatch(std::string_view(sql).substr(head.size()), rest);
}

// True when the table status shows `table`, by its exact name, as a table
// with a storage engine; a view has none. Anything else leaves the question
// to the catalogue's list of views.
bool status_shows_base_table(const Result<CatalogueRows>& status, const std::string& table) {
  if (!status) return false;
  for (std::size_t row = 0; row < status->size(); ++row) {
    if (status->text(row, "Name") == table) return status->optional_text(row, "Engine").has_value();
  }
  return false;
}

// The page's rows, with the read-only transaction's end in the same round
// trip. The end ran only when the page did; the scope then begins again
// before anything else is sent in it.
Result<RowSet> fetch_page_and_end(MysqlSession& session, const std::string& sql, const QueryOptions& options) {
  Result<RowSet> rows = fetch_row_set(session, "BEGIN NOT ATOMIC " + sql + "; " + kEndReadOnly + "END", options);
  if (rows) {
    session.read_only_begin.sent = false;
    session.read_only_begin.pending = true;
  }
  return rows;
}

// What a page must have checked before its rows are read, decided from
// its statement before anything is sent. Outside a read-only scope a
// read-only page opens its own, around the page alone, as mysql_query_rows
// does: such a page, and one whose statement the session could read
// otherwise or that is not a call-free SELECT, takes mysql_query_rows's
// whole check.
struct MysqlPagePlan {
  // The names the page's statement reads, when asking whether one of them
  // is a view of the current database is all its check needs; nothing for
  // the whole check.
  std::optional<std::vector<std::string>> view_names;
  // The page reads its table alone: the table status, read for the row
  // estimate anyway, tells whether the table is a view, and the read-only
  // transaction's end may go with the rows.
  bool plain_page = false;
};

// The plan of a page from its statement without the key, whose columns are
// the table's own and reach nothing else.
MysqlPagePlan plan_page(const MysqlSession& session, const std::string& table, const std::string& unkeyed_sql) {
  MysqlPagePlan plan;
  if (session.read_only_depth > 0 && !mysql_reading_depends_on_session(unkeyed_sql)) {
    plan.view_names = mysql_call_free_select_names(unkeyed_sql);
  }
  plan.plain_page = plan.view_names && is_plain_page_of(unkeyed_sql, table);
  return plan;
}

// What the server answered for a page before its rows: the table status
// (of the row estimate), the indexes (of the key) and, for a plan with view
// names, whether one of them is a view, always answered for such a plan.
struct MysqlPageReads {
  Result<CatalogueRows> status = CatalogueRows{};
  Result<CatalogueRows> indexes = CatalogueRows{};
  Result<bool> viewed = false;
  // The reads went to the server as one compound statement.
  bool went_together = false;
};

// Fetches what the plan needs: the status, the indexes and the look at the
// views in one round trip (fetch_catalogue), with the read-only
// transaction's begin when they are the scope's first statements. A plain
// page's status answers the views' question when it shows a base table;
// when it cannot, the catalogue's list of views is asked after it.
MysqlPageReads read_page_catalogue(MysqlSession& session, const std::string& table, const MysqlPagePlan& plan) {
  std::vector<std::string> statements = {row_estimate_sql(table), index_sql(table)};
  const bool views_read_together = plan.view_names && !plan.plain_page;
  if (views_read_together) statements.push_back(current_view_sql(*plan.view_names));
  MysqlPageReads reads;
  std::vector<Result<CatalogueRows>> answers = fetch_catalogue(session, statements, &reads.went_together);
  reads.status = std::move(answers[0]);
  reads.indexes = std::move(answers[1]);
  if (views_read_together) {
    reads.viewed = answers[2] ? Result<bool>(answers[2]->size() > 0) : Result<bool>(answers[2].take_error());
  } else if (plan.view_names && !status_shows_base_table(reads.status, table)) {
    reads.viewed = any_current_view(session, *plan.view_names);
  }
  return reads;
}

// Whether the read-only transaction's end may go in the round trip of a
// plain page's rows: the scope is this call's alone, its begin reached the
// server, and the server takes compound statements, as the reads showed.
bool end_goes_with_rows(const MysqlSession& session, const MysqlPagePlan& plan, const MysqlPageReads& reads) {
  return plan.plain_page && reads.went_together && session.read_only_depth == 1 && session.read_only_begin.sent;
}

}  // namespace

MysqlTablePage mysql_table_page(MysqlSession& session, const std::string& table, const MysqlPageQuery& page_query) {
  const MysqlPagePlan plan = plan_page(session, table, page_query(RowKey{}).sql);
  MysqlPageReads reads = read_page_catalogue(session, table, plan);
  MysqlTablePage page;
  if (reads.status) page.row_estimate = row_estimate_from(*reads.status, table);
  // A table whose indexes cannot be read is one the page cannot read
  // either; the page's own failure then says why.
  if (reads.indexes) {
    if (auto key = row_key_of(session, table, *reads.indexes)) page.key = std::move(*key);
  }
  MysqlPageStatement statement = page_query(page.key);
  page.sql = statement.sql;
  if (!plan.view_names) {
    page.rows = mysql_query_rows(session, statement.sql, statement.options);
    return page;
  }
  if (!reads.viewed) {
    page.rows = reads.viewed.take_error();
    return page;
  }
  const bool viewed = *reads.viewed;
  Status checked = refuse_hidden_calls(session, statement.sql,
                                       [viewed](const std::vector<std::string>&) -> Result<bool> { return viewed; });
  if (!checked) {
    page.rows = checked.take_error();
    return page;
  }
  const bool with_end = end_goes_with_rows(session, plan, reads);
  page.rows = stoppable_run(session, [&]() {
    return with_end ? fetch_page_and_end(session, statement.sql, statement.options)
                    : fetch_row_set(session, statement.sql, statement.options);
  });
  return page;
}

}  // namespace qb
