#include "dialects/sqlite_dialect.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <map>
#include <utility>

#include "common/json_writer.h"
#include "common/text.h"
#include "sql/lexer.h"
#include "sql/validate.h"

namespace qb {

SqliteSession::~SqliteSession() {
  // Closing reports nothing. Other statements are always finalised before a
  // call returns, so once the kept ones are, the close cannot be refused.
  for (auto& [sql, statement] : kept_statements) sqlite3_finalize(statement);
  if (db != nullptr) sqlite3_close_v2(db);
}

namespace {

// Owns one prepared statement and finalises it on every path.
class Statement {
 public:
  Statement() = default;
  ~Statement() {
    if (stmt_ != nullptr) sqlite3_finalize(stmt_);
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  sqlite3_stmt* get() const { return stmt_; }
  sqlite3_stmt** out() { return &stmt_; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

std::string last_error(sqlite3* db) { return sqlite3_errmsg(db); }

// A failed prepare: a syntax error names the statement and the offset of the
// offending token, every other failure is SQLite's message alone.
Error prepare_error(sqlite3* db, int code, std::string_view sql) {
  int offset = sqlite3_error_offset(db);
  if (code == SQLITE_ERROR && offset >= 0) {
    return fail(last_error(db) + " in " + std::string(sql) + " at offset " + std::to_string(offset));
  }
  return fail(last_error(db));
}

// Prepares the first statement of `sql`; `tail` receives the offset of the
// text after it.
Status prepare(sqlite3* db, std::string_view sql, Statement& statement, std::size_t* tail = nullptr) {
  const char* rest = nullptr;
  int code = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), statement.out(), &rest);
  if (code != SQLITE_OK) return prepare_error(db, code, sql);
  if (tail != nullptr) *tail = static_cast<std::size_t>(rest - sql.data());
  return {};
}

const char* storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

std::string column_name(sqlite3_stmt* stmt, int index) {
  const char* name = sqlite3_column_name(stmt, index);
  return name == nullptr ? std::string() : to_valid_utf8(name);
}

Error invalid_column_type(sqlite3_stmt* stmt, int index) {
  return fail(std::string("Invalid column type ") + storage_class_name(sqlite3_column_type(stmt, index)) +
              " at index: " + std::to_string(index) + ", name: " + column_name(stmt, index));
}

std::string column_text(sqlite3_stmt* stmt, int index) {
  const unsigned char* text = sqlite3_column_text(stmt, index);
  int size = sqlite3_column_bytes(stmt, index);
  return text == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(text), size);
}

// Reads a column that must hold text.
Result<std::string> text_at(sqlite3_stmt* stmt, int index) {
  if (sqlite3_column_type(stmt, index) != SQLITE_TEXT) return invalid_column_type(stmt, index);
  return column_text(stmt, index);
}

Result<std::optional<std::string>> optional_text_at(sqlite3_stmt* stmt, int index) {
  int type = sqlite3_column_type(stmt, index);
  if (type == SQLITE_NULL) return std::optional<std::string>();
  if (type != SQLITE_TEXT) return invalid_column_type(stmt, index);
  return std::optional<std::string>(column_text(stmt, index));
}

Result<std::int64_t> integer_at(sqlite3_stmt* stmt, int index) {
  if (sqlite3_column_type(stmt, index) != SQLITE_INTEGER) return invalid_column_type(stmt, index);
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt, index));
}

// Steps once: true for a row, false when done, or SQLite's message (an
// interrupted statement of a stopped command answers kStopped).
Result<bool> step(sqlite3* db, sqlite3_stmt* stmt) {
  int code = sqlite3_step(stmt);
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  return stopped_or(fail(last_error(db)));
}

// Runs a statement without parameters and hands every row to `read_row`.
template <class ReadRow>
Status for_each_row(sqlite3* db, const std::string& sql, ReadRow read_row) {
  Statement statement;
  QB_TRY_STATUS(prepare(db, sql, statement));
  while (true) {
    Result<bool> has_row = step(db, statement.get());
    if (!has_row) return has_row.take_error();
    if (!*has_row) return {};
    QB_TRY_STATUS(read_row(statement.get()));
  }
}

// A name spliced into SQL that the engine builds: any name is accepted, with
// its double quotes doubled.
std::string quoted_name(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

// A cell's storage class and, for a text or a blob, its size in bytes (a
// text's as UTF-8), read once for both the row's bounds and its cell.
struct RawCell {
  int type = SQLITE_NULL;
  std::size_t bytes = 0;
};

Json cell_json(sqlite3_stmt* stmt, int index, const RawCell& raw) {
  switch (raw.type) {
    case SQLITE_INTEGER: return integer_cell(static_cast<std::int64_t>(sqlite3_column_int64(stmt, index)));
    case SQLITE_FLOAT: {
      double value = sqlite3_column_double(stmt, index);
      return std::isfinite(value) ? Json(value) : Json(nullptr);
    }
    case SQLITE_TEXT: {
      // Validated straight from SQLite's buffer: one copy of the text.
      const char* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, index));
      return Json(to_valid_utf8(std::string_view(text ? text : "", text ? raw.bytes : 0)));
    }
    case SQLITE_BLOB: {
      const char* bytes = static_cast<const char*>(sqlite3_column_blob(stmt, index));
      return binary_cell(std::string_view(bytes ? bytes : "", bytes ? raw.bytes : 0));
    }
    default: return Json(nullptr);
  }
}

// How every row object of a result is laid out.
struct RowLayout {
  // The keys in their sorted order, each with the result column that fills
  // it (the names are distinct, so each column has a key).
  std::vector<std::pair<std::string, int>> cells;
  // The bytes of a row's text besides its values: the braces, the keys with
  // their colons, and the commas.
  std::size_t frame_bytes = 2;
};

RowLayout row_layout(const std::vector<std::string>& columns) {
  std::map<std::string, int> last_column;
  for (std::size_t index = 0; index < columns.size(); ++index) last_column[columns[index]] = static_cast<int>(index);
  RowLayout layout;
  layout.cells.assign(last_column.begin(), last_column.end());
  for (const auto& cell : layout.cells) layout.frame_bytes += json_string_size(cell.first) + 1;
  if (!layout.cells.empty()) layout.frame_bytes += layout.cells.size() - 1;
  return layout;
}

// What a row's JSON text takes at least (its texts' bytes) and at most
// (each cell at its bound), read from the raw cells without copying them:
// a row of long texts that cannot fit the reply is never built, and a row
// well within the budget is counted without sizing its text.
struct RowTextBounds {
  std::size_t least = 0;
  std::size_t most = 0;
};

// Reads every cell's storage class and size into `cells`, by result column,
// for the row to be built from.
RowTextBounds row_text_bounds(sqlite3_stmt* stmt, const RowLayout& layout, std::vector<RawCell>& cells) {
  RowTextBounds bounds{0, layout.frame_bytes};
  for (const auto& [name, index] : layout.cells) {
    RawCell& raw = cells[static_cast<std::size_t>(index)];
    raw.type = sqlite3_column_type(stmt, index);
    // Asked before the text itself, the size is that of its UTF-8 form,
    // which the text is then read as.
    bool sized = raw.type == SQLITE_TEXT || raw.type == SQLITE_BLOB;
    raw.bytes = sized ? static_cast<std::size_t>(sqlite3_column_bytes(stmt, index)) : 0;
    switch (raw.type) {
      case SQLITE_INTEGER: bounds.most += kMaxIntegerCellBytes; break;
      case SQLITE_FLOAT: bounds.most += kMaxNumberCellBytes; break;
      case SQLITE_TEXT:
        bounds.least += raw.bytes;
        bounds.most += text_cell_bound(raw.bytes);
        break;
      case SQLITE_BLOB:
        // A binary cell's size is known exactly: a blob that cannot fit
        // the reply is never turned into its digits.
        bounds.least += binary_cell_size(raw.bytes);
        bounds.most += binary_cell_size(raw.bytes);
        break;
      default: bounds.most += 4; break;  // null
    }
  }
  return bounds;
}

struct ColumnWithPosition {
  ColumnEntry entry;
  std::int64_t pk_position = 0;
};

Result<std::vector<ColumnWithPosition>> columns_with_positions(SqliteSession& session, const std::string& table) {
  std::vector<ColumnWithPosition> columns;
  Status status = for_each_row(session.db, "PRAGMA table_info(" + quoted_name(table) + ")", [&](sqlite3_stmt* row) -> Status {
    ColumnWithPosition column;
    Result<std::string> field = text_at(row, 1);
    if (!field) return field.take_error();
    Result<std::int64_t> not_null = integer_at(row, 3);
    if (!not_null) return not_null.take_error();
    Result<std::optional<std::string>> default_value = optional_text_at(row, 4);
    if (!default_value) return default_value.take_error();
    Result<std::int64_t> pk = integer_at(row, 5);
    if (!pk) return pk.take_error();
    column.entry.field = *field;
    column.entry.type = sqlite3_column_type(row, 2) == SQLITE_TEXT ? column_text(row, 2) : std::string();
    column.entry.null = *not_null == 0 ? "YES" : "NO";
    column.entry.key = *pk > 0 ? "PRI" : "";
    column.entry.default_value = *default_value;
    column.pk_position = *pk;
    columns.push_back(std::move(column));
    return {};
  });
  if (!status) return status.take_error();
  return columns;
}

struct IndexHeader {
  std::string name;
  bool unique = false;
};

// The indexed terms of a CREATE INDEX statement as written, one per key
// column: the text between the parentheses after the table name, split at
// its top-level commas. Empty when the text has no such list.
std::vector<std::string> indexed_terms(std::string_view create_sql) {
  std::vector<std::string> terms;
  std::string current;
  int depth = 0;
  for (const SqlPiece& piece : split_sql(create_sql, Engine::Sqlite)) {
    if (piece.kind != SqlPieceKind::Code) {
      if (depth > 0) current += piece.kind == SqlPieceKind::Quoted ? piece.text : std::string_view(" ");
      continue;
    }
    for (char c : piece.text) {
      if (c == '(' && ++depth == 1) continue;
      if (c == ')' && --depth == 0) {
        terms.push_back(trim(current));
        return terms;
      }
      if (c == ',' && depth == 1) {
        terms.push_back(trim(current));
        current.clear();
        continue;
      }
      if (depth > 0) current += c;
    }
  }
  return {};
}

Result<std::vector<std::string>> index_terms(SqliteSession& session, const std::string& index) {
  Statement statement;
  QB_TRY_STATUS(prepare(session.db, "SELECT sql FROM sqlite_master WHERE type='index' AND name=?1", statement));
  sqlite3_bind_text(statement.get(), 1, index.data(), static_cast<int>(index.size()), SQLITE_TRANSIENT);
  Result<bool> has_row = step(session.db, statement.get());
  if (!has_row) return has_row.take_error();
  if (!*has_row || sqlite3_column_type(statement.get(), 0) != SQLITE_TEXT) return std::vector<std::string>();
  return indexed_terms(column_text(statement.get(), 0));
}

constexpr const char* kUnknownExpression = "(expression)";

// A key column of an index on an expression has no name in PRAGMA
// index_info; it is shown as its expression as the index's CREATE INDEX
// writes it.
Result<std::vector<IndexColumn>> index_columns(SqliteSession& session, const std::string& index) {
  std::vector<IndexColumn> columns;
  std::vector<std::size_t> expressions;  // positions of the unnamed key columns
  Status status = for_each_row(session.db, "PRAGMA index_info(" + quoted_name(index) + ")", [&](sqlite3_stmt* row) -> Status {
    Result<std::int64_t> seq = integer_at(row, 0);
    if (!seq) return seq.take_error();
    Result<std::optional<std::string>> column = optional_text_at(row, 2);
    if (!column) return column.take_error();
    if (!*column) expressions.push_back(columns.size());
    columns.push_back(IndexColumn{*seq + 1, column->value_or(""), std::nullopt});
    return {};
  });
  if (!status) return status.take_error();
  if (expressions.empty()) return columns;
  Result<std::vector<std::string>> terms = index_terms(session, index);
  if (!terms) return terms.take_error();
  for (std::size_t position : expressions) {
    bool known = terms->size() == columns.size() && !(*terms)[position].empty();
    columns[position].column = known ? (*terms)[position] : kUnknownExpression;
  }
  return columns;
}

// Runs one of the kept pragmas and answers its first column, or nothing
// when it has no row.
Result<std::optional<std::int64_t>> run_kept_pragma(SqliteSession& session, std::string_view sql) {
  auto kept = session.kept_statements.find(sql);
  if (kept == session.kept_statements.end()) {
    sqlite3_stmt* prepared = nullptr;
    int code = sqlite3_prepare_v3(session.db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                  &prepared, nullptr);
    if (code != SQLITE_OK) return prepare_error(session.db, code, sql);
    kept = session.kept_statements.emplace(std::string(sql), prepared).first;
  }
  sqlite3_stmt* statement = kept->second;
  Result<bool> has_row = step(session.db, statement);
  std::optional<std::int64_t> value;
  if (has_row && *has_row) value = sqlite3_column_int64(statement, 0);
  sqlite3_reset(statement);
  if (!has_row) return has_row.take_error();
  return value;
}

Result<bool> read_query_only(SqliteSession& session) {
  auto value = run_kept_pragma(session, "PRAGMA query_only");
  if (!value) return value.take_error();
  return value->value_or(0) != 0;
}

Status set_query_only(SqliteSession& session, bool on) {
  auto done = run_kept_pragma(session, on ? "PRAGMA query_only = 1" : "PRAGMA query_only = 0");
  if (!done) return done.take_error();
  return {};
}

// A normalised statement that begins with the word PRAGMA.
bool is_pragma_statement(std::string_view statement) {
  if (statement.size() < 6 || ascii_lower(statement.substr(0, 6)) != "pragma") return false;
  if (statement.size() == 6) return true;
  char after = statement[6];
  return !(std::isalnum(static_cast<unsigned char>(after)) || after == '_' || after == '$' ||
           static_cast<unsigned char>(after) >= 0x80);
}

// A write stopped by query_only answers the explorer's read-only text.
bool refused_by_query_only(sqlite3* db) { return (sqlite3_extended_errcode(db) & 0xff) == SQLITE_READONLY; }

}  // namespace

Status sqlite_within_read_only(SqliteSession& session, const std::function<Status()>& operation) {
  if (session.read_only_depth > 0) {
    ++session.read_only_depth;
    Status result = run_unwinding(operation, [&]() { --session.read_only_depth; });
    --session.read_only_depth;
    return result;
  }
  auto before = read_query_only(session);
  if (!before) return before.take_error();
  QB_TRY_STATUS(set_query_only(session, true));
  session.query_only_before = *before;
  session.read_only_depth = 1;
  session.cache_usable_in_scope.reset();
  Status result = run_unwinding(operation, [&]() {
    session.read_only_depth = 0;
    session.cache_usable_in_scope.reset();
    (void)set_query_only(session, session.query_only_before);
  });
  session.read_only_depth = 0;
  session.cache_usable_in_scope.reset();
  Status restored = set_query_only(session, session.query_only_before);
  if (!result) return result;
  return restored;
}

Result<std::unique_ptr<SqliteSession>> sqlite_open(const std::string& path) {
  std::size_t nul = path.find('\0');
  if (nul != std::string::npos) {
    return fail("SQLite: nul byte found in provided data at position: " + std::to_string(nul));
  }
  auto session = std::make_unique<SqliteSession>();
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  int code = sqlite3_open_v2(path.c_str(), &session->db, flags, nullptr);
  if (code != SQLITE_OK) {
    std::string message = session->db != nullptr ? last_error(session->db) : sqlite3_errstr(code);
    return fail("SQLite: " + message);
  }
  sqlite3_busy_timeout(session->db, 5000);
  // fts3_tokenizer with two arguments registers a native pointer taken from
  // SQL, and its one-argument form hands out a library address; no
  // extension can be loaded. The schema is trusted, as SQLite does by
  // default: the host registers no functions of its own, read-only runs are
  // held by query_only, and an untrusted schema makes every file whose
  // CHECK constraints, indexes or views call a function that the library
  // does not mark innocuous (the JSON functions of older releases)
  // unreadable as a whole.
  for (auto [option, value] : {std::pair{SQLITE_DBCONFIG_ENABLE_FKEY, 1},
                               std::pair{SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0},
                               std::pair{SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0},
                               std::pair{SQLITE_DBCONFIG_TRUSTED_SCHEMA, 1}}) {
    if (sqlite3_db_config(session->db, option, value, nullptr) != SQLITE_OK) {
      return fail("SQLite: " + last_error(session->db));
    }
  }
  return session;
}

StoppableCall sqlite_stoppable(sqlite3* db) {
  return StoppableCall([db] { sqlite3_interrupt(db); });
}

namespace {

Status step_to_a_row(sqlite3* db, const char* sql) {
  Statement statement;
  QB_TRY_STATUS(prepare(db, sql, statement));
  Result<bool> has_row = step(db, statement.get());
  if (!has_row) return has_row.take_error();
  if (!*has_row) return fail("Query returned no rows");
  return {};
}

}  // namespace

// Opening a file reads nothing of it; the schema version comes from its
// header, so a file that is not a database is refused here rather than at
// the first action.
Status sqlite_test(SqliteSession& session) {
  QB_TRY_STATUS(step_to_a_row(session.db, "SELECT 1"));
  Status header = step_to_a_row(session.db, "PRAGMA schema_version");
  if (!header && sqlite3_errcode(session.db) == SQLITE_NOTADB) return fail("The file is not a SQLite database.");
  return header;
}

std::string sqlite_current_database(SqliteSession& session) {
  const char* file = sqlite3_db_filename(session.db, "main");
  if (file == nullptr) return "sqlite";
  std::string path = file;
  if (to_valid_utf8(path) != path) return "sqlite";
  // The last component of the path, as a path library names it: trailing
  // separators and "." components do not count, and ".." or a bare root
  // leaves no file name, in which case the whole path stands.
  std::vector<std::string> components;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (!part.empty() && part != ".") components.push_back(part);
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  if (components.empty() || components.back() == "..") return path;
  return components.back();
}

bool sqlite_in_transaction(SqliteSession& session) { return sqlite3_get_autocommit(session.db) == 0; }

Result<std::uint64_t> sqlite_execute(SqliteSession& session, const std::string& sql) {
  // The rows changed by this batch alone, whatever earlier statements left
  // in SQLite's per-statement counter.
  sqlite3_int64 before = sqlite3_total_changes64(session.db);
  ++session.own_writes;
  StoppableCall stoppable = sqlite_stoppable(session.db);
  if (stoppable.stopped()) return fail(kStopped);
  std::string_view rest(sql);
  while (!rest.empty()) {
    Statement statement;
    std::size_t tail = 0;
    QB_TRY_STATUS(prepare(session.db, rest, statement, &tail));
    rest.remove_prefix(tail);
    if (statement.get() == nullptr) continue;  // only white space or a comment
    while (true) {
      Result<bool> has_row = step(session.db, statement.get());
      if (!has_row) return has_row.take_error();
      if (!*has_row) break;
    }
  }
  return static_cast<std::uint64_t>(sqlite3_total_changes64(session.db) - before);
}

Result<std::vector<TableEntry>> sqlite_tables_list(SqliteSession& session) {
  std::vector<std::string> names;
  Status status = for_each_row(
      session.db, "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' ORDER BY name",
      [&](sqlite3_stmt* row) -> Status {
        Result<std::string> name = text_at(row, 0);
        if (!name) return name.take_error();
        names.push_back(*name);
        return {};
      });
  if (!status) return status.take_error();
  std::vector<TableEntry> entries;
  for (const std::string& name : names) {
    TableEntry entry;
    entry.name = name;
    entry.engine = "sqlite";
    // A table that cannot be counted (a virtual table without its module)
    // still belongs in the list; a stopped count stops the list.
    Result<std::int64_t> count = sqlite_table_row_count(session, name);
    if (!count && stop_requested()) return fail(kStopped);
    entry.rows = count ? *count : 0;
    entries.push_back(std::move(entry));
  }
  return entries;
}

// The one entry of the table list for this name, found without listing or
// counting any other table.
Result<std::optional<TableEntry>> sqlite_table_info(SqliteSession& session, const std::string& table) {
  Statement statement;
  QB_TRY_STATUS(prepare(session.db,
                        "SELECT 1 FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' AND name = ?1",
                        statement));
  sqlite3_bind_text(statement.get(), 1, table.data(), static_cast<int>(table.size()), SQLITE_TRANSIENT);
  Result<bool> listed = step(session.db, statement.get());
  if (!listed) return listed.take_error();
  if (!*listed) return std::optional<TableEntry>();
  TableEntry entry;
  entry.name = table;
  entry.engine = "sqlite";
  Result<std::int64_t> count = sqlite_table_row_count(session, table);
  if (!count && stop_requested()) return fail(kStopped);
  entry.rows = count ? *count : 0;
  return std::optional<TableEntry>(std::move(entry));
}

Result<std::int64_t> sqlite_table_row_count(SqliteSession& session, const std::string& table) {
  return sqlite_count_rows(session, quoted_name(table));
}

namespace {

Result<std::int64_t> count_now(SqliteSession& session, const std::string& from_clause) {
  StoppableCall stoppable = sqlite_stoppable(session.db);
  if (stoppable.stopped()) return fail(kStopped);
  Statement statement;
  QB_TRY_STATUS(prepare(session.db, "SELECT COUNT(*) FROM " + from_clause, statement));
  Result<bool> has_row = step(session.db, statement.get());
  // A counted view that would write is refused with the same text as its rows.
  if (!has_row && session.read_only_depth > 0 && refused_by_query_only(session.db)) return fail(kReadOnlyRefusal);
  if (!has_row) return has_row.take_error();
  if (!*has_row) return fail("Query returned no rows");
  return integer_at(statement.get(), 0);
}

// The file's change counter as this connection sees other connections'
// commits; nothing when it cannot be read.
std::optional<std::int64_t> data_version(SqliteSession& session) {
  auto version = run_kept_pragma(session, "PRAGMA data_version");
  if (!version) return std::nullopt;
  return *version;
}

// True when the kept counts still hold; otherwise they are dropped and the
// cache starts again from the file's present state.
bool check_count_cache(SqliteSession& session) {
  SqliteCountCache& cache = session.count_cache;
  auto version = data_version(session);
  // Inside a transaction a count may include what a rollback takes back.
  if (!version || sqlite3_get_autocommit(session.db) == 0) {
    cache.counts.clear();
    cache.primary_keys.clear();
    cache.page_ends.clear();
    cache.rowid_names.clear();
    cache.data_version = -1;
    return false;
  }
  std::int64_t changes = sqlite3_total_changes64(session.db);
  if (*version != cache.data_version || changes != cache.total_changes || session.own_writes != cache.own_writes) {
    cache.counts.clear();
    cache.primary_keys.clear();
    cache.page_ends.clear();
    cache.rowid_names.clear();
    cache.data_version = *version;
    cache.total_changes = changes;
    cache.own_writes = session.own_writes;
  }
  return true;
}

bool count_cache_usable(SqliteSession& session) {
  if (session.read_only_depth == 0) return check_count_cache(session);
  if (!session.cache_usable_in_scope) session.cache_usable_in_scope = check_count_cache(session);
  return *session.cache_usable_in_scope;
}

// Enough for the tables of a large file and a few searches; past it the
// cache starts again rather than grow.
constexpr std::size_t kMaxCachedCounts = 4096;

// The value kept under `key` while the file is unchanged, or `read()`'s,
// which is kept when the cache may be used.
template <class Value, class Read>
Result<Value> kept_while_unchanged(SqliteSession& session, std::map<std::string, Value>& kept,
                                   const std::string& key, Read read) {
  if (!count_cache_usable(session)) return read();
  auto found = kept.find(key);
  if (found != kept.end()) return found->second;
  Result<Value> value = read();
  if (!value) return value;
  if (kept.size() >= kMaxCachedCounts) kept.clear();
  kept.emplace(key, *value);
  return value;
}

}  // namespace

Result<std::int64_t> sqlite_count_rows(SqliteSession& session, const std::string& from_clause) {
  return kept_while_unchanged(session, session.count_cache.counts, from_clause,
                              [&]() { return count_now(session, from_clause); });
}

bool sqlite_value_is_null(const SqliteValue& value) {
  return !value || sqlite3_value_type(const_cast<sqlite3_value*>(value.get())) == SQLITE_NULL;
}

std::optional<std::int64_t> sqlite_value_integer(const SqliteValue& value) {
  if (!value) return std::nullopt;
  sqlite3_value* raw = const_cast<sqlite3_value*>(value.get());
  if (sqlite3_value_type(raw) != SQLITE_INTEGER) return std::nullopt;
  return static_cast<std::int64_t>(sqlite3_value_int64(raw));
}

std::optional<SqlitePageEnd> sqlite_kept_page_end(SqliteSession& session, const SqlitePageEndKey& key) {
  if (!count_cache_usable(session)) return std::nullopt;
  auto found = session.count_cache.page_ends.find(key);
  if (found == session.count_cache.page_ends.end()) return std::nullopt;
  return found->second;
}

void sqlite_keep_page_end(SqliteSession& session, SqlitePageEndKey key, SqlitePageEnd end) {
  if (!count_cache_usable(session)) return;
  auto& ends = session.count_cache.page_ends;
  if (ends.size() >= kMaxCachedCounts) ends.clear();
  ends[std::move(key)] = std::move(end);
}

Result<std::vector<ColumnEntry>> sqlite_table_columns(SqliteSession& session, const std::string& table) {
  Result<std::vector<ColumnWithPosition>> columns = columns_with_positions(session, table);
  if (!columns) return columns.take_error();
  std::vector<ColumnEntry> entries;
  for (ColumnWithPosition& column : *columns) entries.push_back(std::move(column.entry));
  return entries;
}

namespace {

Result<std::vector<std::string>> read_primary_key(SqliteSession& session, const std::string& table) {
  Result<std::vector<ColumnWithPosition>> columns = columns_with_positions(session, table);
  if (!columns) return columns.take_error();
  std::vector<ColumnWithPosition> key;
  for (ColumnWithPosition& column : *columns) {
    if (column.entry.key == "PRI") key.push_back(std::move(column));
  }
  std::stable_sort(key.begin(), key.end(), [](const ColumnWithPosition& a, const ColumnWithPosition& b) {
    return a.pk_position < b.pk_position;
  });
  std::vector<std::string> names;
  for (const ColumnWithPosition& column : key) names.push_back(column.entry.field);
  return names;
}

}  // namespace

// Every page of a table names its key, so the key is kept with the counts,
// for as long as the file is unchanged.
Result<std::vector<std::string>> sqlite_table_primary_key(SqliteSession& session, const std::string& table) {
  return kept_while_unchanged(session, session.count_cache.primary_keys, table,
                              [&]() { return read_primary_key(session, table); });
}

namespace {

bool is_ordinary_table(SqliteSession& session, const std::string& table) {
  Statement statement;
  if (!prepare(session.db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1", statement)) return false;
  sqlite3_bind_text(statement.get(), 1, table.data(), static_cast<int>(table.size()), SQLITE_TRANSIENT);
  Result<bool> has_row = step(session.db, statement.get());
  return has_row && *has_row;
}

Result<std::optional<std::string>> read_rowid_name(SqliteSession& session, const std::string& table) {
  if (!is_ordinary_table(session, table)) return std::optional<std::string>();
  Result<std::vector<ColumnWithPosition>> columns = columns_with_positions(session, table);
  if (!columns) return columns.take_error();
  for (const char* name : {"rowid", "_rowid_", "oid"}) {
    bool taken = std::any_of(columns->begin(), columns->end(),
                             [&](const ColumnWithPosition& column) { return ascii_lower(column.entry.field) == name; });
    if (taken) continue;
    // A table WITHOUT ROWID answers none of the names.
    Statement probe;
    if (!prepare(session.db, std::string("SELECT ") + name + " FROM " + quoted_name(table) + " LIMIT 0", probe)) break;
    return std::optional<std::string>(name);
  }
  return std::optional<std::string>();
}

}  // namespace

Result<std::optional<std::string>> sqlite_rowid_name(SqliteSession& session, const std::string& table) {
  return kept_while_unchanged(session, session.count_cache.rowid_names, table,
                              [&]() { return read_rowid_name(session, table); });
}

Result<RowKey> sqlite_table_row_key(SqliteSession& session, const std::string& table) {
  RowKey key;
  Result<std::vector<std::string>> primary_key = sqlite_table_primary_key(session, table);
  if (!primary_key) return primary_key.take_error();
  key.primary_key = *primary_key;
  if (!key.primary_key.empty()) {
    for (const std::string& name : key.primary_key) key.columns.push_back({name, false});
    return key;
  }
  Result<std::vector<ColumnWithPosition>> columns = columns_with_positions(session, table);
  if (!columns) return columns.take_error();
  for (const ColumnWithPosition& column : *columns) key.columns.push_back({column.entry.field, false});
  return key;
}

Result<std::vector<IndexEntry>> sqlite_table_indexes(SqliteSession& session, const std::string& table) {
  Result<std::vector<std::string>> primary_key = sqlite_table_primary_key(session, table);
  if (!primary_key) return primary_key.take_error();
  std::vector<IndexEntry> indexes;
  if (!primary_key->empty()) {
    IndexEntry primary{"PRIMARY", true, "PK", {}};
    std::int64_t seq = 1;
    for (const std::string& column : *primary_key) primary.columns.push_back(IndexColumn{seq++, column, std::nullopt});
    indexes.push_back(std::move(primary));
  }
  std::vector<IndexHeader> headers;
  Status status = for_each_row(session.db, "PRAGMA index_list(" + quoted_name(table) + ")", [&](sqlite3_stmt* row) -> Status {
    Result<std::string> name = text_at(row, 1);
    if (!name) return name.take_error();
    Result<std::int64_t> unique = integer_at(row, 2);
    if (!unique) return unique.take_error();
    headers.push_back(IndexHeader{*name, *unique != 0});
    return {};
  });
  if (!status) return status.take_error();
  for (const IndexHeader& header : headers) {
    Result<std::vector<IndexColumn>> columns = index_columns(session, header.name);
    if (!columns) return columns.take_error();
    indexes.push_back(IndexEntry{header.name, header.unique, "INDEX", std::move(*columns)});
  }
  return indexes;
}

Result<std::string> sqlite_table_create_sql(SqliteSession& session, const std::string& table) {
  Statement statement;
  QB_TRY_STATUS(prepare(session.db, "SELECT sql FROM sqlite_master WHERE type='table' AND name=?1", statement));
  sqlite3_bind_text(statement.get(), 1, table.data(), static_cast<int>(table.size()), SQLITE_TRANSIENT);
  Result<bool> has_row = step(session.db, statement.get());
  if (!has_row) return has_row.take_error();
  if (!*has_row) return fail("Query returned no rows");
  Result<std::optional<std::string>> sql = optional_text_at(statement.get(), 0);
  if (!sql) return sql.take_error();
  return sql->value_or("");
}

Result<bool> sqlite_table_has_column(SqliteSession& session, const std::string& table, const std::string& column) {
  Statement statement;
  QB_TRY_STATUS(
      prepare(session.db, "SELECT max(name = ?2 COLLATE NOCASE) FROM pragma_table_xinfo(?1)", statement));
  sqlite3_bind_text(statement.get(), 1, table.data(), static_cast<int>(table.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(statement.get(), 2, column.data(), static_cast<int>(column.size()), SQLITE_TRANSIENT);
  Result<bool> has_row = step(session.db, statement.get());
  if (!has_row) return has_row.take_error();
  // No columns at all: there is no such table, which the statement itself
  // will say.
  if (!*has_row || sqlite3_column_type(statement.get(), 0) == SQLITE_NULL) return true;
  return sqlite3_column_int64(statement.get(), 0) != 0;
}

namespace {

// A statement compiled for reading rows, past every check of read-only mode,
// with its result's distinct column names and how its row objects are laid
// out. No statement when the text holds none.
struct RowsRead {
  Statement statement;
  std::vector<std::string> columns;
  RowLayout layout;
  std::vector<RawCell> raw_cells;
};

// The columns of a read past its rows' own, read beside them (see
// sqlite_query_page), and the parameters it binds.
struct ReadAlong {
  const std::vector<SqliteValue>* params = nullptr;
  std::size_t columns = 0;
};

Status prepare_rows_read(SqliteSession& session, const std::string& sql, RowsRead& read, const ReadAlong& along = {}) {
  bool read_only = session.read_only_depth > 0;
  std::size_t first_statement_end = 0;
  QB_TRY_STATUS(prepare(session.db, sql, read.statement, &first_statement_end));
  sqlite3_stmt* stmt = read.statement.get();
  if (stmt == nullptr) return {};  // the text holds no statement
  if (!sqlite3_stmt_readonly(stmt)) ++session.own_writes;
  if (read_only) {
    // The backstop of read-only mode: SQLite's own verdict on the compiled
    // statement, and for a PRAGMA the guard's reading of the statement text.
    // SQLite's verdict does not serve there: it counts some PRAGMAs that set
    // a value as reads, and it counts reading the journal mode as a write.
    std::string first_statement = normalize_sql(sql.substr(0, first_statement_end), Engine::Sqlite);
    bool writes = is_pragma_statement(first_statement) ? pragma_changes_database(first_statement, Engine::Sqlite)
                                                       : !sqlite3_stmt_readonly(stmt);
    if (writes) return fail(kReadOnlyRefusal);
  }
  int column_count = sqlite3_column_count(stmt);
  if (along.columns > static_cast<std::size_t>(column_count)) return fail("The read has fewer columns than it reads along.");
  const int shown = column_count - static_cast<int>(along.columns);
  for (int index = 0; index < shown; ++index) read.columns.push_back(column_name(stmt, index));
  read.columns = distinct_column_names(std::move(read.columns));
  const std::size_t given = along.params ? along.params->size() : 0;
  int parameters = sqlite3_bind_parameter_count(stmt);
  if (static_cast<std::size_t>(parameters) != given) {
    return fail("Wrong number of parameters passed to query. Got " + std::to_string(given) + ", needed " +
                std::to_string(parameters));
  }
  for (std::size_t index = 0; index < given; ++index) {
    int bound = sqlite3_bind_value(stmt, static_cast<int>(index) + 1, (*along.params)[index].get());
    if (bound != SQLITE_OK) return fail(last_error(session.db));
  }
  // Every row has the same keys, so each object is filled in key order.
  read.layout = row_layout(read.columns);
  read.raw_cells.resize(static_cast<std::size_t>(column_count));
  return {};
}

// The next row of the read; false at its end.
Result<bool> next_row(SqliteSession& session, sqlite3_stmt* stmt) {
  Result<bool> has_row = step(session.db, stmt);
  if (!has_row && session.read_only_depth > 0 && refused_by_query_only(session.db)) return fail(kReadOnlyRefusal);
  return has_row;
}

// Writes a cell as cell_json's value would be written.
void write_cell(JsonWriter& writer, sqlite3_stmt* stmt, int index, const RawCell& raw) {
  switch (raw.type) {
    case SQLITE_INTEGER: {
      auto value = static_cast<std::int64_t>(sqlite3_column_int64(stmt, index));
      if (is_exact_integer(value)) {
        writer.integer(value);
      } else {
        writer.string(std::to_string(value));
      }
      return;
    }
    case SQLITE_FLOAT: {
      double value = sqlite3_column_double(stmt, index);
      if (std::isfinite(value)) {
        writer.number(value);
      } else {
        writer.null();
      }
      return;
    }
    case SQLITE_TEXT: {
      // The writer puts U+FFFD in place of each ill-formed part, as
      // to_valid_utf8 does.
      const char* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, index));
      writer.string(std::string_view(text ? text : "", text ? raw.bytes : 0));
      return;
    }
    case SQLITE_BLOB: {
      const char* bytes = static_cast<const char*>(sqlite3_column_blob(stmt, index));
      writer.begin_object();
      writer.key("hex");
      writer.hex_string(std::string_view(bytes ? bytes : "", bytes ? raw.bytes : 0));
      writer.end_object();
      return;
    }
    default: writer.null(); return;
  }
}

}  // namespace

namespace {

// A value read from a row, kept past the row.
Result<SqliteValue> kept_value(sqlite3_stmt* stmt, int index) {
  sqlite3_value* copy = sqlite3_value_dup(sqlite3_column_value(stmt, index));
  if (copy == nullptr) return fail("SQLite: out of memory");
  return SqliteValue(copy, [](const sqlite3_value* value) { sqlite3_value_free(const_cast<sqlite3_value*>(value)); });
}

// sqlite_query_rows, with the read-along columns and parameters of
// sqlite_query_page; `last_read_along` gets the read-along values of the
// last row kept, and `first_row_along`, when given, those of the first.
Result<RowSet> read_rows(SqliteSession& session, const std::string& sql, const QueryOptions& options,
                         const ReadAlong& along, std::vector<SqliteValue>& last_read_along,
                         std::vector<SqliteValue>* first_row_along = nullptr) {
  if (options.read_only && session.read_only_depth == 0) {
    std::optional<Result<RowSet>> rows;
    Status status = sqlite_within_read_only(session, [&]() -> Status {
      rows.emplace(read_rows(session, sql, options, along, last_read_along, first_row_along));
      return {};
    });
    if (!status) return status.take_error();
    return std::move(*rows);
  }
  RowsRead read;
  QB_TRY_STATUS(prepare_rows_read(session, sql, read, along));
  RowSet result;
  sqlite3_stmt* stmt = read.statement.get();
  if (stmt == nullptr) return result;
  result.columns = std::move(read.columns);
  const int first_read_along = sqlite3_column_count(stmt) - static_cast<int>(along.columns);
  StoppableCall stoppable = sqlite_stoppable(session.db);
  if (stoppable.stopped()) return fail(kStopped);
  RowBudget budget(options.max_bytes);
  budget.take_columns(result.columns);
  while (result.rows.size() < options.max_rows) {
    Result<bool> has_row = next_row(session, stmt);
    if (!has_row) return has_row.take_error();
    if (!*has_row) break;
    RowTextBounds bounds = row_text_bounds(stmt, read.layout, read.raw_cells);
    if (!budget.may_fit(bounds.least, result.rows)) {
      result.cut_at_byte_budget = true;
      break;
    }
    // Filled in key order, with a hint at the end instead of a search per cell.
    Json row = Json::object();
    auto& cells = row.get_ref<Json::object_t&>();
    for (const auto& [name, index] : read.layout.cells) {
      cells.emplace_hint(cells.end(), name, cell_json(stmt, index, read.raw_cells[static_cast<std::size_t>(index)]));
    }
    if (!budget.take_row(row, bounds.most, result.rows)) {
      result.cut_at_byte_budget = true;
      break;
    }
    result.rows.push_back(std::move(row));
    if (along.columns > 0) {
      last_read_along.resize(along.columns);
      for (std::size_t index = 0; index < along.columns; ++index) {
        auto value = kept_value(stmt, first_read_along + static_cast<int>(index));
        if (!value) return value.take_error();
        last_read_along[index] = std::move(*value);
      }
      if (first_row_along && result.rows.size() == 1) *first_row_along = last_read_along;
    }
  }
  return result;
}

}  // namespace

Result<RowSet> sqlite_query_rows(SqliteSession& session, const std::string& sql, const QueryOptions& options) {
  std::vector<SqliteValue> unused;
  return read_rows(session, sql, options, {}, unused);
}

Result<WrittenRows> sqlite_write_rows(SqliteSession& session, const std::string& sql, const QueryOptions& options,
                                      JsonWriter& writer,
                                      const std::function<void(const std::vector<std::string>&)>& before_rows) {
  RowsRead read;
  QB_TRY_STATUS(prepare_rows_read(session, sql, read));
  before_rows(read.columns);
  WrittenRows written;
  writer.begin_array();
  sqlite3_stmt* stmt = read.statement.get();
  StoppableCall stoppable = sqlite_stoppable(session.db);
  if (stmt != nullptr && stoppable.stopped()) return fail(kStopped);
  RowBudget budget(options.max_bytes);
  budget.take_columns(read.columns);
  while (stmt != nullptr && written.rows < options.max_rows) {
    Result<bool> has_row = next_row(session, stmt);
    if (!has_row) return has_row.take_error();
    if (!*has_row) break;
    RowTextBounds bounds = row_text_bounds(stmt, read.layout, read.raw_cells);
    if (!budget.may_fit(bounds.least)) {
      written.cut_at_byte_budget = true;
      break;
    }
    JsonWriter::Mark before_row = writer.mark();
    writer.begin_object();
    std::size_t row_start = writer.size() - 1;
    for (const auto& [name, index] : read.layout.cells) {
      writer.key(name);
      write_cell(writer, stmt, index, read.raw_cells[static_cast<std::size_t>(index)]);
    }
    writer.end_object();
    if (!budget.take_row_bytes(writer.size() - row_start)) {
      writer.rewind(before_row);
      written.cut_at_byte_budget = true;
      break;
    }
    ++written.rows;
  }
  writer.end_array();
  return written;
}

namespace {

std::optional<std::int64_t> pragma_number(SqliteSession& session, const char* sql) {
  Statement statement;
  if (!prepare(session.db, sql, statement)) return std::nullopt;
  Result<bool> has_row = step(session.db, statement.get());
  if (!has_row || !*has_row) return std::nullopt;
  return sqlite3_column_int64(statement.get(), 0);
}

bool set_temp_store(SqliteSession& session, const char* sql) {
  return sqlite3_exec(session.db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

}  // namespace

std::optional<std::int64_t> sqlite_sort_bytes(SqliteSession& session, std::int64_t sorted_rows,
                                              std::int64_t table_rows) {
  auto pages = pragma_number(session, "PRAGMA page_count");
  auto page_size = pragma_number(session, "PRAGMA page_size");
  if (!pages || !page_size || table_rows <= 0 || sorted_rows < 0) return std::nullopt;
  long double per_row = static_cast<long double>(*pages) * static_cast<long double>(*page_size) /
                        static_cast<long double>(table_rows);
  long double bytes = per_row * static_cast<long double>(std::min(sorted_rows, table_rows));
  if (bytes > static_cast<long double>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
  return static_cast<std::int64_t>(bytes);
}

namespace {

// Runs `read` with its sort in memory when the estimate allows it (see
// sqlite_query_rows_sorted).
template <class Read>
auto with_sort_in_memory(SqliteSession& session, std::optional<std::int64_t> sort_bytes, Read read) -> decltype(read()) {
  bool in_memory = sort_bytes && *sort_bytes <= kMaxSortMemoryBytes && sqlite3_get_autocommit(session.db) != 0 &&
                   pragma_number(session, "SELECT COUNT(*) FROM temp.sqlite_master") == 0 &&
                   pragma_number(session, "PRAGMA temp_store") == 0 && set_temp_store(session, "PRAGMA temp_store = MEMORY");
  auto rows = read();
  if (in_memory) (void)set_temp_store(session, "PRAGMA temp_store = DEFAULT");
  return rows;
}

}  // namespace

Result<RowSet> sqlite_query_rows_sorted(SqliteSession& session, const std::string& sql,
                                        std::optional<std::int64_t> sort_bytes, const QueryOptions& options) {
  return with_sort_in_memory(session, sort_bytes, [&]() { return sqlite_query_rows(session, sql, options); });
}

Result<SqliteReadAlongPage> sqlite_query_page(SqliteSession& session, const std::string& sql,
                                              const std::vector<SqliteValue>& params, std::size_t read_along,
                                              std::optional<std::int64_t> sort_bytes, const QueryOptions& options) {
  SqliteReadAlongPage page;
  Result<RowSet> rows = with_sort_in_memory(session, sort_bytes, [&]() {
    return read_rows(session, sql, options, ReadAlong{&params, read_along}, page.last_read_along,
                     &page.first_read_along);
  });
  if (!rows) return rows.take_error();
  page.rows = std::move(*rows);
  if (page.rows.rows.empty()) {
    page.first_read_along.clear();
    page.last_read_along.clear();
  }
  return page;
}

}  // namespace qb
