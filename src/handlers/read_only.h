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

// The operation's answer; with Edit-Mode off it runs within the read-only
// backstop, whose own refusal (an open MySQL transaction) is the answer then.
template <class Operation>
Result<Json> guarded_by_edit_mode(DbConnection& connection, bool edit_mode, Operation&& operation) {
  if (edit_mode) return operation();
  std::optional<Result<Json>> answer;
  Status status = within_read_only(connection, [&]() -> Status {
    answer.emplace(operation());
    return {};
  });
  if (!status) return status.take_error();
  return std::move(*answer);
}

}  // namespace qb
