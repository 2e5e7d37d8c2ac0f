// Fuzzes the quick reader of Elasticsearch search answers against the
// general road: no input may crash it, and whenever it reads a body, the
// JSON library must read the same body without a failure and
// es_page_from_hits must give the very same page (columns, rows, total,
// cut). A small byte budget lets the fuzzer reach the page's cut as well.
// The reader that writes the rows as it reads them may give up more often,
// but whatever it writes must be the very text of the quick reader's rows,
// and with the export's integer cells the text of those rows with each
// integer past the exact range of a JavaScript number as its digits.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "common/json_depth.h"
#include "common/json_writer.h"
#include "dialects/elasticsearch_dialect.h"
#include "records/engine_types.h"

namespace {

constexpr std::size_t kRowBytes = 4096;
constexpr std::size_t kMaxReplyNesting = 512;

bool same_page(const qb::EsSearchPage& left, const qb::EsSearchPage& right) {
  return left.columns == right.columns && left.total == right.total &&
         left.cut_at_byte_budget == right.cut_at_byte_budget &&
         qb::dump_json(qb::Json(left.rows)) == qb::dump_json(qb::Json(right.rows));
}

// The rows as the reply's writer writes them, beside the columns and total.
std::string page_text(const qb::EsSearchPage& page, qb::EsIntegers integers) {
  qb::Json cells(page.rows);
  for (qb::Json& row : cells) {
    for (qb::Json& cell : row) {
      if (integers == qb::EsIntegers::LargeAsText && qb::beyond_exact_integer(cell)) cell = cell.dump();
    }
  }
  qb::JsonWriter rows;
  rows.value(cells);
  qb::JsonText text = rows.take();
  return qb::Json(page.columns).dump() + " " + std::to_string(page.total) + " " + std::to_string(page.rows.size()) +
         " " + std::string(text.view());
}

void check_written_rows(const std::string& body, const std::optional<qb::EsSearchPage>& quick,
                        qb::EsIntegers integers) {
  qb::JsonWriter rows;
  auto written = qb::es_write_plain_search_answer(body, kRowBytes, rows, integers);
  if (!written) return;
  if (!quick) std::abort();
  qb::JsonText text = rows.take();
  if (qb::Json(written->columns).dump() + " " + std::to_string(written->total) + " " +
          std::to_string(written->rows) + " " + std::string(text.view()) !=
      page_text(*quick, integers)) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  auto quick = qb::es_read_plain_search_answer(body, kRowBytes);
  check_written_rows(body, quick, qb::EsIntegers::AsNumbers);
  check_written_rows(body, quick, qb::EsIntegers::LargeAsText);
  if (!quick) return 0;
  // The general road as es_parse_response takes it; a body the quick
  // reader took must not fail there, so an exception here is a finding too.
  qb::Json reply = qb::Json::parse(body);
  if (qb::json_nests_deeper_than(reply, kMaxReplyNesting)) std::abort();
  auto page = qb::es_page_from_hits(std::move(reply), kRowBytes);
  if (!page || !same_page(*page, *quick)) std::abort();
  return 0;
}
