#include "handlers/undoable_write.h"

#include "common/command_stop.h"
#include "handlers/sql_text.h"

namespace qb {
namespace {

constexpr const char* kSavepoint = "SAVEPOINT quillbox_write";
constexpr const char* kRelease = "RELEASE SAVEPOINT quillbox_write";
constexpr const char* kRollbackToSavepoint = "ROLLBACK TO SAVEPOINT quillbox_write";
constexpr const char* kTransactionEnded =
    " The database ended the open transaction with it: the changes made in that transaction before were rolled "
    "back too.";

// A statement of the undoing, sent again once when it fails: a cancel that
// the server took late (PostgreSQL handles a cancel request when it
// arrives, which may be the undoing's own statement) must not leave the
// write in place.
void undo_statement(DbConnection& connection, const char* sql) {
  if (execute_sql(connection, sql)) return;
  (void)execute_sql(connection, sql);
}

}  // namespace

UndoableWrite::UndoableWrite(DbConnection& connection, Shape shape) : connection_(connection), shape_(shape) {}

UndoableWrite::~UndoableWrite() {
  if (open_) undo();
}

Status UndoableWrite::open() {
  const Engine engine = connection_.engine();
  const bool in_transaction = transaction_open(connection_);
  if (in_transaction) {
    const bool needs_savepoint =
        shape_ == Shape::Several || (shape_ == Shape::One && engine != Engine::MySql);
    if (needs_savepoint) scope_ = Scope::Savepoint;
  } else if (shape_ == Shape::Several) {
    scope_ = Scope::Transaction;
  }
  if (scope_ == Scope::None) {
    open_ = true;
    return {};
  }
  if (stop_requested()) return fail(kStopped);
  Status opened;
  {
    StopShield shield;
    auto done = execute_sql(connection_, scope_ == Scope::Savepoint ? kSavepoint : begin_transaction_sql(engine));
    if (!done) opened = done.take_error();
  }
  if (!opened) {
    // A savepoint or a BEGIN that failed opened nothing; should the server
    // have taken a BEGIN anyway, it is ended.
    if (scope_ == Scope::Transaction && !in_transaction && transaction_open(connection_)) {
      StopShield shield;
      undo_statement(connection_, rollback_sql());
    }
    scope_ = Scope::None;
    return opened;
  }
  open_ = true;
  return {};
}

Error UndoableWrite::failed(Error error) {
  if (scope_ == Scope::Savepoint && !transaction_open(connection_)) {
    open_ = false;
    return fail(error.message + kTransactionEnded);
  }
  undo();
  return error;
}

Result<std::uint64_t> UndoableWrite::execute(const std::string& sql) {
  auto done = execute_sql(connection_, sql);
  if (!done) return failed(done.take_error());
  return done;
}

Status UndoableWrite::keep() {
  if (!open_) return {};
  Status kept;
  if (scope_ == Scope::Transaction) {
    auto done = execute_sql(connection_, commit_sql());
    if (!done) kept = done.take_error();
  } else if (scope_ == Scope::Savepoint) {
    auto done = execute_sql(connection_, kRelease);
    if (!done) kept = done.take_error();
  }
  if (!kept) return failed(kept.take_error());
  open_ = false;
  return {};
}

void UndoableWrite::undo() {
  if (!open_) return;
  open_ = false;
  StopShield shield;
  switch (scope_) {
    case Scope::None: break;
    case Scope::Transaction:
      // An engine that already rolled the transaction back (SQLite after an
      // interrupted write) leaves nothing to end.
      for (int attempt = 0; attempt < 2 && transaction_open(connection_); ++attempt) {
        (void)execute_sql(connection_, rollback_sql());
      }
      break;
    case Scope::Savepoint:
      undo_statement(connection_, kRollbackToSavepoint);
      undo_statement(connection_, kRelease);
      break;
  }
}

}  // namespace qb
