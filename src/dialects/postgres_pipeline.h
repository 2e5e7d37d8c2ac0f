// Several PostgreSQL statements in one round trip: libpq's pipeline mode.
// Every statement goes through the extended protocol, which refuses a text
// holding more than one statement, and a Sync closes each group of them.
#pragma once

#include <libpq-fe.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qb {

struct PgResultDeleter {
  void operator()(PGresult* result) const { PQclear(result); }
};
using PgResult = std::unique_ptr<PGresult, PgResultDeleter>;

// One statement of a pipeline with its text parameters. A statement read
// row by row arrives as one result per row and an empty closing one, so the
// client never holds more than one row. `sync_after` closes a group: once a
// statement fails, the server skips the rest of its group (their results
// read PGRES_PIPELINE_ABORTED), and the next group runs as it would have run
// on its own. The last statement always closes a group.
struct PgStatement {
  std::string sql;
  std::vector<std::string> params;
  bool row_by_row = false;
  bool sync_after = false;
};

using PgResultSink = std::function<void(std::size_t statement, PgResult result)>;

// Sends the statements in one round trip and hands every result to
// `on_result` with the index of its statement, in order. Answers false when
// they could not be sent or the connection broke before the last Sync came
// back; PQerrorMessage then says why.
bool pg_run_pipeline(PGconn* conn, const std::vector<PgStatement>& statements, const PgResultSink& on_result);

}  // namespace qb
