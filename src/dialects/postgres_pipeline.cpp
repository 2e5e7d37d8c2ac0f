#include "dialects/postgres_pipeline.h"

namespace qb {
namespace {

bool closes_group(const std::vector<PgStatement>& statements, std::size_t index) {
  return statements[index].sync_after || index + 1 == statements.size();
}

// Queues every statement with a Sync after each group, which sends them.
// Answers how many statements were queued: one that cannot be (a broken
// connection) ends the sending, and the group before it is still closed so
// that the queued statements can be read back.
std::size_t queue_statements(PGconn* conn, const std::vector<PgStatement>& statements) {
  std::size_t queued = 0;
  while (queued < statements.size()) {
    const PgStatement& statement = statements[queued];
    std::vector<const char*> values;
    for (const std::string& param : statement.params) values.push_back(param.c_str());
    if (PQsendQueryParams(conn, statement.sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                          nullptr, nullptr, 0) == 0) {
      break;
    }
    ++queued;
    if (closes_group(statements, queued - 1) && PQpipelineSync(conn) == 0) return queued;
  }
  if (queued > 0 && !closes_group(statements, queued - 1)) (void)PQpipelineSync(conn);
  return queued;
}

// A result that hands the connection over to a copy, which is read with
// calls of its own: no further result follows it.
bool hands_over_to_copy(const PGresult* result) {
  ExecStatusType status = PQresultStatus(result);
  return status == PGRES_COPY_IN || status == PGRES_COPY_OUT || status == PGRES_COPY_BOTH;
}

// Reads the results of the statement at `index` up to the null that ends
// them, in single-row mode when the statement asks for it; false when a
// copy took the connection over.
bool read_statement(PGconn* conn, const std::vector<PgStatement>& statements, std::size_t index,
                    const PgResultSink& on_result) {
  if (statements[index].row_by_row) (void)PQsetSingleRowMode(conn);
  while (PGresult* raw = PQgetResult(conn)) {
    if (hands_over_to_copy(raw)) {
      on_result(index, PgResult(raw));
      return false;
    }
    on_result(index, PgResult(raw));
  }
  return true;
}

bool read_sync(PGconn* conn) {
  PgResult sync(PQgetResult(conn));
  return sync != nullptr && PQresultStatus(sync.get()) == PGRES_PIPELINE_SYNC;
}

// A statement alone needs no pipeline: it is sent as it always was, so that
// libpq treats it exactly as before (a COPY among them).
bool run_alone(PGconn* conn, const PgStatement& statement, const PgResultSink& on_result) {
  std::vector<const char*> values;
  for (const std::string& param : statement.params) values.push_back(param.c_str());
  if (PQsendQueryParams(conn, statement.sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                        nullptr, nullptr, 0) == 0) {
    return false;
  }
  if (statement.row_by_row) (void)PQsetSingleRowMode(conn);
  while (PGresult* raw = PQgetResult(conn)) {
    bool copy = hands_over_to_copy(raw);
    on_result(0, PgResult(raw));
    if (copy) break;
  }
  return true;
}

}  // namespace

bool pg_run_pipeline(PGconn* conn, const std::vector<PgStatement>& statements, const PgResultSink& on_result) {
  if (statements.empty()) return true;
  if (statements.size() == 1) return run_alone(conn, statements.front(), on_result);
  if (PQenterPipelineMode(conn) == 0) return false;
  const std::size_t queued = queue_statements(conn, statements);
  bool whole = queued == statements.size();
  for (std::size_t index = 0; index < queued; ++index) {
    if (!read_statement(conn, statements, index, on_result) || PQstatus(conn) != CONNECTION_OK) {
      whole = false;
      break;
    }
    bool group_closed = closes_group(statements, index) || index + 1 == queued;
    if (group_closed && !read_sync(conn)) {
      whole = false;
      break;
    }
  }
  (void)PQexitPipelineMode(conn);
  return whole && PQstatus(conn) == CONNECTION_OK;
}

}  // namespace qb
