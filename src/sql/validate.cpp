#include "sql/validate.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "sql/lexer.h"

namespace qb {
namespace {

// The database tokenizers read white space, digits and word characters in
// the Unicode sense, so the guard's classes are the Unicode ones: White_Space,
// decimal digits, and the word characters (alphabetic characters, marks,
// decimal digits, connectors and the joiners). Alphabetic takes in the
// circled and squared Latin letters besides the letters and letter numbers.
const std::string kSpace = "[\\t-\\r\\x{85}\\pZ]";
const std::string kWordBody =
    "\\pL\\p{Nl}\\x{24B6}-\\x{24E9}\\x{1F130}-\\x{1F149}\\x{1F150}-\\x{1F169}\\x{1F170}-\\x{1F189}"
    "\\pM\\p{Nd}\\p{Pc}\\x{200C}\\x{200D}";
const std::string kWordChar = "[" + kWordBody + "]";
const std::string kNonWordChar = "[^" + kWordBody + "]";

constexpr std::array<std::string_view, 42> kForbiddenWords = {
    "INSERT",   "UPDATE",  "DELETE",    "REPLACE",  "DROP",      "ALTER",    "CREATE",   "TRUNCATE", "RENAME",
    "GRANT",    "REVOKE",  "LOAD",      "CALL",     "DO",        "HANDLER",  "LOCK",     "UNLOCK",   "SET",
    "START",    "COMMIT",  "ROLLBACK",  "SAVEPOINT", "PREPARE",  "EXECUTE",  "DEALLOCATE", "CHANGE", "FLUSH",
    "RESET",    "PURGE",   "KILL",      "SHUTDOWN", "INSTALL",   "UNINSTALL", "BINLOG",  "OPTIMIZE", "REPAIR",
    "CHECKSUM", "BACKUP",  "RESTORE",   "OUTFILE",  "DUMPFILE",  "INTO"};

constexpr std::array<std::string_view, 7> kReadWords = {"SELECT", "SHOW",   "DESCRIBE", "DESC",
                                                        "EXPLAIN", "WITH", "PRAGMA"};

// PRAGMAs whose argument names what to read rather than a new setting.
constexpr std::array<std::string_view, 10> kReadingPragmasWithArgument = {
    "table_info",       "table_xinfo",       "table_list",      "index_list",  "index_info",
    "index_xinfo",      "foreign_key_list",  "foreign_key_check", "integrity_check", "quick_check"};
// PRAGMAs that change the database file without any argument.
constexpr std::array<std::string_view, 4> kWritingBarePragmas = {"optimize", "incremental_vacuum",
                                                                 "wal_checkpoint", "shrink_memory"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string ascii_lower_copy(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A piece of normalised output; quoted pieces are never changed.
struct Segment {
  std::string text;
  bool quoted;
};

std::vector<Segment> segments_without_comments(const std::string& sql, Engine engine) {
  std::vector<Segment> segments;
  for (const SqlPiece& piece : split_sql(sql, engine)) {
    bool quoted = piece.kind == SqlPieceKind::Quoted;
    std::string_view text = piece.kind == SqlPieceKind::Comment ? std::string_view(" ") : piece.text;
    if (!quoted && !segments.empty() && !segments.back().quoted) {
      segments.back().text += text;
    } else {
      segments.push_back({std::string(text), quoted});
    }
  }
  return segments;
}

void trim_front(std::vector<Segment>& segments) {
  static const RE2 leading("^" + kSpace + "+");
  while (!segments.empty() && !segments.front().quoted) {
    RE2::Replace(&segments.front().text, leading, "");
    if (!segments.front().text.empty()) return;
    segments.erase(segments.begin());
  }
}

void trim_back(std::vector<Segment>& segments) {
  static const RE2 trailing(kSpace + "+$");
  while (!segments.empty() && !segments.back().quoted) {
    RE2::Replace(&segments.back().text, trailing, "");
    if (!segments.back().text.empty()) return;
    segments.pop_back();
  }
}

// On MySQL "--" that is no comment is two minus signs. They are written
// apart, so that neither the collapsing of white space nor the text the
// row cap appends can turn them into a comment that hides the rest.
void separate_minus_signs(std::string& code) {
  for (std::size_t pos = code.find("--"); pos != std::string::npos; pos = code.find("--", pos + 2)) {
    code.insert(pos + 1, 1, ' ');
  }
}

void drop_trailing_semicolons(std::vector<Segment>& segments) {
  while (!segments.empty() && !segments.back().quoted) {
    std::string& text = segments.back().text;
    while (!text.empty() && text.back() == ';') text.pop_back();
    if (!text.empty()) return;
    segments.pop_back();
  }
}

// The first word of the text when it is a run of ASCII letters that ends at
// a word boundary, upper-cased.
std::optional<std::string> statement_word(const std::string& normalized) {
  static const RE2 pattern("^([A-Za-z]+)(?:" + kNonWordChar + "|$)");
  std::string word;
  if (!RE2::PartialMatch(normalized, pattern, &word)) return std::nullopt;
  return ascii_upper(word);
}

// The first word of the text that is on the forbidden list, as found.
std::optional<std::string> first_forbidden_word(const std::string& normalized) {
  static const RE2 word_run("(" + kWordChar + "+)");
  static const RE2 plain_word("[A-Za-z_]+");
  re2::StringPiece input(normalized);
  re2::StringPiece run;
  while (RE2::FindAndConsume(&input, word_run, &run)) {
    if (!RE2::FullMatch(run, plain_word)) continue;
    std::string upper = ascii_upper(std::string_view(run.data(), run.size()));
    if (contains(kForbiddenWords, upper)) return upper;
  }
  return std::nullopt;
}

// Functions whose call is refused. The first four are refused in every mode
// on every engine. The others act beyond the transaction that a read-only
// run rolls back (a new session, another backend, a lock held by the
// session, a server file or setting), so they are refused while Edit-Mode is
// off, on their own engine. A family entry also covers every name that
// begins with it (dblink, dblink_exec, dblink_connect, ...).
enum class CallScope { EveryMode, ReadOnly };

struct DangerousFunction {
  std::string_view name;
  std::optional<Engine> engine;  // nothing: every engine
  CallScope scope;
  bool family = false;
};

constexpr DangerousFunction kDangerousFunctions[] = {
    {"LOAD_FILE", std::nullopt, CallScope::EveryMode},
    {"SLEEP", std::nullopt, CallScope::EveryMode},
    {"BENCHMARK", std::nullopt, CallScope::EveryMode},
    {"GET_LOCK", std::nullopt, CallScope::EveryMode},
    {"dblink", Engine::Postgres, CallScope::ReadOnly, /*family=*/true},
    {"pg_terminate_backend", Engine::Postgres, CallScope::ReadOnly},
    {"pg_cancel_backend", Engine::Postgres, CallScope::ReadOnly},
    // The session-level advisory locks outlive the rollback; the _xact
    // forms end with it and stay allowed.
    {"pg_advisory_lock", Engine::Postgres, CallScope::ReadOnly},
    {"pg_advisory_lock_shared", Engine::Postgres, CallScope::ReadOnly},
    {"pg_advisory_unlock", Engine::Postgres, CallScope::ReadOnly},
    {"pg_advisory_unlock_shared", Engine::Postgres, CallScope::ReadOnly},
    {"pg_advisory_unlock_all", Engine::Postgres, CallScope::ReadOnly},
    {"pg_try_advisory_lock", Engine::Postgres, CallScope::ReadOnly},
    {"pg_try_advisory_lock_shared", Engine::Postgres, CallScope::ReadOnly},
    {"pg_reload_conf", Engine::Postgres, CallScope::ReadOnly},
    {"pg_rotate_logfile", Engine::Postgres, CallScope::ReadOnly},
    {"pg_switch_wal", Engine::Postgres, CallScope::ReadOnly},
    {"pg_promote", Engine::Postgres, CallScope::ReadOnly},
    {"pg_create_restore_point", Engine::Postgres, CallScope::ReadOnly},
    {"lo_import", Engine::Postgres, CallScope::ReadOnly},
    {"lo_export", Engine::Postgres, CallScope::ReadOnly},
    // These run an SQL text they receive, or one they build from a table,
    // schema or database name, as a query of their own: whatever it calls
    // shows in no plan and no body. They take in the _xmlschema and
    // _and_xmlschema forms.
    {"query_to_xml", Engine::Postgres, CallScope::ReadOnly, /*family=*/true},
    {"cursor_to_xml", Engine::Postgres, CallScope::ReadOnly, /*family=*/true},
    {"table_to_xml", Engine::Postgres, CallScope::ReadOnly, /*family=*/true},
    {"schema_to_xml", Engine::Postgres, CallScope::ReadOnly, /*family=*/true},
    {"database_to_xml", Engine::Postgres, CallScope::ReadOnly, /*family=*/true},
    {"ts_stat", Engine::Postgres, CallScope::ReadOnly},
    {"ts_rewrite", Engine::Postgres, CallScope::ReadOnly},
    // The same from the contributed modules, when they are installed.
    {"crosstab", Engine::Postgres, CallScope::ReadOnly, /*family=*/true},
    {"connectby", Engine::Postgres, CallScope::ReadOnly},
    {"xpath_table", Engine::Postgres, CallScope::ReadOnly},
    {"MASTER_POS_WAIT", Engine::MySql, CallScope::ReadOnly},
    {"MASTER_GTID_WAIT", Engine::MySql, CallScope::ReadOnly},
    {"RELEASE_LOCK", Engine::MySql, CallScope::ReadOnly},
    {"RELEASE_ALL_LOCKS", Engine::MySql, CallScope::ReadOnly},
};

// The pattern of the functions refused on the engine in the mode: a name as
// a whole word, or as a quoted name, then an opening parenthesis.
std::string dangerous_call_pattern(Engine engine, bool edit_mode) {
  std::string names;
  for (const DangerousFunction& function : kDangerousFunctions) {
    if (function.engine && *function.engine != engine) continue;
    if (edit_mode && function.scope == CallScope::ReadOnly) continue;
    if (!names.empty()) names += "|";
    names += std::string(function.name) + (function.family ? "[A-Za-z0-9_$]*" : "");
  }
  return "(?i)(?:^|" + kNonWordChar + ")(" + names + ")[\"`]?" + kSpace + "*\\(";
}

const RE2& dangerous_call_regex(Engine engine, bool edit_mode) {
  static const auto* patterns = [] {
    auto* built = new std::vector<std::unique_ptr<RE2>>();
    for (Engine each : {Engine::MySql, Engine::Postgres, Engine::Sqlite, Engine::Elasticsearch}) {
      for (bool mode : {false, true}) built->push_back(std::make_unique<RE2>(dangerous_call_pattern(each, mode)));
    }
    return built;
  }();
  return *(*patterns)[static_cast<std::size_t>(engine) * 2 + (edit_mode ? 1 : 0)];
}

// The statement verbs that can follow a WITH clause.
constexpr std::array<std::string_view, 7> kMainVerbs = {"SELECT", "INSERT", "UPDATE", "DELETE",
                                                        "REPLACE", "VALUES", "TABLE"};
constexpr std::array<std::string_view, 4> kWritingVerbs = {"INSERT", "UPDATE", "DELETE", "REPLACE"};

bool is_word_byte(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         u >= 0x80;
}

// The main verb of a statement that begins with WITH: the first word outside
// every parenthesis (the CTE bodies) that names a statement, upper-cased.
std::optional<std::string> with_main_verb(const std::string& normalized, Engine engine) {
  int depth = 0;
  bool skipped_with = false;
  for (const SqlPiece& piece : split_sql(normalized, engine)) {
    if (piece.kind != SqlPieceKind::Code) continue;
    std::string_view text = piece.text;
    for (std::size_t pos = 0; pos < text.size();) {
      char c = text[pos];
      if (!is_word_byte(c)) {
        if (c == '(') ++depth;
        if (c == ')') --depth;
        ++pos;
        continue;
      }
      std::size_t end = pos;
      while (end < text.size() && is_word_byte(text[end])) ++end;
      std::string word = ascii_upper(text.substr(pos, end - pos));
      pos = end;
      if (depth != 0) continue;
      if (!skipped_with) {
        skipped_with = true;
        continue;
      }
      if (contains(kMainVerbs, word)) return word;
    }
  }
  return std::nullopt;
}

// A WITH statement whose main verb writes.
bool with_clause_writes(const std::string& normalized, Engine engine) {
  std::optional<std::string> word = statement_word(normalized);
  if (!word || *word != "WITH") return false;
  std::optional<std::string> verb = with_main_verb(normalized, engine);
  return verb && contains(kWritingVerbs, *verb);
}

bool names_file_export(const std::string& normalized) {
  static const RE2 pattern("(?i)(?:^|" + kNonWordChar + ")(OUTFILE|DUMPFILE)(?:" + kNonWordChar + "|$)");
  return RE2::PartialMatch(normalized, pattern);
}

bool word_char_before(const std::string& text, std::size_t pos) {
  static const RE2 word(kWordChar);
  if (pos == 0) return false;
  std::size_t start = pos - 1;
  while (start > 0 && pos - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  return RE2::FullMatch(re2::StringPiece(text.data() + start, pos - start), word);
}

// A LIMIT with a number, at the top level of the query.
struct LimitClause {
  std::size_t begin;
  std::size_t end;
  std::string replacement;
};

// The number clamped to the cap; a number that is not plain ASCII digits or
// that does not fit in 64 bits counts as the cap.
std::uint64_t clamp_count(std::string_view digits, std::uint64_t cap) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return cap;
  return std::min(value, cap);
}

std::optional<LimitClause> limit_clause_at(const std::string& text, std::size_t pos, std::size_t piece_end,
                                           std::uint64_t cap) {
  static const RE2 pattern("(?i)LIMIT" + kSpace + "+(\\p{Nd}+)(?:(" + kSpace + "*," + kSpace + "*)(\\p{Nd}+))?");
  static const RE2 limit_all("(?i)LIMIT" + kSpace + "+ALL(" + kWordChar + ")?");
  if (word_char_before(text, pos)) return std::nullopt;
  // PostgreSQL's "LIMIT ALL" means no limit at all: it becomes the cap
  // (appending a second LIMIT after it would only be a syntax error).
  re2::StringPiece all_groups[2];
  if (limit_all.Match(text, pos, piece_end, RE2::ANCHOR_START, all_groups, 2) && all_groups[1].data() == nullptr) {
    return LimitClause{pos, static_cast<std::size_t>(all_groups[0].data() + all_groups[0].size() - text.data()),
                       "LIMIT " + std::to_string(cap)};
  }
  re2::StringPiece groups[4];
  if (!pattern.Match(text, pos, piece_end, RE2::ANCHOR_START, groups, 4)) return std::nullopt;
  std::string_view first(groups[1].data(), groups[1].size());
  LimitClause clause{pos, static_cast<std::size_t>(groups[0].data() + groups[0].size() - text.data()), "LIMIT "};
  if (groups[3].data() == nullptr) {
    clause.replacement += std::to_string(clamp_count(first, cap));
  } else {
    // "LIMIT offset, count" (MySQL and SQLite): the second number is the count.
    std::string_view count(groups[3].data(), groups[3].size());
    clause.replacement += std::string(first) + ", " + std::to_string(clamp_count(count, cap));
  }
  return clause;
}

// Hands `visit(pos, piece_end)` every position of the text outside
// parentheses, literals and comments, with the end of the code piece it
// lies in. The visit answers where to go on (past a clause it has read), or
// npos to stop.
template <class Visit>
void visit_top_level(const std::string& text, Engine engine, Visit visit) {
  int depth = 0;
  for (const SqlPiece& piece : split_sql(text, engine)) {
    if (piece.kind != SqlPieceKind::Code) continue;
    std::size_t piece_begin = static_cast<std::size_t>(piece.text.data() - text.data());
    std::size_t piece_end = piece_begin + piece.text.size();
    for (std::size_t pos = piece_begin; pos < piece_end; ++pos) {
      if (text[pos] == '(') ++depth;
      if (text[pos] == ')') --depth;
      if (depth > 0) continue;
      std::size_t next = visit(pos, piece_end);
      if (next == std::string::npos) return;
      pos = next;
    }
  }
}

std::vector<LimitClause> top_level_limits(const std::string& text, std::uint64_t cap, Engine engine) {
  std::vector<LimitClause> clauses;
  visit_top_level(text, engine, [&](std::size_t pos, std::size_t piece_end) {
    if (text[pos] != 'L' && text[pos] != 'l') return pos;
    auto clause = limit_clause_at(text, pos, piece_end, cap);
    if (!clause) return pos;
    std::size_t last = clause->end - 1;
    clauses.push_back(std::move(*clause));
    return last;
  });
  return clauses;
}

// The first place outside parentheses, literals and comments where
// `pattern` matches at the start of a word; its groups fill `groups`.
bool match_at_top_level(const std::string& text, Engine engine, const RE2& pattern, re2::StringPiece* groups,
                        int group_count) {
  bool matched = false;
  visit_top_level(text, engine, [&](std::size_t pos, std::size_t piece_end) {
    if (word_char_before(text, pos)) return pos;
    matched = pattern.Match(text, pos, piece_end, RE2::ANCHOR_START, groups, group_count);
    return matched ? std::string::npos : pos;
  });
  return matched;
}

// PostgreSQL and MariaDB also limit rows the SQL standard's way, after
// which a LIMIT is a syntax error: a FETCH FIRST/NEXT clause gets its count
// clamped to the cap, and an OFFSET ... ROWS without one gets a FETCH NEXT
// of the cap. Nothing when the query has neither, and nothing either for a
// FETCH whose count is an expression the cap cannot be read into: the LIMIT
// then appended makes the database refuse the statement rather than run it
// without a cap.
std::optional<std::string> standard_row_limit(const std::string& text, std::uint64_t cap, Engine engine) {
  if (engine != Engine::Postgres && engine != Engine::MySql) return std::nullopt;
  static const RE2 fetch_one("(?i)FETCH" + kSpace + "+(?:FIRST|NEXT)" + kSpace + "+ROWS?(?:" + kNonWordChar +
                             "|$)");
  static const RE2 fetch_count("(?i)FETCH" + kSpace + "+(?:FIRST|NEXT)" + kSpace + "+\\(?" + kSpace + "*(\\p{Nd}+)" +
                               kSpace + "*\\)?" + kSpace + "*ROWS?(?:" + kNonWordChar + "|$)");
  static const RE2 offset_rows("(?i)OFFSET" + kSpace + "+(?:\\([^)]*\\)" + kSpace + "*|[^()\\s]+" + kSpace +
                               "+)ROWS?(?:" + kNonWordChar + "|$)");
  re2::StringPiece groups[2];
  if (match_at_top_level(text, engine, fetch_count, groups, 2)) {
    std::size_t begin = static_cast<std::size_t>(groups[1].data() - text.data());
    std::string digits(groups[1].data(), groups[1].size());
    return text.substr(0, begin) + std::to_string(clamp_count(digits, cap)) + text.substr(begin + digits.size());
  }
  if (match_at_top_level(text, engine, fetch_one, groups, 1)) return text;
  if (match_at_top_level(text, engine, offset_rows, groups, 1)) {
    return text + " FETCH NEXT " + std::to_string(cap) + " ROWS ONLY";
  }
  return std::nullopt;
}

}  // namespace

std::string normalize_sql(const std::string& sql, Engine engine) {
  static const RE2 space_run(kSpace + "+");
  std::vector<Segment> segments = segments_without_comments(sql, engine);
  trim_front(segments);
  trim_back(segments);
  drop_trailing_semicolons(segments);
  trim_back(segments);
  std::string out;
  for (Segment& segment : segments) {
    if (!segment.quoted) RE2::GlobalReplace(&segment.text, space_run, " ");
    if (!segment.quoted && engine == Engine::MySql) separate_minus_signs(segment.text);
    out += segment.text;
  }
  return out;
}

Status validate_sql(const std::string& sql, bool edit_mode, Engine engine) {
  std::string normalized = normalize_sql(sql, engine);
  if (normalized.empty()) return fail("Query is empty.");
  if (normalized.find(';') != std::string::npos) return fail("Only a single statement is allowed.");
  std::optional<std::string> word = statement_word(normalized);
  if (!word) return fail("Could not parse statement type.");
  if (!edit_mode && *word != "SHOW") {
    if (!contains(kReadWords, *word)) {
      return fail("Statement type \"" + *word +
                  "\" is not allowed. Use SELECT, SHOW, DESCRIBE, EXPLAIN, or PRAGMA \u2014 or turn on Edit-Mode.");
    }
    if (auto forbidden = first_forbidden_word(normalized)) {
      return fail("Forbidden keyword \"" + *forbidden +
                  "\" \u2014 this explorer is read-only. Turn on Edit-Mode to change data.");
    }
    if (pragma_changes_database(normalized, engine)) return fail(kReadOnlyRefusal);
  }
  if (calls_dangerous_function(normalized, engine, edit_mode)) return fail(kDangerousCallRefusal);
  if (names_file_export(normalized)) return fail("File export keywords are not allowed.");
  return {};
}

bool is_read_statement(const std::string& sql, Engine engine) {
  std::string normalized = normalize_sql(sql, engine);
  std::optional<std::string> word = statement_word(normalized);
  return word && contains(kReadWords, *word) && !with_clause_writes(normalized, engine);
}

bool is_rollback_statement(const std::string& sql, Engine engine) {
  static const RE2 pattern(
      "(?i)ROLLBACK(?: (?:WORK|TRANSACTION))?(?: TO(?: SAVEPOINT)? (?:[A-Za-z_][A-Za-z0-9_$]*|\"[^\"]+\"|`[^`]+`))?");
  return RE2::FullMatch(normalize_sql(sql, engine), pattern);
}

bool is_transaction_statement(const std::string& sql, Engine engine) {
  static const std::set<std::string> kWords = {"BEGIN",   "START",   "COMMIT", "END",     "ROLLBACK", "ABORT",
                                               "SAVEPOINT", "RELEASE", "SET",    "PREPARE", "XA"};
  std::optional<std::string> word = statement_word(normalize_sql(sql, engine));
  return word && kWords.count(*word) != 0;
}

bool calls_dangerous_function(const std::string& text, Engine engine, bool edit_mode) {
  return RE2::PartialMatch(text, dangerous_call_regex(engine, edit_mode));
}

std::string apply_limit(const std::string& sql, std::uint64_t cap, Engine engine) {
  std::string normalized = normalize_sql(sql, engine);
  std::optional<std::string> word = statement_word(normalized);
  if (!word || (*word != "SELECT" && *word != "WITH")) return normalized;
  // A write after a WITH clause changes every row it matches; a LIMIT would
  // cut that short (SQLite accepts UPDATE ... LIMIT) or be a syntax error.
  if (with_clause_writes(normalized, engine)) return normalized;
  std::vector<LimitClause> clauses = top_level_limits(normalized, cap, engine);
  if (clauses.empty()) {
    if (auto limited = standard_row_limit(normalized, cap, engine)) return *limited;
    return normalized + " LIMIT " + std::to_string(cap);
  }
  std::string out;
  std::size_t copied = 0;
  for (const LimitClause& clause : clauses) {
    out.append(normalized, copied, clause.begin - copied);
    out += clause.replacement;
    copied = clause.end;
  }
  out.append(normalized, copied, std::string::npos);
  return out;
}

bool pragma_changes_database(const std::string& normalized_sql, Engine engine) {
  std::optional<std::string> word = statement_word(normalized_sql);
  if (!word || *word != "PRAGMA") return false;
  // The pragma's name is the last dotted part before its argument, with any
  // quotes around it removed.
  std::string head;
  bool has_argument = false;
  for (const SqlPiece& piece : split_sql(std::string_view(normalized_sql).substr(6), engine)) {
    if (piece.kind == SqlPieceKind::Quoted) {
      if (piece.text.find('=') != std::string_view::npos) return true;
      if (!has_argument) head += piece.text.size() >= 2 ? piece.text.substr(1, piece.text.size() - 2) : piece.text;
      continue;
    }
    if (piece.kind != SqlPieceKind::Code) continue;
    if (piece.text.find('=') != std::string_view::npos) return true;
    std::size_t open = has_argument ? std::string_view::npos : piece.text.find('(');
    if (!has_argument) head += piece.text.substr(0, open);
    if (open != std::string_view::npos) has_argument = true;
  }
  head.erase(std::remove(head.begin(), head.end(), ' '), head.end());
  std::size_t dot = head.rfind('.');
  std::string name = ascii_lower_copy(dot == std::string::npos ? head : head.substr(dot + 1));
  if (has_argument) return !contains(kReadingPragmasWithArgument, name);
  return contains(kWritingBarePragmas, name);
}

}  // namespace qb
