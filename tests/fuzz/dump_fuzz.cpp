// Fuzzes the dump splitter and the MySQL rewriter: no input may crash or hang
// them, and feeding a dump in pieces must give the statements of one pass.
// The first input byte picks the piece length.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "sql_import/dump_splitter.h"
#include "sql_import/mysql_rewrite.h"

namespace {

struct Outcome {
  std::vector<std::string> statements;
  bool ok = true;
};

Outcome split_in_pieces(std::string_view dump, std::size_t piece) {
  Outcome outcome;
  qb::DumpSplitter splitter([&](std::string_view statement) {
    outcome.statements.emplace_back(statement);
    return qb::Status();
  });
  for (std::size_t pos = 0; pos < dump.size() && outcome.ok; pos += piece) {
    outcome.ok = splitter.feed(dump.substr(pos, piece)).ok();
  }
  if (outcome.ok) outcome.ok = splitter.finish().ok();
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::size_t piece = 1 + data[0] % 17;
  std::string_view dump(reinterpret_cast<const char*>(data) + 1, size - 1);
  Outcome whole = split_in_pieces(dump, dump.size() + 1);
  Outcome pieces = split_in_pieces(dump, piece);
  if (whole.ok != pieces.ok || whole.statements != pieces.statements) std::abort();
  for (const std::string& statement : whole.statements) {
    std::string rewritten = qb::rewrite_mysql_statement(statement);
    (void)rewritten;
  }
  // The rewriter sees statements the splitter never makes, too.
  (void)qb::rewrite_mysql_statement(dump);
  return 0;
}
