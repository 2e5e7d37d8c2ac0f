// Fuzzes the quick reader of Elasticsearch search answers against the
// general road: no input may crash it, and whenever it reads a body, the
// JSON library must read the same body without a failure and
// es_page_from_hits must give the very same page (columns, rows, total,
// cut). A small byte budget lets the fuzzer reach the page's cut as well.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/json_depth.h"
#include "dialects/elasticsearch_dialect.h"

namespace {

constexpr std::size_t kRowBytes = 4096;
constexpr std::size_t kMaxReplyNesting = 512;

bool same_page(const qb::EsSearchPage& left, const qb::EsSearchPage& right) {
  return left.columns == right.columns && left.total == right.total &&
         left.cut_at_byte_budget == right.cut_at_byte_budget &&
         qb::dump_json(qb::Json(left.rows)) == qb::dump_json(qb::Json(right.rows));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  auto quick = qb::es_read_plain_search_answer(body, kRowBytes);
  if (!quick) return 0;
  // The general road as es_parse_response takes it; a body the quick
  // reader took must not fail there, so an exception here is a finding too.
  qb::Json reply = qb::Json::parse(body);
  if (qb::json_nests_deeper_than(reply, kMaxReplyNesting)) std::abort();
  auto page = qb::es_page_from_hits(std::move(reply), kRowBytes);
  if (!page || !same_page(*page, *quick)) std::abort();
  return 0;
}
