// The road of every write the host sends for the user: a row import, a cell
// update, a writing sql_run. Whatever ends such a write before it is done (a
// Stop, the database's error, a lost connection), what it did is undone to
// the end and the session's transaction is left as it was before the
// command:
// - outside a transaction, a write of several statements runs inside one of
//   its own, committed at its end and rolled back otherwise; a write of one
//   statement is undone by the engine itself when that statement fails;
// - inside a transaction the user opened, the write runs inside a savepoint
//   that it releases at its end and rolls back to otherwise, so the user's
//   own work stays open and usable (on PostgreSQL a cancelled or failed
//   statement would otherwise abort the whole transaction). MySQL undoes
//   one failed statement by itself and keeps the transaction, so a write of
//   one statement gets no savepoint there, and neither does a statement
//   that itself begins or ends a transaction;
// - SQLite rolls back the whole transaction of a write that it interrupts
//   (and of one that fills the disk), the user's own work included; no
//   savepoint survives that. A write stopped there is still stopped, since a
//   Stop that cannot end a runaway statement would be worse, and its answer
//   says that the transaction ended with it.
// The undoing runs under a StopShield: the stop that ended the write cannot
// end its undoing too.
#pragma once

#include <cstdint>
#include <string>

#include "common/result.h"
#include "db/connection.h"

namespace qb {

class UndoableWrite {
 public:
  enum class Shape {
    // Several statements that stand or fall together.
    Several,
    // One statement of the user's.
    One,
    // One statement that begins, ends or marks a transaction itself.
    TransactionStatement,
  };

  UndoableWrite(DbConnection& connection, Shape shape);
  // A write that was neither kept nor undone is undone.
  ~UndoableWrite();
  UndoableWrite(const UndoableWrite&) = delete;
  UndoableWrite& operator=(const UndoableWrite&) = delete;

  // Opens the write's transaction or savepoint, when it has one.
  Status open();
  // Runs one statement of the write; the rows it changed.
  Result<std::uint64_t> execute(const std::string& sql);
  // Ends the write, keeping what it did; on a failure it is undone.
  Status keep();
  // Undoes what the write did, to the end, whatever stop is asked for.
  void undo();

 private:
  enum class Scope { None, Transaction, Savepoint };

  // The error of a failed statement, with the news when the engine ended
  // the user's transaction with it.
  Error failed(Error error);

  DbConnection& connection_;
  Shape shape_;
  Scope scope_ = Scope::None;
  bool open_ = false;
};

}  // namespace qb
