// What a dump may do on the connection that loads it into a new SQLite
// file. A dump is untrusted text: the connection itself refuses what no dump
// needs, so the defence does not rest on how the import reads the text.
//
// The guard promises, for every statement of the dump however it is written
// (in a quoted name the splitter reads otherwise, in a versioned comment,
// through a pragma table-valued function, in a trigger or a view):
// - no PRAGMA runs, so the dump sets nothing on the file (user_version,
//   application_id, journal mode) nor on the process (hard_heap_limit,
//   soft_heap_limit); the two reading forms that SQLite's own FTS5 and
//   R-tree modules run while they create their tables stay allowed;
// - fts3_tokenizer and load_extension are refused, and the two-argument
//   fts3_tokenizer, which takes a native pointer from SQL, is off besides;
// - the dump attaches no database, loads no extension and cannot write the
//   schema table (defensive mode);
// - the dump neither begins, ends nor splits the import's transaction.
// The host's own statements (its set-up, its transaction) pass while
// ImportGuard::host_statement is set.
#pragma once

#include <sqlite3.h>

#include <string>

namespace qb {

struct ImportGuard {
  // True while the import runs a statement of its own.
  bool host_statement = false;
};

// Switches off, on the new connection, what no dump needs; answers SQLite's
// message when the library refuses a setting, else an empty text.
std::string harden_import_connection(sqlite3* db);

// Installs the authorizer that holds the promises above. The guard must live
// as long as the connection.
void install_import_authorizer(sqlite3* db, ImportGuard& guard);

}  // namespace qb
