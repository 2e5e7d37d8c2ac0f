// The read-only road of the data actions: while Edit-Mode is off, every
// statement an action sends (the table list, the structure, a browse and
// its count, an export, a value picker) runs inside the engine's read-only
// backstop, the same one that holds a sql_run.
#pragma once

#include <optional>
#include <utility>

#include "common/json.h"
#include "common/result.h"
#include "db/connection.h"
#include "state/app_state.h"

namespace qb {

// The Edit-Mode flag, read under the store lock and released at once, so
// that it is read before the connection lock is taken.
bool edit_mode_is_on(AppState& state);

// Runs the operation; with Edit-Mode off within the read-only backstop,
// whose own refusal (an open MySQL transaction) is the status then.
template <class Operation>
Status run_guarded_by_edit_mode(DbConnection& connection, bool edit_mode, Operation&& operation) {
  if (edit_mode) {
    operation();
    return {};
  }
  return within_read_only(connection, [&]() -> Status {
    operation();
    return {};
  });
}

// The operation's answer, run as run_guarded_by_edit_mode runs it; the
// backstop's refusal is the answer when there is one.
template <class Operation>
Result<Json> guarded_by_edit_mode(DbConnection& connection, bool edit_mode, Operation&& operation) {
  std::optional<Result<Json>> answer;
  Status status = run_guarded_by_edit_mode(connection, edit_mode, [&]() { answer.emplace(operation()); });
  if (!status) return status.take_error();
  return std::move(*answer);
}

}  // namespace qb
