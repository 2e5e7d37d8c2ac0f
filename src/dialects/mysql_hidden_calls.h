// On MariaDB and MySQL a read-only run can still act beyond its rolled-back
// transaction through a stored function or a view it names: a named lock
// taken by GET_LOCK stays with the session. Before such a run the bodies of
// the stored routines and the definitions of the views that the text names
// are read, and the names those use in turn, and a call that the guard
// refuses with Edit-Mode off refuses the run.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/result.h"

namespace qb {

// Answers the texts (routine bodies and view definitions) of the objects
// that carry one of the names, in any letter case; a name that is no routine
// or view answers nothing.
using DefinitionLookup = std::function<Result<std::vector<std::string>>(const std::vector<std::string>& names)>;

// Fails with the guard's refusal of a dangerous call when a body or a
// definition that the text reaches, through the names it uses and the names
// those use in turn, calls one; a lookup error is handed back. The text
// itself is the guard's to check.
Status refuse_mysql_hidden_calls(const std::string& sql, const DefinitionLookup& lookup);

}  // namespace qb
