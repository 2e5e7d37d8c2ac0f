#include "sql_import/dump_splitter.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "sql_import/dump_bytes.h"

namespace qb {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kDelimiterWord = "DELIMITER";
// A DELIMITER line longer than this is not a client command but text.
constexpr std::size_t kMaxDelimiterLine = 4096;
// From this length on a statement's buffer is reserved in blocks of at
// least kLongStatementBlockBytes, larger than any block the heap serves
// itself (the C library maps blocks of 32 MiB and more on their own);
// untouched pages of such a block take no memory.
constexpr std::size_t kLongStatementBytes = std::size_t{1} << 20;
constexpr std::size_t kLongStatementBlockBytes = std::size_t{40} << 20;
// "/*M!" and six version digits, and one byte to see that the digits end.
constexpr std::size_t kVersionedLookahead = 11;

bool is_digit(char byte) { return byte >= '0' && byte <= '9'; }

// As MariaDB of kMaxRunVersion reads a versioned comment: a version above
// its own stays a comment, and so does a "/*!" comment of a MySQL version
// from 5.7 on (50700 to 99999), whose syntax MariaDB may not share; the
// "/*M!" form is MariaDB's own and counts by its version alone.
bool runs_as_sql(unsigned version, bool mariadb_form) {
  if (version > kMaxRunVersion) return false;
  return mariadb_form || version < 50700 || version > 99999;
}

char ascii_upper(char byte) { return byte >= 'a' && byte <= 'z' ? static_cast<char>(byte - 'a' + 'A') : byte; }

// Bytes that may change the state in statement text; everything else is
// copied in runs.
bool is_code_special(char byte, char delimiter_first) {
  switch (byte) {
    case '\'': case '"': case '`': case '-': case '#': case '/': case ';': case '*': case 'D': case 'd':
      return true;
    default:
      return byte == delimiter_first;
  }
}

}  // namespace

DumpSplitter::DumpSplitter(Sink sink) : sink_(std::move(sink)) {}
DumpSplitter DumpSplitter::taking(TakingSink sink) {
  DumpSplitter splitter(Sink{});
  splitter.taking_sink_ = std::move(sink);
  return splitter;
}

Status DumpSplitter::feed(std::string_view chunk) {
  pending_.append(chunk);
  return run(false);
}

Status DumpSplitter::finish() {
  QB_TRY_STATUS(run(true));
  bool inside = state_ == State::SingleQuoted || state_ == State::DoubleQuoted || state_ == State::Backtick ||
                state_ == State::BlockComment || in_versioned();
  if (inside) return fail(kTruncatedDumpMessage);
  return end_statement();
}

void DumpSplitter::append(std::string_view bytes) {
  if (!statement_has_text_) {
    for (char byte : bytes) {
      if (!is_blank_byte(byte)) {
        statement_has_text_ = true;
        saw_content_ = true;
        break;
      }
    }
  }
  if (statement_.size() + bytes.size() > statement_.capacity() &&
      statement_.size() + bytes.size() >= kLongStatementBytes) {
    // A long statement grows in blocks of their own pages, which go back to
    // the system when freed; smaller heap blocks left behind at each
    // doubling would stay resident beside the statement.
    statement_.reserve(std::min(std::max(2 * (statement_.size() + bytes.size()), kLongStatementBlockBytes),
                                kMaxStatementBytes + 1));
  }
  statement_.append(bytes);
}

void DumpSplitter::append_byte(char byte) { append(std::string_view(&byte, 1)); }

Status DumpSplitter::end_statement() {
  std::string_view statement = trim_blank(statement_);
  Status result;
  if (!statement.empty() && taking_sink_) {
    const std::size_t begin = static_cast<std::size_t>(statement.data() - statement_.data());
    statement_.resize(begin + statement.size());
    statement_.erase(0, begin);
    result = taking_sink_(statement_);
  } else if (!statement.empty()) {
    result = sink_(statement);
  }
  statement_.clear();
  statement_has_text_ = false;
  versioned_sql_ = false;
  code_state_ = State::Code;
  return result;
}

Status DumpSplitter::run(bool at_end) {
  if (at_start_) {
    if (pending_.size() < kByteOrderMark.size() && !at_end &&
        kByteOrderMark.starts_with(pending_)) {
      return {};
    }
    if (std::string_view(pending_).starts_with(kByteOrderMark)) pos_ = kByteOrderMark.size();
    at_start_ = false;
  }
  Status error;
  while (pos_ < pending_.size()) {
    const Step outcome = step(at_end);
    if (outcome == Step::NeedMoreBytes) break;
    if (outcome == Step::StatementEnd) {
      error = end_statement();
      if (!error) break;
    }
    if (statement_.size() > kMaxStatementBytes) {
      error = fail("A statement of the SQL dump is longer than SQLite can run (" +
                   std::to_string(kMaxStatementBytes) + " bytes).");
      break;
    }
  }
  pending_.erase(0, pos_);
  pos_ = 0;
  return error;
}

DumpSplitter::Step DumpSplitter::step(bool at_end) {
  switch (state_) {
    case State::Code:
    case State::VersionedCode: return step_code(at_end);
    case State::SingleQuoted: return step_quoted('\'', at_end);
    case State::DoubleQuoted: return step_quoted('"', at_end);
    case State::Backtick: return step_backtick();
    case State::LineComment: return step_line_comment();
    case State::BlockComment: return step_block_comment(at_end);
  }
  return Step::Consumed;
}

// Whether the bytes ahead begin with text; a shorter rest that could still
// become it needs more of the dump first, unless the dump has ended.
DumpSplitter::Lookahead DumpSplitter::look_for(std::string_view rest, std::string_view text, bool at_end) {
  if (rest.starts_with(text)) return Lookahead::Match;
  if (rest.size() < text.size() && !at_end && text.starts_with(rest)) return Lookahead::NeedMoreBytes;
  return Lookahead::NoMatch;
}

DumpSplitter::Step DumpSplitter::step_code(bool at_end) {
  const char* bytes = pending_.data();
  const std::size_t size = pending_.size();
  std::size_t run_start = pos_;
  while (pos_ < size && !is_code_special(bytes[pos_], delimiter_[0])) ++pos_;
  if (pos_ > run_start) append(std::string_view(bytes + run_start, pos_ - run_start));
  if (pos_ == size) return Step::Consumed;

  const std::string_view rest(bytes + pos_, size - pos_);
  // A versioned comment taken as SQL holds the rest of its statement's text:
  // it ends only at its own "*/", never at a delimiter.
  const std::string_view closer = in_versioned() ? std::string_view("*/") : std::string_view(delimiter_);
  switch (look_for(rest, closer, at_end)) {
    case Lookahead::NeedMoreBytes: return Step::NeedMoreBytes;
    case Lookahead::Match:
      pos_ += closer.size();
      if (!in_versioned()) return Step::StatementEnd;
      state_ = code_state_ = State::Code;
      append_byte(' ');
      return Step::Consumed;
    case Lookahead::NoMatch: break;
  }

  // The openers of quoted text and comments: quoted text is part of the
  // statement, a comment is dropped.
  struct Opener {
    std::string_view text;
    State state;
    bool kept;
  };
  static constexpr Opener kOpeners[] = {
      {"'", State::SingleQuoted, true}, {"\"", State::DoubleQuoted, true}, {"`", State::Backtick, true},
      {"--", State::LineComment, false}, {"#", State::LineComment, false}, {"/*", State::BlockComment, false},
  };
  for (const Opener& opener : kOpeners) {
    switch (look_for(rest, opener.text, at_end)) {
      case Lookahead::NoMatch: continue;
      case Lookahead::NeedMoreBytes: return Step::NeedMoreBytes;
      case Lookahead::Match: break;
    }
    if (opener.state == State::BlockComment) {
      switch (try_versioned_comment(at_end)) {
        case Lookahead::NeedMoreBytes: return Step::NeedMoreBytes;
        case Lookahead::Match: return Step::Consumed;
        case Lookahead::NoMatch:
          // A dropped comment still separates the words on both sides.
          if (statement_has_text_) append_byte(' ');
          break;
      }
    }
    if (opener.kept) append(opener.text);
    pos_ += opener.text.size();
    state_ = opener.state;
    return Step::Consumed;
  }

  if (ascii_upper(rest[0]) == 'D' && !statement_has_text_ && !in_versioned()) {
    switch (try_delimiter_command(at_end)) {
      case Lookahead::NeedMoreBytes: return Step::NeedMoreBytes;
      case Lookahead::Match: return Step::Consumed;
      case Lookahead::NoMatch: break;
    }
  }
  append_byte(rest[0]);
  ++pos_;
  return Step::Consumed;
}

// At "/*": a versioned comment whose text runs as SQL starts here when its
// version is one MariaDB runs and it opens its statement (or continues one
// that began so). On a match the splitter has moved past its opening.
DumpSplitter::Lookahead DumpSplitter::try_versioned_comment(bool at_end) {
  std::string_view rest(pending_.data() + pos_, pending_.size() - pos_);
  if (rest.size() < kVersionedLookahead && !at_end) return Lookahead::NeedMoreBytes;
  std::size_t digits_at;
  if (rest.substr(2).starts_with("!")) {
    digits_at = 3;
  } else if (rest.substr(2).starts_with("M!")) {
    digits_at = 4;
  } else {
    return Lookahead::NoMatch;
  }
  std::size_t end = digits_at;
  unsigned version = 0;
  while (end < rest.size() && end < digits_at + 6 && is_digit(rest[end])) {
    version = version * 10 + static_cast<unsigned>(rest[end] - '0');
    ++end;
  }
  if (!runs_as_sql(version, /*mariadb_form=*/digits_at == 4)) return Lookahead::NoMatch;
  if (statement_has_text_ && !versioned_sql_) return Lookahead::NoMatch;
  versioned_sql_ = true;
  state_ = code_state_ = State::VersionedCode;
  if (statement_has_text_) append_byte(' ');
  pos_ += end;
  return Lookahead::Match;
}

// At a "D" that starts a statement: the client command "DELIMITER x" sets
// the text that ends the following statements, up to the next such line.
DumpSplitter::Lookahead DumpSplitter::try_delimiter_command(bool at_end) {
  std::string_view rest(pending_.data() + pos_, pending_.size() - pos_);
  std::size_t compared = std::min(rest.size(), kDelimiterWord.size());
  for (std::size_t idx = 0; idx < compared; ++idx) {
    if (ascii_upper(rest[idx]) != kDelimiterWord[idx]) return Lookahead::NoMatch;
  }
  if (rest.size() <= kDelimiterWord.size()) return at_end ? Lookahead::NoMatch : Lookahead::NeedMoreBytes;
  char after = rest[kDelimiterWord.size()];
  if (after != ' ' && after != '\t') return Lookahead::NoMatch;
  std::size_t line_end = rest.find('\n');
  if (line_end == std::string_view::npos) {
    if (rest.size() > kMaxDelimiterLine) return Lookahead::NoMatch;
    if (!at_end) return Lookahead::NeedMoreBytes;
    line_end = rest.size();
  }
  std::string_view argument = trim_blank(rest.substr(kDelimiterWord.size(), line_end - kDelimiterWord.size()));
  std::size_t token_end = 0;
  while (token_end < argument.size() && !is_blank_byte(argument[token_end])) ++token_end;
  if (token_end > 0) delimiter_ = std::string(argument.substr(0, token_end));
  pos_ += std::min(line_end + 1, rest.size());
  statement_.clear();
  return Lookahead::Match;
}

DumpSplitter::Step DumpSplitter::step_quoted(char quote, bool at_end) {
  const char* bytes = pending_.data();
  const std::size_t size = pending_.size();
  std::size_t run_start = pos_;
  while (pos_ < size && bytes[pos_] != quote && bytes[pos_] != '\\') ++pos_;
  if (pos_ > run_start) append(std::string_view(bytes + run_start, pos_ - run_start));
  if (pos_ == size) return Step::Consumed;
  if (bytes[pos_] == quote) {
    // A doubled quote closes and at once reopens the text, which splits the
    // same way as reading it as one escaped quote.
    append_byte(quote);
    ++pos_;
    state_ = code_state_;
    return Step::Consumed;
  }
  if (pos_ + 1 == size) {
    if (!at_end) return Step::NeedMoreBytes;
    append_byte('\\');
    ++pos_;
    return Step::Consumed;
  }
  append(std::string_view(bytes + pos_, 2));
  pos_ += 2;
  return Step::Consumed;
}

DumpSplitter::Step DumpSplitter::step_backtick() {
  const char* bytes = pending_.data();
  const void* found = std::memchr(bytes + pos_, '`', pending_.size() - pos_);
  std::size_t end = found ? static_cast<std::size_t>(static_cast<const char*>(found) - bytes) : pending_.size();
  append(std::string_view(bytes + pos_, end - pos_));
  pos_ = end;
  if (found) {
    append_byte('`');
    ++pos_;
    state_ = code_state_;
  }
  return Step::Consumed;
}

DumpSplitter::Step DumpSplitter::step_line_comment() {
  const char* bytes = pending_.data();
  const void* found = std::memchr(bytes + pos_, '\n', pending_.size() - pos_);
  if (!found) {
    pos_ = pending_.size();
    return Step::Consumed;
  }
  pos_ = static_cast<std::size_t>(static_cast<const char*>(found) - bytes) + 1;
  append_byte('\n');
  state_ = code_state_;
  return Step::Consumed;
}

DumpSplitter::Step DumpSplitter::step_block_comment(bool at_end) {
  const char* bytes = pending_.data();
  const std::size_t size = pending_.size();
  while (pos_ < size) {
    const void* found = std::memchr(bytes + pos_, '*', size - pos_);
    if (!found) {
      pos_ = size;
      return Step::Consumed;
    }
    std::size_t star = static_cast<std::size_t>(static_cast<const char*>(found) - bytes);
    if (star + 1 == size) {
      // Keep the star: the next piece may begin with the slash.
      if (!at_end) {
        pos_ = star;
        return Step::NeedMoreBytes;
      }
      pos_ = size;
      return Step::Consumed;
    }
    if (bytes[star + 1] == '/') {
      pos_ = star + 2;
      state_ = code_state_;
      return Step::Consumed;
    }
    pos_ = star + 1;
  }
  return Step::Consumed;
}

Result<std::vector<std::string>> split_sql_statements(std::string_view text) {
  std::vector<std::string> statements;
  DumpSplitter splitter([&](std::string_view statement) {
    statements.emplace_back(statement);
    return Status();
  });
  QB_TRY_STATUS(splitter.feed(text));
  QB_TRY_STATUS(splitter.finish());
  return statements;
}

}  // namespace qb
