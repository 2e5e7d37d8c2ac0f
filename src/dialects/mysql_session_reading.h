// How a MariaDB or MySQL session reads quoted text depends on settings that
// the user may change in Edit-Mode: NO_BACKSLASH_ESCAPES in the sql_mode
// makes a backslash an ordinary byte in every literal, ANSI_QUOTES makes a
// double-quoted piece a name, where a backslash is an ordinary byte too, and
// a client character set such as GBK or SJIS takes a backslash or a backtick
// after a non-ASCII byte as the second half of one character. The guard
// reads the text with the server's default rules; before a read-only run the
// session is asked for these settings whenever the text holds a byte whose
// reading they could change, and a text the session would read otherwise is
// refused, so that the guard's verdict is about the statement that runs.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace qb {

inline constexpr const char* kMysqlSessionModeRefusal =
    "With NO_BACKSLASH_ESCAPES or ANSI_QUOTES in this session's sql_mode, the server reads a backslash in this "
    "statement's quoted text otherwise than the read-only check does, so it is not run. Turn on Edit-Mode, or run "
    "SET SESSION sql_mode = DEFAULT there first.";
inline constexpr const char* kMysqlSessionCharsetRefusal =
    "With this session's character set, the server reads a backslash or a backtick after a non-ASCII character as "
    "part of that character, so this statement is not run. Turn on Edit-Mode, or run SET NAMES utf8mb4 there "
    "first.";

// The session's settings that decide how the server reads quoted text, as
// @@SESSION.sql_mode and @@SESSION.character_set_client answer them.
struct MysqlSessionSettings {
  std::string sql_mode;
  std::string client_charset;
};

// Whether the settings could make the server read the text otherwise than
// the guard: a quoted piece holds a backslash, or a non-ASCII byte stands
// right before a backslash or a backtick. Without either every session reads
// the text alike, and it needs no look at the session.
bool mysql_reading_depends_on_session(std::string_view sql);

// Fails when a session with these settings would read the text otherwise
// than split_sql does: with another end to one of its quoted pieces, or,
// with a client character set whose characters may end in a backslash or a
// backtick byte, whenever such a byte follows a non-ASCII one.
Status refuse_other_session_reading(std::string_view sql, const MysqlSessionSettings& settings);

}  // namespace qb
