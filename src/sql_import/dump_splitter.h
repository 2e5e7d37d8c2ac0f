// Cuts the bytes of a MySQL or MariaDB dump into statements while the dump
// is still being read. It understands just enough of the client's lexical
// rules to find the statement ends: quoted text in single quotes, double
// quotes and backticks, backslash escapes in the first two, the three comment
// kinds, versioned comments and the client's DELIMITER command.
//
// The splitter promises:
// - statements come out in text order, trimmed, never blank, without their
//   delimiter and without comments;
// - a statement that begins with a versioned comment ("/*!NNNNN" or
//   "/*M!NNNNNN") that MariaDB 10.11 would run takes the text of that and of
//   its further versioned comments as SQL, the way the server would run it
//   (views and triggers in dumps are written so); anywhere else a versioned
//   comment is dropped like any comment, and so are those MariaDB 10.11
//   skips: versions above its own, and "/*!" with a MySQL version from 5.7
//   on (50700 to 99999);
// - the dump is bytes: nothing is decoded, so raw blob bytes pass through;
// - memory is bounded by the longest statement, not by the dump;
// - a dump that ends inside quoted text or a comment is refused, because it
//   was cut off and its last statement would be wrong.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace qb {

// The server version the import reads a dump as (MariaDB 10.11). Versions
// above it stay comments: MariaDB writes "/*M!999999\- ... */" to switch a
// newer client into a sandbox mode that an import must not run.
inline constexpr unsigned kMaxRunVersion = 101199;

// A statement longer than this cannot be run by SQLite, so reading further
// into it would only use memory.
inline constexpr std::size_t kMaxStatementBytes = 1000000000;

inline constexpr const char* kTruncatedDumpMessage =
    "The SQL dump ends inside a quoted text or comment; it looks truncated.";

class DumpSplitter {
 public:
  // Receives each finished statement; an error stops the splitting and is
  // handed back by feed() or finish().
  using Sink = std::function<Status(std::string_view statement)>;

  // Receives each finished statement as the splitter's own buffer, which it
  // may take (move from), so that a long statement need not be held twice
  // while the receiver turns it into something else.
  using TakingSink = std::function<Status(std::string& statement)>;

  explicit DumpSplitter(Sink sink);
  // A splitter that hands its statements over with a TakingSink.
  static DumpSplitter taking(TakingSink sink);

  // Splits the next piece of the dump; pieces may end anywhere.
  Status feed(std::string_view chunk);
  // Ends the dump: the text after the last delimiter becomes the last
  // statement, unless the dump ends inside quoted text or a comment.
  Status finish();

  // True once a byte other than white space (and the leading byte-order mark)
  // has been seen.
  bool saw_content() const { return saw_content_; }

 private:
  // Where the splitter stands. Code and VersionedCode are the two states of
  // statement text; quoted text and comments go back to the one they were
  // entered from (code_state_), since a versioned comment taken as SQL holds
  // quotes and comments of its own and ends only at its own "*/".
  enum class State { Code, VersionedCode, SingleQuoted, DoubleQuoted, Backtick, LineComment, BlockComment };

  // What one step over the pending bytes came to.
  enum class Step {
    Consumed,       // it moved on; the loop goes on with the next byte
    NeedMoreBytes,  // it cannot decide before more of the dump is fed
    StatementEnd,   // it moved past a delimiter: the statement is complete
  };

  // What a look at the bytes ahead (a versioned comment, a DELIMITER line)
  // found.
  enum class Lookahead { NoMatch, Match, NeedMoreBytes };

  Status run(bool at_end);
  Step step(bool at_end);
  Step step_code(bool at_end);
  Step step_quoted(char quote, bool at_end);
  Step step_backtick();
  Step step_line_comment();
  Step step_block_comment(bool at_end);
  static Lookahead look_for(std::string_view rest, std::string_view text, bool at_end);
  Lookahead try_versioned_comment(bool at_end);
  Lookahead try_delimiter_command(bool at_end);
  bool in_versioned() const { return code_state_ == State::VersionedCode; }
  void append(std::string_view bytes);
  void append_byte(char byte);
  Status end_statement();

  Sink sink_;
  TakingSink taking_sink_;
  std::string pending_;  // bytes fed but not yet examined
  std::size_t pos_ = 0;
  std::string statement_;
  bool statement_has_text_ = false;  // non-blank bytes appended since the last end
  bool versioned_sql_ = false;       // this statement began with a versioned comment
  bool at_start_ = true;             // nothing of the dump examined yet (byte-order mark)
  bool saw_content_ = false;
  std::string delimiter_ = ";";
  State state_ = State::Code;
  State code_state_ = State::Code;  // the code state that quotes and comments return to
};

// Splits a whole dump held in memory; used by tests and tools.
Result<std::vector<std::string>> split_sql_statements(std::string_view text);

}  // namespace qb
