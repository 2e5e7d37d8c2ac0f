// On MariaDB and MySQL a read-only run can still act beyond its rolled-back
// transaction through a stored function or a view it names: a named lock
// taken by GET_LOCK stays with the session. Before such a run the bodies of
// the stored routines and the definitions of the views that the text names
// are read, and the names those use in turn, and a call that the guard
// refuses with Edit-Mode off refuses the run. A plain SELECT that calls
// nothing and names nothing outside the current database (a browse page)
// can reach stored code only through a view there, so one cheap look at the
// current database's views stands in for reading every catalogue.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace qb {

// Answers the texts (routine bodies and view definitions) of the objects
// that carry one of the names, in any letter case; a name that is no routine
// or view answers nothing.
using DefinitionLookup = std::function<Result<std::vector<std::string>>(const std::vector<std::string>& names)>;

// Answers whether one of the names, in any letter case, is a view of the
// current database.
using CurrentViewProbe = std::function<Result<bool>(const std::vector<std::string>& names)>;

// Fails with the guard's refusal of a dangerous call when a body or a
// definition that the text reaches, through the names it uses and the names
// those use in turn, calls one; a lookup error is handed back. The text
// itself is the guard's to check. When the text is a plain SELECT whose
// names are no view of the current database, nothing is looked up.
Status refuse_mysql_hidden_calls(const std::string& sql, const DefinitionLookup& lookup,
                                 const CurrentViewProbe& any_current_view);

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
