// On MariaDB and MySQL a read-only run can still act beyond its rolled-back
// transaction through a stored routine or a view it names: a named lock
// taken by GET_LOCK stays with the session, and a routine's KILL, PURGE
// BINARY LOGS or SET GLOBAL is undone by no rollback. Before such a run the
// bodies of the stored routines and the definitions of the views that the
// text reaches are read (the names it uses, then the names those use in
// turn), and the run is refused unless every one was readable, calls
// nothing the guard refuses, and holds nothing but reads. A plain SELECT
// that calls nothing and names nothing outside the current database (a
// browse page) can reach stored code only through a view there, so one
// cheap look at the current database's views stands in for reading every
// catalogue.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace qb {

// A stored routine or a view as the catalogue shows it to this account.
struct StoredObject {
  enum class Kind { Function, Procedure, View };
  Kind kind = Kind::Function;
  std::string schema;
  std::string name;
  // The routine's body or the view's definition; nothing (or, for a view,
  // an empty text) when this account may not read it: another definer's
  // routine without the right to read mysql.proc, a view without SHOW VIEW.
  std::optional<std::string> definition;
  std::string sql_mode;                 // the routine's own, in which its body is read
  std::vector<std::string> parameters;  // the routine's parameter names
};

// What one look-up answers: the objects that carry one of the names asked
// for, in any database and letter case, and the session's current
// database (nothing when none is selected).
struct StoredObjects {
  std::vector<StoredObject> objects;
  std::optional<std::string> current_database;
};

using DefinitionLookup = std::function<Result<StoredObjects>(const std::vector<std::string>& names)>;

// Answers whether one of the names, in any letter case, is a view of the
// current database.
using CurrentViewProbe = std::function<Result<bool>(const std::vector<std::string>& names)>;

// The bounds of the check. Reaching one refuses the run: what lies beyond
// is unchecked. The names are looked up at most kNamesPerLookup at a time.
inline constexpr std::size_t kMaxNamesFollowed = 10000;
inline constexpr std::size_t kNamesPerLookup = 1000;
inline constexpr std::size_t kMaxObjectsFollowed = 1000;
inline constexpr std::size_t kMaxDefinitionBytes = std::size_t{16} << 20;

inline constexpr const char* kTooManyNamesRefusal =
    "The query reaches more than 10,000 names through its stored routines and views, and the check for "
    "statements that change the server stops there, so it is not run. Turn on Edit-Mode to run it.";
inline constexpr const char* kTooManyObjectsRefusal =
    "The query reaches more than 1,000 stored routines and views, and the check for statements that change the "
    "server stops there, so it is not run. Turn on Edit-Mode to run it.";
inline constexpr const char* kDefinitionsTooLongRefusal =
    "The stored routines and views the query reaches hold more than 16 MB of code, and the check for statements "
    "that change the server stops there, so it is not run. Turn on Edit-Mode to run it.";

// Fails when the text reaches, through the names it uses and the names
// those use in turn, a routine or view whose body this account cannot read,
// a body that calls what the guard refuses (kDangerousCallRefusal), a body
// with a statement that is no read, or a routine it calls that this account
// cannot see; or when the check reaches one of its bounds. A lookup error is
// handed back. The text itself is the guard's to check. When the text is a
// plain SELECT whose names are no view of the current database, nothing is
// looked up.
Status refuse_mysql_hidden_calls(const std::string& sql, const DefinitionLookup& lookup,
                                 const CurrentViewProbe& any_current_view);

// A name as a routine body or a query writes it, lower-cased, with the
// database it is qualified by.
struct QualifiedName {
  std::optional<std::string> schema;
  std::string name;
  bool operator==(const QualifiedName&) const = default;
};

// What reading a routine's body found: the first statement that is no read,
// as its text begins (nothing when every statement reads), and the
// procedures the body CALLs, which must be read in turn.
struct BodyReading {
  std::optional<std::string> not_a_read;
  std::vector<QualifiedName> calls;
};

// Reads a routine's body statement by statement, in the sql_mode it was
// made in. Reads are: DECLARE of local variables, conditions, cursors and
// handlers (whose statement must be a read too); SET and SELECT ... INTO or
// FETCH ... INTO of local variables and parameters; GET DIAGNOSTICS into
// them; RETURN; BEGIN ... END, IF, CASE, LOOP, WHILE, REPEAT and FOR with
// LEAVE and ITERATE; SELECT without INTO OUTFILE or DUMPFILE; OPEN, FETCH
// and CLOSE; SIGNAL and RESIGNAL; and CALL, whose procedure is read in turn.
// Anything else is no read.
BodyReading read_mysql_routine_body(const std::string& body, const std::string& sql_mode,
                                    const std::vector<std::string>& parameters);

// The names a plain SELECT uses, lower-cased, each once; nothing when the
// text may reach stored code other than through a view of the current
// database: it calls something or may (a parenthesis), names something in
// another database or may (a dot), holds a comment (the server runs the
// text of a "/*!" comment), a double-quoted piece (a name when sql_mode has
// ANSI_QUOTES), a literal with a backslash (where NO_BACKSLASH_ESCAPES ends
// it otherwise) or a second statement, or is no SELECT (CALL p needs no
// parenthesis).
std::optional<std::vector<std::string>> mysql_call_free_select_names(const std::string& sql);

}  // namespace qb
